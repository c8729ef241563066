#!/bin/sh
# Checks that every module in the given folder exports its one symbol: mexFunction for a MEX
# file, G<name> (the function Octave installs it by) for an Octave-native one.
set -eu
dir=$1
found=0
for module in "$dir"/*.mex "$dir"/*.oct; do
  [ -e "$module" ] || continue
  found=$((found + 1))
  case "$module" in
    *.mex) want=mexFunction ;;
    *.oct) want=G$(basename "$module" .oct) ;;
  esac
  # Absolute entries (type A) are the version nodes, not symbols.
  exports=$(nm -D --defined-only "$module" | awk '$2 != "A" {print $NF}' | sed 's/@.*//' | sort -u)
  if [ "$exports" != "$want" ]; then
    echo "$module exports more than $want:"
    echo "$exports"
    exit 1
  fi
  echo "$module: exports $want only"
done
[ "$found" -gt 0 ] || { echo "no modules in $dir"; exit 1; }
