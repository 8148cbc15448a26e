#!/usr/bin/env bash
# Builds and runs every benchmark (Release build in build-bench/).
#   scripts/bench.sh [benchmark-name-filter]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DLAPORA_BENCH=ON -DLAPORA_TESTS=OFF
for exe in $(find "$root/build-bench/bench" -maxdepth 3 -type f -executable -name '*_bench' | sort); do
  if [[ -z "${1:-}" || "$(basename "$exe")" == *"$1"* ]]; then
    echo "== $(basename "$exe")"
    "$exe" --benchmark_counters_tabular=true
  fi
done
