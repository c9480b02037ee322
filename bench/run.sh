#!/usr/bin/env bash
# Times d88cut on an ordinary and a hostile 64-image file against plain
# `cat`, and counts the read/seek system calls it makes on the input file.
# Usage: bench/run.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
d88cut="$build/tool/d88cut"
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/make_bench_inputs" "$work"
mkdir "$work/out"

# Median wall time, in milliseconds, of `runs` runs of the command.
median_ms() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

cut_in_out() { (cd "$work/out" && "$d88cut" "$1"); }

printf '%-10s %10s %10s %14s %16s\n' input d88cut_ms cat_ms input_syscalls per_image
for name in ordinary hostile; do
  file="$work/$name.d88"
  cut_ms=$(median_ms cut_in_out "$file")
  cat_ms=$(median_ms sh -c "cat '$file' > /dev/null")
  calls=n/a per=n/a
  if command -v strace >/dev/null 2>&1; then
    (cd "$work/out" && strace -f -y -e trace=read,pread64,readv,lseek -o "$work/trace" "$d88cut" "$file" >/dev/null 2>&1)
    calls=$(grep -c "<$file>" "$work/trace" || true)
    per=$(( calls / 64 ))
  fi
  printf '%-10s %10s %10s %14s %16s\n' "$name" "$cut_ms" "$cat_ms" "$calls" "$per"
done
