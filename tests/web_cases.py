"""The page's core cases, one table for every browser's runner: web_test.py
(Chromium and WebKitGTK, through Selenium) and web_firefox_test.py (Firefox,
through WebDriver BiDi). Each runner gives the page these inputs in its own
way and checks that the page's lines, files and listing are the native
programs' own; what the table holds besides is what the page itself must
say. Names of inputs are those make_web_inputs writes.
"""
import os

# One file given alone, with the checkbox "every image as Disk 1" off and
# on: the number of files cut, and the kind of the status line ("" plain,
# "warning" when d88cut warned; its status then gives the count).
ONE_FILE = {
    "sample.d88": ((False, 5, ""), (True, 2, "")),
    "damaged.d88": ((False, 4, "warning"), (True, 2, "warning")),
}

# Files given in one choice, run in turn on one folder: a set as two files,
# a second disk after a whole sample, a damaged file after a good one.
TWO_AT_ONCE = (("first.d88", "second.d88"), ("sample.d88", "second.d88"),
               ("second.d88", "damaged.d88"))

# Sparse files past the sizes a 32-bit offset or a whole read would take:
# (size, whether it holds the set). Zeros alone give the native lines and a
# reason why nothing was cut; the set, its second image 2 GiB in, is cut.
LARGE = ((300 * 1024 * 1024, False), ((1 << 30) + 1, False), (5 << 29, True))
LARGE_SECOND_AT = 0x7FF00000


def write_large(path, inputs, size, with_set):
    """Writes the sparse file of a LARGE row at `path`: first.d88 at the
    start, pointing at second.d88 LARGE_SECOND_AT bytes in, or only zeros."""
    with open(path, "wb") as f:
        if with_set:
            with open(os.path.join(inputs, "first.d88"), "rb") as g:
                first = bytearray(g.read())
            with open(os.path.join(inputs, "second.d88"), "rb") as g:
                second = g.read()
            first[0x1C:0x20] = LARGE_SECOND_AT.to_bytes(4, "little")
            f.write(first)
            f.seek(LARGE_SECOND_AT)
            f.write(second)
        f.truncate(size)


# A ZIP holding D88 files: its rows come here once the page reads ZIPs.
ZIP = ()

# The keyboard path: Tab (pressed at most TABS times) reaches the control
# with id KEYBOARD_TARGET, which shows its focus; each key of KEYS, as
# WebDriver's key values, then opens the file input, whose clicks the page
# has counted by then (HOLD_CLICKS, which holds each click back).
TAB = "\ue004"
TABS = 10
KEYBOARD_TARGET = "choose"
KEYS = (("\ue007", 1), ("\ue00d", 2))  # Enter, Space: the clicks counted after each
HOLD_CLICKS = """
window.fileClicks = 0;
document.getElementById('file').addEventListener('click', (event) => {
  event.preventDefault();
  ++window.fileClicks;
});"""
# The ids of the controls that have no name a screen reader can say.
UNNAMED = """
return Array.from(document.querySelectorAll('button, input, a'))
  .filter((e) => !(e.textContent.trim() || e.getAttribute('aria-label') || e.closest('label')))
  .map((e) => e.id);"""

# The page in the browser's language: the checkbox's label, the status after
# sample.d88, the first offered file's line, and part of the status after
# damaged.d88 (d88cut's warnings: MUS00 and MUS02 cut short, DRIVER not
# read at all).
LANGUAGES = (
    ("ja", "すべてのイメージを Disk 1 として扱う", "5 個のファイルを切り出しました。",
     "DRIVER (3072 バイト、イメージ 0 「SAMPLE DISK 1」 から)", "警告が 3 件"),
    ("en-US", "Treat every image as Disk 1", "5 files were cut.",
     "DRIVER (3072 bytes, from image 0 \u201cSAMPLE DISK 1\u201d)", "3 warnings"),
)


# The far-header file: the 64 images of sixty-four.d88, each 32 MiB from
# the last (2 GiB in all, sparse), and in each the tracks the plans read
# rewritten so that their sector headers lie 32 KiB apart (each sector's
# data followed by zeros to there); the other tracks are left out.
FAR_TRACKS = (0, 13, 68, 69, 70, 71, 72, 73)
FAR_IMAGE = 32 << 20
FAR_STEP = 32 << 10


def write_far_headers(path, inputs):
    with open(os.path.join(inputs, "sixty-four.d88"), "rb") as f:
        data = f.read()
    with open(path, "wb") as out:
        at = 0
        for k in range(64):
            header = bytearray(data[at:at + 0x2B0])
            size = int.from_bytes(header[0x1C:0x20], "little")
            table = [int.from_bytes(header[32 + 4 * t:36 + 4 * t], "little") for t in range(164)]
            image = bytearray()
            new_table = [0] * 164
            for t in FAR_TRACKS:
                if table[t] == 0 or table[t] >= size:
                    continue
                new_table[t] = 0x2B0 + len(image)
                p = at + table[t]
                count = int.from_bytes(data[p + 4:p + 6], "little")
                for _ in range(count):
                    sector = bytearray(data[p:p + 16])
                    length = int.from_bytes(sector[14:16], "little")
                    sector[14:16] = (FAR_STEP - 16).to_bytes(2, "little")
                    body = data[p + 16:p + 16 + length]
                    image += sector + body + bytes(FAR_STEP - 16 - len(body))
                    p += 16 + length
            header[0x1C:0x20] = FAR_IMAGE.to_bytes(4, "little")
            for t in range(164):
                header[32 + 4 * t:36 + 4 * t] = new_table[t].to_bytes(4, "little")
            out.seek(k * FAR_IMAGE)
            out.write(header + image)
            at += size
        out.truncate(64 * FAR_IMAGE)
