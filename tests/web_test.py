#!/usr/bin/env python3
"""The page in a real browser: headless Chromium, or WebKitGTK's MiniBrowser
(under Xvfb), driven by Selenium, opens the built page from file:// and is
given D88 files through its file input. Every line it shows must be the
native d88cut's, decoded; every file it offers must be the native
program's, under its own name; d88ls's listing must be the native d88ls's;
every cell of its pictures must be what the listing says.

Usage: web_test.py --page DIR --d88cut PROGRAM --d88ls PROGRAM --inputs DIR
                   [--testdata DIR] [--engine chromium|webkit]
                   [unittest arguments, e.g. WebTest.test_sample]
       web_test.py --list [--engine chromium|webkit] [--testdata DIR]
                   (the cases that run there, one a line, as CTest takes them)
"""
import argparse
import base64
import glob
import inspect
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.webkitgtk.service import Service as WebKitGTKService
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import web_cases

OPTIONS = None
# Debian's WebKitGTK browser for automation (package webkit2gtk-driver).
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
TIMEOUT = 60  # seconds for one run of the page or one download


def webkit_too(case):
    """Marks a case that runs in WebKitGTK as well as in Chromium."""
    case.webkit_too = True
    return case


def needs_testdata(case):
    """Marks a case that runs only where --testdata names the real disks."""
    case.needs_testdata = True
    return case


def native_run(program, path, args):
    """The native program's console lines (both streams on one pipe, as the
    page shows them) and the files it writes, run in a fresh folder."""
    with tempfile.TemporaryDirectory() as cwd:
        done = subprocess.run([program, path] + args, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, check=False)
        text = done.stdout.decode("cp932", errors="replace")
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        files = {}
        for name in sorted(os.listdir(cwd)):
            with open(os.path.join(cwd, name), "rb") as f:
                files[name] = f.read()
        return lines, files


def native_folder(program, paths, args):
    """d88cut run on each of `paths` in turn in one folder: each run's
    console lines, and the files the folder holds at the end."""
    with tempfile.TemporaryDirectory() as cwd:
        runs = []
        for path in paths:
            done = subprocess.run([program, path] + args, cwd=cwd, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, check=False)
            lines = done.stdout.decode("cp932", errors="replace").split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            runs.append(lines)
        files = {}
        for name in sorted(os.listdir(cwd)):
            with open(os.path.join(cwd, name), "rb") as f:
                files[name] = f.read()
        return runs, files


# Every cell of the pictures whose places arguments[0] selects, each picture
# scrolled into view and read back from its pixels once drawn (a picture is
# drawn when it comes near the screen, and let go far from it), the cells
# told apart by the colours of the legend's swatches: [input, image, track,
# r, kind, file]; or, for pictures not drawn within 20 seconds, their images
# as {undrawn: [...]}. Then back to the top.
# Pictures folded into one line are opened first.
OPEN_PICTURES = "for (const d of document.querySelectorAll('details.picture')) d.open = true;\n"

PICTURE_CELLS = OPEN_PICTURES + """
const done = arguments[arguments.length - 1];
const selector = arguments[0];
const wait = (canvas) => new Promise((resolve) => {
  const end = Date.now() + 20000;
  const look = () => (canvas.dataset.drawn || Date.now() > end ? resolve() : setTimeout(look, 20));
  look();
});
const rgb = (data, i) => data[i] + ',' + data[i + 1] + ',' + data[i + 2];
// A picture's canvas shows the columns its scroller shows: the scroller
// is moved across, and each cell read where it is in view.
const cellsOf = async (section, place, cells) => {
  // A file's cell is its colour; a cell it wanted and did not get, or got
  // and lost to a later image, has its colour in the top rows over a cell
  // that is black (not there or not readable), present (left out after
  // the run stopped), absent (its track absent), or faded (replaced).
  const kinds = new Map();
  const files = new Map();
  const base = { stopped: 'present', 'lost-track': 'absent' };
  for (const swatch of section.querySelectorAll('.legend canvas')) {
    const c = rgb(swatch.getContext('2d').getImageData(3, 3, 1, 1).data, 0);
    const kind = swatch.dataset.kind;
    if (kind === 'file') files.set(c, swatch.dataset.file);
    else if (kind !== 'replaced') kinds.set(c, base[kind] || kind);
  }
  const marked = { present: 'stopped', absent: 'lost-track', lost: 'lost' };
  const d = place.dataset;
  const [x0, y0, step, firstR] = [Number(d.x0), Number(d.y0), Number(d.step), Number(d.firstR)];
  const scroller = place.parentElement;
  const seen = new Map();
  for (let left = 0; ;) {
    scroller.scrollLeft = left;
    const end = Date.now() + 20000;
    const shown = () => place.firstElementChild && d.drawn
      && Number(place.firstElementChild.dataset.left) === scroller.scrollLeft;
    while (!shown() && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    if (!shown()) break;
    const pixels = place.firstElementChild;
    const offset = Number(pixels.dataset.left);
    const image = pixels.getContext('2d').getImageData(0, 0, pixels.width, pixels.height).data;
    const at = (x, y) => rgb(image, (y * pixels.width + x - offset) * 4);
    for (let t = 0; t <= Number(d.lastTrack); ++t) {
      for (let r = firstR; r <= Number(d.lastR); ++r) {
        const x = x0 + (r - firstR) * step;
        const y = y0 + t * step;
        if (x < offset || x + step > offset + pixels.width || seen.has(t * 256 + r)) continue;
        const centre = at(x + 3, y + 3);
        const top = at(x + 3, y);
        let kind = 'unknown ' + centre;
        let file = '';
        if (files.has(centre)) [kind, file] = ['file', files.get(centre)];
        else if (files.has(top)) [kind, file] = [marked[kinds.get(centre)] || 'replaced', files.get(top)];
        else if (kinds.has(centre)) kind = kinds.get(centre);
        seen.set(t * 256 + r, [Number(section.dataset.input), Number(d.image), t, r, kind, file]);
      }
    }
    if (offset + pixels.width >= Number(d.width)) break;
    left = offset + pixels.width - 2 * step;
  }
  scroller.scrollLeft = 0;
  for (let t = 0; t <= Number(d.lastTrack); ++t) {
    for (let r = firstR; r <= Number(d.lastR); ++r) {
      cells.push(seen.get(t * 256 + r) || [Number(section.dataset.input), Number(d.image), t, r, 'unknown: not seen', '']);
    }
  }
};
(async () => {
  const cells = [];
  const undrawn = [];
  for (const section of document.querySelectorAll('section.run')) {
    for (const canvas of section.querySelectorAll(selector)) {
      canvas.scrollIntoView({ block: 'center' });
      await wait(canvas);
      if (canvas.dataset.drawn) await cellsOf(section, canvas, cells);
      else undrawn.push(canvas.dataset.image);
    }
  }
  window.scrollTo(0, 0);
  return undrawn.length > 0 ? { undrawn } : cells;
})().then(done, (e) => done(String(e)));
"""

# The text each listing's link saves: the link is clicked, its saving
# held back, and what it names, once made, is read.
LISTINGS = """
const done = arguments[arguments.length - 1];
const hold = (event) => event.preventDefault();
document.addEventListener('click', hold, true);
const links = Array.from(document.querySelectorAll('a.listing-save'));
const made = (a) => new Promise((resolve) => {
  const look = () => (a.dataset.made ? resolve() : setTimeout(look, 20));
  look();
});
for (const link of links) link.click();
Promise.all(links.map((a) => made(a).then(() => fetch(a.href)).then((r) => r.text())))
  .then((texts) => {
    document.removeEventListener('click', hold, true);
    done(texts);
  }, (e) => done(String(e)));
"""

# Every offered file's bytes, read back through its link.
FETCH_LINKS = """
const done = arguments[arguments.length - 1];
const links = Array.from(document.querySelectorAll('#files a'));
Promise.all(links.map((a) => fetch(a.href).then((r) => r.arrayBuffer()).then((buffer) => {
  let text = '';
  const bytes = new Uint8Array(buffer);
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return [a.download, btoa(text)];
}))).then(done, (e) => done(String(e)));
"""


def central_records_of(raw):
    """(start, end) of each central directory record of a ZIP."""
    found = []
    at = raw.find(b"PK\x01\x02")
    while at >= 0 and raw[at:at + 4] == b"PK\x01\x02":
        name, extra, comment = struct.unpack_from("<HHH", raw, at + 28)
        end = at + 46 + name + extra + comment
        found.append((at, end))
        at = end
    return found


def listed_sectors(listing):
    """{image: {track: set of r}} from d88ls's lines."""
    images = {}
    current = None
    for line in listing:
        if line.startswith("image "):
            current = images.setdefault(int(line.split()[1]), {})
        elif line.startswith("  track ") and current is not None:
            head, ids = line.split(" sectors:")
            track = int(head.split()[1].rstrip(":"))
            # A track that starts past the file's end is marked so, after
            # its (no) IDs.
            ids = ids.replace(" (past the end of the file)", "")
            current[track] = {int(i.split("/")[2]) for i in ids.split()}
    return images


