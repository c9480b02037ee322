#!/usr/bin/env bash
# Runs the reader's fuzzer from fresh seeds for a bounded time; fails on any
# crash, sanitizer report, leak or timeout.
# Usage: tests/fuzz.sh FUZZER SEED_WRITER WORK_FOLDER [SECONDS]
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=${4:-120}
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
"$seeds" "$work/seeds" "$work/reader.dict"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -dict="$work/reader.dict" -artifact_prefix="$work/findings/" -print_final_stats=1 \
  "$work/corpus" "$work/seeds"
