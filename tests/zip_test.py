#!/usr/bin/env python3
"""The page's ZIP reader (web/zip.js) in a real browser: headless Chromium,
or WebKitGTK's MiniBrowser (under Xvfb), driven by Selenium, loads the built
zip.js into a blank page from file:// and is given ZIPs that Python's
zipfile writes (some then patched as a damaged or odd ZIP would be), through
a file input and from memory. The D88 files it takes out must be the ones
put in, byte for byte; what it cannot read must be named with its reason.
Its test for D88 files by content must take every file that the native
d88cut cuts anything from.

Usage: zip_test.py --zipjs FILE --d88cut PROGRAM --inputs DIR [--testdata DIR]
                   [--engine chromium|webkit] [unittest arguments]
"""
import argparse
import base64
import bz2
import contextlib
import gzip
import inspect
import io
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.service import Service as WebKitGTKService

OPTIONS = None
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
HEADER = 0x2B0

BLANK_PAGE = """<!DOCTYPE html>
<meta charset="utf-8">
<title>zip.js</title>
<input type="file" id="zips" multiple>
<script src="zip.js"></script>
"""

# Each chosen file read by readEntries twice, as the File and from memory:
# {file name: [result, result]}, a result being {entries: [[name, base64,
# owns its buffer]], problems: [[name, reason]]} or {error: code}.
READ_CHOSEN = """
const done = arguments[arguments.length - 1];
const options = arguments[0];
const base64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
const read = async (source, opts) => {
  try {
    const got = await D88Zip.readEntries(source, opts);
    // Each held block owns its buffer: it moves to a worker alone.
    const owned = (e) => e.held.blocks.every((b) => b === null || (b.byteOffset === 0 && b.buffer.byteLength === b.length));
    return {
      entries: got.entries.map((e) => [e.name, base64(D88Zip.joinHeld(e.held)), owned(e)]),
      problems: got.problems.map((p) => [p.name, p.reason]).concat(
        got.tooMany ? got.tooMany.names.map((n) => [n, 'too-many']) : []),
    };
  } catch (e) {
    return { error: e.code || String(e) };
  }
};
(async () => {
  const out = {};
  for (const file of document.getElementById('zips').files) {
    const opts = options[file.name];
    out[file.name] = [await read(file, opts), await read(new Uint8Array(await file.arrayBuffer()), opts)];
  }
  return out;
})().then(done, (e) => done(String(e)));
"""

# The same inside a worker made from zip.js's text (as the page makes its
# workers from text): each chosen file's bytes are posted to it, and in
# Chromium the File too (WebKit refuses every read of a Blob in a worker of
# a page opened from disk): {file name: [result, ...]}.
READ_CHOSEN_IN_WORKER = """
const done = arguments[arguments.length - 1];
const [script, options, withFiles] = arguments;
const body = script + `
const read = async (source, opts) => {
  try {
    const got = await D88Zip.readEntries(source, opts);
    return { entries: got.entries.map((e) => [e.name, D88Zip.joinHeld(e.held)]),
             problems: got.problems.map((p) => [p.name, p.reason]).concat(
               got.tooMany ? got.tooMany.names.map((n) => [n, 'too-many']) : []) };
  } catch (e) {
    return { error: e.code || String(e) };
  }
};
onmessage = async (event) => {
  const out = {};
  for (const { name, bytes, file } of event.data.files) {
    out[name] = [await read(bytes, event.data.options[name])];
    if (file) out[name].push(await read(file, event.data.options[name]));
  }
  postMessage(out);
};`;
const worker = new Worker(URL.createObjectURL(new Blob([body], { type: 'text/javascript' })));
const base64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
worker.onerror = (e) => done(String(e.message));
worker.onmessage = (event) => {
  for (const results of Object.values(event.data)) {
    for (const result of results) {
      if (result.entries) result.entries = result.entries.map(([name, data]) => [name, base64(data), true]);
    }
  }
  worker.terminate();
  done(event.data);
};
(async () => {
  const files = Array.from(document.getElementById('zips').files);
  worker.postMessage({ options, files: await Promise.all(files.map(async (file) => ({
    name: file.name, bytes: await file.arrayBuffer(), file: withFiles ? file : null }))) });
})().catch((e) => done(String(e)));
"""


