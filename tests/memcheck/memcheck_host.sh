#!/bin/sh
# memcheck_host.sh OCTAVE MEX-DIR SUPPORT-DIR SCRIPT LOG [PYTHON]
# (OCTAVE: the project's scripts/octave)
# Runs the host test SCRIPT in octave-cli under valgrind's memcheck and fails when any error or
# leak record involves code of the modules in MEX-DIR: a leak on some path of an entry, a read
# or write out of bounds, a use of uninitialised memory. The host's own leaks at exit, which
# involve none of the modules, are not counted. Given PYTHON, SCRIPT is a Python driver instead,
# given the valgrind command to run its host under; its exit status is the test's.
set -eu
octave=$1 mexdir=$2 support=$3 script=$4 log=$5 python=${6:-}
command -v valgrind >/dev/null || { echo "valgrind not found"; exit 1; }
status=0
# --keep-debuginfo: the host unloads the modules at exit, before the leak report names them.
# --trace-children: OCTAVE is the script that execs octave-cli with the project's flags; the
# children that the host starts through the shell are not the host and are left alone.
set -f  # the skip patterns are words, not file names
memcheck="valgrind --tool=memcheck --trace-children=yes --trace-children-skip=*/sh,*/bash \
  --leak-check=full --show-leak-kinds=definite,indirect,possible \
  --keep-debuginfo=yes --num-callers=30 --log-file=$log"
if [ -n "$python" ]; then
  "$python" "$script" $memcheck || status=$?
else
  $memcheck "$octave" --eval "addpath('$mexdir'); addpath('$support'); run_host_test('$script');" || status=$?
fi
if [ "$status" -ne 0 ]; then
  echo "the host test failed under valgrind (exit $status)"
  exit 1
fi
# A record is a block of lines up to an empty one; print those that reach into a module.
found=$(awk -v dir="$mexdir/" '
  { sub(/^==[0-9]+== ?/, "") }
  $0 == "" { if (record ~ dir) { print record; n++ } record = ""; next }
  { record = record $0 "\n" }
  END { if (record ~ dir) { print record; n++ } exit n > 0 }' "$log") || {
  echo "$found"
  echo "valgrind found errors or leaks in the modules; the full log is $log"
  exit 1
}
grep -E 'ERROR SUMMARY|definitely lost:' "$log" | sed 's/^==[0-9]*== //'
echo "no valgrind error or leak involves the modules in $mexdir"
