#!/bin/sh
# make bench: the benchmark suite once per thread setting (1, and 4 or every core when fewer),
# each in an octave-cli of its own, since OpenBLAS fixes its thread count when it loads, with the
# NumPy and SciPy peers in Python processes of their own at the same setting; the Python module
# ttmex beside the same peers, in a Python process per setting (bench/bench_python.py); the 'lu'
# path with no thread variables set, as users start Octave; then the measurements that start
# hosts of their own (huge pages, peak memory). Writes BUILD_DIR/bench/results.txt and
# results.png; only make bench-publish copies them into bench/.
#   sh scripts/bench.sh BUILD_DIR
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out="$build/bench"
mkdir -p "$out"
octave="$src/scripts/octave"

# The NumPy and SciPy peers: Debian's python3 first, since one earlier on PATH (a pyenv shim, a
# virtual environment) may lack them; TTMEX_PYTHON chooses another.
if [ -z "${TTMEX_PYTHON:-}" ]; then
  if [ -x /usr/bin/python3 ]; then TTMEX_PYTHON=/usr/bin/python3; else TTMEX_PYTHON=python3; fi
fi
"$TTMEX_PYTHON" -c 'import numpy, scipy.sparse.linalg, scipy.linalg.interpolative' 2> /dev/null || {
  echo "make bench: $TTMEX_PYTHON cannot import NumPy and SciPy (Debian's python3-numpy and" \
       "python3-scipy; TTMEX_PYTHON chooses another Python)" >&2; exit 1; }
export TTMEX_PYTHON

usable=$(nproc)
several=$(( usable < 4 ? usable : 4 ))
settings=1
[ "$several" -gt 1 ] && settings="1 $several"

# run_in THREADS NAME COMMAND...: COMMAND in bench/ with that many BLAS and module threads, or
# with neither variable set for THREADS "unset", shown as it goes and kept in $out/NAME-THREADS.txt.
# The shell has no pipefail: the status goes by file.
run_in() {
  log="$out/$2-$1.txt"
  if [ "$1" = unset ]; then
    setting="env -u OPENBLAS_NUM_THREADS -u OMP_NUM_THREADS"
  else
    setting="env OPENBLAS_NUM_THREADS=$1 OMP_NUM_THREADS=$1"
  fi
  failed="make bench: $2 failed with $1 thread(s)"
  shift 2
  { (cd "$src/bench" && $setting "$@") 2>&1; echo $? > "$log.status"; } | tee "$log"
  [ "$(cat "$log.status")" = 0 ] || { echo "$failed" >&2; exit 1; }
}
# run THREADS NAME: bench/NAME.m in octave-cli.
run() {
  run_in "$1" "$2" "$octave" --eval "addpath('$build/oct'); addpath('$src/tests/support'); $2"
}
for threads in $settings; do run "$threads" bench; done
# The Python module beside the same peers, one Python process per setting; where the module was
# not built the first run says so in one line and the others are left out.
python_settings=""
for threads in $settings; do
  run_in "$threads" bench_python env PYTHONPATH="$build/python" "$TTMEX_PYTHON" \
    "$src/bench/bench_python.py" --work "$out"
  grep -q '^case ' "$out/bench_python-$threads.txt" || break
  python_settings="$python_settings $threads"
done
for threads in $settings; do run "$threads" bench_bindings; done
# Loads after idle memory and saves, in Octave and in Python (bench/bench_loadsave.*).
for threads in $settings; do run "$threads" bench_loadsave; done
for threads in $python_settings; do
  run_in "$threads" bench_loadsave_py env PYTHONPATH="$build/python" "$TTMEX_PYTHON" \
    "$src/bench/bench_loadsave.py" --work "$out"
done
run unset bench_unset
run 1 bench_hugetlb
run 1 bench_peak_memory

