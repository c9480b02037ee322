#!/usr/bin/env bash
# Checks the release packages in DIST as a user gets them: lintian on the
# .debs, their contents unpacked to scratch roots and run there (the arm64
# one under qemu-user, with Debian's cross C library), the man pages
# rendered, the programs checked to need only libc, the ZIP's d88cut.exe
# and d88ls.exe checked for their manifest and run under Wine, its drop
# files run by Wine's cmd on D88 files in two folders, and the web ZIP's
# page run in headless Chromium (tests/web_test.py) on the sample. Each run
# on SAMPLE must give the console bytes and files of REFERENCE_BUILD's
# programs (LF there, CR LF from Windows).
# Usage: tests/check_release.sh DIST SAMPLE REFERENCE_BUILD
set -euo pipefail
dist=$(cd "$1" && pwd)
sample=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
reference=$(cd "$3" && pwd)
work=$(mktemp -d)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver64
cleanup() {
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

deb=$(ls "$dist"/d88cut_*_amd64.deb)
arm64_deb=$(ls "$dist"/d88cut_*_arm64.deb)
zip=$(ls "$dist"/d88cut-*-win64.zip)
webzip=$(ls "$dist"/d88cut-*-web.zip)
ls "$dist"/d88cut-*-source.tar.gz >/dev/null

# Runs PROGRAM... on the sample in a fresh folder named NAME under $work;
# its console goes to NAME.out and NAME.err.
cut_sample() {
  local name=$1
  shift
  mkdir "$work/$name"
  (cd "$work/$name" && "$@" "$sample" >"../$name.out" 2>"../$name.err")
}

same() {
  cmp "$1" "$2" || { echo "check_release: $1 and $2 differ"; exit 1; }
}

crlf() { sed 's/$/\r/' "$1"; }

# The package DEB depends on libc6 alone, at a version no older than the
# newest GLIBC_ version that its programs, unpacked in ROOT, bind to.
depends_on_libc6() {
  local deb=$1 root=$2 depends minimum needed
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$depends" in
    libc6 | "libc6 ("*")") echo "Depends: $depends" ;;
    *) echo "check_release: Depends is not libc6 alone: $depends"; exit 1 ;;
  esac
  minimum=$(sed -n 's/^libc6 (>= \(.*\))$/\1/p' <<<"$depends")
  needed=$(readelf --wide --version-info "$root/usr/bin/d88cut" "$root/usr/bin/d88ls" |
    sed -n 's/.*Name: GLIBC_\([0-9.]*\) .*/\1/p' | sort -V | tail -n 1)
  [ -n "$needed" ] || { echo "check_release: no GLIBC_ version in the programs of $deb"; exit 1; }
  dpkg --compare-versions "${minimum:-0}" ge "$needed" ||
    { echo "check_release: $deb depends on libc6 ${minimum:-of any version}, its programs need $needed"; exit 1; }
  echo "the programs need GLIBC_$needed"
}

echo "--- reference: $reference/tool"
cut_sample reference "$reference/tool/d88cut"
"$reference/tool/d88ls" "$sample" >"$work/reference.ls"
grep -q 'cutting ... MUS03' "$work/reference.out"

echo "--- lintian $(basename "$deb")"
lintian --fail-on error "$deb"

echo "--- contents of $(basename "$deb")"
dpkg-deb -c "$deb"
dpkg-deb -x "$deb" "$work/root"
# The programs need only the C library, and the package only libc6.
depends_on_libc6 "$deb" "$work/root"
for program in d88cut d88ls; do
  libs=$(ldd "$work/root/usr/bin/$program")
  others=$(grep -v -E 'linux-vdso\.so|libc\.so\.6|ld-linux' <<<"$libs" || true)
  [ -z "$others" ] || { echo "check_release: $program needs more than libc: $others"; exit 1; }
  echo "ldd $program: libc and the loader only"
  # The reader's window and ID table are zeroed storage, not file bytes.
  data=$(size -A "$work/root/usr/bin/$program" | awk '$1 == ".data" { print $2 }')
  [ "${data:-0}" -lt 16384 ] || { echo "check_release: $program has $data bytes of .data"; exit 1; }
  echo "$program: ${data:-0} bytes of .data"
