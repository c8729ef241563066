#!/bin/sh
# Draws the benchmark chart from the results of `make bench`, or prints their table for the
# README:
#   sh scripts/bench-chart.sh RESULTS.txt CHART.png
#   sh scripts/bench-chart.sh --table RESULTS.txt
# A result line is what bench/print_case.m prints: the case name (it may hold spaces), then the
# thread count, the module's median, min and max [s], the peer's, the ratio ("2.5x") with its
# least and largest value, and the two accuracies. Other lines are left out.
set -eu

table=0
if [ "${1:-}" = "--table" ]; then table=1; shift; fi
[ $# -ge 1 ] || { echo "usage: $0 RESULTS.txt CHART.png | --table RESULTS.txt" >&2; exit 2; }
results=$1

# Tab-separated: case, threads, module median/min/max, peer median/min/max, ratio/min/max, the
# two accuracies; in the order of the results.
rows() {
  awk 'NF >= 13 && $(NF-4) ~ /^[0-9.]+x$/ && $(NF-11) ~ /^[0-9]+$/ && $(NF-10) ~ /^[0-9.]+$/ {
         name = $1; for (k = 2; k <= NF - 12; ++k) name = name " " $k
         ratio = $(NF-4); sub(/x$/, "", ratio)
         printf "%s", name
         for (k = NF - 11; k <= NF; ++k) printf "\t%s", (k == NF - 4 ? ratio : $k)
         printf "\n" }' "$results"
}

if [ "$table" = 1 ]; then
  echo "| case | threads | module [s] (min–max) | peer [s] (min–max) | peer / module (min–max) | err module | err peer |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  rows | awk -F '\t' '{ printf "| %s | %s | %s (%s–%s) | %s (%s–%s) | %s (%s–%s) | %s | %s |\n",
                        $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13 }'
  exit 0
fi

[ $# -eq 2 ] || { echo "usage: $0 RESULTS.txt CHART.png" >&2; exit 2; }
chart=$2
command -v gnuplot > /dev/null || { echo "gnuplot is not installed (sh scripts/setup-deps.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows > "$work/rows"
count=$(wc -l < "$work/rows")
[ "$count" -gt 0 ] || { echo "no benchmark lines in $results" >&2; exit 1; }

# One chart row per case name, in order of first appearance; each thread setting a bar on it.
awk -F '\t' '!($1 in row) { row[$1] = n++ } { printf "%d\t%s\t%s\t%s\t%s\n", row[$1], $2, $9, $10, $11 }' \
  "$work/rows" > "$work/bars"
names=$(awk -F '\t' '!($1 in seen) { seen[$1] = 1; gsub(/"/, "\\\"", $1); printf "%s\"%s\" %d", sep, $1, n++; sep = ", " }' "$work/rows")
cases=$(awk -F '\t' '!($1 in seen) { seen[$1] = 1; ++n } END { print n }' "$work/rows")
settings=$(cut -f 2 "$work/bars" | sort -n | uniq)
# The axis spans 1 and every ratio's spread, with room on both sides.
range=$(awk -F '\t' 'BEGIN { lo = 1; hi = 1 } { if ($4 < lo) lo = $4; if ($5 > hi) hi = $5 }
                     END { printf "[%g:%g]", lo / 2, hi * 3 }' "$work/bars")
plots=""
# As many colours as a run has thread settings (1, several, 2 for the thread-scaling rows, every
# core where no thread variable is set), taken in turn should there be more.
colours="#3b75af #e1812c #3a923a #c03d3e #9372b2 #845b53"
k=0
for threads in $settings; do
  k=$((k + 1))
  colour=$(echo "$colours" | cut -d ' ' -f "$(( (k - 1) % 6 + 1 ))")
  offset=$(awk -v k="$k" -v n="$(echo "$settings" | wc -w)" 'BEGIN { printf "%g", (k - (n + 1) / 2) * 0.36 }')
  awk -F '\t' -v t="$threads" '$2 == t' "$work/bars" > "$work/bars-$threads"
  plots="$plots${plots:+, }\"$work/bars-$threads\" using 3:(\$1+$offset):(\$3<1?\$3:1):(\$3<1?1:\$3):(\$1+$offset-0.17):(\$1+$offset+0.17) with boxxyerror fillstyle solid 0.7 border -1 linecolor rgb \"$colour\" title \"$threads thread(s)\""
  plots="$plots, \"\" using 3:(\$1+$offset):4:5 with xerrorbars pointtype 0 linecolor rgb \"black\" notitle"
done
if gnuplot -e 'set terminal pngcairo' > /dev/null 2>&1; then terminal=pngcairo; else terminal=png; fi
# Horizontal bars from 1 (as fast as the peer) to the ratio of the medians, on a log scale, with
# the spread of the ratio as an error bar: faster and slower cases stand on either side of 1.
gnuplot <<GNUPLOT
set terminal $terminal size 1100,$((140 + 30 * cases)) font ",10"
set output "$chart"
set datafile separator "\t"
set title "ttmex beside what users would pick instead: above 1 the module is faster; error bars: the rounds' spread" noenhanced
set logscale x 10
set xrange $range
set xlabel "peer time / module time"
set grid xtics
set yrange [$cases:-1]
set ytics nomirror noenhanced ($names)
set key top right
set arrow from 1, graph 0 to 1, graph 1 nohead dashtype 2 linewidth 1.5
plot $plots
GNUPLOT
echo "chart: $chart ($count results)"
