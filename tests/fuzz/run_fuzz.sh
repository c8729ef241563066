#!/bin/sh
# run_fuzz.sh FUZZER SEED-GENERATOR WORK-FOLDER SECONDS
# Fuzzes the reader for SECONDS from a fresh seed corpus, keeping what it learns in
# WORK-FOLDER/corpus (so that a later run goes on from there). Any crash, leak, sanitizer finding
# or failed check stops the run with its input saved in WORK-FOLDER/findings and a non-zero exit.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
rm -rf "$work/seeds"
mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
"$seeds" "$work/seeds"
status=0
# Inputs up to 64 KiB: past the 16 KiB the reader takes in its first read.
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/findings/" "$work/corpus" "$work/seeds" 2>"$work/fuzz.log" || status=$?
# The closing statistics, and the report of a finding when there is one.
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/fuzz.log"
  echo "fuzzing found a problem (exit $status); the input is in $work/findings"
  exit 1
fi
grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$work/fuzz.log" || true
echo "fuzzing ran ${seconds}s without a finding"
