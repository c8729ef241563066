#!/bin/sh
# Draws the benchmark chart from the output of `make bench`, or prints its table for the README:
#   sh scripts/bench-chart.sh RESULTS.txt CHART.png
#   sh scripts/bench-chart.sh --table RESULTS.txt
# A result line is "case  module[s]  peer[s]  ratio" as bench/print_ratio.m prints it; the case
# name may hold spaces, the three numbers close the line. Other lines are left out.
set -eu

table=0
if [ "${1:-}" = "--table" ]; then table=1; shift; fi
[ $# -ge 1 ] || { echo "usage: $0 RESULTS.txt CHART.png | --table RESULTS.txt" >&2; exit 2; }
results=$1

# Case, module seconds, peer seconds and ratio, tab-separated, in the order of the run.
rows() {
  awk '$NF ~ /^[0-9.]+x$/ && $(NF-1) ~ /^[0-9.]+$/ && $(NF-2) ~ /^[0-9.]+$/ {
         name = $0; sub(/[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]*$/, "", name)
         ratio = $NF; sub(/x$/, "", ratio)
         printf "%s\t%s\t%s\t%s\n", name, $(NF-2), $(NF-1), ratio }' "$results"
}

if [ "$table" = 1 ]; then
  echo "| case | module [s] | peer [s] | peer / module |"
  echo "|---|---:|---:|---:|"
  rows | awk -F '\t' '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }'
  exit 0
fi

[ $# -eq 2 ] || { echo "usage: $0 RESULTS.txt CHART.png" >&2; exit 2; }
chart=$2
command -v gnuplot > /dev/null || { echo "gnuplot is not installed (sh scripts/setup-deps.sh)" >&2; exit 1; }
data=$(mktemp)
trap 'rm -f "$data"' EXIT
rows > "$data"
count=$(wc -l < "$data")
[ "$count" -gt 0 ] || { echo "no benchmark lines in $results" >&2; exit 1; }

# The axis spans 1 and every ratio, with room for the labels on the right.
range=$(awk -F '\t' 'BEGIN { lo = 1; hi = 1 } { if ($4 < lo) lo = $4; if ($4 > hi) hi = $4 }
                     END { printf "[%g:%g]", lo / 2, hi * 4 }' "$data")
if gnuplot -e 'set terminal pngcairo' > /dev/null 2>&1; then terminal=pngcairo; else terminal=png; fi
# One horizontal bar per case, from 1 (as fast as the peer) to the measured ratio, on a log
# scale, so that faster and slower cases stand on either side of the same line.
gnuplot <<GNUPLOT
set terminal $terminal size 900,$((120 + 28 * count)) font ",10"
set output "$chart"
set datafile separator "\t"
set title "ttmex against the Octave route it replaces (peer time / module time, higher is faster)"
set logscale x 10
set xrange $range
set xlabel "peer time / module time"
set grid xtics
set yrange [$count:-1]
set ytics nomirror noenhanced
set offsets 0, 0, 0, 0
set arrow from 1, graph 0 to 1, graph 1 nohead dashtype 2 linewidth 1.5
set style fill solid 0.7 border -1
unset key
plot "$data" using 4:0:(\$4 < 1 ? \$4 : 1):(\$4 < 1 ? 1 : \$4):(\$0 - 0.35):(\$0 + 0.35):ytic(1) \
       with boxxyerror linecolor rgb "#3b75af", \
     "" using (\$4 < 1 ? 1 : \$4):0:(sprintf(" %.2fx", \$4)) with labels left offset 0.5, 0 font ",9"
GNUPLOT
echo "chart: $chart ($count cases)"
