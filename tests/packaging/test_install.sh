#!/bin/sh
# make install into a scratch prefix: ttinfo runs from its bin folder, and every module and its
# help file stand in the modules' folder; then make uninstall removes them all and only them.
#   test_install.sh BUILD_DIR BINDIR MODULEDIR MODULE...
set -eu
build=$1 bindir=$2 mexdir=$3
shift 3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ttmex-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
"$prefix/$bindir/ttinfo" --help > /dev/null
for module in "$@"; do
  for file in "$module.oct" "$module.m"; do
    [ -f "$prefix/$mexdir/$file" ] || { echo "make install left out $mexdir/$file"; exit 1; }
  done
done
echo "installed into $prefix: $bindir/ttinfo and $# modules in $mexdir"

# A file of the user's beside ttinfo stays; everything installed goes, the modules' folder too.
touch "$prefix/$bindir/users-own"
TTMEX_PREFIX="$prefix" cmake --build "$build" --target uninstall > /dev/null
left=$(cd "$prefix" && find . -type f -o -type l)
[ "$left" = "./$bindir/users-own" ] || { echo "make uninstall left or removed: $left"; exit 1; }
[ ! -e "$prefix/$mexdir" ] || { echo "make uninstall left $mexdir"; exit 1; }
echo "uninstalled from $prefix"
