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
"""
import argparse
import base64
import glob
import inspect
import json
import os
import shutil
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


# Scrolls to each picture in turn that is not drawn yet (a picture is drawn
# when it comes into view) and waits until it is; then back to the top.
# Gives the images of the pictures still not drawn after 20 seconds each.
SCROLL_TO_PICTURES = """
const done = arguments[arguments.length - 1];
const selector = arguments[0];
const wait = (canvas) => new Promise((resolve) => {
  const end = Date.now() + 20000;
  const look = () => (canvas.dataset.drawn || Date.now() > end ? resolve() : setTimeout(look, 20));
  look();
});
(async () => {
  for (const canvas of document.querySelectorAll(selector)) {
    if (canvas.dataset.drawn) continue;
    canvas.scrollIntoView({ block: 'center' });
    await wait(canvas);
  }
  window.scrollTo(0, 0);
  return Array.from(document.querySelectorAll(selector))
    .filter((canvas) => !canvas.dataset.drawn).map((canvas) => canvas.dataset.image);
})().then(done, (e) => done(String(e)));
"""

# Every cell of the pictures that arguments[0] selects, read back from the
# canvas's pixels and told apart by the colours of the legend's swatches:
# [input, image, track, r, kind, file].
PICTURE_CELLS = """
const rgb = (data, i) => data[i] + ',' + data[i + 1] + ',' + data[i + 2];
const cells = [];
for (const section of document.querySelectorAll('section.run')) {
  const kinds = new Map();
  const files = new Map();
  let unread = null;
  for (const swatch of section.querySelectorAll('.legend canvas')) {
    const c = rgb(swatch.getContext('2d').getImageData(3, 3, 1, 1).data, 0);
    if (swatch.dataset.kind === 'file') files.set(c, swatch.dataset.file);
    else if (swatch.dataset.kind === 'unread') unread = c;
    else if (swatch.dataset.kind !== 'replaced') kinds.set(c, swatch.dataset.kind);
  }
  for (const canvas of section.querySelectorAll(arguments[0])) {
    const d = canvas.dataset;
    const [x0, y0, step, firstR] = [Number(d.x0), Number(d.y0), Number(d.step), Number(d.firstR)];
    const image = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const at = (x, y) => rgb(image, (y * canvas.width + x) * 4);
    for (let t = 0; t <= Number(d.lastTrack); ++t) {
      for (let r = firstR; r <= Number(d.lastR); ++r) {
        const x = x0 + (r - firstR) * step;
        const y = y0 + t * step;
        const centre = at(x + 3, y + 3);
        const top = at(x + 3, y);
        let kind = 'unknown ' + centre;
        let file = '';
        if (kinds.has(centre)) kind = kinds.get(centre);
        else if (centre === unread) [kind, file] = ['unread', files.get(top) || '?'];
        else if (files.has(centre)) [kind, file] = ['file', files.get(centre)];
        else if (files.has(top)) [kind, file] = ['replaced', files.get(top)];
        cells.push([Number(section.dataset.input), Number(d.image), t, r, kind, file]);
      }
    }
  }
}
return cells;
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

    def give(self, paths, disk1=False):
        """Gives the page `paths` (one path, or several in one choice), with
        the checkbox as asked, and waits for the run to end. Returns the
        console lines as (kind, text), those of each input, the status line
        and its kind, the listings, and the offered files' names."""
        if isinstance(paths, str):
            paths = [paths]
        box = self.driver.find_element(By.ID, "disk1")
        if box.is_selected() != disk1:
            box.click()
        self.driver.execute_script("document.body.dataset.state = 'given';")
        self.driver.find_element(By.ID, "file").send_keys("\n".join(paths))
        self.wait_state(("done",))
        return self.shown()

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
              listings: Array.from(document.querySelectorAll('.listing'), (l) => l.textContent),
              names: Array.from(document.querySelectorAll('#files a'), (a) => a.download),
            };""")
        shown["lines"] = [tuple(line) for line in shown["lines"]]
        shown["listing"] = shown["listings"][0] if len(shown["listings"]) == 1 else None
        return shown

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

    def cells(self, selector="canvas.picture-canvas"):
        """The cells of every picture, each scrolled into view first."""
        undrawn = self.driver.execute_async_script(SCROLL_TO_PICTURES, selector)
        if undrawn:
            raise AssertionError("pictures not drawn when scrolled to: %s" % (undrawn,))
        return [tuple(c) for c in self.driver.execute_script(PICTURE_CELLS, selector)]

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

    def check_pictures(self, listings, selector="canvas.picture-canvas", only_image=None):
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
            elif kind in ("file", "replaced"):
                self.assertIn(r, tracks.get(track, ()), where)
        for input_index, images in enumerate(listed):
            for image, tracks in images.items():
                for track, rs in tracks.items():
                    for r in rs:
                        self.assertIn((input_index, image, track, r), drawn)
        return cells

    def check_like_native(self, path, disk1):
        """The page's lines, files, listing and pictures for `path` are the
        native programs' own."""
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
        self.check_pictures(shown["listings"])
        self.assertEqual(self.browser.severe_logs(), [])
        return shown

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
        # sector 4 (and with it the rest of the run), and MUS02 its second
        # track; each such sector is marked as not read.
        self.browser.give(self.input("damaged.d88"))
        unread = [c[1:4] + (c[5],) for c in self.browser.cells() if c[4] == "unread"]
        expected = ([(0, 13, r, "DRIVER") for r in range(5, 17)]
                    + [(0, 69, r, "MUS00") for r in range(4, 7)]
                    + [(1, 71, r, "MUS02") for r in range(1, 6)])
        self.assertEqual(sorted(unread), sorted(expected))
        text = self.browser.driver.execute_script(
            "return document.querySelector('.picture .picture-text').textContent;")
        self.assertIn("could not be read: track 13, sectors 5–16", text)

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

    def test_last_picture_drawn_when_scrolled_to(self):
        # The run ends with the pictures off screen not drawn yet, their
        # text complete; the last is drawn, true to the listing, once the
        # page is scrolled to it.
        shown = self.browser.give(self.input("sixty-four.d88"))
        driver = self.browser.driver
        text = driver.execute_script(
            "return document.querySelector('.picture[data-image=\"63\"] .picture-text').textContent;")
        self.assertIn("MUS01: track", text)
        last = "canvas.picture-canvas[data-image='63']"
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

    def test_not_a_d88_file(self):
        for name in ("notes.txt", "short.txt", "empty.d88"):
            for disk1 in (False, True):
                with self.subTest(name=name, disk1=disk1):
                    shown = self.check_like_native(self.input(name), disk1)
                    self.assertEqual(shown["status_kind"], "problem")
                    if name != "notes.txt":
                        self.assertEqual(shown["lines"], [])
                        self.assertNotEqual(shown["status"], "")

    def test_japanese_name(self):
        path = glob.glob(os.path.join(OPTIONS.inputs, "*.d88"))
        path = [p for p in path if not os.path.basename(p).isascii()]
        self.assertEqual(len(path), 1)
        for disk1 in (False, True):
            with self.subTest(disk1=disk1):
                shown = self.check_like_native(path[0], disk1)
        self.assertIn('image 0 "ディスク"', shown["listing"])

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
        self.assertEqual(shown["status"], "This file holds no D88 disk image.")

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
                        self.assertIn("No file was cut", shown["status"])
                    os.remove(path)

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
        self.assertLess(size, 300 * 1024)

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
                    shown = browser.give(os.path.join(OPTIONS.inputs, "damaged.d88"))
                    self.assertIn(damaged, shown["status"])
                finally:
                    browser.close()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--d88cut", required=True)
    parser.add_argument("--d88ls", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--testdata", default="")
    parser.add_argument("--engine", choices=("chromium", "webkit"), default="chromium")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    parser.add_argument("--webkitdriver", default=shutil.which("WebKitWebDriver") or "WebKitWebDriver")
    parser.add_argument("--minibrowser", default=MINIBROWSER)
    OPTIONS, rest = parser.parse_known_args()
    # The browser takes only canonical paths for its file input.
    for name in ("page", "inputs", "testdata"):
        if getattr(OPTIONS, name):
            setattr(OPTIONS, name, os.path.realpath(getattr(OPTIONS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