done
cut_sample deb "$work/root/usr/bin/d88cut"
same "$work/reference.out" "$work/deb.out"
same "$work/reference.err" "$work/deb.err"
for f in "$work"/reference/*; do same "$f" "$work/deb/$(basename "$f")"; done
"$work/root/usr/bin/d88ls" "$sample" >"$work/deb.ls"
same "$work/reference.ls" "$work/deb.ls"
for page in man1/d88cut.1.gz man1/d88ls.1.gz ja/man1/d88cut.1.gz ja/man1/d88ls.1.gz; do
  out=$(LANG=C.UTF-8 MANWIDTH=80 man -l "$work/root/usr/share/man/$page" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "man -l $page: $out"; exit 1; }
  LANG=C.UTF-8 man -l "$work/root/usr/share/man/$page" | grep -q 'd88' || { echo "man -l $page: empty"; exit 1; }
  echo "man -l $page: rendered"
done

echo "--- lintian $(basename "$arm64_deb")"
lintian --fail-on error "$arm64_deb"

echo "--- $(basename "$arm64_deb") under qemu-user"
dpkg-deb -x "$arm64_deb" "$work/root-arm64"
depends_on_libc6 "$arm64_deb" "$work/root-arm64"
# The same files as the amd64 package, and but for the programs the same bytes.
same <(cd "$work/root" && find . | sort) <(cd "$work/root-arm64" && find . | sort)
for f in $(cd "$work/root" && find . -type f ! -path './usr/bin/*'); do same "$work/root/$f" "$work/root-arm64/$f"; done
for program in d88cut d88ls; do
  binary="$work/root-arm64/usr/bin/$program"
  file -b "$binary" | grep -q 'ARM aarch64' || { echo "check_release: $program is not for arm64"; exit 1; }
  # The loader is among them for the stack protector's guard.
  others=$(readelf -d "$binary" | grep '(NEEDED)' | grep -v -E '\[(libc\.so\.6|ld-linux-aarch64\.so\.1)\]' || true)
  [ -z "$others" ] || { echo "check_release: arm64 $program needs more than libc: $others"; exit 1; }
  echo "arm64 $program: libc and the loader only"
done
qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
cut_sample arm64 "${qemu[@]}" "$work/root-arm64/usr/bin/d88cut"
same "$work/reference.out" "$work/arm64.out"
same "$work/reference.err" "$work/arm64.err"
same <(cd "$work/reference" && ls) <(cd "$work/arm64" && ls)
for f in "$work"/reference/*; do same "$f" "$work/arm64/$(basename "$f")"; done
"${qemu[@]}" "$work/root-arm64/usr/bin/d88ls" "$sample" >"$work/arm64.ls"
same "$work/reference.ls" "$work/arm64.ls"
echo "arm64 d88cut and d88ls: the reference's lines and files"

echo "--- $(basename "$zip") under Wine"
unzip -q "$zip" -d "$work/zip"
unzip -l "$zip"
exe_dir=$(dirname "$(find "$work/zip" -name d88cut.exe)")
for f in LICENSE README-en.txt README-ja.txt d88ls.exe d88cut-drop.cmd d88cut-drop-disk1.cmd; do
  [ -f "$exe_dir/$f" ] || { echo "no $f in the ZIP"; exit 1; }
done
# cmd reads a batch file right only with CR LF at the end of every line.
for f in d88cut-drop.cmd d88cut-drop-disk1.cmd; do
  if grep -qv $'\r$' "$exe_dir/$f" || [ -n "$(tail -c 1 "$exe_dir/$f")" ]; then
    echo "check_release: $f has a line without CR LF"
    exit 1
  fi
done
[ "$(basename "$exe_dir")" = "$(basename "$zip" .zip)" ] || { echo "the ZIP's files are not in one folder of its name"; exit 1; }
# Both programs carry their manifest: aware of long paths, no code page set.
for exe in d88cut.exe d88ls.exe; do
  grep -q -a '<longPathAware[^<]*>true</longPathAware>' "$exe_dir/$exe" ||
    { echo "check_release: $exe carries no manifest aware of long paths"; exit 1; }
  if grep -q -a '<activeCodePage' "$exe_dir/$exe"; then
    echo "check_release: $exe sets an active code page"; exit 1
  fi
  echo "$exe: its manifest is aware of long paths and sets no code page"
done
# Every link of the READMEs names a file beside them.
for target in $(grep -oh '](\([^)]*\))' "$exe_dir"/README-*.txt | sed 's/^](//; s/)$//' | sort -u); do
  [ -f "$exe_dir/$target" ] || { echo "check_release: the ZIP's README links to $target, which it lacks"; exit 1; }
  echo "README link $target: in the ZIP"
done
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot --init </dev/null >"$work/wineboot.log" 2>&1
cut_sample zipped /usr/lib/wine/wine64 "$exe_dir/d88cut.exe"
same <(crlf "$work/reference.out") "$work/zipped.out"
same <(crlf "$work/reference.err") "$work/zipped.err"
for f in "$work"/reference/*; do same "$f" "$work/zipped/$(basename "$f")"; done
/usr/lib/wine/wine64 "$exe_dir/d88ls.exe" "$sample" >"$work/zipped.ls" </dev/null
same <(crlf "$work/reference.ls") "$work/zipped.ls"

echo "--- the ZIP's drop files under Wine's cmd"
# The sample, and a damaged file (warnings, files missing) under a Japanese
# name with spaces, & ^ ! ( ) and an emoji, each in a folder of its own.
# No %: Wine's cmd expands % in an argument once more, Windows' cmd does not.
mkdir "$work/web-inputs"
"$reference/tests/make_web_inputs" "$work/web-inputs"
drop_dirs=("$work/drop/one" "$work/drop/ディスク & 音楽 (2) ^ 🎵" "$work/drop/disk1")
drop_names=(sample.d88 "ゲーム & 音楽 (体験版) ^ !x! 🎵.d88" sample.d88)
drop_inputs=("$sample" "$work/web-inputs/damaged.d88" "$sample")
drop_disks=("" "" 1)
for i in 0 1 2; do
  mkdir -p "${drop_dirs[i]}" "$work/direct$i"
  cp "${drop_inputs[i]}" "${drop_dirs[i]}/${drop_names[i]}"
  cp "${drop_inputs[i]}" "$work/direct$i/${drop_names[i]}"
  # What d88cut.exe run in that folder writes, both streams in one file.
  (cd "$work/direct$i" && LC_ALL=C.UTF-8 /usr/lib/wine/wine64 "$exe_dir/d88cut.exe" "${drop_names[i]}" \
    ${drop_disks[i]:+"${drop_disks[i]}"} >"$work/direct$i.out" 2>&1 </dev/null)
done
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
# Explorer runs a drop file as cmd /c with the D88 files' full paths; here
# once from the ZIP's folder and once from an empty one, standard input
# empty so that pause returns. The cut lines of each file are those between
# the drop file's "===" line and its result line.
drop() {
  local out=$1
  shift
  LC_ALL=C.UTF-8 /usr/lib/wine/wine64 cmd /c "$@" <"$work/empty" >"$out" 2>&1
  LC_ALL=C awk -v out="$out" '
    /^=== "/ { n++; on = 1; printf "" > (out "." n); next }
    /^(Its files are in "|d88cut\.exe ended with an error)/ { on = 0; print > (out ".result" n); next }
    on { print > (out "." n) }' "$out"
}
: >"$work/empty"
ls -A "$exe_dir" >"$work/zip-files"
(cd "$exe_dir" && drop "$work/drop.out" d88cut-drop.cmd \
  "$(winpath "${drop_dirs[0]}/${drop_names[0]}")" "$(winpath "${drop_dirs[1]}/${drop_names[1]}")")
mkdir "$work/call"
(cd "$work/call" && drop "$work/drop-disk1.out" "$(winpath "$exe_dir/d88cut-drop-disk1.cmd")" \
  "$(winpath "${drop_dirs[2]}/${drop_names[2]}")")
for run in "drop 1 0" "drop 2 1" "drop-disk1 1 2"; do
  read -r name n i <<<"$run"
  [ -f "$work/$name.out.$n" ] || { cat "$work/$name.out"; echo "check_release: $name: no file $n"; exit 1; }
  same "$work/direct$i.out" "$work/$name.out.$n"
  grep -q '^Its files are in "' "$work/$name.out.result$n" || { echo "check_release: $name: no folder for file $n"; exit 1; }
  (cd "${drop_dirs[i]}" && ls -A) >"$work/dropped$i.files"
  (cd "$work/direct$i" && ls -A) >"$work/direct$i.files"
  same "$work/direct$i.files" "$work/dropped$i.files"
  for f in "$work/direct$i"/*; do same "$f" "${drop_dirs[i]}/$(basename "$f")"; done
  echo "$name, file $n: the lines and files of d88cut.exe run in its folder, ${drop_names[i]}"
done
[ ! -f "$work/drop.out.3" ] || { echo "check_release: the drop file cut a third file"; exit 1; }
printf 'Its files are in "%s\\"\r\n' "$(winpath "${drop_dirs[0]}")" | same - "$work/drop.out.result1"
ls -A "$exe_dir" | same "$work/zip-files" -
[ -z "$(ls -A "$work/call")" ] || { echo "check_release: files in the folder of the call"; exit 1; }
echo "the drop files: nothing written in the folder of the call"

echo "--- $(basename "$webzip") in headless Chromium"
unzip -q "$webzip" -d "$work/web"
unzip -l "$webzip"
page="$work/web/$(basename "$webzip" .zip)"
for f in index.html style.css texts.js picture.js page.js worker.js zip.js d88cut.js d88ls.js; do
  [ -f "$page/$f" ] || { echo "check_release: no $f in the web ZIP"; exit 1; }
done
size=$(cat "$page"/* | wc -c)
[ "$size" -lt $((350 * 1024)) ] || { echo "check_release: the page is $size bytes, not under 350 KB"; exit 1; }
echo "the page: $size bytes"
python=/usr/bin/python3
"$python" "$(dirname "$0")/web_test.py" --page "$page" --d88cut "$reference/tool/d88cut" \
  --d88ls "$reference/tool/d88ls" --inputs "$work/web-inputs" WebTest.test_sample
echo "check_release: the .debs, the ZIP and its drop files, and the page give the reference's console bytes and files"
