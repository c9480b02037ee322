#!/usr/bin/env sh
# Renders a man page and fails on any warning or error from groff.
# Usage: tests/check_man.sh PAGE
command -v groff >/dev/null 2>&1 || { echo "groff is not installed (Debian: groff-base)"; exit 1; }
out=$(groff -k -man -Tutf8 -ww -z "$1" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }
