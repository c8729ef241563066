#!/bin/sh
# Installs what building and testing need, from Debian's packages, when something is missing:
#   octave, liboctave-dev  the host and its mkoctfile/mex.h, against which the modules are built
#   libopenblas-dev        BLAS and LAPACK; the libraries the host itself loads
#   cmake, g++, make       the build
#   libgtest-dev           the C++ kernel tests
#   python3-numpy          the tests of the Python reader and writer of TT files (python/ttfile.py)
#   clang, libclang-rt-dev the fuzz run of the TT file reader (libFuzzer and its sanitizer runtime)
#   valgrind               the memory check of the modules through the host
#   gnuplot-nox            draws the benchmark chart, and its test; any gnuplot will do
# As root it runs apt-get; otherwise it prints the command to run.
set -eu

packages="octave liboctave-dev libopenblas-dev cmake g++ make libgtest-dev python3-numpy clang libclang-rt-dev valgrind"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Octave on Debian recommends gnuplot-qt; any variant that provides the command serves.
command -v gnuplot > /dev/null 2>&1 || missing="$missing gnuplot-nox"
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
