#!/bin/sh
# make bench: the benchmark suite once per thread setting (1, and 4 or every core when fewer),
# each in an octave-cli of its own, since OpenBLAS fixes its thread count when it loads; then
# the measurements that start hosts of their own (huge pages, peak memory). Writes
# BUILD_DIR/bench/results.txt and results.png; only make bench-publish copies them into bench/.
#   sh scripts/bench.sh BUILD_DIR
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out="$build/bench"
mkdir -p "$out"
octave="$src/scripts/octave"

usable=$(nproc)
several=$(( usable < 4 ? usable : 4 ))
settings=1
[ "$several" -gt 1 ] && settings="1 $several"

# run THREADS NAME: bench/NAME.m in octave-cli with that many BLAS and module threads, shown as
# it goes and kept in $out/NAME-THREADS.txt. The shell has no pipefail: the status goes by file.
run() {
  log="$out/$2-$1.txt"
  { (cd "$src/bench" && OPENBLAS_NUM_THREADS=$1 OMP_NUM_THREADS=$1 \
       "$octave" --eval "addpath('$build/mex'); $2") 2>&1; echo $? > "$log.status"; } | tee "$log"
  [ "$(cat "$log.status")" = 0 ] || { echo "make bench: $2 failed with $1 thread(s)" >&2; exit 1; }
}
for threads in $settings; do run "$threads" bench; done
run 1 bench_hugetlb
run 1 bench_peak_memory

# The same case at both settings: the module's median, min and max at each.
scaling() {
  awk -F ' [|] ' -v several="$several" '
    $1 ~ /^module / { key = substr($1, 8); split($2, t, " ")
                      if (t[1] == 1) { one[key] = $2; order[++n] = key } else if (t[1] == several) many[key] = $2 }
    END { for (k = 1; k <= n; ++k) { key = order[k]; if (!(key in many)) continue
            split(one[key], a, " "); split(many[key], b, " ")
            printf "%-52s %3d  %9.6f %9.6f %9.6f  %9.6f %9.6f %9.6f  %8.2fx %7.2f %7.2f  %9s %9s\n",
                   key " vs itself at 1", several, b[2], b[3], b[4], a[2], a[3], a[4],
                   a[2] / b[2], a[3] / b[4], a[4] / b[3], "-", "-" } }' "$@"
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cores=$(grep -c '^processor' /proc/cpuinfo)
blas=$("$octave" --eval "disp(version('-blas'))" 2>/dev/null | head -n 1)
header=$(sed -n '2p' "$out/bench-1.txt")
{
  echo "ttmex benchmarks, $(date -u +%Y-%m-%d): $cpu, $cores cores ($usable usable)"
  echo "Octave $("$octave" --eval 'disp(version())'), $blas"
  echo "Times are medians of several repetitions with their min and max; ratio = peer median / module"
  echo "median (above 1: the module is faster), with the least and largest ratio of the rounds;"
  echo "err = the accuracy each side reached (see bench/bench_*.m); thr = OMP_NUM_THREADS and"
  echo "OPENBLAS_NUM_THREADS of the run. The machine is shared: ratios move by some tens of percent."
  for threads in $settings; do
    echo
    grep -v '^module ' "$out/bench-$threads.txt"
  done
  if [ "$several" -gt 1 ]; then
    echo
    echo "== the modules at $several threads beside themselves at 1 thread (peer = 1 thread)"
    echo "$header"
    scaling $(for threads in $settings; do echo "$out/bench-$threads.txt"; done)
  fi
  echo
  echo "== huge pages for glibc's large allocations, each side in a fresh octave-cli (peer = without)"
  echo "$header"
  cat "$out/bench_hugetlb-1.txt"
  echo
  cat "$out/bench_peak_memory-1.txt"
} > "$out/results.txt"
sh "$src/scripts/bench-chart.sh" "$out/results.txt" "$out/results.png"
echo "results: $out/results.txt and $out/results.png (make bench-publish copies them into bench/)"