# D88 files, laid out as disk/d88_reader.h says.
def make_d88(seed, tracks, name=b"ZIPTEST", sectors=16, disk_size=None):
    """One image whose listed tracks hold `sectors` sectors of 256 bytes each,
    part random and part repeated text (so that deflate has work of both
    kinds)."""
    rng = random.Random(seed)
    body = b""
    table = [0] * 164
    for track in tracks:
        table[track] = HEADER + len(body)
        for r in range(1, sectors + 1):
            data = rng.randbytes(128) + (b"MUSIC %d/%d " % (track, r) * 20)[:128]
            body += struct.pack("<BBBBHBBB5xH", track // 2, track % 2, r, 1, sectors, 0, 0, 0,
                                len(data)) + data
    size = HEADER + len(body) if disk_size is None else disk_size
    header = name.ljust(17, b"\0") + b"\0" * 9 + b"\0\0" + struct.pack("<I", size)
    return header + struct.pack("<164I", *table) + body


def header_with(disk_size, entries=()):
    """A bare image header: its disk size and some track table entries."""
    table = [0] * 164
    for index, value in entries:
        table[index] = value
    return b"NAME".ljust(28, b"\0") + struct.pack("<I", disk_size) + struct.pack("<164I", *table)


SMALL = make_d88(1, [0, 1, 2])
OTHER = make_d88(2, [68, 69, 70, 71])
LARGE = make_d88(3, range(0, 160, 2))  # about 330 KB: many pieces to inflate
# Six images, over a megabyte of deflated data: more than one read.
SIX = b"".join(make_d88(10 + i, range(0, 160, 2)) for i in range(6))
HEADER_ONLY = header_with(HEADER)
CUT_SHORT = make_d88(4, [0, 1, 2, 3])[:4000]  # disk size past the end
TEXT = b"This is a text file, not a D88 disk image.\n" * 100
ZEROS = bytes(HEADER)


# ZIPs, written by zipfile and patched where a case needs it.
def make_zip(members, compression=zipfile.ZIP_STORED, comment=b""):
    """members: (name, bytes) or (name, bytes, compress_type)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for member in members:
            name, data = member[0], member[1]
            z.writestr(name, data, *member[2:])
        z.comment = comment
    return out.getvalue()


@contextlib.contextmanager
def zip64_from(limit):
    """zipfile writes ZIP64 records for sizes and offsets over `limit`."""
    saved = zipfile.ZIP64_LIMIT
    zipfile.ZIP64_LIMIT = limit
    try:
        yield
    finally:
        zipfile.ZIP64_LIMIT = saved


def central_records(raw):
    """The offsets of the central directory's records, in order."""
    with zipfile.ZipFile(io.BytesIO(raw)) as z:
        at = z.start_dir
        count = len(z.infolist())
    records = []
    for _ in range(count):
        assert raw[at:at + 4] == b"PK\x01\x02"
        records.append(at)
        n, m, k = struct.unpack_from("<HHH", raw, at + 28)
        at += 46 + n + m + k
    return records


def local_header(raw, index):
    return struct.unpack_from("<I", raw, central_records(raw)[index] + 42)[0]


def data_start(raw, index):
    at = local_header(raw, index)
    n, m = struct.unpack_from("<HH", raw, at + 26)
    return at + 30 + n + m


def patched(raw, changes):
    """changes: (offset, bytes) written over the ZIP."""
    out = bytearray(raw)
    for at, value in changes:
        out[at:at + len(value)] = value
    return bytes(out)


def set_central(raw, index, field, value):
    """A 32-bit field of one central record: 16 CRC, 20 compressed size,
    24 size, 42 local header's offset."""
    return patched(raw, [(central_records(raw)[index] + field, struct.pack("<I", value))])


def set_flag(raw, index, bit):
    """A general-purpose flag set in one entry's local and central headers."""
    central = central_records(raw)[index] + 8
    local = local_header(raw, index) + 6
    return patched(raw, [(central, struct.pack("<H", struct.unpack_from("<H", raw, central)[0] | bit)),
                         (local, struct.pack("<H", struct.unpack_from("<H", raw, local)[0] | bit))])


