#!/bin/sh
# make install into a scratch prefix: ttinfo runs from its bin folder, and every module and its
# help file stand in the modules' folder.
#   test_install.sh BUILD_DIR BINDIR MEXDIR MODULE...
set -eu
build=$1 bindir=$2 mexdir=$3
shift 3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ttmex-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
"$prefix/$bindir/ttinfo" --help > /dev/null
for module in "$@"; do
  for file in "$module.mex" "$module.m"; do
    [ -f "$prefix/$mexdir/$file" ] || { echo "make install left out $mexdir/$file"; exit 1; }
  done
done
echo "installed into $prefix: $bindir/ttinfo and $# modules in $mexdir"
