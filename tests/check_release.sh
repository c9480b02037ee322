#!/usr/bin/env bash
# Checks the release packages in DIST as a user gets them: lintian on the
# .debs, their contents unpacked to scratch roots and run there (the arm64
# and armhf ones under qemu-user, with Debian's cross C library), the man pages
# rendered, the programs checked to need only libc, the ZIP's d88cut.exe
# and d88ls.exe checked for their manifest and run under Wine, its drop
# programs started under Wine as Explorer starts them (tests/check_drop.sh),
# and the web ZIP's page run in headless Chromium (tests/web_test.py) on the
# sample. Each run
# on SAMPLE must give the console bytes and files of REFERENCE_BUILD's
# programs (LF there, CR LF from Windows). DIST must hold the six release
# files alone, and the source archive exactly the files that git tracks in
# this checkout, with their tracked bytes.
# Usage: tests/check_release.sh DIST SAMPLE REFERENCE_BUILD
set -euo pipefail
# Wine turns file names into Windows ones by the locale's character set, and
# the programs' messages follow it: the same locale for every run, whatever
# the caller's.
export LC_ALL=C.UTF-8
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
armhf_deb=$(ls "$dist"/d88cut_*_armhf.deb)
zip=$(ls "$dist"/d88cut-*-win64.zip)
webzip=$(ls "$dist"/d88cut-*-web.zip)
source=$(ls "$dist"/d88cut-*-source.tar.gz)
repo=$(cd "$(dirname "$0")/.." && pwd)

echo "--- the files in $dist"
ls -A "$dist"
# The six release files, and nothing else.
[ "$(ls -A "$dist" | wc -l)" -eq 6 ] || { echo "check_release: $dist holds more than the six release files"; exit 1; }

echo "--- $(basename "$source") against git ls-files of $repo"
# The archive holds the tracked files, each with its tracked bytes, in one
# folder of its name, and nothing else.
top=$(basename "$source" .tar.gz)
mkdir "$work/source"
tar -xzf "$source" -C "$work/source"
[ "$(ls -A "$work/source")" = "$top" ] || { echo "check_release: the source archive's files are not in one folder $top"; exit 1; }
(cd "$work/source/$top" && find . ! -type d | sed 's#^\./##' | LC_ALL=C sort) >"$work/source.files"
git -C "$repo" ls-files | LC_ALL=C sort >"$work/tracked.files"
diff "$work/tracked.files" "$work/source.files" ||
  { echo "check_release: the source archive's files (>) differ from git ls-files (<)"; exit 1; }
git -C "$repo" ls-files -s | awk '{ print $2, $4 }' | LC_ALL=C sort -k 2 >"$work/tracked.blobs"
(cd "$work/source/$top" && git hash-object --no-filters --stdin-paths <"$work/source.files" |
  paste -d ' ' - "$work/source.files") >"$work/source.blobs"
diff "$work/tracked.blobs" "$work/source.blobs" ||
  { echo "check_release: files of the source archive (>) differ from the tracked ones (<)"; exit 1; }
echo "the source archive: the $(wc -l <"$work/source.files") tracked files"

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

