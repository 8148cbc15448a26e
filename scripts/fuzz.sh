#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs one for N seconds.
#   scripts/fuzz.sh TARGET [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}"
secs="${2:-60}"
CC=clang CXX=clang++ "$root/scripts/setup.sh" "$root/build-fuzz" -DLAPORA_FUZZ=ON -DLAPORA_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
exe="$(find "$root/build-fuzz/fuzz" -type f -executable -name "$target" | head -1)"
[[ -n "$exe" ]] || { echo "no fuzz target $target" >&2; exit 2; }
corpus="$root/build-fuzz/corpus/$target"
mkdir -p "$corpus"
seeds="$root/fuzz/corpus/$target"
args=("$corpus")
[[ -d "$seeds" ]] && args+=("$seeds")
"$exe" -max_total_time="$secs" -rss_limit_mb=4096 -timeout=10 "${args[@]}"