def named(raw, placeholder, name):
    """The same ZIP with an entry's name bytes replaced (same length),
    as a tool that writes names in its own encoding leaves them."""
    assert len(placeholder) == len(name) and raw.count(placeholder) == 2
    return raw.replace(placeholder, name)


def saturated_end(raw):
    """The end record as a ZIP over 4 GB has it: every field that its ZIP64
    record holds set to all ones."""
    at = raw.rindex(b"PK\x05\x06")
    return patched(raw, [(at + 8, b"\xff" * 4), (at + 12, b"\xff" * 8)])


def zip64_zip():
    with zip64_from(1000):
        raw = make_zip([("disk1.d88", SMALL), ("disk2.d88", LARGE)], zipfile.ZIP_DEFLATED)
    # The records are there: sizes and an offset in ZIP64 extra fields, and
    # the ZIP64 end record with its locator.
    assert b"PK\x06\x06" in raw and b"PK\x06\x07" in raw
    second = central_records(raw)[1]
    assert struct.unpack_from("<II", raw, second + 20) == (0xFFFFFFFF, 0xFFFFFFFF)
    assert struct.unpack_from("<I", raw, second + 42)[0] == 0xFFFFFFFF
    return raw


def flipped_byte():
    raw = make_zip([("disk.d88", SMALL), ("good.d88", OTHER)])
    at = data_start(raw, 0) + 1000
    return patched(raw, [(at, bytes([raw[at] ^ 0xFF]))])


def names_zip():
    """Names in Shift_JIS and in UTF-8 without the UTF-8 flag, and in code
    page 437, beside one that zipfile writes in UTF-8 with the flag."""
    own = [(SJIS_NAME, b"SJIS-NAME.d8"), (UTF8_NAME, b"UTF8-NAME-NOFLAG"), (CP437_NAME, b"CP437.d8")]
    raw = make_zip([(own[0][1].decode(), SMALL), (own[1][1].decode(), OTHER), (own[2][1].decode(), SMALL),
                    ("ディスク2.d88", OTHER)])
    for name, placeholder in own:
        raw = named(raw, placeholder, name)
    return raw


def middle_cut_out():
    """A ZIP's start and end, with its directory then before where it says."""
    raw = make_zip([("disk.d88", LARGE)])
    return raw[:1000] + raw[-2000:]


class Unseekable(io.RawIOBase):
    """A stream that zipfile cannot seek in, so that it writes each entry's
    sizes and CRC-32 after its data (flag bit 3), as streaming tools do."""

    def __init__(self):
        super().__init__()
        self.out = io.BytesIO()

    def writable(self):
        return True

    def write(self, data):
        return self.out.write(data)


def streamed_zip():
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("one.d88", SMALL), ("two.d88", LARGE)):
            with z.open(name, "w") as f:
                f.write(data)
    raw = stream.out.getvalue()
    assert all(struct.unpack_from("<H", raw, at + 8)[0] & 8 for at in central_records(raw))
    return raw


def corrupt_deflate():
    raw = make_zip([("disk.d88", OTHER)], zipfile.ZIP_DEFLATED)
    start = data_start(raw, 0)
    return patched(raw, [(start + 200, b"\xff" * 64)])


SJIS_NAME = "ディスク.d88".encode("shift_jis")
UTF8_NAME = "ディスク.d88".encode("utf-8")
CP437_NAME = "café.d88".encode("cp437")

