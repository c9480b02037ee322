#!/usr/bin/env bash
# Runs the reader's fuzzer from fresh seeds for a bounded time; fails on any
# crash, sanitizer report, leak or timeout. With WORKERS above 1, that many
# fuzzers run at once on one corpus, each taking up what the others find
# (libFuzzer reloads the corpus folder every second); each one's log is
# shown when all are done.
# Usage: tests/fuzz.sh FUZZER SEED_WRITER WORK_FOLDER [SECONDS [WORKERS]]
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3 seconds=${4:-120} workers=${5:-1}
rm -rf "$work"
mkdir -p "$work/seeds" "$work/corpus" "$work/findings"
"$seeds" "$work/seeds" "$work/reader.dict"
fuzz() {
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$work/reader.dict" -artifact_prefix="$work/findings/" -print_final_stats=1 \
    "$work/corpus" "$work/seeds"
}
if [ "$workers" -le 1 ]; then
  fuzz
  exit
fi
pids=()
for worker in $(seq "$workers"); do
  fuzz >"$work/worker-$worker.log" 2>&1 &
  pids+=($!)
done
failed=0
for worker in $(seq "$workers"); do
  wait "${pids[worker - 1]}" || failed=1
done
for worker in $(seq "$workers"); do
  echo "--- worker $worker of $workers"
  cat "$work/worker-$worker.log"
done
exit "$failed"
