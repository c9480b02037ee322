#!/usr/bin/env python3
"""Prints the table of printable double-byte characters of code page 932 for
cp932.cpp: for each lead byte, the runs of trail bytes whose pair decodes to
a character that is neither a control, a format character (the bidirectional
controls among them), private use nor unassigned."""
import unicodedata

runs = []
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
    ok = []
    for trail in range(0x40, 0xFD):
        try:
            ch = bytes([lead, trail]).decode("cp932")
        except UnicodeDecodeError:
            ok.append(False)
            continue
        ok.append(len(ch) == 1 and unicodedata.category(ch) not in ("Cc", "Cf", "Co", "Cn", "Cs"))
    i = 0
    while i < len(ok):
        if not ok[i]:
            i += 1
            continue
        j = i
        while j < len(ok) and ok[j]:
            j += 1
        runs.append((lead, 0x40 + i, 0x40 + j - 1))
        i = j

line = "   "
for lead, first, last in runs:
    item = " {0x%02X, 0x%02X, 0x%02X}," % (lead, first, last)
    if len(line) + len(item) > 100:
        print(line)
        line = "   "
    line += item
print(line)
