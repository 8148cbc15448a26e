#!/usr/bin/env bash
# Builds everything and runs all tests (database servers are started on
# loopback for the run and stopped afterwards). Ends with CTest's summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh" "$build"

servers="$root/scripts/test_servers.sh"
if [[ -x "$servers" ]]; then
  "$servers" start
  trap '"$servers" stop' EXIT
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
