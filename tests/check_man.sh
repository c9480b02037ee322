#!/usr/bin/env sh
# Renders a man page as a UTF-8 terminal shows it and, with C_LOCALE given,
# also as a terminal in the C locale does (ASCII), and fails on any warning
# or error from groff.
# Usage: tests/check_man.sh PAGE [C_LOCALE]
command -v groff >/dev/null 2>&1 || { echo "groff is not installed (Debian: groff-base)"; exit 1; }
check() {
  out=$("$@" 2>&1) || { echo "$out"; exit 1; }
  [ -z "$out" ] || { echo "$out"; exit 1; }
}
check groff -K utf-8 -man -Tutf8 -ww -z "$1"
if [ "${2:-}" = C_LOCALE ]; then
  check env LC_ALL=C groff -K utf-8 -man -Tascii -ww -z "$1"
fi
