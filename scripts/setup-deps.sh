#!/bin/sh
# setup-deps.sh [build|python|test|bench]: installs the Debian packages that set needs, when any
# is missing. As root it runs apt-get; otherwise it prints the command to run.
#   build  octave, liboctave-dev  the host and its mkoctfile/mex.h, against which modules are built
#          libopenblas-dev        BLAS and LAPACK: the libraries the host itself loads, and the
#                                 link files libblas.so and liblapack.so
#          cmake, g++, make       the build (g++, the C++20 compiler, for every route)
#   python what the Python module ttmex needs, by CMake (make build, make install) or by pip; a
#          build without them leaves the module out:
#          g++, libopenblas-dev   the compiler, and BLAS and LAPACK (pip links -llapack -lblas)
#          python3-dev            Python's headers, for both routes
#          pybind11-dev           pybind11's headers, and its CMake package for the CMake route
#          python3-pybind11       pybind11 for Python, which pip's route (setup.py) asks for them
#          python3-venv           a virtual environment with pip and setuptools, for pip's route
#          python3-wheel          the wheel that setuptools builds for pip
#          python3-numpy          the arrays the module takes and gives
#   test   the build and python sets, and:
#          libgtest-dev           the C++ kernel tests
#          clang, libclang-rt-dev the fuzz run of the TT file reader (libFuzzer, sanitizer runtime)
#          valgrind               the memory check of the modules through the host
#          python3-pytest         runs the tests of the Python module
#          python3-distributed    the test of the Python module on a Dask cluster of worker processes
#          git                    the test of pip's route installs a copy of the files git tracks
#          python3-scipy          the smoke run of the Python benchmarks (their SciPy peers)
#          python3-mypy           the check of the Python module's type hints against the module
#          liblapack3, libblas3   the reference LAPACK and BLAS, against whose bits the C++ tests
#                                 check batchsolve's own LU
#          gnuplot-nox            the test of the benchmark chart; any gnuplot will do
#   bench  the build and python sets, and:
#          python3-numpy, python3-scipy  the NumPy and SciPy peers the benchmarks time beside the modules
#          gnuplot-nox            draws the benchmark chart
set -eu

set_name=${1:-build}
build="octave liboctave-dev libopenblas-dev cmake g++ make"
python="g++ libopenblas-dev python3-dev pybind11-dev python3-pybind11 python3-venv python3-wheel python3-numpy"
case "$set_name" in
  build)  packages="$build" plot=no ;;
  python) packages="$python" plot=no ;;
  test)   packages="$build $python libgtest-dev clang libclang-rt-dev valgrind python3-pytest python3-distributed python3-scipy python3-mypy git liblapack3 libblas3" plot=yes ;;
  bench)  packages="$build $python python3-scipy" plot=yes ;;
  *) echo "setup-deps.sh: unknown set '$set_name' (build, python, test or bench)" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  # A package two sets share is named once.
  case " $missing " in *" $p "*) continue ;; esac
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
