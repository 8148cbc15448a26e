#!/usr/bin/env bash
# Builds Lapora, prepares the bundled example program folder and runs its main
# job (invoice.job); prints where the outputs and markers are.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" "$root/build"

prog="$root/examples/program"
python3 "$root/examples/make_db.py" "$prog/lapora_demo.db"
cp "$root/build/src/app/lapora" "$prog/lapora"

# The templates open lapora_demo.db relative to the current folder.
cd "$prog"
rm -f output/invoice.*
status=0
./lapora invoice.job invoice.pdf || status=$?
echo
echo "Example program folder: $prog (job invoice.job, exit status $status)"
echo "Outputs and markers in $prog/output:"
ls -l "$prog/output" | sed 1d
if [[ -f output/invoice.ok ]]; then
  echo "The ok marker output/invoice.ok is there: the job succeeded."
fi
if [[ -f output/invoice.pdf ]]; then
  echo "The invoice document: $prog/output/invoice.pdf ($(stat -c %s output/invoice.pdf) bytes)"
fi
if [[ -f output/invoice.err ]]; then
  echo "Error file output/invoice.err says:"
  cat output/invoice.err; echo
fi
