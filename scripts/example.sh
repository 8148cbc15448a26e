#!/usr/bin/env bash
# Builds Lapora, prepares the bundled example program folder and runs its main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" "$root/build"

prog="$root/examples/program"
python3 "$root/examples/make_db.py" "$prog/lapora_demo.db"
cp "$root/build/src/app/lapora" "$prog/lapora"

cd "$prog"
rm -f output/invoice.*
./lapora invoice.job invoice || true
echo
echo "Example program folder: $prog"
echo "Outputs and markers:"
ls -l "$prog/output" | sed 1d
if [[ -f output/invoice.err ]]; then
  echo "Error file output/invoice.err says:"
  cat output/invoice.err; echo
fi
