#!/bin/sh
# make install into a scratch prefix: ttinfo runs from its bin folder, and every module and its
# help file stand in the modules' folder; where the build has the Python module (TTMEX_PYTHON
# and TTMEX_INSTALL_PYTHONDIR set), install says where it put it and ttmex imports from there
# and works. Then make uninstall removes them all and only them, the byte code Python made too.
#   test_install.sh BUILD_DIR BINDIR MODULEDIR MODULE...
set -eu
build=$1 bindir=$2 mexdir=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ttmex-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
said=$(cmake --install "$build" --prefix "$prefix")
"$prefix/$bindir/ttinfo" --help > /dev/null
for module in "$@"; do
  for file in "$module.oct" "$module.m"; do
    [ -f "$prefix/$mexdir/$file" ] || { echo "make install left out $mexdir/$file"; exit 1; }
  done
done
echo "installed into $prefix: $bindir/ttinfo and $# modules in $mexdir"

if [ -n "${TTMEX_PYTHON:-}" ]; then
  python_dir=$prefix/$TTMEX_INSTALL_PYTHONDIR
  case "$said" in
    *"The Python module ttmex is in $python_dir: PYTHONPATH=$python_dir"*) ;;
    *) echo "make install did not say where the Python module went:"; echo "$said"; exit 1 ;;
  esac
  # As a user runs it: from elsewhere, with byte code written beside the installed files.
  (cd "$prefix" && env -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX PYTHONPATH="$python_dir" \
    "$TTMEX_PYTHON" "$here/check_python_module.py" "$python_dir")
  ls "$python_dir"/ttmex/__pycache__/*.pyc > /dev/null
fi

# A file of the user's beside ttinfo stays; everything installed goes, the modules' folder too.
touch "$prefix/$bindir/users-own"
TTMEX_PREFIX="$prefix" cmake --build "$build" --target uninstall > /dev/null
left=$(cd "$prefix" && find . -type f -o -type l)
[ "$left" = "./$bindir/users-own" ] || { echo "make uninstall left or removed: $left"; exit 1; }
[ ! -e "$prefix/$mexdir" ] || { echo "make uninstall left $mexdir"; exit 1; }
echo "uninstalled from $prefix"
