#!/bin/sh
# The Python benchmarks cannot rot: a smoke run of every case on tiny sizes (which checks each
# accuracy against its bound) prints every result line in the form the chart and the README's
# table read.
#   test_bench_python.sh SOURCE_DIR PYTHON   (PYTHONPATH holding the built module ttmex)
set -eu
src=$1
python=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/ttmex-bench-python-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" "$src/bench/bench_python.py" --smoke --work "$work" > "$work/results.txt"
cat "$work/results.txt"
printed=$(sed -n 's/^smoke run: \([0-9]*\) result lines$/\1/p' "$work/results.txt")
lines=$(grep -c '^ttmex\.' "$work/results.txt")
rows=$(sh "$src/scripts/bench-chart.sh" --table "$work/results.txt" | tail -n +3 | wc -l)
[ -n "$printed" ] && [ "$printed" -gt 0 ] && [ "$lines" -eq "$printed" ] &&
  [ "$rows" -eq "$printed" ] || {
  echo "the smoke run counted ${printed:-no} result lines, printed $lines, the table has $rows rows"
  exit 1; }
[ -z "$(ls -A "$work" | grep -v '^results.txt$')" ] || { echo "the scratch folder was left behind"; exit 1; }
echo "smoke run of the Python benchmarks: $rows results"
