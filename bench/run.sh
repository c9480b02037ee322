#!/usr/bin/env bash
# Times d88cut and d88ls with hyperfine on 64-image inputs (ordinary,
# hostile, five patterns of sector IDs, a 4.26 GB sparse chain of
# far-apart sector headers, and five files made against the reader:
# collide, full-ids, far-uneven, near-shared, listing, and six more: turns,
# two-paths, far-turns-16/-64, step-turns, list-fill/-step) against `cat`,
# prints the spread of the ID patterns and each made file's time over the
# ordinary file's (d88cut) or over a plain file with the same listing
# (d88ls), counts the read/seek system calls d88cut
# makes on each input (with strace, if installed), and gives d88cut's peak
# memory on the ordinary input under LANG=C and LANG=C.UTF-8, beside that of
# its bare job in plain C (bench/bare_cut.c); it fails when the two locales
# differ by more than 64 KiB.
# Usage: bench/run.sh [BUILD_FOLDER]   (default: build)
#   RUNS=N     timed runs per command (default 10), WARMUP=N (default 3);
#              on the sparse chain files at most CHAIN_RUNS (default 3) and 1 warmup
#   MEMORY_RUNS=N  runs for each memory figure, the median counting (default 3)
#   PAGE=DIR   also time the built page (build-web/web) in headless Chromium
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
page=${PAGE:+$(cd "$PAGE" && pwd)}
d88cut="$build/tool/d88cut"
d88ls="$build/tool/d88ls"
runs=${RUNS:-10}
warmup=${WARMUP:-3}
memory_runs=${MEMORY_RUNS:-3}
command -v hyperfine >/dev/null 2>&1 || { echo "bench: hyperfine is not installed (Debian: hyperfine)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/make_bench_inputs" "$work"
mkdir "$work/out"
cd "$work/out"

inputs=(ordinary hostile ids-CH ids-HR ids-RN ids-NC ids-random collide full-ids near-shared
  listing listing-plain turns two-paths list-fill list-fill-step list-fill-plain)
sparse=(chain far-uneven far-turns-16 far-turns-64 step-turns)
chain_runs=$(( runs < ${CHAIN_RUNS:-3} ? runs : ${CHAIN_RUNS:-3} ))
for name in "${inputs[@]}" "${sparse[@]}"; do
  file="$work/$name.d88"
  n=$runs w=$warmup
  [[ " ${sparse[*]} " == *" $name "* ]] && n=$chain_runs w=1
  # The ordinary file also times d88cut's bare job in plain C.
  bare=()
  [ "$name" = ordinary ] && bare=(-n bare "$build/bench/bare_cut $file")
  echo "--- $name.d88 ($(stat -c %s "$file") bytes, $(( $(stat -c %b "$file") * $(stat -c %B "$file") )) on disk)"
  # hyperfine's summary gives each program's time as a ratio to cat's.
  hyperfine -N --style basic --warmup "$w" --runs "$n" --export-csv "$work/$name.csv" \
    -n cat "cat $file" -n d88cut "$d88cut $file" -n d88ls "$d88ls $file" "${bare[@]}"
done

# Mean seconds of `program` on input `name`, from hyperfine's CSV.
mean() { awk -F, -v cmd="$2" '$1 == cmd { print $2 }' "$work/$1.csv"; }

echo "--- ID patterns: mean ms, and the slowest pattern over the fastest"
printf '%-12s %10s %10s\n' input d88cut_ms d88ls_ms
for program in d88cut d88ls; do : > "$work/$program.means"; done
for name in ids-CH ids-HR ids-RN ids-NC ids-random; do
  cut=$(mean "$name" d88cut)
  ls=$(mean "$name" d88ls)
  echo "$cut" >> "$work/d88cut.means"
  echo "$ls" >> "$work/d88ls.means"
  awk -v n="$name" -v c="$cut" -v l="$ls" 'BEGIN { printf "%-12s %10.1f %10.1f\n", n, c * 1000, l * 1000 }'
done
for program in d88cut d88ls; do
  sort -g "$work/$program.means" | awk -v p="$program" \
    'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s: slowest / fastest = %.2f\n", p, hi / lo }'
done

# The goals for the files made against the reader: d88cut at most 3 times
# its time on the ordinary file, which cuts about as many files (160, and
# 128 from each made file); d88ls on each listing file at most 1.5 times its
# time on its plain twin, whose listing is the same. Then the ordinary
# files: d88cut on ordinary.d88 at most 1.10 times the bare C program, and
# on hostile.d88 at most 1.5 times its ordinary run plus one cat of it.
echo "--- files made against the reader: mean ms, and over the goal's reference"
printf '%-14s %8s %10s %8s %6s\n' input program mean_ms ratio goal
ratio() {  # name program reference-name reference-program goal
  awk -v n="$1" -v p="$2" -v t="$(mean "$1" "$2")" -v o="$(mean "$3" "$4")" -v g="$5" \
    'BEGIN { printf "%-14s %8s %10.1f %8.2f %6s\n", n, p, t * 1000, t / o, g }'
}
for name in collide full-ids far-uneven near-shared listing turns two-paths far-turns-16 \
  far-turns-64 step-turns list-fill; do
  ratio "$name" d88cut ordinary d88cut 3
done
ratio listing d88ls listing-plain d88ls 1.5
ratio list-fill d88ls list-fill-plain d88ls 1.5
ratio list-fill-step d88ls list-fill-plain d88ls 1.5
ratio ordinary d88cut ordinary bare 1.10
awk -v t="$(mean hostile d88cut)" -v o="$(mean ordinary d88cut)" -v c="$(mean hostile cat)" \
  'BEGIN { printf "%-14s %8s %10.1f %8.2f %6s\n", "hostile", "d88cut", t * 1000, t / (o + c), "1.5" }'
# Files with more sector headers than one run reads: the budget ends their
# reading, so their figures are not those of a whole run.
for name in hostile listing-plain list-fill-plain; do
  for program in d88cut d88ls; do
    "$build/tool/$program" "$work/$name.d88" 2>&1 >/dev/null | grep -q "more sector headers" &&
      echo "($name.d88: $program reads up to the budget of 262,144 headers)"
  done
done

if command -v strace >/dev/null 2>&1; then
  # Not the sparse chains: their many small reads take minutes under strace.
  echo "--- read/seek system calls of d88cut on the input"
  printf '%-12s %10s %10s\n' input calls per_image
  for name in "${inputs[@]}"; do
    file="$work/$name.d88"
    strace -f -y -e trace=read,pread64,readv,lseek -o "$work/trace" "$d88cut" "$file" >/dev/null 2>&1
    calls=$(grep -c "<$file>" "$work/trace" || true)
    printf '%-12s %10s %10s\n' "$name" "$calls" "$(( calls / 64 ))"
  done
fi

# Peak memory, with the console to /dev/null (here, in out/, d88cut's runs
# leave the files of the ordinary input): a run without a terminal must not
# pay for the locale. The bare C program must cut the same files.
echo "--- peak memory on ordinary.d88 (KiB, console to /dev/null; bench/peak_memory.cpp says how)"
file="$work/ordinary.d88"
peak() { env -u LC_ALL -u LC_CTYPE LANG="$1" "$build/bench/peak_memory" "$memory_runs" "${@:2}"; }
c=$(peak C "$d88cut" "$file")
utf8=$(peak C.UTF-8 "$d88cut" "$file")
mkdir "$work/bare"
bare=$(cd "$work/bare" && peak C "$build/bench/bare_cut" "$file")
for name in DRIVER MUS00 MUS01 MUS02 MUS03; do
  cmp -s "$name" "$work/bare/$name" || { echo "bench: bare_cut's $name is not d88cut's"; exit 1; }
done
printf '%-28s %8s\n' program peak_KiB "d88cut, LANG=C" "$c" "d88cut, LANG=C.UTF-8" "$utf8" \
  "bare C program (bare_cut)" "$bare"
if [[ "$c$utf8$bare" == *"~"* ]]; then
  echo "(~: the system allows no tracing here, so these are the kernel's rough maxrss)"
else
  echo "C.UTF-8 - C: $((utf8 - c)) KiB; d88cut - bare C program: $((c - bare)) KiB"
  if [ $((utf8 - c)) -gt 64 ] || [ $((c - utf8)) -gt 64 ]; then
    echo "bench: d88cut's peak memory differs by more than 64 KiB between the locales"
    exit 1
  fi
fi

# The page, where PAGE names its built folder (build-web/web): the ordinary
# input (64 images), its first image alone, and it followed by zeros to
# 130 MiB, in headless Chromium, beside the native d88ls + d88cut.
if [ -n "$page" ]; then
  echo "--- the page in headless Chromium on ordinary.d88 ($(stat -c %s "$work/ordinary.d88") bytes)"
  /usr/bin/python3 "$here/web_bench.py" "$page" "$build/tool" "$work/ordinary.d88" "$runs"
fi
