#!/bin/sh
# The README's benchmark figures come from scripts/bench-chart.sh: it draws the committed
# results as a PNG and prints them as a table with one row per result line.
#   test_bench_chart.sh SOURCE_DIR
set -eu
src=$1
results="$src/bench/results.txt"
chart=$(mktemp "${TMPDIR:-/tmp}/ttmex-chart-XXXXXX")
trap 'rm -f "$chart"' EXIT
sh "$src/scripts/bench-chart.sh" "$results" "$chart"
[ "$(head -c 8 "$chart" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || { echo "not a PNG"; exit 1; }
lines=$(grep -cE ' [0-9]+ +([0-9.]+ +){6}[0-9.]+x +[0-9.]+ +[0-9.]+ +[^ ]+ +[^ ]+$' "$results")
rows=$(sh "$src/scripts/bench-chart.sh" --table "$results" | tail -n +3 | wc -l)
[ "$lines" -gt 0 ] && [ "$rows" -eq "$lines" ] || { echo "table has $rows rows for $lines results"; exit 1; }
echo "chart and table of $lines results"

# A run has as many thread settings as the machine gives it (1, several, 2 for the thread-scaling
# rows, every core where no thread variable is set): each must get a bar of its own.
fixture=$(mktemp "${TMPDIR:-/tmp}/ttmex-results-XXXXXX")
trap 'rm -f "$chart" "$fixture"' EXIT
for threads in 1 2 4 8 15 16 32; do
  echo "some case   $threads   0.5 0.4 0.6   1.0 0.9 1.1   2.00x 1.50 2.75   - -" >> "$fixture"
done
sh "$src/scripts/bench-chart.sh" "$fixture" "$chart" > /dev/null
[ "$(head -c 8 "$chart" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || { echo "no chart for seven thread settings"; exit 1; }
echo "chart of seven thread settings"