class Browser:
    """One browser: headless Chromium with a folder of its own for
    downloads, or WebKitGTK's MiniBrowser on the display Xvfb gives."""

    def __init__(self, language="en-US", width=1200):
        self.downloads = tempfile.mkdtemp(prefix="d88cut-downloads-")
        self.profile = tempfile.mkdtemp(prefix="d88cut-profile-")
        self.webkit = OPTIONS.engine == "webkit"
        if self.webkit:
            options = webdriver.WebKitGTKOptions()
            options.binary_location = OPTIONS.minibrowser
            options.add_argument("--automation")
            # Selenium 4.10 and later take the driver as a Service; Debian 12's
            # 4.8 takes its path.
            if "service" in inspect.signature(webdriver.WebKitGTK.__init__).parameters:
                service = WebKitGTKService(executable_path=OPTIONS.webkitdriver)
                self.driver = webdriver.WebKitGTK(service=service, options=options)
            else:
                self.driver = webdriver.WebKitGTK(executable_path=OPTIONS.webkitdriver, options=options)
            self.driver.set_window_size(width, 900)
        else:
            self.driver = self.chromium(language, width)
        self.page_url = "file://" + os.path.join(OPTIONS.page, "index.html")
        self.driver.get(self.page_url)
        self.wait_state(("ready",))

    def chromium(self, language, width):
        options = webdriver.ChromeOptions()
        options.binary_location = OPTIONS.chromium
        for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-default-apps", "--user-data-dir=" + self.profile,
                     "--lang=" + language, "--window-size=%d,900" % width):
            options.add_argument(flag)
        # Chromium will not start as root without it; users are not root.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads,
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
            "intl.accept_languages": language,
        })
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        driver = webdriver.Chrome(service=Service(OPTIONS.chromedriver), options=options)
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": self.downloads})
        return driver

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.downloads, ignore_errors=True)
        shutil.rmtree(self.profile, ignore_errors=True)

    def wait_state(self, states):
        end = time.time() + TIMEOUT
        while time.time() < end:
            state = self.driver.execute_script("return document.body.dataset.state;")
            if state in states:
                return
            time.sleep(0.05)
        raise AssertionError("the page did not reach %s" % (states,))

    def give(self, paths, disk1=False, show=True):
        """Gives the page `paths` (one path, or several in one choice), with
        the checkbox as asked, and waits for the run to end. Returns the
        console lines as (kind, text), those of each input, the status line
        and its kind, the listings, and the offered files' names (unless
        `show` is false)."""
        if isinstance(paths, str):
            paths = [paths]
        box = self.driver.find_element(By.ID, "disk1")
        if box.is_selected() != disk1:
            box.click()
        self.driver.execute_script("document.body.dataset.state = 'given';")
        self.driver.find_element(By.ID, "file").send_keys("\n".join(paths))
        self.wait_state(("done",))
        return self.shown() if show else None

    def shown(self):
        # All in one call: a round trip for each element would take longer
        # than the page's own work.
        shown = self.driver.execute_script("""
            const kind = (line) => line.classList.contains('error') ? 'error'
                : line.classList.contains('warning') ? 'warning' : 'out';
            const lines = (box) => Array.from(box.querySelectorAll('.console .line'),
                                              (l) => [kind(l), l.querySelector('.text').textContent]);
            const status = document.getElementById('status');
            return {
              lines: lines(document),
              runs: Array.from(document.querySelectorAll('section.run'), (r) => lines(r).map((l) => l[1])),
              status: status.textContent,
              status_kind: status.classList.contains('problem') ? 'problem'
                  : status.classList.contains('warning') ? 'warning' : '',
              names: Array.from(document.querySelectorAll('#files a'), (a) => a.download),
            };""")
        shown["lines"] = [tuple(line) for line in shown["lines"]]
        shown["listings"] = self.listings()
        shown["listing"] = shown["listings"][0] if len(shown["listings"]) == 1 else None
        return shown

    def listings(self):
        """Each d88ls listing as its link saves it (d88ls.txt), without
        its last line's end, as the native lines joined."""
        got = self.driver.execute_async_script(LISTINGS)
        if not isinstance(got, list):
            raise AssertionError("the listings could not be read: " + str(got))
        return [text[:-1] if text.endswith("\n") else text for text in got]

    def download_all(self):
        """Every offered file, read back through its link: {name: bytes}."""
        got = self.driver.execute_async_script(FETCH_LINKS)
        if isinstance(got, str):
            raise AssertionError("the links could not be read: " + got)
        return {name: base64.b64decode(data) for name, data in got}

    def download_by_click(self):
        """Clicks every offered file and returns what landed in the
        download folder, by the name the browser gave it (Chromium)."""
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        links = self.driver.find_elements(By.CSS_SELECTOR, "#files a")
        for link in links:
            link.click()
        end = time.time() + TIMEOUT
        while time.time() < end:
            names = os.listdir(self.downloads)
            if len(names) >= len(links) and not any(n.endswith(".crdownload") for n in names):
                break
            time.sleep(0.05)
        files = {}
        for name in sorted(os.listdir(self.downloads)):
            with open(os.path.join(self.downloads, name), "rb") as f:
                files[name] = f.read()
        return files

    def cells(self, selector=".picture-canvas"):
        """The cells of every picture, each scrolled into view first."""
        cells = self.driver.execute_async_script(PICTURE_CELLS, selector)
        if not isinstance(cells, list):
            raise AssertionError("pictures not drawn when scrolled to: %s" % (cells,))
        return [tuple(c) for c in cells]

    # The processes that run the page and its workers: Chromium's
    # renderers, WebKit's web processes, Firefox's content processes for
    # tabs; each told by its command line.
    PAGE_PROCESSES = (b"--type=renderer", b"WebKitWebProcess", b"-contentproc")

    def process_root(self):
        """The process the browser's own processes descend from."""
        return self.driver.service.process.pid

    def renderer_memory(self):
        """The resident memory in bytes of the largest of the processes that
        run the page and its workers (PAGE_PROCESSES)."""
        largest = 0
        pids = {self.process_root()}
        for _ in range(4):  # the driver, the browser, its zygotes, renderers
            for status in glob.glob("/proc/[0-9]*/stat"):
                try:
                    with open(status) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) in pids:
                    pids.add(int(status.split("/")[2]))
        for pid in pids:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    line = f.read()
                    if not any(kind in line for kind in self.PAGE_PROCESSES):
                        continue
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            largest = max(largest, int(line.split()[1]) * 1024)
            except OSError:
                continue
        return largest

    def give_watched(self, paths, show=True):
        """give(), with the renderer's memory watched meanwhile: what give
        returns, the memory before and the peak (renderer_memory)."""
        import threading
        before = self.renderer_memory()
        peak = [0]
        watching = [True]

        def watch():
            while watching[0]:
                peak[0] = max(peak[0], self.renderer_memory())
                time.sleep(0.05)

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            shown = self.give(paths, show=show)
        finally:
            watching[0] = False
            watcher.join()
        return shown, before, peak[0]

    def severe_logs(self):
        if self.webkit:
            return []
        return [e for e in self.driver.get_log("browser") if e.get("level") == "SEVERE"]

    def requests(self):
        """(document, url) of every request the browser made."""
        found = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                params = message["params"]
                found.append((params.get("documentURL", ""), params["request"]["url"]))
        return found


class WebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def input(self, name):
        return os.path.join(OPTIONS.inputs, name)

    def check_pictures(self, listings, selector=".picture-canvas", only_image=None):
        """Every cell drawn is what d88ls listed: a sector it lists is drawn
        (as present, or as cut into a file), a track it lists without that
        sector as such, a track it does not list as absent."""
        listed = [listed_sectors(listing.split("\n")) for listing in listings]
        if only_image is not None:
            listed = [{only_image: images[only_image]} for images in listed]
        cells = self.browser.cells(selector)
        drawn = set()
        for input_index, image, track, r, kind, _ in cells:
            tracks = listed[input_index][image]
            drawn.add((input_index, image, track, r))
            where = (input_index, image, track, r, kind)
            self.assertFalse(kind.startswith("unknown"), where)
            if kind == "present":
                self.assertIn(r, tracks.get(track, ()), where)
            elif kind == "missing":
                self.assertIn(track, tracks, where)
                self.assertNotIn(r, tracks[track], where)
            elif kind == "absent":
                self.assertNotIn(track, tracks, where)
            elif kind in ("file", "replaced", "stopped"):
                self.assertIn(r, tracks.get(track, ()), where)
            elif kind == "lost":
                self.assertIn(track, tracks, where)
            elif kind == "lost-track":
                self.assertNotIn(track, tracks, where)
            else:
                self.fail(where)
        for input_index, images in enumerate(listed):
            for image, tracks in images.items():
                for track, rs in tracks.items():
                    for r in rs:
                        self.assertIn((input_index, image, track, r), drawn)
        return cells

    def check_like_native(self, path, disk1, pictures=True):
        """The page's lines, files, listing and pictures (unless
        `pictures` is false) for `path` are the native programs' own."""
        args = ["1"] if disk1 else []
        shown = self.browser.give(path, disk1)
        lines, files = native_run(OPTIONS.d88cut, path, args)
        self.assertEqual([text for _, text in shown["lines"]], lines)
        for kind, text in shown["lines"]:
            expected = ("warning" if text.startswith("warning:")
                        else "error" if text.startswith("error:") else "out")
            self.assertEqual(kind, expected, text)
        self.assertEqual(shown["names"], sorted(files))
        self.assertEqual(self.browser.download_all(), files)
        listing, _ = native_run(OPTIONS.d88ls, path, [])
        self.assertEqual(shown["listing"], "\n".join(listing))
        if pictures:
            self.check_pictures(shown["listings"])
        self.assertEqual(self.browser.severe_logs(), [])
        return shown

    @webkit_too
    def test_sample(self):
        for disk1, count, kind in web_cases.ONE_FILE["sample.d88"]:
            with self.subTest(disk1=disk1):
                shown = self.check_like_native(self.input("sample.d88"), disk1)
                self.assertEqual(len(shown["names"]), count)
                self.assertEqual(shown["status_kind"], kind)
        # The picture marks the sectors each file comes from: DRIVER is
        # sectors 5-16 of track 13 of image 0; each file has its colour.
        self.browser.give(self.input("sample.d88"))
        cells = self.browser.cells()
        driver = [c[1:4] for c in cells if c[4] == "file" and c[5] == "DRIVER"]
        self.assertEqual(sorted(driver), [(0, 13, r) for r in range(5, 17)])
        self.assertEqual({c[5] for c in cells if c[4] == "file"},
                         {"DRIVER", "MUS00", "MUS01", "MUS02", "MUS03"})
        self.assertEqual([c for c in cells if c[4] in ("unread", "replaced")], [])
        # Its text says the same.
        text = self.browser.driver.execute_script(
            "return document.querySelector('.picture .picture-text').textContent;")
        self.assertIn("DRIVER: track 13, sectors 5–16", text)
        if not self.browser.webkit:
            # A click on a link saves the file under its own name.
            _, files = native_run(OPTIONS.d88cut, self.input("sample.d88"), [])
            self.assertEqual(self.browser.download_by_click(), files)

    @webkit_too
    def test_damaged(self):
        for disk1, count, kind in web_cases.ONE_FILE["damaged.d88"]:
            with self.subTest(disk1=disk1):
                shown = self.check_like_native(self.input("damaged.d88"), disk1)
                warnings = [kind for kind, _ in shown["lines"]].count("warning")
                self.assertGreater(warnings, 0)
                self.assertEqual(len(shown["names"]), count)
                self.assertEqual(shown["status_kind"], kind)
                self.assertIn("%d warning" % warnings, shown["status"])
        # Without DISK 1: DRIVER's track is absent, MUS00 misses track 69's
        # sector 4 (and with it the rest of its run, sectors 5 and 6, which
        # are there), and MUS02 its second track: cell by cell, each is
        # marked as what it is.
        self.browser.give(self.input("damaged.d88"))
        cells = self.browser.cells()
        marked = sorted(c[1:6] for c in cells if c[4] in ("lost", "lost-track", "stopped"))
        expected = ([(0, 13, r, "lost-track", "DRIVER") for r in range(5, 17)]
                    + [(0, 69, 4, "lost", "MUS00")]
                    + [(0, 69, r, "stopped", "MUS00") for r in (5, 6)]
                    + [(1, 71, r, "lost-track", "MUS02") for r in range(1, 6)])
        self.assertEqual(marked, sorted(expected))
        # As d88ls lists them: sector 4 is missing from track 69, and 5 and
        # 6 are there; as d88cut said: MUS00 is short by those three.
        listing, _ = native_run(OPTIONS.d88ls, self.input("damaged.d88"), [])
        self.assertEqual(listed_sectors(listing)[0][69], set(range(1, 17)) - {4})
        lines, _ = native_run(OPTIONS.d88cut, self.input("damaged.d88"), [])
        self.assertIn("warning: MUS00: only %d of %d bytes could be read" % (19 * 256, 22 * 256),
                      "\n".join(lines))
        texts = self.browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('.picture .picture-text'), (t) => t.textContent);")
        self.assertIn("DRIVER: track absent: track 13, sectors 5–16", texts[0])
        self.assertIn("not there or not readable: track 69, sector 4; "
                      "left out, the run having stopped: track 69, sectors 5–6", texts[0])
        self.assertIn("MUS02: track 70, sectors 1–16; track absent: track 71, sectors 1–5", texts[1])
        # The legend holds only what the pictures show: no sector missing
        # from a listed track but wanted, none replaced.
        legend = self.browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('.legend canvas'), (c) => c.dataset.file || c.dataset.kind);")
        self.assertEqual(legend, ["present", "absent", "DRIVER", "MUS00", "MUS01", "MUS02", "MUS03",
                                  "lost", "stopped", "lost-track"])
        # A file of Disk 2 alone: no Disk 1 file in the legend.
        self.browser.give(self.input("second.d88"))
        legend = self.browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('.legend canvas'), (c) => c.dataset.file || c.dataset.kind);")
        self.assertEqual(legend, ["present", "MUS01", "MUS02", "MUS03"])

    @webkit_too
    def test_two_files_at_once(self):
        # A set as two files, and a second disk after a whole sample: the
        # folder ends as the native d88cut's after both runs, and every line
        # of both runs is shown under its own file.
        for names in web_cases.TWO_AT_ONCE:
            with self.subTest(names=names):
                paths = [self.input(n) for n in names]
                shown = self.browser.give(paths)
                runs, files = native_folder(OPTIONS.d88cut, paths, [])
                self.assertEqual(shown["runs"], runs)
                self.assertEqual(shown["names"], sorted(files))
                self.assertEqual(self.browser.download_all(), files)
                listings = ["\n".join(native_run(OPTIONS.d88ls, p, [])[0]) for p in paths]
                self.assertEqual(shown["listings"], listings)
                self.check_pictures(shown["listings"])
                headings = self.browser.driver.execute_script(
                    "return Array.from(document.querySelectorAll('section.run h2'), (h) => h.textContent);")
                self.assertEqual(headings, list(names))
        # The second file's MUS01-MUS03 replaced the sample's, and the page says so.
        self.browser.give([self.input("sample.d88"), self.input("second.d88")])
        note = self.browser.driver.execute_script(
            "return document.querySelector('section.run[data-input=\"0\"] p.replaced').textContent;")
        self.assertIn("MUS01, MUS02, MUS03", note)
        self.assertIn("second.d88", note)
        replaced = {(c[0], c[1], c[5]) for c in self.browser.cells() if c[4] == "replaced"}
        self.assertEqual(replaced, {(0, 1, "MUS01"), (0, 1, "MUS02"), (0, 1, "MUS03")})

    @webkit_too
    def test_says_what_it_knows(self):
        # Files part zero-filled are marked with the bytes read, and the
        # files expected but not cut are named with why.
        self.browser.give(self.input("damaged.d88"))
        items = self.browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('#files li'), (li) => [li.className, li.textContent]);")
        self.assertEqual(items, [
            ["zero-filled", "MUS00 (5632 bytes; 4864 read, the rest zeros, from image 0 “SAMPLE DISK 1”)"],
            ["", "MUS01 (5376 bytes, from image 1 “SAMPLE DISK 2”)"],
            ["zero-filled", "MUS02 (5376 bytes; 4096 read, the rest zeros, from image 1 “SAMPLE DISK 2”)"],
            ["", "MUS03 (5376 bytes, from image 1 “SAMPLE DISK 2”)"],
            ["not-cut", "DRIVER was not cut: none of its sectors could be read in any image taken as Disk 1."]])
        self.browser.give(self.input("second.d88"))
        items = self.browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('#files li.not-cut'), (li) => li.textContent);")
        self.assertEqual(items, ["DRIVER was not cut: no image was taken as Disk 1.",
                                 "MUS00 was not cut: no image was taken as Disk 1."])
        # The word on the links only where there are links: crafted.d88
        # cuts nothing, and its list names the five files not cut.
        note = "return document.getElementById('downloads-note').getClientRects().length;"
        self.assertEqual(self.browser.driver.execute_script(note), 1)
        self.browser.give(self.input("crafted.d88"))
        self.assertEqual(self.browser.driver.execute_script(
            "return [document.querySelectorAll('#files li.not-cut').length,"
            " document.querySelectorAll('#files a').length];"), [5, 0])
        self.assertEqual(self.browser.driver.execute_script(note), 0)
        # A file of a set that cuts nothing says why in its own section;
        # the status counts the files whose output the folder holds.
        shown = self.browser.give([self.input("second.d88"), self.input("sample.d88"), self.input("short.txt")])
        # short.txt's one line is d88cut's warning that it is no D88 file.
        self.assertEqual(shown["status"],
                         "The folder holds 5 files, cut from 1 D88 file. 1 warning: see what d88cut said.")
        why = self.browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('section.run'), (s) => "
            "(s.querySelector('p.problem') || {}).textContent || '');")
        self.assertEqual(why, ["", "", "This is not a D88 file: its first bytes are not the header "
                                       "of a disk image. Nothing was cut."])
        # The same file given twice is run once, and the page says so; two
        # files alike in name, size and time are two files, each run.
        with open(self.input("sample.d88"), "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        shown = self.drop("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const file = new File([bytes], 'sample.d88', { lastModified: 1 });
            for (let i = 0; i < 2; ++i) transfer.items.add(file);
            """, data)
        self.assertEqual(shown["status"], "5 files were cut. \u2068sample.d88\u2069 was given twice, and run once.")
        self.assertEqual(len(shown["runs"]), 1)
        shown = self.drop("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            for (let i = 0; i < 2; ++i) transfer.items.add(new File([bytes], 'sample.d88', { lastModified: 1 }));
            """, data)
        self.assertEqual(shown["status"], "The folder holds 5 files, cut from 1 D88 file.")
        self.assertEqual(len(shown["runs"]), 2)

    @webkit_too
    def test_zip_given(self):
        # A ZIP holding two D88 files, one stored and one deflated, and a
        # text file: the D88 files run in the directory's order, as if
        # given together, against the native runs of the unpacked files.
        import zipfile
        driver = self.browser.driver
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "set.zip")
            with zipfile.ZipFile(path, "w") as z:
                z.write(self.input("first.d88"), "disks/first.d88", zipfile.ZIP_STORED)
                z.writestr("readme.txt", "not a disk\n", zipfile.ZIP_DEFLATED)
                z.write(self.input("second.d88"), "SECOND.BIN", zipfile.ZIP_DEFLATED)
            shown = self.browser.give(path)
            paths = [self.input("first.d88"), self.input("second.d88")]
            runs, files = native_folder(OPTIONS.d88cut, paths, [])
            self.assertEqual(shown["runs"], runs)
            self.assertEqual(shown["names"], sorted(files))
            self.assertEqual(self.browser.download_all(), files)
            self.assertEqual(shown["listings"], ["\n".join(native_run(OPTIONS.d88ls, p, [])[0]) for p in paths])
            self.check_pictures(shown["listings"])
            headings = driver.execute_script(
                "return Array.from(document.querySelectorAll('section.run h2'), (h) => h.textContent);")
            self.assertEqual(headings, ["disks/first.d88", "SECOND.BIN"])
            self.assertEqual(shown["status_kind"], "")
            # Each file says the image and the entry it came from.
            item = driver.execute_script("return document.querySelector('#files li').textContent;")
            self.assertTrue(item.startswith("DRIVER (3072 bytes, from image 0 \u201c"), item)
            self.assertTrue(item.endswith("\u201d of disks/first.d88)"), item)
            # A ZIP with no D88 file, a 7z file and an LZH file: a plain
            # message each, and nothing cut.
            cases = []
            empty = os.path.join(folder, "notes.zip")
            with zipfile.ZipFile(empty, "w") as z:
                z.write(self.input("notes.txt"), "notes.txt", zipfile.ZIP_DEFLATED)
            cases.append((empty, "\u2068notes.zip\u2069 holds no D88 file."))
            seven = os.path.join(folder, "disks.7z")
            with open(seven, "wb") as f:
                f.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + bytes(100))
            cases.append((seven, "\u2068disks.7z\u2069 is a 7z archive, which the page cannot open"))
            lzh = os.path.join(folder, "disks.lzh")
            with open(lzh, "wb") as f:
                f.write(b"\x20\x00-lh5-" + bytes(100))
            cases.append((lzh, "\u2068disks.lzh\u2069 is an LZH archive, which the page cannot open"))
            for given, expected in cases:
                with self.subTest(given=os.path.basename(given)):
                    shown = self.browser.give(given)
                    self.assertTrue(shown["status"].startswith(expected), shown["status"])
                    self.assertEqual(shown["status_kind"], "problem")
                    self.assertEqual(shown["names"], [])
                    self.assertEqual(shown["runs"], [])

    @webkit_too
    def test_odd_zips_and_names(self):
        # (name, the files given, the native runs' inputs, what the status
        # or a note says): a D88 file whose disk name starts with an
        # archive's signature is a D88 file; two entries of one ZIP alike
        # in name and size are two files; a bomb of zeros after a real
        # Disk 2 is cut as natively; entries past the ZIP's limit are
        # counted and named.
        import zipfile
        with open(self.input("sample.d88"), "rb") as f:
            sample = f.read()
        with open(self.input("first.d88"), "rb") as f:
            first = f.read()
        with open(self.input("second.d88"), "rb") as f:
            second = f.read()
        with tempfile.TemporaryDirectory() as folder:
            def write(name, data):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(data)
                return path
            cases = []
            for sign in (b"PK\x03\x04GAME", b"AB-lh5-GAME", b"Rar!\x1a\x07\x00GAME", b"\x1f\x8bGAME"):
                path = write("signed-%d.d88" % len(cases), sign + sample[len(sign):])
                cases.append(("name " + repr(sign), [path], [path], "5 files were cut."))
            same = os.path.join(folder, "same.zip")
            with zipfile.ZipFile(same, "w") as z:
                z.writestr("one/same.d88", first, zipfile.ZIP_DEFLATED)
                z.writestr("two/same.d88", second, zipfile.ZIP_DEFLATED)
            cases.append(("same names", [same], [write("a.d88", first), write("b.d88", second)],
                          "The folder holds 5 files, cut from 2 D88 files."))
            bomb = os.path.join(folder, "bomb.zip")
            with zipfile.ZipFile(bomb, "w", zipfile.ZIP_DEFLATED) as z:
                with z.open("bomb.d88", "w", force_zip64=True) as f:
                    f.write(second)
                    zeros = bytes(1 << 24)
                    for _ in range(256 // 16 * 4):  # 256 MiB of zeros
                        f.write(zeros)
            native_bomb = write("bomb.d88", second + bytes(256 << 20))
            # The zeros read as one more image, none of whose files can be read.
            cases.append(("bomb", [bomb], [native_bomb],
                          "3 files were cut. 3 warnings: see what d88cut said."))
            many = os.path.join(folder, "many.zip")
            with zipfile.ZipFile(many, "w") as z:
                z.writestr("first.d88", first)
                for i in range(4100):
                    z.writestr("e%d.txt" % i, b"")
            cases.append(("too many entries", [many], [self.input("first.d88")],
                          "5 entries of \u2068many.zip\u2069 were left out: the page reads the first 4096 entries of a ZIP."))
            for name, given, natives, said in cases:
                with self.subTest(name=name):
                    shown = self.browser.give(given)
                    runs, files = native_folder(OPTIONS.d88cut, natives, [])
                    self.assertEqual(shown["runs"], runs)
                    self.assertEqual(self.browser.download_all(), files)
                    notes = self.browser.driver.execute_script(
                        "return Array.from(document.querySelectorAll('#notes > li'), (li) => li.firstChild.textContent);")
                    self.assertIn(said, [shown["status"]] + notes)
                    if name == "too many entries":
                        names = self.browser.driver.execute_script(
                            "return Array.from(document.querySelectorAll('.left-out-names li'), (li) => li.textContent);")
                        self.assertEqual(names, ["e%d.txt" % i for i in range(4095, 4100)])
            os.remove(native_bomb)

    def test_zip_bombs_stay_small(self):
        # ZIPs a few megabytes long that unpack to gigabytes: a real Disk 2
        # then zeros to 2 GiB in one entry; and 20 directory records over one
        # 128 MiB stream (the same Disk 2 and zeros). The page cuts what the
        # native d88cut cuts from the unpacked bytes, within 500 MB of
        # renderer memory over the page before, and no task of its thread
        # over 100 ms (Chromium's long tasks). (One engine: they take
        # seconds to unpack.)
        import zipfile
        with open(self.input("second.d88"), "rb") as f:
            second = f.read()
        driver = self.browser.driver
        with tempfile.TemporaryDirectory() as folder:
            big = os.path.join(folder, "big.zip")
            with zipfile.ZipFile(big, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
                with z.open("big.d88", "w", force_zip64=True) as f:
                    f.write(second)
                    zeros = bytes(1 << 24)
                    for _ in range(128):
                        f.write(zeros)
                    f.write(bytes(-(len(second)) % (1 << 24)))
            size = len(second) + (128 << 24) + (-(len(second)) % (1 << 24))
            many = os.path.join(folder, "many.zip")
            with zipfile.ZipFile(many, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
                with z.open("one.d88", "w", force_zip64=True) as f:
                    f.write(second)
                    f.write(bytes((128 << 20) - len(second)))
            with open(many, "rb") as f:
                raw = bytearray(f.read())
            # The one central record, copied 20 times under other names.
            records = central_records_of(bytes(raw))
            start, end = records[0]
            record = bytes(raw[start:end])
            copies = b"".join(record.replace(b"one.d88", b"e%03d.d8" % i) for i in range(20))
            tail = bytes(raw[end:])
            eocd = tail.rfind(b"PK\x05\x06")
            tail = bytearray(tail)
            struct.pack_into("<HHII", tail, eocd + 8, 20, 20, len(copies), start)
            with open(many, "wb") as f:
                f.write(bytes(raw[:start]) + copies + bytes(tail))
            native = os.path.join(folder, "native.d88")
            with open(native, "wb") as f:
                f.write(second)
                f.truncate(size)
            for name, path, runs in (("2 GiB entry", big, 1), ("20 records", many, 20)):
                with self.subTest(name=name):
                    driver.execute_script("if (!window.longTasks) {" + WATCH_LONG_TASKS + "}"
                                          "window.longTasks.splice(0);")
                    began = time.time()
                    shown, before, peak = self.browser.give_watched(path)
                    longest = max(driver.execute_script("return window.longTasks.splice(0);"), default=0)
                    print("%s: %.1f s, renderer %.0f MB before, at most %.0f MB; longest task %d ms"
                          % (name, time.time() - began, before / 1e6, peak / 1e6, longest), file=sys.stderr)
                    _, files = native_run(OPTIONS.d88cut, native, [])
                    self.assertEqual(self.browser.download_all(), files)
                    self.assertEqual(len(shown["runs"]), runs)
                    self.assertLess(peak - before, 500e6)
                    self.assertLessEqual(longest, 100)

    @webkit_too
    def test_listings_kept_up_to_a_ceiling(self):
        # Twelve crafted files (each listing some 34 MB) in one ZIP: the page
        # keeps listings up to its ceiling and makes the others again when
        # opened, so memory does not grow by a listing for each file (it
        # grew by 33-35 MB a file); the last one, opened, is the native.
        import zipfile
        driver = self.browser.driver
        path = os.path.join(OPTIONS.inputs, "crafted.d88")
        with tempfile.TemporaryDirectory() as folder:
            given = os.path.join(folder, "crafted.zip")
            with zipfile.ZipFile(given, "w", zipfile.ZIP_DEFLATED) as z:
                for i in range(12):
                    z.write(path, "crafted-%02d.d88" % i)
            _, before, peak = self.browser.give_watched(given, show=False)
            print("renderer %.0f MB before, at most %.0f MB on 12 crafted files"
                  % (before / 1e6, peak / 1e6), file=sys.stderr)
            # WebKit lets an ended worker's memory go later: there, the
            # page's bound over an empty page, 500 MB.
            self.assertLess(peak - before, 500e6 if self.browser.webkit else 300e6)
            driver.execute_script(
                "const boxes = document.querySelectorAll('.listing-box');"
                "boxes[boxes.length - 1].open = true;")
            end = time.time() + TIMEOUT
            shown = ""
            while time.time() < end:
                shown = driver.execute_script(
                    "const all = document.querySelectorAll('pre.listing'); return all[all.length - 1].textContent;")
                if shown not in ("", "Making the listing\u2026"):
                    break
                time.sleep(0.05)
            listing, _ = native_run(OPTIONS.d88ls, path, [])
            self.assertEqual(shown.split("\n"), listing[:len(shown.split("\n"))])
            self.assertGreater(len(shown.split("\n")), 10)

    def test_far_headers(self):
        # 64 images 32 MiB apart whose cut tracks have their sector headers
        # 32 KiB apart (2.1 GB, sparse): cut as natively, its time measured
        # against the ordinary 64-image file and reported, not bounded. No
        # two images share a header, so each program reads 64 stretches of
        # 4 MiB through FileReaderSync, whose cost is that of the bytes
        # read: about 2 s in Chromium on two cores, 9 times the ordinary
        # file. (The bounded case is the next one, whose images share
        # their far headers.)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "far.d88")
            web_cases.write_far_headers(path, OPTIONS.inputs)
            times = {}
            for name, given in (("ordinary", self.input("sixty-four.d88")), ("far", path)):
                self.browser.give(given, show=False)
                times[name] = self.browser.driver.execute_script(
                    "return performance.getEntriesByName('d88cut-page')[0].duration;")
            shown = self.check_like_native(path, False)
            self.assertEqual(len(shown["names"]), 5)
            print("far headers: page %.0f ms, ordinary 64 images %.0f ms: %.1fx"
                  % (times["far"], times["ordinary"], times["far"] / times["ordinary"]), file=sys.stderr)

    def test_far_header_chains_within_three_times(self):
        # The reader's far-header file, as the benchmark makes it
        # (far-turns-64: 64 images whose tracks go on into two chains of
        # 65,535 headers 32,784 bytes apart, taken by turns; 2.1 GiB,
        # sparse): cut and listed as natively, and the page's time within
        # 3 times its time on the ordinary 64 images (the medians of three
        # runs each, taken by turns after one of each).
        self.assertTrue(OPTIONS.make_bench_inputs, "--make-bench-inputs is needed")
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run([OPTIONS.make_bench_inputs, folder, "far-turns-64.d88"], check=True)
            path = os.path.join(folder, "far-turns-64.d88")
            times = {"ordinary": [], "far": []}
            for _ in range(4):
                for name, given in (("ordinary", self.input("sixty-four.d88")), ("far", path)):
                    self.browser.give(given, show=False)
                    times[name].append(self.browser.driver.execute_script(
                        "return performance.getEntriesByName('d88cut-page')[0].duration;"))
            far, ordinary = (statistics.median(times[name][1:]) for name in ("far", "ordinary"))
            print("far-header chains: page %.0f ms, ordinary 64 images %.0f ms: %.2fx"
                  % (far, ordinary, far / ordinary), file=sys.stderr)
            shown = self.check_like_native(path, False, pictures=False)
            self.assertEqual(shown["names"], ["DRIVER", "MUS00"])  # every image is a Disk 1
            self.assertLessEqual(far, 3 * ordinary)

    @webkit_too
    def test_every_failure_said(self):
        # A failure the page's own code meets (here: a File whose bytes
        # cannot be held, as a 2 GiB entry once could not) is said, and
        # the page does not stay working; a ZIP's entry is never to be
        # chosen again.
        driver = self.browser.driver
        driver.execute_script("""
            window.realRead = Blob.prototype.arrayBuffer;
            Blob.prototype.arrayBuffer = function () { throw new RangeError('Array buffer allocation failed'); };""")
        try:
            shown = self.browser.give(self.input("sample.d88"))
        finally:
            driver.execute_script("Blob.prototype.arrayBuffer = window.realRead;")
        self.assertEqual(shown["status_kind"], "problem")
        self.assertIn("Array buffer allocation failed", shown["status"])
        self.assertNotIn("Choose it again", shown["status"])
        # A control character in a name: shown as \x01, and the command in
        # $'...' form.
        with open(self.input("sample.d88"), "rb") as f:
            sample = base64.b64encode(f.read()).decode("ascii")
        shown = self.drop("""
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            transfer.items.add(new File([bytes], 'a\\x01b\\'c.d88'));""", sample)
        texts = driver.execute_script(
            "return [document.querySelector('section.run h2').textContent,"
            " document.querySelector('section.run .command').textContent];")
        self.assertEqual(texts, ["a\\x01b'c.d88", "d88cut $'a\\x01b\\'c.d88'"])
        self.assertEqual(shown["status"], "5 files were cut.")

    @webkit_too
    def test_pictures_drawn_ahead_without_long_tasks(self):
        # Scrolled through 64 pictures 300 px a frame: each picture is
        # drawn before it comes on screen, and the page's thread is never
        # held for over 100 ms (a timer every 10 ms sees no longer gap).
        driver = self.browser.driver
        self.browser.give(self.input("sixty-four.d88"), show=False)
        driver.set_script_timeout(600)
        misses, steps, longest = driver.execute_async_script(SCROLL_IN_STEPS)
        print("%d steps, longest gap %.0f ms" % (steps, longest), file=sys.stderr)
        self.assertGreater(steps, 20)
        self.assertEqual(misses, [])
        self.assertLessEqual(longest, 100)

    @webkit_too
    def test_sixty_four_images(self):
        # Only the last Disk 1 and Disk 2 images supply the files that
        # remain; the pictures of all others show theirs as replaced.
        shown = self.check_like_native(self.input("sixty-four.d88"), False)
        self.assertEqual(len(shown["names"]), 5)
        kinds = {}
        for _, image, _, _, kind, _ in self.browser.cells():
            kinds.setdefault(image, set()).add(kind)
        self.assertEqual(sorted(kinds), list(range(64)))
        for image, seen in kinds.items():
            with self.subTest(image=image):
                last = image >= 62
                self.assertEqual("file" in seen, last)
                self.assertEqual("replaced" in seen, not last)

    @webkit_too
    def test_images_past_the_64th(self):
        # A 65th image is not read: its section says so, beside the native
        # lines and listing, and pictures only the 64 read; 64 say nothing.
        said = ("This file holds more than 64 disk images: the images past the 64th were not read, "
                "and nothing was cut from them.")
        for name, pictures, note in (("sixty-five.d88", 64, [said]), ("sixty-four.d88", 64, [])):
            with self.subTest(name=name):
                self.check_like_native(self.input(name), False)
                shown = self.browser.driver.execute_script(
                    "return [document.querySelectorAll('.picture').length, "
                    "Array.from(document.querySelectorAll('section.run p.past-limit'), (p) => p.textContent)];")
                self.assertEqual(shown, [pictures, note])

    @webkit_too
    def test_replaced_images_folded_and_pictures_lined_up(self):
        # On 64 images the 62 whose files were all replaced are one closed
        # line each, a picture inside; the two that gave the folder's files
        # are open. Every picture has one grid, and those side by side
        # (their boxes end at one height) start at one height. Checked at 1280 px, and at 390 px in
        # Chromium (one column).
        widths = (1280,) if self.browser.webkit else (1280, 390)
        driver = self.browser.driver
        for width in widths:
            with self.subTest(width=width):
                if width != 1280:
                    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": 900, "deviceScaleFactor": 1, "mobile": True})
                try:
                    self.browser.give(self.input("sixty-four.d88"), show=False)
                    folded = driver.execute_script("""
                        return Array.from(document.querySelectorAll('details.picture'), (d) => [
                          Number(d.dataset.image), d.open,
                          d.getBoundingClientRect().height <= 3 * parseFloat(getComputedStyle(d).lineHeight)]);""")
                    self.assertEqual(folded, [[k, False, True] for k in range(62)])
                    self.assertEqual(driver.execute_script(
                        "return Array.from(document.querySelectorAll('div.picture'), (d) => Number(d.dataset.image));"),
                        [62, 63])
                    places = driver.execute_script(OPEN_PICTURES + """
                        return Array.from(document.querySelectorAll('.picture'), (p) => {
                          const c = p.querySelector('.picture-canvas');
                          const d = c.dataset;
                          return [p.getBoundingClientRect().bottom, c.getBoundingClientRect().top,
                                  [d.width, d.height, d.firstR, d.lastR, d.lastTrack].join(' ')];
                        });""")
                    self.assertEqual(len({grid for _, _, grid in places}), 1, places[:2])
                    rows = {}
                    for box_bottom, canvas_top, _ in places:
                        rows.setdefault(round(box_bottom), set()).add(round(canvas_top))
                    self.assertTrue(all(len(tops) == 1 for tops in rows.values()), rows)
                    if width == 1280:
                        self.assertTrue(any(len([p for p in places if round(p[0]) == top]) > 1
                                            for top in rows), rows)
                finally:
                    if width != 1280:
                        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    @webkit_too
    def test_last_picture_drawn_when_scrolled_to(self):
        # The run ends with the pictures off screen not drawn yet, their
        # text complete; the last is drawn, true to the listing, once the
        # page is scrolled to it.
        shown = self.browser.give(self.input("sixty-four.d88"))
        driver = self.browser.driver
        text = driver.execute_script(
            "return document.querySelector('.picture[data-image=\"63\"] .picture-text').textContent;")
        self.assertIn("MUS01: track", text)
        last = ".picture-canvas[data-image='63']"
        self.assertIsNone(driver.execute_script(
            "return document.querySelector(arguments[0]).dataset.drawn || null;", last))
        cells = self.check_pictures(shown["listings"], last, 63)
        self.assertEqual({c[1] for c in cells}, {63})
        self.assertIn("file", {c[4] for c in cells})

    def test_sector_numbers_0_and_65_to_80(self):
        shown = self.check_like_native(self.input("numbers.d88"), False)
        cells = {(c[2], c[3]): c[4] for c in self.browser.cells()}
        self.assertEqual(cells[(0, 0)], "present")
        for r in range(65, 81):
            self.assertEqual(cells[(10, r)], "present")
            self.assertEqual(cells[(0, r)], "missing")
        self.assertEqual(cells[(10, 1)], "missing")
        self.assertEqual(cells[(20, 0)], "missing")
        self.assertEqual(cells[(20, 16)], "present")
        self.assertIn("  track 10: 16 sectors: 5/0/65/1", shown["listing"])

    @webkit_too
    def test_keyboard(self):
        # Tab reaches the button for the file input, which shows its focus;
        # Enter and Space each open the input (its click, here held back).
        driver = self.browser.driver
        driver.get(self.browser.page_url)
        self.browser.wait_state(("ready",))
        driver.execute_script(web_cases.HOLD_CLICKS)
        reached = False
        for _ in range(web_cases.TABS):
            ActionChains(driver).send_keys(web_cases.TAB).perform()
            if driver.execute_script("return document.activeElement.id;") == web_cases.KEYBOARD_TARGET:
                reached = True
                break
        self.assertTrue(reached, "Tab never reaches the file control")
        self.assertNotEqual(driver.execute_script(
            "return getComputedStyle(document.activeElement).outlineStyle;"), "none")
        self.assertTrue(driver.execute_script(
            "return document.activeElement.textContent.length > 0;"))
        for key, clicks in web_cases.KEYS:
            ActionChains(driver).send_keys(key).perform()
            end = time.time() + TIMEOUT
            while time.time() < end and driver.execute_script("return window.fileClicks;") < clicks:
                time.sleep(0.05)
            self.assertEqual(driver.execute_script("return window.fileClicks;"), clicks, key)
        # Every control has a name.
        unnamed = driver.execute_script(web_cases.UNNAMED)
        self.assertEqual(unnamed, [])

    @webkit_too
    def test_not_a_d88_file(self):
        for name in ("notes.txt", "short.txt", "empty.d88"):
            for disk1 in (False, True):
                with self.subTest(name=name, disk1=disk1):
                    # No pictures of the "images" of a file that is no D88 file.
                    shown = self.check_like_native(self.input(name), disk1, pictures=False)
                    self.assertEqual(shown["status_kind"], "problem")
                    self.assertEqual(self.browser.driver.execute_script(
                        "return document.querySelectorAll('.picture').length;"), 0)
                    if name != "notes.txt":
                        # d88cut says why it cut nothing.
                        self.assertEqual(shown["lines"], [
                            ("warning", "warning: not a D88 file: it holds no complete image header")])
                        self.assertNotEqual(shown["status"], "")

    @webkit_too
    def test_japanese_name(self):
        path = glob.glob(os.path.join(OPTIONS.inputs, "*.d88"))
        path = [p for p in path if not os.path.basename(p).isascii()]
        self.assertEqual(len(path), 1)
        for disk1 in (False, True):
            with self.subTest(disk1=disk1):
                shown = self.check_like_native(path[0], disk1)
        self.assertIn('image 0 "ディスク"', shown["listing"])

    @webkit_too
    def test_name_is_only_shown(self):
        # The programs read the input under a name of their own: a name that
        # would be another path in their folder changes nothing.
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "..%2F..%2Fdev%2Fnull .d88")
            shutil.copy(self.input("sample.d88"), path)
            shown = self.check_like_native(path, False)
            self.assertEqual(len(shown["names"]), 5)
        self.browser.driver.execute_script("""
            document.body.dataset.state = 'given';
            const transfer = new DataTransfer();
            transfer.items.add(new File([new Uint8Array([1, 2, 3])], '../../dev/zero'));
            document.getElementById('drop').dispatchEvent(
                new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer }));""")
        self.browser.wait_state(("done",))
        shown = self.browser.shown()
        # The page's three bytes, not the device the name would reach.
        self.assertEqual(shown["lines"], [
            ("warning", "warning: not a D88 file: it holds no complete image header")])

    @webkit_too
    def test_names_isolated_and_quoted(self):
        # Each name is shown isolated from the text around it, and the
        # command shown, pasted into a POSIX shell, gives the program the
        # name as one argument (a stand-in prints its arguments).
        names = ("ﾃﾞｨｽｸ１ ディスク 1.d88", "abc\u202egnp.d88", "it's $(echo x) `y` ;|&<>*?\\.d88",
                 "-n.d88", "plain.d88")
        driver = self.browser.driver
        with tempfile.TemporaryDirectory() as folder:
            for name in names:
                for disk1 in (False, True):
                    with self.subTest(name=name, disk1=disk1):
                        path = os.path.join(folder, name)
                        shutil.copy(self.input("sample.d88"), path)
                        self.browser.give(path, disk1)
                        heading, command, isolated = driver.execute_script("""
                            const h2 = document.querySelector('section.run h2');
                            const p = document.querySelector('section.run p.command');
                            return [h2.dir === 'auto' ? h2.textContent : '', p.textContent,
                                    p.querySelector('bdi[dir=auto]').textContent];""")
                        self.assertEqual(heading, name)
                        self.assertTrue(command.startswith("d88cut "), command)
                        self.assertIn(isolated, command)
                        script = "printf '%s\\0' " + command[len("d88cut "):]
                        done = subprocess.run(["sh", "-c", script], cwd=folder, stdout=subprocess.PIPE,
                                              check=True)
                        args = done.stdout.decode("utf-8").split("\0")[:-1]
                        given = "./" + name if name.startswith("-") else name
                        self.assertEqual(args, [given] + (["1"] if disk1 else []))
                        self.assertTrue(os.path.samefile(os.path.join(folder, args[0]), path))
                        os.remove(path)
            # With two files, the files list names each file's source in a
            # <bdi>: the parenthesis after it stays where it is.
            paths = [os.path.join(folder, n) for n in ("abc\u202egnp.d88", "second.d88")]
            shutil.copy(self.input("first.d88"), paths[0])
            shutil.copy(self.input("second.d88"), paths[1])
            self.browser.give(paths)
            item = driver.execute_script("""
                const li = document.querySelector('#files li');
                const bdi = li.querySelector('bdi');
                return [bdi.textContent, bdi.nextSibling.textContent];""")
            self.assertEqual(item, ["abc\u202egnp.d88", ")"])
        # A 244-character name at a phone's width (which Chromium's DevTools
        # emulate): the page stays as wide as the screen.
        if hasattr(driver, "execute_cdp_cmd"):
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "x" * 240 + ".d88")
                shutil.copy(self.input("sample.d88"), path)
                driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
                try:
                    self.browser.give(path)
                    width = driver.execute_script("return document.documentElement.scrollWidth;")
                finally:
                    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
                self.assertLessEqual(width, 390)

    @needs_testdata
    def test_real_disks(self):
        self.assertTrue(OPTIONS.testdata, "--testdata names the real disk images")
        paths = sorted(glob.glob(os.path.join(OPTIONS.testdata, "*.d88"))
                       + glob.glob(os.path.join(OPTIONS.testdata, "real", "*")))
        paths = [p for p in paths if os.path.isfile(p) and not p.endswith((".md", ".txt"))]
        self.assertGreater(len(paths), 0)
        for path in paths:
            for disk1 in (False, True):
                with self.subTest(path=os.path.basename(path), disk1=disk1):
                    self.check_like_native(path, disk1)

    def drop(self, script, *args):
        """Drops on the page what `script` puts in `transfer`."""
        self.browser.driver.execute_script("""
            document.body.dataset.state = 'given';
            const transfer = new DataTransfer();
            """ + script + """
            const target = document.getElementById('drop');
            for (const type of ['dragenter', 'dragover', 'drop']) {
              target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true,
                                                         dataTransfer: transfer }));
            }""", *args)
        self.browser.wait_state(("done",))
        return self.browser.shown()

    def test_dropped_file(self):
        # Files dropped on the page, as a drag from the desktop delivers them.
        paths = [self.input("first.d88"), self.input("second.d88")]
        data = []
        for path in paths:
            with open(path, "rb") as f:
                data.append(base64.b64encode(f.read()).decode("ascii"))
        shown = self.drop("""
            arguments[0].forEach((data, i) => {
              const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
              transfer.items.add(new File([bytes], ['first.d88', 'second.d88'][i]));
            });""", data)
        runs, files = native_folder(OPTIONS.d88cut, paths, [])
        self.assertEqual(shown["runs"], runs)
        self.assertEqual(self.browser.download_all(), files)
        # Text, and a drop of no file, each get a plain message.
        for script, expected in (("transfer.setData('text/plain', 'sample.d88');", "text, not a file"),
                                 ("", "Nothing that was dropped is a file")):
            with self.subTest(expected=expected):
                shown = self.drop(script)
                self.assertIn(expected, shown["status"])
                self.assertEqual(shown["status_kind"], "problem")
                self.assertEqual(shown["names"], [])

    def test_second_file_starts_afresh(self):
        first = self.browser.give(self.input("sample.d88"))
        self.assertEqual(len(first["names"]), 5)
        second = self.browser.give(self.input("second.d88"))
        self.assertEqual(second["names"], ["MUS01", "MUS02", "MUS03"])
        _, files = native_run(OPTIONS.d88cut, self.input("second.d88"), [])
        self.assertEqual(self.browser.download_all(), files)
        self.assertEqual(len(self.browser.driver.find_elements(By.CSS_SELECTOR, ".picture")), 1)
        self.assertEqual(len(self.browser.driver.find_elements(By.CSS_SELECTOR, "section.run")), 1)

    def test_large_files(self):
        # Sparse files: 300 MB of zeros and one past 1 GiB end with the
        # native programs' lines and a reason why nothing was cut; a valid
        # file past 2 GiB (its second image 2 GiB in) is cut as natively.
        with tempfile.TemporaryDirectory() as folder:
            for size, with_set in web_cases.LARGE:
                with self.subTest(size=size):
                    path = os.path.join(folder, "big-%d.d88" % size)
                    web_cases.write_large(path, OPTIONS.inputs, size, with_set)
                    shown = self.check_like_native(path, False)
                    if with_set:
                        self.assertEqual(len(shown["names"]), 5)
                        self.assertIn("image 1 \"SAMPLE DISK 2\"", shown["listing"])
                    else:
                        self.assertIn("This is not a D88 file", shown["status"])
                    os.remove(path)

    @webkit_too
    def test_large_file_held_once(self):
        # A file past the size read whole costs the page no more than one
        # copy of it: none where the workers read the File themselves, one
        # where they cannot (WebKit on a page opened from disk).
        size = web_cases.LARGE[0][0]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "big.d88")
            web_cases.write_large(path, OPTIONS.inputs, size, False)
            shown, before, peak = self.browser.give_watched(path)
            print("page process %.0f MB before, at most %.0f MB on %d bytes" % (before / 1e6, peak / 1e6, size),
                  file=sys.stderr)
            self.assertIn("This is not a D88 file", shown["status"])
            self.assertGreater(before, 0)
            self.assertLess(peak - before, size * 1.5)

    @webkit_too
    def test_file_past_4_gib(self):
        # A sparse 4.3 GB file holding a set at its start: Chromium cuts it
        # as natively; WebKit, which reads a file whole on a page opened
        # from disk, says that it could not hold it, without "Choose it
        # again" (which would not help).
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "past-4-gib.d88")
            with open(path, "wb") as f:
                with open(self.input("sample.d88"), "rb") as g:
                    f.write(g.read())
                f.truncate(4300 * 1000 * 1000)
            if self.browser.webkit:
                shown = self.browser.give(path)
                self.assertEqual(shown["status_kind"], "problem")
                self.assertIn("could not hold this one", shown["status"])
                self.assertNotIn("Choose it again", shown["status"])
            else:
                shown = self.check_like_native(path, False)
                self.assertEqual(len(shown["names"]), 5)

    def test_read_that_fails(self):
        # The file changes on disk after it was chosen, so the browser
        # refuses to read it: a plain message, and the next file is taken.
        driver = self.browser.driver
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "changing.d88")
            shutil.copy(self.input("sample.d88"), path)
            driver.execute_script("""
                window.heldFiles = null;
                document.getElementById('file').addEventListener('change', (event) => {
                  if (window.heldFiles !== null) return;
                  window.heldFiles = Array.from(event.target.files);
                  event.target.value = '';
                  event.stopImmediatePropagation();
                }, { capture: true, once: true });""")
            driver.find_element(By.ID, "file").send_keys(path)
            end = time.time() + TIMEOUT
            while time.time() < end and not driver.execute_script("return window.heldFiles !== null;"):
                time.sleep(0.05)
            time.sleep(1.1)  # a later modification time
            with open(path, "r+b") as f:
                f.write(b"changed")
            shown = self.drop("for (const file of window.heldFiles) transfer.items.add(file);")
        self.assertIn("could not be read", shown["status"])
        self.assertEqual(shown["status_kind"], "problem")
        self.assertEqual(shown["names"], [])
        self.check_like_native(self.input("sample.d88"), False)

    def test_page_is_small(self):
        size = sum(os.path.getsize(os.path.join(OPTIONS.page, n)) for n in os.listdir(OPTIONS.page))
        self.assertLess(size, 375 * 1024)

    def test_nothing_is_fetched_from_outside(self):
        self.browser.give(self.input("sample.d88"))
        self.browser.download_all()
        page_dir = "file://" + OPTIONS.page.rstrip("/") + "/"
        inside = (page_dir, "blob:", "data:")
        # What the page and its workers asked for; the browser's own pages
        # (its new-tab page, before ours) make requests of their own.
        ours = [url for document, url in self.browser.requests() if document.startswith(inside)]
        self.assertIn(page_dir + "d88cut.js", ours)
        for url in ours:
            self.assertTrue(url.startswith(inside), url)
        self.assertEqual(self.browser.severe_logs(), [])