# name: (the ZIP, readEntries' options, what it gives: entries as (name,
# bytes) and problems as (name, reason), or the code it rejects with).
CASES = {
    "stored": (make_zip([("sub/", b""), ("one.d88", SMALL), ("readme.txt", TEXT),
                         ("sub/two.D77", OTHER), ("header-only.d88", HEADER_ONLY)]),
               None, ([("one.d88", SMALL), ("sub/two.D77", OTHER), ("header-only.d88", HEADER_ONLY)], [])),
    "deflated": (make_zip([("large.d88", LARGE), ("notes.txt", TEXT), ("disk.img", SMALL),
                           ("cut-short.d88", CUT_SHORT)], zipfile.ZIP_DEFLATED),
                 None, ([("large.d88", LARGE), ("disk.img", SMALL), ("cut-short.d88", CUT_SHORT)], [])),
    "six-images": (make_zip([("six.d88", SIX)], zipfile.ZIP_DEFLATED), None, ([("six.d88", SIX)], [])),
    "mixed": (make_zip([("a.d88", OTHER, zipfile.ZIP_DEFLATED), ("b.d88", SMALL, zipfile.ZIP_STORED),
                        ("c.d88", LARGE, zipfile.ZIP_DEFLATED)], comment=b"PK\x05\x06 in a comment"),
              None, ([("a.d88", OTHER), ("b.d88", SMALL), ("c.d88", LARGE)], [])),
    "data-descriptors": (streamed_zip(), None, ([("one.d88", SMALL), ("two.d88", LARGE)], [])),
    "zip64": (zip64_zip(), None, ([("disk1.d88", SMALL), ("disk2.d88", LARGE)], [])),
    "zip64-saturated-end": (saturated_end(zip64_zip()), None,
                            ([("disk1.d88", SMALL), ("disk2.d88", LARGE)], [])),
    "encrypted": (set_flag(make_zip([("locked.d88", SMALL), ("open.d88", OTHER)], zipfile.ZIP_DEFLATED), 0, 1),
                  None, ([("open.d88", OTHER)], [("locked.d88", "encrypted")])),
    "other-methods": (make_zip([("bzip2.d88", SMALL, zipfile.ZIP_BZIP2), ("lzma.d88", OTHER, zipfile.ZIP_LZMA),
                                ("small.txt", b"short", zipfile.ZIP_BZIP2), ("plain.d88", OTHER)]),
                      None, ([("plain.d88", OTHER)], [("bzip2.d88", "method:12"), ("lzma.d88", "method:14")])),
    "bad-crc-stored": (flipped_byte(), None, ([("good.d88", OTHER)], [("disk.d88", "damaged")])),
    "bad-crc-deflated": (set_central(make_zip([("disk.d88", LARGE)], zipfile.ZIP_DEFLATED), 0, 16, 0x12345678),
                         None, ([], [("disk.d88", "damaged")])),
    "bad-deflate": (corrupt_deflate(), None, ([], [("disk.d88", "damaged")])),
    "size-below-data": (set_central(make_zip([("disk.d88", LARGE)], zipfile.ZIP_DEFLATED), 0, 24, len(LARGE) - 1000),
                        None, ([], [("disk.d88", "damaged")])),
    "size-above-data": (set_central(make_zip([("disk.d88", LARGE)], zipfile.ZIP_DEFLATED), 0, 24, len(LARGE) + 1000),
                        None, ([], [("disk.d88", "damaged")])),
    "size-4-gb": (set_central(make_zip([("disk.d88", SMALL)], zipfile.ZIP_DEFLATED), 0, 24, 0xFFFFFF00),
                  None, ([], [("disk.d88", "damaged")])),
    "stored-size-mismatch": (set_central(make_zip([("disk.d88", SMALL)]), 0, 24, len(SMALL) + 1), None,
                             ([], [("disk.d88", "damaged")])),
    "bad-local-offset": (set_central(make_zip([("disk.d88", SMALL), ("two.d88", OTHER)]), 1, 42, 7), None,
                         ([("disk.d88", SMALL)], [("two.d88", "damaged")])),
    "local-offset-past-end": (set_central(make_zip([("disk.d88", SMALL)]), 0, 42, 0x7FFFFFF0), None,
                              ([], [("disk.d88", "damaged")])),
    "cut-in-half": (make_zip([("disk.d88", LARGE)])[:len(LARGE) // 2], None, "not-zip"),
    "middle-cut-out": (middle_cut_out(), None, "damaged"),
    "not-a-zip": (SMALL, None, "not-zip"),
    "empty-zip": (make_zip([]), None, ([], [])),
    "no-d88": (make_zip([("readme.txt", TEXT), ("fake.d88", TEXT), ("zeros.d88", ZEROS),
                         ("folder/", b"")], zipfile.ZIP_DEFLATED), None, ([], [])),
    "names": (names_zip(), None, ([("ディスク.d88", SMALL), ("ディスク.d88", OTHER), ("café.d88", SMALL),
                                   ("ディスク2.d88", OTHER)], [])),
    "too-big": (make_zip([("big.d88", OTHER), ("fits.d88", HEADER_ONLY)], zipfile.ZIP_DEFLATED),
                {"maxEntryBytes": len(OTHER) - 1}, ([("fits.d88", HEADER_ONLY)], [("big.d88", "too-big")])),
    "over-total": (make_zip([("one.d88", SMALL), ("two.d88", OTHER), ("three.d88", HEADER_ONLY)]),
                   {"maxTotalBytes": len(SMALL) + len(HEADER_ONLY)},
                   ([("one.d88", SMALL), ("three.d88", HEADER_ONLY)], [("two.d88", "over-total")])),
    "too-many": (make_zip([("one.d88", SMALL), ("notes.txt", TEXT), ("three.d88", OTHER), ("four.d88", SMALL)]),
                 {"maxEntries": 2}, ([("one.d88", SMALL)], [("three.d88", "too-many"), ("four.d88", "too-many")])),
}


def native_cuts(data):
    """Whether the native d88cut writes any file from `data`, as Disk 2 or
    as Disk 1."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "input.d88")
        with open(path, "wb") as f:
            f.write(data)
        for args in ([], ["1"]):
            out = os.path.join(folder, "out")
            os.mkdir(out)
            subprocess.run([OPTIONS.d88cut, path] + args, cwd=out, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            if os.listdir(out):
                return True
            shutil.rmtree(out)
    return False


class Browser:
    """One browser on the blank page, as tests/web_test.py starts them."""

    def __init__(self, folder):
        if OPTIONS.engine == "webkit":
            options = webdriver.WebKitGTKOptions()
            options.binary_location = OPTIONS.minibrowser
            options.add_argument("--automation")
            # Selenium 4.10 and later take the driver as a Service; Debian 12's
            # 4.8 takes its path.
            if "service" in inspect.signature(webdriver.WebKitGTK.__init__).parameters:
                self.driver = webdriver.WebKitGTK(service=WebKitGTKService(executable_path=OPTIONS.webkitdriver),
                                                  options=options)
            else:
                self.driver = webdriver.WebKitGTK(executable_path=OPTIONS.webkitdriver, options=options)
        else:
            self.profile = tempfile.mkdtemp(prefix="d88cut-profile-")
            options = webdriver.ChromeOptions()
            options.binary_location = OPTIONS.chromium
            for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-default-apps", "--user-data-dir=" + self.profile):
                options.add_argument(flag)
            # Chromium will not start as root without it; users are not root.
            if hasattr(os, "geteuid") and os.geteuid() == 0:
                options.add_argument("--no-sandbox")
            self.driver = webdriver.Chrome(service=Service(OPTIONS.chromedriver), options=options)
        self.driver.set_script_timeout(60)
        self.driver.get("file://" + os.path.join(folder, "blank.html"))

    def close(self):
        self.driver.quit()
        if OPTIONS.engine != "webkit":
            shutil.rmtree(self.profile, ignore_errors=True)


def b64(data):
    return base64.b64encode(data).decode("ascii")


class ZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="d88cut-zip-test-")
        with open(os.path.join(cls.folder, "blank.html"), "w", encoding="utf-8") as f:
            f.write(BLANK_PAGE)
        shutil.copy(OPTIONS.zipjs, os.path.join(cls.folder, "zip.js"))
        cls.browser = Browser(cls.folder)
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_archive_kind(self):
        cases = [
            ("zip", make_zip([("one.d88", SMALL)]), "zip"),
            ("empty zip", make_zip([]), "zip"),
            ("7z", b"7z\xbc\xaf\x27\x1c\x00\x04" + bytes(56), "7z"),
            ("lzh", b"\x24\x9a-lh5-\x10\x00\x00\x00\x00\x30\x00\x00" + bytes(50), "lzh"),
            ("lzh lzs", b"\x24\x9a-lzs-" + bytes(60), "lzh"),
            ("rar 4", b"Rar!\x1a\x07\x00" + bytes(57), "rar"),
            ("rar 5", b"Rar!\x1a\x07\x01\x00" + bytes(56), "rar"),
            ("gzip", gzip.compress(SMALL), "gzip"),
            ("bzip2", bz2.compress(SMALL), "bzip2"),
            ("bzip2 of nothing", bz2.compress(b""), "bzip2"),
            ("xz", lzma.compress(SMALL), "xz"),
            ("cab", b"MSCF\0\0\0\0" + struct.pack("<I", 1000) + bytes(52), "cab"),
            ("d88", SMALL, None),
            ("d88 named BZh9", b"BZh9 DISK" + SMALL[9:], None),
            ("text", TEXT, None),
            ("cut short", b"PK\x03", None),
            ("nothing", b"", None),
        ]
        got = self.driver.execute_script(
            "return arguments[0].map((b) => D88Zip.archiveKind("
            "Uint8Array.from(atob(b), (c) => c.charCodeAt(0))));",
            [b64(data[:64]) for _, data, _ in cases])
        for (name, _, kind), seen in zip(cases, got):
            with self.subTest(name=name):
                self.assertEqual(seen, kind)

    def test_looks_like_d88(self):
        # (name, bytes, taken): the files the page's other tests use, the
        # real disks, and headers made to sit on either side of each rule.
        cases = []
        for name in sorted(os.listdir(OPTIONS.inputs)):
            with open(os.path.join(OPTIONS.inputs, name), "rb") as f:
                data = f.read()
            cases.append((name, data, name.endswith(".d88") and data != b""))
        if OPTIONS.testdata:
            for folder, _, names in os.walk(OPTIONS.testdata):
                for name in sorted(names):
                    if name.endswith((".d88", ".d77")):
                        with open(os.path.join(folder, name), "rb") as f:
                            cases.append((name, f.read(), True))
        first = make_d88(5, [0, 1, 13, 68, 69])
        cases += [
            ("header alone", HEADER_ONLY, True),
            ("one byte short of a header", HEADER_ONLY[:-1], False),
            ("disk size past the end, first track inside", CUT_SHORT, True),
            ("disk size past the end, no track inside", header_with(100000, [(0, 50000)]) + bytes(1000), False),
            ("track at the disk size", header_with(HEADER + 10, [(0, HEADER), (1, HEADER + 10)]) + bytes(10), True),
            ("track past the disk size", header_with(HEADER + 10, [(0, HEADER), (1, HEADER + 11)]) + bytes(10), False),
            ("track inside the header", header_with(HEADER + 4096, [(0, 100)]) + bytes(4096), False),
            ("disk size 0", header_with(0) + bytes(1000), False),
            ("disk size 687", header_with(HEADER - 1) + bytes(1000), False),
            ("disk size 2 GiB", header_with(0x80000000, [(0, HEADER)]) + bytes(1000), False),
            ("zeros", ZEROS, False),
            ("text", TEXT, False),
            ("trailing bytes", first + b"\x1a", True),
            ("two images", first + make_d88(6, [68, 69]), True),
        ]
        got = self.driver.execute_script(
            "return arguments[0].map(([b, size]) => D88Zip.looksLikeD88("
            "Uint8Array.from(atob(b), (c) => c.charCodeAt(0)), size));",
            [[b64(data[:HEADER]), len(data)] for _, data, _ in cases])
        for (name, data, taken), seen in zip(cases, got):
            with self.subTest(name=name):
                self.assertEqual(seen, taken)
                # Never one that the programs would cut something from.
                if not seen:
                    self.assertFalse(native_cuts(data), "d88cut cuts from it")

    def choose(self, cases):
        """Writes the cases' ZIPs and chooses them in the page's file input;
        returns readEntries' options for each file's name."""
        self.driver.get(self.driver.current_url)  # an empty input
        paths = []
        options = {}
        for name in cases:
            raw, opts, _ = CASES[name]
            path = os.path.join(self.folder, name + ".zip")
            with open(path, "wb") as f:
                f.write(raw)
            paths.append(path)
            options[name + ".zip"] = opts
        self.driver.find_element(By.ID, "zips").send_keys("\n".join(paths))
        return options

    def test_read_entries(self):
        got = self.driver.execute_async_script(READ_CHOSEN, self.choose(CASES))
        self.assertIsInstance(got, dict, got)
        self.check_results({name: got[name + ".zip"] for name in CASES}, ("file", "memory"))

    def test_in_a_worker(self):
        names = ("stored", "deflated", "zip64", "encrypted", "names", "middle-cut-out")
        with open(OPTIONS.zipjs, encoding="utf-8") as f:
            script = f.read()
        files = OPTIONS.engine != "webkit"
        got = self.driver.execute_async_script(READ_CHOSEN_IN_WORKER, script, self.choose(names), files)
        self.assertIsInstance(got, dict, got)
        self.check_results({name: got[name + ".zip"] for name in names},
                           ("worker, memory", "worker, file") if files else ("worker, memory",))

    def test_read_that_fails(self):
        # A file gone after it was chosen: the browser's own error, not a
        # damaged ZIP.
        self.choose(["deflated"])
        # Chromium takes a File's size when it is first asked for, as the
        # page does at once.
        size = self.driver.execute_script("return document.getElementById('zips').files[0].size;")
        self.assertEqual(size, len(CASES["deflated"][0]))
        os.remove(os.path.join(self.folder, "deflated.zip"))
        got = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            D88Zip.readEntries(document.getElementById('zips').files[0])
              .then(() => done('read'), (e) => done([e instanceof DOMException, typeof e.code]));""")
        self.assertEqual(got, [True, "number"])

    def test_read_that_fails_in_an_entry(self):
        # The same when the reads of the first entry's data fail, after the
        # directory was read.
        raw = CASES["deflated"][0]
        with zipfile.ZipFile(io.BytesIO(raw)) as z:
            length = z.infolist()[0].compress_size
        got = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const [base64, first, end] = arguments;
            class Failing extends Blob {
              slice(start, stop) {
                const part = super.slice(start, stop);
                if (start < first || stop > end) return part;
                part.arrayBuffer = () => Promise.reject(new DOMException('gone', 'NotReadableError'));
                return part;
              }
            }
            const source = new Failing([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))]);
            D88Zip.readEntries(source).then(() => done('read'), (e) => done(e.name));""",
            b64(raw), data_start(raw, 0), data_start(raw, 0) + length)
        self.assertEqual(got, "NotReadableError")

    def test_few_reads_of_a_file(self):
        # Each read of a Blob costs the browser some milliseconds however
        # small: 4,000 small entries in 600 KB take a few reads, not two
        # each (12 s in Chromium).
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for i in range(4000):
                z.writestr("text%d.txt" % i, TEXT[:1000 + i % 100])
            z.writestr("disk.d88", SMALL)
        got = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            let reads = 0;
            class Counted extends Blob {
              slice(start, end) {
                ++reads;
                return super.slice(start, end);
              }
            }
            const source = new Counted([Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))]);
            D88Zip.readEntries(source).then((r) => done([r.entries.length, r.problems.length, reads]),
                                            (e) => done(String(e)));""", b64(out.getvalue()))
        self.assertEqual(got[:2], [1, 0])
        self.assertLess(got[2], 10)

    def check_results(self, got, sources):
        for name, results in got.items():
            expected = CASES[name][2]
            self.assertEqual(len(results), len(sources))
            for source, result in zip(sources, results):
                with self.subTest(name=name, source=source):
                    if isinstance(expected, str):
                        self.assertEqual(result, {"error": expected})
                        continue
                    self.assertNotIn("error", result)
                    entries, problems = expected
                    self.assertEqual([e[0] for e in result["entries"]], [e[0] for e in entries])
                    for (entry, data), (_, seen, owned) in zip(entries, result["entries"]):
                        self.assertTrue(base64.b64decode(seen) == data, entry + " differs")
                        self.assertTrue(owned, entry + " shares a buffer")
                    self.assertEqual([tuple(p) for p in result["problems"]], problems)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zipjs", required=True)
    parser.add_argument("--d88cut", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--testdata", default="")
    parser.add_argument("--engine", choices=("chromium", "webkit"), default="chromium")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    parser.add_argument("--webkitdriver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--minibrowser", default=MINIBROWSER)
    OPTIONS, rest = parser.parse_known_args()
    for name in ("zipjs", "d88cut", "inputs", "testdata"):
        if getattr(OPTIONS, name):
            setattr(OPTIONS, name, os.path.realpath(getattr(OPTIONS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