# The packages for ARM: the amd64 package's files, and but for the programs
# its bytes; the programs for their processor, needing only the C library,
# and under qemu-user the reference's lines and files.
check_cross_deb() {
  local arch=$1 deb=$2 machine=$3 loader=$4 root=$work/root-$1 program binary others
  local qemu=("${@:5}")
  echo "--- lintian $(basename "$deb")"
  lintian --fail-on error "$deb"
  echo "--- $(basename "$deb") under qemu-user"
  dpkg-deb -x "$deb" "$root"
  depends_on_libc6 "$deb" "$root"
  same <(cd "$work/root" && find . | sort) <(cd "$root" && find . | sort)
  for f in $(cd "$work/root" && find . -type f ! -path './usr/bin/*'); do same "$work/root/$f" "$root/$f"; done
  for program in d88cut d88ls; do
    binary="$root/usr/bin/$program"
    file -b "$binary" | grep -q "$machine" || { echo "check_release: $program is not for $arch"; exit 1; }
    # The loader is among them for the stack protector's guard.
    others=$(readelf -d "$binary" | grep '(NEEDED)' | grep -v -E "\[(libc\.so\.6|$loader)\]" || true)
    [ -z "$others" ] || { echo "check_release: $arch $program needs more than libc: $others"; exit 1; }
    echo "$arch $program: libc and the loader only"
  done
  cut_sample "$arch" "${qemu[@]}" "$root/usr/bin/d88cut"
  same "$work/reference.out" "$work/$arch.out"
  same "$work/reference.err" "$work/$arch.err"
  same <(cd "$work/reference" && ls) <(cd "$work/$arch" && ls)
  for f in "$work"/reference/*; do same "$f" "$work/$arch/$(basename "$f")"; done
  "${qemu[@]}" "$root/usr/bin/d88ls" "$sample" >"$work/$arch.ls"
  same "$work/reference.ls" "$work/$arch.ls"
  echo "$arch d88cut and d88ls: the reference's lines and files"
}
check_cross_deb arm64 "$arm64_deb" 'ARM aarch64' 'ld-linux-aarch64\.so\.1' qemu-aarch64 -L /usr/aarch64-linux-gnu
check_cross_deb armhf "$armhf_deb" 'ELF 32-bit LSB .* ARM, EABI5' 'ld-linux-armhf\.so\.3' \
  qemu-arm -L /usr/arm-linux-gnueabihf

echo "--- $(basename "$zip") under Wine"
unzip -q "$zip" -d "$work/zip"
unzip -l "$zip"
exe_dir=$(dirname "$(find "$work/zip" -name d88cut.exe)")
for f in LICENSE README-en.txt README-ja.txt d88ls.exe d88cut-drop.exe d88cut-drop-disk1.exe; do
  [ -f "$exe_dir/$f" ] || { echo "no $f in the ZIP"; exit 1; }
done
# No batch file: cmd would split, expand or cut short the names dropped.
if ls "$exe_dir" | grep -qi '\.\(cmd\|bat\)$'; then
  echo "check_release: a batch file in the ZIP"; exit 1
fi
[ "$(basename "$exe_dir")" = "$(basename "$zip" .zip)" ] || { echo "the ZIP's files are not in one folder of its name"; exit 1; }
# Every program carries its manifest: aware of long paths, no code page set.
for exe in d88cut.exe d88ls.exe d88cut-drop.exe d88cut-drop-disk1.exe; do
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

echo "--- the ZIP's drop programs under Wine, started as Explorer starts them"
mkdir "$work/web-inputs"
"$reference/tests/make_web_inputs" "$work/web-inputs"
# The launcher, a test's own Windows program, built here.
x86_64-w64-mingw32-gcc -municode -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror -static \
  -o "$work/drop_launcher.exe" "$(dirname "$0")/drop_launcher.c"
"$(dirname "$0")/check_drop.sh" "$exe_dir" "$work/drop_launcher.exe" "$sample" \
  "$work/web-inputs/damaged.d88" "$work/drop-check"

echo "--- $(basename "$webzip") in headless Chromium"
unzip -q "$webzip" -d "$work/web"
unzip -l "$webzip"
page="$work/web/$(basename "$webzip" .zip)"
for f in index.html style.css texts.js logic.js dom.js picture.js page.js worker.js unzip.js zip.js d88cut.js d88ls.js; do
  [ -f "$page/$f" ] || { echo "check_release: no $f in the web ZIP"; exit 1; }
done
size=$(cat "$page"/* | wc -c)
[ "$size" -lt $((375 * 1024)) ] || { echo "check_release: the page is $size bytes, not under 375 KiB"; exit 1; }
echo "the page: $size bytes"
python=/usr/bin/python3
"$python" "$(dirname "$0")/web_test.py" --page "$page" --d88cut "$reference/tool/d88cut" \
  --d88ls "$reference/tool/d88ls" --inputs "$work/web-inputs" WebTest.test_sample
echo "check_release: the .debs, the ZIP and its drop programs, and the page give the reference's console bytes and files"