# Scrolls each picture in turn into view and waits until it is drawn.
SCROLL_THROUGH = OPEN_PICTURES + """
const done = arguments[arguments.length - 1];
(async () => {
  for (const canvas of document.querySelectorAll('.picture-canvas')) {
    canvas.scrollIntoView({ block: 'center' });
    const end = Date.now() + 20000;
    while (!canvas.dataset.drawn && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    if (!canvas.dataset.drawn) return 'not drawn: ' + canvas.dataset.image;
    await new Promise((r) => setTimeout(r, 30));
  }
  return '';
})().then(done, (e) => done(String(e)));
"""

# Scrolls the page down 300 px a frame to its end. Gives the pictures seen
# on screen not drawn, the steps, and the longest gap of a 10 ms timer.
SCROLL_IN_STEPS = OPEN_PICTURES + """
const done = arguments[arguments.length - 1];
window.scrollTo(0, 0);
// The pictures just opened are laid out before the watch starts.
document.body.getBoundingClientRect();
setTimeout(() => {
let last = performance.now();
let longest = 0;
const ticker = setInterval(() => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
}, 10);
const misses = [];
let steps = 0;
const step = () => {
  for (const place of document.querySelectorAll('.picture-canvas')) {
    const box = place.getBoundingClientRect();
    if (box.bottom > 0 && box.top < window.innerHeight && !place.dataset.drawn) misses.push(place.dataset.image);
  }
  const end = document.documentElement.scrollHeight - window.innerHeight;
  if (window.scrollY >= end - 1 || steps > 5000) {
    clearInterval(ticker);
    window.scrollTo(0, 0);
    done([Array.from(new Set(misses)), steps, Math.round(longest)]);
    return;
  }
  window.scrollBy(0, 300);
  ++steps;
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
}, 300);
"""

