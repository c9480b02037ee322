#!/usr/bin/env bash
# Runs the ZIP's drop programs under Wine as Explorer starts them: LAUNCHER
# (drop_launcher.exe) calls CreateProcessW with the program's path in
# quotes and the D88 files' full paths, each quoted only where it holds a
# space, standard input empty. The cases: files and folders named with
# , ; = % ^ & ! ( ) %OS%, Japanese and an emoji, with a folder, a missing
# file and CON among them; 40 long paths at once; a folder where nothing
# can be written. For each D88 file, d88cut.exe's lines must be shown, its
# folder must get the files that d88cut.exe run there writes, byte for
# byte, and its summary line must tell that folder and those files. Nothing
# may land in the folder of the call. Then the names that Win32 would read
# as another file: trailing spaces and dots in names and folders, a lone
# surrogate, \\?\ and \\.\C:\ paths, a folder past 260 characters;
# a copy of the drop program named d88cut.exe; and two files of one
# folder that would write the same files. Every failing case is told
# before the check fails. WINEPREFIX names a prefix made by wineboot.
# Usage: tests/check_drop.sh EXE_DIR LAUNCHER SAMPLE DAMAGED WORK
set -euo pipefail
exe_dir=$1 launcher=$2 sample=$3 damaged=$4 work=$5
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all
# Wine turns Unix names into Windows ones by the locale's character set:
# names beyond ASCII (the Japanese and emoji ones) need UTF-8, for every
# run, the launcher's too, whatever the caller's locale.
export LC_ALL=C.UTF-8
failures=0
fail() {
  echo "check_drop: FAIL: $*"
  failures=$((failures + 1))
}
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# The Shift_JIS bytes of the drop programs' lines.
sjis() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }

mkdir -p "$work/drop" "$work/direct" "$work/call"
# D88 files in the folder of the call, named as the parts of a name split at
# , ; or = would be: a run that looks one up there cuts it there.
cp "$sample" "$work/call/b.d88"
cp "$sample" "$work/call/a.d88"
ls -A "$work/call" >"$work/call.before"
ls -A "$exe_dir" >"$work/exe_dir.before"

# Runs d88cut.exe on INPUT (DISK if given) in a folder of its own under
# direct/, as a reference: its lines in direct/KEY.out, its files in
# direct/KEY/.
reference() {
  local key=$1 input=$2 disk=${3:-}
  mkdir "$work/direct/$key"
  cp "$input" "$work/direct/$key/input.d88"
  (cd "$work/direct/$key" && LC_ALL=C.UTF-8 "$wine" "$exe_dir/d88cut.exe" input.d88 ${disk:+"$disk"} \
    >"../$key.out" 2>&1 </dev/null) || true
  rm "$work/direct/$key/input.d88"
}
reference sample "$sample"
reference damaged "$damaged"
reference sample1 "$sample" 1
# The sample's two images apart: Disk 1 alone, Disk 2 alone.
first_size=$(od -An -tu4 -j28 -N4 "$sample" | tr -d ' ')
head -c "$first_size" "$sample" >"$work/disk1.d88"
tail -c +"$((first_size + 1))" "$sample" >"$work/disk2.d88"
reference disk1 "$work/disk1.d88"
reference disk2 "$work/disk2.d88"
input_of() {
  case $1 in
    damaged) echo "$damaged" ;;
    disk1 | disk2) echo "$work/$1.d88" ;;
    *) echo "$sample" ;;
  esac
}

# The cases of one run, each a D88 file (folder, name, reference) or a name
# that is not one (a folder, a missing file, CON: name and expected line).
# NAME, if given, is the name passed instead of the file's path.
case_paths=() case_refs=() case_lines=() case_names=() lookalikes=()
add_file() {
  local dir="$work/drop/$1" name=$2 ref=$3
  mkdir -p "$dir"
  cp "$(input_of "$ref")" "$dir/$name"
  case_paths+=("$dir/$name") case_refs+=("$ref") case_lines+=("") case_names+=("${4:-}")
}
add_other() {
  case_paths+=("$1") case_refs+=("") case_lines+=("$2") case_names+=("")
}
# A D88 file that a name of the run looks like, which nothing may cut: its
# folder gets no file of d88cut's.
add_lookalike() {
  mkdir -p "$(dirname "$work/drop/$1")"
  cp "$(input_of "$2")" "$work/drop/$1"
  lookalikes+=("$work/drop/$1")
}