# beside ONE OTHER SUFFIX: every case both runs timed alone (their "module" lines), OTHER's
# median, min and max beside ONE's as the peer, under the case's name and SUFFIX.
beside() {
  awk -F ' [|] ' -v suffix="$3" '
    FNR == NR { if ($1 ~ /^module /) one[substr($1, 8)] = $2; next }
    $1 ~ /^module / { key = substr($1, 8); if (!(key in one)) next
      split(one[key], a, " "); split($2, b, " ")
      printf "%-52s %3d  %9.6f %9.6f %9.6f  %9.6f %9.6f %9.6f  %8.2fx %7.2f %7.2f  %9s %9s\n",
             key suffix, b[1], b[2], b[3], b[4], a[2], a[3], a[4],
             a[2] / b[2], a[3] / b[4], a[4] / b[3], "-", "-" }' "$1" "$2"
}

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
cores=$(grep -c '^processor' /proc/cpuinfo)
blas=$("$octave" --eval "disp(version('-blas'))" 2>/dev/null | head -n 1)
header=$(grep -m 1 '^case ' "$out/bench-1.txt")
{
  echo "ttmex benchmarks, $(date -u +%Y-%m-%d): $cpu, $cores cores ($usable usable)"
  echo "Octave $("$octave" --eval 'disp(version())'), $blas"
  echo "Times are medians of several repetitions with their min and max; ratio = peer median / module"
  echo "median (above 1: the module is faster), with the least and largest ratio of the rounds;"
  echo "err = the accuracy each side reached (see bench/bench_*.m); thr = OMP_NUM_THREADS and"
  echo "OPENBLAS_NUM_THREADS of the run, or the usable cores where neither is set. The NumPy and"
  echo "SciPy peers run after the module's rounds, in a Python process of their own (beside the"
  echo "Python module ttmex, in its process), so their ratio's spread is that of the extremes."
  echo "The machine is shared: ratios move by some tens of percent."
  for threads in $settings; do
    echo
    grep -v '^module ' "$out/bench-$threads.txt"
  done
  for threads in ${python_settings:-1}; do
    echo
    grep -v '^module ' "$out/bench_python-$threads.txt"
  done
  echo
  echo "== the Octave-native modules beside the MEX files of the same entries, and beside Octave's"
  echo "own load and save, each in an octave-cli of its own per thread setting"
  echo "$header"
  for threads in $settings; do
    grep -v '^module ' "$out/bench_bindings-$threads.txt" | grep -v '^=='
  done
  if [ "$several" -gt 1 ]; then
    echo
    echo "== the modules at $several threads beside themselves at 1 thread (peer = 1 thread)"
    echo "$header"
    beside "$out/bench-1.txt" "$out/bench-$several.txt" " vs itself at 1"
    case "$python_settings" in
      *" $several")
        beside "$out/bench_python-1.txt" "$out/bench_python-$several.txt" " vs itself at 1" ;;
    esac
  fi
  echo
  echo "== loads of 10^8 doubles back to back and after 3 s of idle memory, saves over a file of the"
  echo "same size and as a new one, on the disk and on tmpfs, and 500 small files (bench/bench_loadsave.*)"
  echo "$header"
  for threads in $settings; do
    grep -v '^==' "$out/bench_loadsave-$threads.txt"
  done
  for threads in $python_settings; do
    grep -v '^==' "$out/bench_loadsave_py-$threads.txt"
  done
  echo
  echo "== no thread variables set, the modules and the BLAS free to take all $usable usable cores,"
  echo "beside 1 thread (peer = OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1)"
  echo "$header"
  beside "$out/bench-1.txt" "$out/bench_unset-unset.txt" " unset vs itself at 1"
  echo
  echo "== huge pages for glibc's large allocations, each side in a fresh octave-cli (peer = without)"
  echo "$header"
  cat "$out/bench_hugetlb-1.txt"
  echo
  cat "$out/bench_peak_memory-1.txt"
} > "$out/results.txt"
sh "$src/scripts/bench-chart.sh" "$out/results.txt" "$out/results.png"
echo "results: $out/results.txt and $out/results.png (make bench-publish copies them into bench/)"
