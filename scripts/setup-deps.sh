#!/bin/sh
# setup-deps.sh [build|test|bench]: installs the Debian packages that set needs, when any is
# missing. As root it runs apt-get; otherwise it prints the command to run.
#   build  octave, liboctave-dev  the host and its mkoctfile/mex.h, against which modules are built
#          libopenblas-dev        BLAS and LAPACK: the libraries the host itself loads
#          cmake, g++, make       the build
#   test   the build set, and:
#          libgtest-dev           the C++ kernel tests
#          clang, libclang-rt-dev the fuzz run of the TT file reader (libFuzzer, sanitizer runtime)
#          valgrind               the memory check of the modules through the host
#          python3-numpy          the Python TT file module and its tests across the languages
#          python3-scipy          the smoke run of the Python benchmarks (their SciPy peers)
#          liblapack3, libblas3   the reference LAPACK and BLAS, against whose bits the C++ tests
#                                 check batchsolve's own LU
#          gnuplot-nox            the test of the benchmark chart; any gnuplot will do
#   bench  the build set, and:
#          python3-numpy, python3-scipy  the NumPy and SciPy peers the benchmarks time beside the modules
#          gnuplot-nox            draws the benchmark chart
set -eu

set_name=${1:-build}
build="octave liboctave-dev libopenblas-dev cmake g++ make"
case "$set_name" in
  build) packages="$build" plot=no ;;
  test)  packages="$build libgtest-dev clang libclang-rt-dev valgrind python3-numpy python3-scipy liblapack3 libblas3" plot=yes ;;
  bench) packages="$build python3-numpy python3-scipy" plot=yes ;;
  *) echo "setup-deps.sh: unknown set '$set_name' (build, test or bench)" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Octave on Debian recommends gnuplot-qt; any variant that provides the command serves.
if [ "$plot" = yes ] && ! command -v gnuplot > /dev/null 2>&1; then missing="$missing gnuplot-nox"; fi
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages:$missing"
  echo "Install them with:  sudo apt-get update && sudo apt-get install -y$missing"
  exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