WATCH_LONG_TASKS = """
window.longTasks = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) window.longTasks.push(Math.round(entry.duration));
}).observe({ type: 'longtask' });
"""


class CraftedFileTest(unittest.TestCase):
    """64 images whose 164 track entries all point at one track of 256
    sectors: 306 KB that d88ls lists as 26 MB."""

    def test_crafted_file_stays_small(self):
        browser = Browser()
        try:
            driver = browser.driver
            path = os.path.join(OPTIONS.inputs, "crafted.d88")
            driver.execute_script(WATCH_LONG_TASKS)
            peak = [0]
            watching = [True]

            def watch():
                while watching[0]:
                    peak[0] = max(peak[0], browser.renderer_memory())
                    time.sleep(0.1)

            import threading
            watcher = threading.Thread(target=watch)
            watcher.start()
            try:
                browser.give(path, show=False)
                time.sleep(0.5)
                ran = driver.execute_script("return window.longTasks.splice(0);")
                run_peak = peak[0]
                driver.set_script_timeout(600)
                self.assertEqual(driver.execute_async_script(SCROLL_THROUGH), "")
                # The listing, opened (and made again): its first page, then
                # the next.
                driver.find_element(By.CSS_SELECTOR, ".listing-box summary").click()
                end = time.time() + TIMEOUT
                while time.time() < end and driver.find_element(
                        By.CSS_SELECTOR, "pre.listing").text in ("", "Making the listing\u2026"):
                    time.sleep(0.05)
                first = driver.find_element(By.CSS_SELECTOR, "pre.listing").text
                driver.find_element(By.XPATH, "//button[text()='Later lines']").click()
                second = driver.find_element(By.CSS_SELECTOR, "pre.listing").text
                time.sleep(0.5)
                seen = driver.execute_script("return window.longTasks.splice(0);")
            finally:
                watching[0] = False
                watcher.join()
            print("renderer peak %.1f MB (%.1f MB by the run's end); long tasks during the run %s, "
                  "then %s" % (peak[0] / 1e6, run_peak / 1e6, ran, seen), file=sys.stderr)
            # Laying the listing out whole took 2.4 s, and the pictures,
            # drawn whole and never let go, 2 GB.
            self.assertGreater(peak[0], 0)
            self.assertLess(peak[0], 300 * 1000 * 1000)
            self.assertLessEqual(max(ran + seen, default=0), 100, (ran, seen))
            listing, _ = native_run(OPTIONS.d88ls, path, [])
            self.assertEqual(first.split("\n"), listing[:len(first.split("\n"))])
            self.assertLess(len(first), 64 * 1024)
            self.assertTrue(second.split("\n")[0] in listing)
            # The saved listing is the native one, whole.
            saved = browser.listings()
            self.assertEqual(len(saved), 1)
            self.assertEqual(saved[0], "\n".join(listing))
        finally:
            browser.close()


