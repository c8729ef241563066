#!/bin/sh
# Checks that every MEX module in the given folder exports the one symbol mexFunction.
set -eu
dir=$1
found=0
for module in "$dir"/*.mex; do
  [ -e "$module" ] || continue
  found=$((found + 1))
  # Absolute entries (type A) are the version nodes, not symbols.
  exports=$(nm -D --defined-only "$module" | awk '$2 != "A" {print $NF}' | sed 's/@.*//' | sort -u)
  if [ "$exports" != "mexFunction" ]; then
    echo "$module exports more than mexFunction:"
    echo "$exports"
    exit 1
  fi
  echo "$module: exports mexFunction only"
done
[ "$found" -gt 0 ] || { echo "no modules in $dir"; exit 1; }