# Runs PROGRAM (d88cut-drop or d88cut-drop-disk1) on the cases as Explorer
# starts it, from the folder of the call, and checks every case; STATUS is
# the exit status it must give. Under load Wine now and then fails to start
# a program: a run that ends with nothing written is tried once more.
run_drop() {
  local label=$1 program=$2 status=$3 out="$work/$1.out" names=() p n=0 got=0 try
  for p in "${!case_paths[@]}"; do
    n=${case_paths[p]}
    case $n in /*) n=$(winpath "$n") ;; esac
    [ -z "${case_names[p]}" ] || n=${case_names[p]}
    names+=("$n")
  done
  for try in 1 2; do
    got=0
    (cd "$work/call" && timeout 300 "$wine" "$launcher" --units "$(winpath "$exe_dir/$program.exe")" \
      "${names[@]}" <"$work/empty" >"$out" 2>&1) || got=$?
    [ -s "$out" ] || [ "$got" -eq "$status" ] && break
  done
  [ "$got" -ne 124 ] || fail "$label: still running after 300 s (waiting for a key?)"
  # (A look-alike beside a case's file is seen to by that case.)
  for p in "${lookalikes[@]}"; do
    printf '%s\n' "${case_paths[@]}" | sed 's,/[^/]*$,,' | grep -qxF "$(dirname "$p")" && continue
    [ -z "$(cd "$(dirname "$p")" && ls -A | grep -v '\.d88' || true)" ] ||
      fail "$label: the look-alike $(basename "$p")'s folder got $(cd "$(dirname "$p")" && ls -A | tr '\n' ' ')"
  done
  [ "$got" -eq "$status" ] || fail "$label: exit status $got, not $status"
  # One block per name: its "===" line, then its lines up to the next one,
  # blank lines left out.
  rm -f "$out".*
  LC_ALL=C awk -v out="$out" '
    /^=== / { n++; print substr($0, 5) > (out "." n ".head"); printf "" > (out "." n); next }
    n && $0 != "\r" && $0 != "" { print > (out "." n) }' "$out"
  local blocks
  blocks=$(find "$work" -maxdepth 1 -name "$label.out.*.head" | wc -l)
  [ "$blocks" -eq "${#case_paths[@]}" ] || fail "$label: $blocks blocks of lines for ${#case_paths[@]} names"
  for p in "${!case_paths[@]}"; do
    n=$((p + 1))
    check_case "$label" "$n" "${case_paths[p]}" "${case_refs[p]}" "${case_lines[p]}" "${case_names[p]}"
  done
  echo "$label: ${#case_paths[@]} names, exit status $got"
}

# Checks block N of the run LABEL against its case.
check_case() {
  local label=$1 n=$2 path=$3 ref=$4 expected=$5 block="$work/$1.out.$2" head summary dir name files f
  local same_lines
  local what="$label, name $n ($(basename "$path"))"
  if [ ! -f "$block" ]; then
    fail "$what: no lines"
    return
  fi
  head=$(cat "$block.head")
  if [ -z "$ref" ]; then
    # A name that is not a D88 file: its own line, and nothing run.
    [ "$(cat "$block")" = "$(sjis "$expected")"$'\r' ] || fail "$what: $(iconv -f CP932 -t UTF-8 "$block" | head -c 300)"
    return
  fi
  dir=$(dirname "$path")
  name=$(basename "$path")
  local given=${6:-$(winpath "$path")}
  # Its path arrived whole, where it can be compared (ASCII).
  if LC_ALL=C grep -q '^[ -~]*$' <<<"$path" && [ "$head" != "$given"$'\r' ]; then
    fail "$what: shown as $head"
  fi
  # d88cut.exe's lines, all but the summary line after them.
  same_lines=$(head -n -1 "$block" | cmp - "$work/direct/$ref.out" >/dev/null 2>&1 && echo yes || echo no)
  [ "$same_lines" = yes ] || fail "$what: not d88cut.exe's lines: $(head -n -1 "$block" | iconv -f CP932 -t UTF-8 -c | head -c 300)"
  # Beside the D88 file (and the D88 files it looks like), the files of
  # the reference and nothing more.
  files=$(cd "$work/direct/$ref" && ls)
  [ "$(cd "$dir" && ls -A | grep -v '\.d88' || true)" = "$files" ] ||
    fail "$what: its folder holds $(cd "$dir" && ls -A | tr '\n' ' '), not $name $files"
  for f in $files; do
    cmp -s "$work/direct/$ref/$f" "$dir/$f" || fail "$what: $f is not d88cut.exe's"
  done
  summary=$(tail -n 1 "$block")
  # The folder (from the path shown) and the files written there.
  local folder=${head%$'\r'}
  folder=${folder%\\*}
  local want
  if [ -n "$files" ]; then
    want="\"$folder$(sjis '" に書き出しました:')$(printf ' %s' $files)"
  else
    want="\"$folder$(sjis '" に書き出したファイルはありません.')"
  fi
  [ "$summary" = "$want"$'\r' ] || fail "$what: the summary line is $(iconv -f CP932 -t UTF-8 -c <<<"$summary")"
}

: >"$work/empty"

# Names that cmd splits, expands or cuts short, in folders named likewise,
# and among them the names that are no D88 file.
add_file "a,b" "a,b.d88" sample
add_file "a;b" "a;b.d88" sample
add_other "$work/drop/a;b" "D88 ファイルではなく, フォルダです."
add_file "a=b" "a=b.d88" damaged
add_file "50% off" "100% a.d88" sample
add_file "x %OS% y" "a %OS% b.d88" sample
add_other "$work/drop/a,b/missing.d88" "ファイルが見つかりません."
add_file "%OS%" "%OS%.d88" damaged
add_file "a&b" "a&b.d88" sample
add_file "a^b" "a^b.d88" sample
add_other CON "ファイルではなく, デバイスの名前です."
add_file "!x!(1)" "a!b!(c).d88" damaged
add_file "ディスク & 音楽 (2) ^ 🎵" "ゲーム & 音楽 (体験版) ^ !x! 🎵.d88" damaged
add_file "日本語" "ゲーム😀.d88" sample
run_drop names d88cut-drop 1

case_paths=() case_refs=() case_lines=() case_names=()
add_file "disk1 & more" "a,b;c=d.d88" sample1
add_file "disk1 (%OS%)" "x^y.d88" sample1
run_drop disk1 d88cut-drop-disk1 0

# 40 paths of 240 characters: some 9,800 in all, past cmd's 8,191.
case_paths=() case_refs=() case_lines=() case_names=()
prefix=$(winpath "$work/drop/long/")
pad=$(printf '%*s' 240 '' | tr ' ' d)
for i in $(seq 10 49); do
  folder="$i-${pad:0:$((200 - ${#prefix} - 3))}"
  file="$i-${pad:0:$((240 - ${#prefix} - ${#folder} - 1 - 7))}.d88"
  add_file "long/$folder" "$file" sample
done
run_drop long d88cut-drop 0
echo "long: the line held $(for p in "${case_paths[@]}"; do winpath "$p"; echo; done | wc -c) characters of names"

# A folder where nothing can be written: a file system mounted read-only
# where the check runs as root, which writes anywhere else.
case_paths=() case_refs=() case_lines=() case_names=()
mkdir -p "$work/drop/read-only"
add_file "read-only" "ro.d88" sample
if [ "$(id -u)" -eq 0 ]; then
  mount -t tmpfs -o size=4m tmpfs "$work/drop/read-only"
  trap 'umount "$work/drop/read-only" 2>/dev/null || true' EXIT
  cp "$sample" "$work/drop/read-only/ro.d88"
  mount -o remount,ro "$work/drop/read-only"
else
  chmod a-w "$work/drop/read-only"
fi
# What d88cut.exe run there writes: its errors, and no file.
mkdir "$work/direct/ro"
(cd "$work/drop/read-only" && LC_ALL=C.UTF-8 "$wine" "$exe_dir/d88cut.exe" ro.d88 \
  >"$work/direct/ro.out" 2>&1 </dev/null) || true
case_refs=(ro)
run_drop read-only d88cut-drop 1
if [ "$(id -u)" -eq 0 ]; then umount "$work/drop/read-only"; else chmod u+w "$work/drop/read-only"; fi

# Names that Win32's path clean-up would make into another file's: each
# file holds Disk 1 and the look-alike beside it Disk 2, so a run on the
# look-alike shows. A \\?\ path and a \\.\Z:\ path are the files they
# name. A lone surrogate names no file here (Wine cannot store one): the
# file named with U+FFFD in its place is not cut. A folder past 260
# characters, which CreateProcessW refuses as a working folder.
case_paths=() case_refs=() case_lines=() case_names=() lookalikes=()
add_file "trail" "t.d88 " disk1
add_lookalike "trail/t.d88" disk2
add_file "dot" "d.d88." disk1
add_lookalike "dot/d.d88" disk2
add_file "both" "b.d88 . ." disk1
add_lookalike "both/b.d88" disk2
add_file "game." "disk.d88" disk1
add_lookalike "game/disk.d88" disk2
add_file "sp " "disk.d88" disk1
add_lookalike "sp/disk.d88" disk2
add_file "sp. ." "disk.d88" disk1
add_lookalike "sp/disk.d88" disk2
add_file "exact" "q.d88" sample '\\?\'"$(winpath "$work/drop/exact/q.d88")"
add_file "device" "q.d88" sample '\\.\'"$(winpath "$work/drop/device/q.d88")"
add_lookalike "surrogate/x$(printf '\357\277\275').d88" sample
add_other "$(winpath "$work/drop/surrogate")\\x{U+D800}.d88" "ファイルが見つかりません."
add_file "deep/$(printf 'a%.0s' $(seq 150))/$(printf 'b%.0s' $(seq 150))" "disk.d88" sample
run_drop exact d88cut-drop 1

# A drive's root as a \\?\ path, on the prefix's C: drive.
drive_c=${WINEPREFIX:-$HOME/.wine}/drive_c
cp "$work/disk1.d88" "$drive_c/root1.d88"
got=0
(cd "$work/call" && timeout 300 "$wine" "$launcher" "$(winpath "$exe_dir/d88cut-drop.exe")" \
  '\\?\C:\root1.d88' <"$work/empty" >"$work/root.out" 2>&1) || got=$?
[ "$got" -eq 0 ] || fail "root: exit status $got, not 0: $(iconv -f CP932 -t UTF-8 -c "$work/root.out" | head -c 300)"
for f in $(cd "$work/direct/disk1" && ls); do
  cmp -s "$work/direct/disk1/$f" "$drive_c/$f" || fail "root: $f is not d88cut.exe's"
done
grep -qaF "\"\\\\?\\C:\\$(sjis '" に書き出しました:') DRIVER MUS00" "$work/root.out" ||
  fail "root: the summary line is $(iconv -f CP932 -t UTF-8 -c "$work/root.out" | tail -n 1)"
rm -f "$drive_c/root1.d88" "$drive_c/DRIVER" "$drive_c/MUS00"
echo "root: exit status $got"

# A copy of the drop program named d88cut.exe, alone in its folder, would
# start itself again and again: it says so and ends.
mkdir -p "$work/renamed" "$work/drop/renamed"
cp "$exe_dir/d88cut-drop.exe" "$work/renamed/d88cut.exe"
cp "$sample" "$work/drop/renamed/r.d88"
got=0
(cd "$work/call" && timeout 60 "$wine" "$launcher" "$(winpath "$work/renamed/d88cut.exe")" \
  "$(winpath "$work/drop/renamed/r.d88")" <"$work/empty" >"$work/renamed.out" 2>&1) || got=$?
if [ "$got" -eq 124 ]; then
  fail "renamed: still running after 60 s"
  # What it started goes on starting itself: this prefix's programs end.
  for server in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
    [ -x "$server" ] && { "$server" -k || true; break; }
  done
fi
[ "$got" -eq 1 ] || fail "renamed: exit status $got, not 1"
[ "$(cat "$work/renamed.out")" = "$(sjis 'd88cut.exe を起動できませんでした: ')the d88cut.exe beside this program is this program itself"$'\r' ] ||
  fail "renamed: $(iconv -f CP932 -t UTF-8 -c "$work/renamed.out" | head -c 300)"
[ "$(ls -A "$work/drop/renamed")" = r.d88 ] || fail "renamed: its folder holds $(ls -A "$work/drop/renamed" | tr '\n' ' ')"
echo "renamed: exit status $got"

# Two files of one folder, each giving DRIVER and MUS00 (the second also
# MUS01-MUS03): the first is cut, the second not, and its summary and the
# last line say so; beside them, a Disk 1 file and a Disk 2 file of
# another folder, which write different files, are both cut.
case_paths=() case_refs=() case_lines=() case_names=() lookalikes=()
add_file "games" "g1.d88" disk1
add_file "games" "g1-2.d88" sample
add_file "pair" "a.d88" disk1
add_file "pair" "b.d88" disk2
run_drop_raw() {
  local label=$1 program=$2 out="$work/$1.out" names=() p
  for p in "${case_paths[@]}"; do names+=("$(winpath "$p")"); done
  got=0
  (cd "$work/call" && timeout 300 "$wine" "$launcher" "$(winpath "$exe_dir/$program.exe")" \
    "${names[@]}" <"$work/empty" >"$out" 2>&1) || got=$?
  rm -f "$out".*
  LC_ALL=C awk -v out="$out" '
    /^=== / { n++; print substr($0, 5) > (out "." n ".head"); printf "" > (out "." n); next }
    n && $0 != "\r" && $0 != "" { print > (out "." n) }' "$out"
}
run_drop_raw one-folder d88cut-drop
[ "$got" -eq 1 ] || fail "one-folder: exit status $got, not 1"
games=$(winpath "$work/drop/games")
pair=$(winpath "$work/drop/pair")
block() { head -n -"$2" "$work/one-folder.out.$1"; }
want_block() {
  local n=$1 ref=$2 summary=$3 cut=${4:-1}
  if [ "$cut" -eq 1 ]; then
    [ "$(block "$n" 1 | cmp - "$work/direct/$ref.out" >/dev/null 2>&1 && echo yes)" = yes ] ||
      fail "one-folder, name $n: not d88cut.exe's lines"
  fi
  [ "$(sed -n "$((cut == 1 ? $(wc -l <"$work/one-folder.out.$n") : 1))p" "$work/one-folder.out.$n")" = "$summary"$'\r' ] ||
    fail "one-folder, name $n: $(iconv -f CP932 -t UTF-8 -c "$work/one-folder.out.$n" | tail -n 2)"
}
want_block 1 disk1 "\"$games$(sjis '" に書き出しました:') DRIVER MUS00"
want_block 2 sample "\"$games$(sjis '" には切り出しません: 同じドロップの "')$(winpath "$work/drop/games/g1.d88")$(sjis '" から書き出した') DRIVER MUS00$(sjis ' を置き換えるためです.')" 0
want_block 3 disk1 "\"$pair$(sjis '" に書き出しました:') DRIVER MUS00"
[ "$(head -n -2 "$work/one-folder.out.4" | cmp - "$work/direct/disk2.out" >/dev/null 2>&1 && echo yes)" = yes ] ||
  fail "one-folder, name 4: not d88cut.exe's lines"
[ "$(tail -n 2 "$work/one-folder.out.4")" = "\"$pair$(sjis '" に書き出しました:') MUS01 MUS02 MUS03"$'\r\n'"1 $(sjis '個のファイルは, 同じドロップで先に書き出したファイルを置き換えないよう切り出しませんでした. 1 つずつドロップしてください.')"$'\r' ] ||
  fail "one-folder: the last lines are $(iconv -f CP932 -t UTF-8 -c "$work/one-folder.out.4" | tail -n 2)"
for f in DRIVER MUS00; do
  cmp -s "$work/direct/disk1/$f" "$work/drop/games/$f" || fail "one-folder: games/$f is not g1.d88's"
  cmp -s "$work/direct/disk1/$f" "$work/drop/pair/$f" || fail "one-folder: pair/$f is not a.d88's"
done
for f in MUS01 MUS02 MUS03; do
  [ ! -e "$work/drop/games/$f" ] || fail "one-folder: games/$f was written"
  cmp -s "$work/direct/disk2/$f" "$work/drop/pair/$f" || fail "one-folder: pair/$f is not b.d88's"
done
echo "one-folder: 4 names, exit status $got"

# Nothing in the folder of the call, nor beside the programs.
ls -A "$work/call" | cmp -s - "$work/call.before" ||
  fail "the folder of the call now holds: $(ls -A "$work/call" | tr '\n' ' ')"
ls -A "$exe_dir" | cmp -s - "$work/exe_dir.before" ||
  fail "the programs' folder now holds: $(ls -A "$exe_dir" | tr '\n' ' ')"

if [ "$failures" -ne 0 ]; then
  echo "check_drop: $failures failures"
  exit 1
fi
echo "check_drop: every name cut beside its D88 file, with d88cut.exe's lines and a true summary line"