class LanguageTest(unittest.TestCase):
    def test_japanese_browser_gets_japanese_page(self):
        for language, label, status, item, damaged in web_cases.LANGUAGES:
            with self.subTest(language=language):
                browser = Browser(language)
                try:
                    self.assertEqual(browser.driver.find_element(By.CSS_SELECTOR, "[data-text=disk1]").text,
                                     label)
                    shown = browser.give(os.path.join(OPTIONS.inputs, "sample.d88"))
                    self.assertEqual(shown["status"], status)
                    self.assertEqual(browser.driver.find_element(By.CSS_SELECTOR, "#files li").text, item)
                    # d88cut's Japanese lines, glossed on the English page only.
                    glosses = browser.driver.execute_script(
                        "return Array.from(document.querySelectorAll('.console .gloss'), (g) => g.textContent);")
                    self.assertEqual(glosses, [] if language == "ja"
                                     else ["Disk 1 recognised.", "Cutting the files of Disk 2."])
                    shown = browser.give(os.path.join(OPTIONS.inputs, "damaged.d88"))
                    self.assertIn(damaged, shown["status"])
                    # A zero-filled file's line and a picture's places, with
                    # no English "; " on the Japanese page.
                    zero_filled, places = {
                        "ja": ("MUS00 (5632 バイト、読めたのは 4864 バイト、残りは 0 で埋めてあります、イメージ 0 「SAMPLE DISK 1」 から)",
                               "MUS00: トラック 68 のセクタ 1–16、トラック 69 のセクタ 1–3、ないか読めない: "
                               "トラック 69 のセクタ 4"),
                        "en-US": ("MUS00 (5632 bytes; 4864 read, the rest zeros, from image 0 \u201cSAMPLE DISK 1\u201d)",
                                  "MUS00: track 68, sectors 1–16; track 69, sectors 1–3; not there or not readable: "
                                  "track 69, sector 4"),
                    }[language]
                    self.assertEqual(browser.driver.find_element(By.CSS_SELECTOR, "#files li").text, zero_filled)
                    self.assertIn(places, browser.driver.execute_script(
                        "return document.querySelector('.picture .picture-text').textContent;"))
                    # The Japanese texts neither glue a parenthesis to the
                    # word before it nor put two spaces after a full stop.
                    if language == "ja":
                        text = browser.driver.execute_script("return document.body.textContent;")
                        self.assertNotRegex(text, r"[\u3040-\u30ff\u4e00-\u9fff]\(")
                        self.assertNotIn("\u3002  ", text)
                finally:
                    browser.close()


def cases(engine, testdata):
    """The names of the cases that run in `engine`, as unittest finds them."""
    found = []

    def walk(suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                walk(test)
                continue
            method = getattr(test, test._testMethodName)
            if engine == "webkit" and not getattr(method, "webkit_too", False):
                continue
            if not testdata and getattr(method, "needs_testdata", False):
                continue
            found.append("%s.%s" % (type(test).__name__, test._testMethodName))

    walk(unittest.TestLoader().loadTestsFromModule(sys.modules[__name__]))
    return found


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--page")
    parser.add_argument("--d88cut")
    parser.add_argument("--d88ls")
    parser.add_argument("--inputs")
    parser.add_argument("--testdata", default="")
    parser.add_argument("--make-bench-inputs", help="the benchmark's input maker, for the far-header case")
    parser.add_argument("--engine", choices=("chromium", "webkit"), default="chromium")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    parser.add_argument("--webkitdriver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--minibrowser", default=MINIBROWSER)
    OPTIONS, rest = parser.parse_known_args()
    if OPTIONS.list:
        print("\n".join(cases(OPTIONS.engine, OPTIONS.testdata)))
        return
    for name in ("page", "d88cut", "d88ls", "inputs"):
        if not getattr(OPTIONS, name):
            parser.error("--%s is needed" % name)
    # The browser takes only canonical paths for its file input.
    for name in ("page", "inputs", "testdata"):
        if getattr(OPTIONS, name):
            setattr(OPTIONS, name, os.path.realpath(getattr(OPTIONS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
