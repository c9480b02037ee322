#!/usr/bin/env python3
"""The page in a real browser: headless Chromium, driven by Selenium, opens
the built page from file:// and is given D88 files through its file input.
Every line it shows must be the native d88cut's, decoded; every file it
offers must download under the file's own name with the native program's
bytes; d88ls's listing must be the native d88ls's.

Usage: web_test.py --page DIR --d88cut PROGRAM --d88ls PROGRAM --inputs DIR
                   [--testdata DIR] [unittest arguments, e.g. WebTest.test_sample]
"""
import argparse
import base64
import glob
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
from selenium.webdriver.common.by import By

OPTIONS = None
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


class Browser:
    """One headless Chromium with a folder of its own for downloads."""

    def __init__(self, language="en-US"):
        self.downloads = tempfile.mkdtemp(prefix="d88cut-downloads-")
        self.profile = tempfile.mkdtemp(prefix="d88cut-profile-")
        options = webdriver.ChromeOptions()
        options.binary_location = OPTIONS.chromium
        for flag in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-sync",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-default-apps", "--user-data-dir=" + self.profile,
                     "--lang=" + language, "--window-size=1200,900"):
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
        self.driver = webdriver.Chrome(service=Service(OPTIONS.chromedriver), options=options)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.page_url = "file://" + os.path.join(OPTIONS.page, "index.html")
        self.driver.get(self.page_url)
        self.wait_state(("ready",))

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.downloads, ignore_errors=True)
        shutil.rmtree(self.profile, ignore_errors=True)

    def wait_state(self, states):
        end = time.time() + TIMEOUT
        while time.time() < end:
            state = self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-state")
            if state in states:
                return
            time.sleep(0.05)
        raise AssertionError("the page did not reach %s" % (states,))

    def give(self, path, disk1=False):
        """Gives the page `path`, with the checkbox as asked, and waits for
        the run to end. Returns the console lines as (kind, text), the
        status line, the listing, and the offered files' names."""
        box = self.driver.find_element(By.ID, "disk1")
        if box.is_selected() != disk1:
            box.click()
        self.driver.execute_script("document.body.dataset.state = 'given';")
        self.driver.find_element(By.ID, "file").send_keys(path)
        self.wait_state(("done",))
        # All in one call: a round trip for each element would take longer
        # than the page's own work.
        shown = self.driver.execute_script("""
            const kind = (line) => line.classList.contains('error') ? 'error'
                : line.classList.contains('warning') ? 'warning' : 'out';
            return {
              lines: Array.from(document.querySelectorAll('#console .line'),
                                (l) => [kind(l), l.querySelector('.text').textContent]),
              status: document.getElementById('status').textContent,
              listing: document.getElementById('listing').textContent,
              names: Array.from(document.querySelectorAll('#files a'), (a) => a.download),
            };""")
        shown["lines"] = [tuple(line) for line in shown["lines"]]
        return shown

    def download_all(self):
        """Clicks every offered file and returns what landed in the
        download folder, by the name the browser gave it."""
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

    def cells(self, selector):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll(arguments[0]))"
            ".map(c => [Number(c.closest('.picture').dataset.image), Number(c.dataset.track),"
            " Number(c.dataset.r), c.dataset.file || '']);", selector)

    def severe_logs(self):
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

    def check_like_native(self, path, disk1):
        """The page's lines, files and listing for `path` are the native
        programs' own."""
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
        self.assertEqual(self.browser.severe_logs(), [])
        return shown

    def test_sample(self):
        for disk1 in (False, True):
            with self.subTest(disk1=disk1):
                shown = self.check_like_native(self.input("sample.d88"), disk1)
                self.assertEqual(len(shown["names"]), 2 if disk1 else 5)
        # The picture marks the sectors each file comes from: DRIVER is
        # sectors 5-16 of track 13 of image 0.
        self.browser.give(self.input("sample.d88"))
        driver = [c for c in self.browser.cells(".grid .cell.plan") if c[3] == "DRIVER"]
        self.assertEqual(sorted((c[0], c[1], c[2]) for c in driver),
                         [(0, 13, r) for r in range(5, 17)])
        self.assertEqual(self.browser.cells(".grid .cell.unread"), [])

    def test_damaged(self):
        for disk1 in (False, True):
            with self.subTest(disk1=disk1):
                shown = self.check_like_native(self.input("damaged.d88"), disk1)
                self.assertIn("warning", [kind for kind, _ in shown["lines"]])
        # Without DISK 1: DRIVER's track is absent, MUS00 misses track 69's
        # sector 4 (and with it the rest of the run), and MUS02 its second
        # track; each such sector is marked as not read.
        self.browser.give(self.input("damaged.d88"))
        unread = self.browser.cells(".grid .cell.unread")
        expected = ([(0, 13, r, "DRIVER") for r in range(5, 17)]
                    + [(0, 69, r, "MUS00") for r in range(4, 7)]
                    + [(1, 71, r, "MUS02") for r in range(1, 6)])
        self.assertEqual(sorted(tuple(c) for c in unread), sorted(expected))

    def test_not_a_d88_file(self):
        for name in ("notes.txt", "short.txt", "empty.d88"):
            for disk1 in (False, True):
                with self.subTest(name=name, disk1=disk1):
                    shown = self.check_like_native(self.input(name), disk1)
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

    def test_dropped_file(self):
        # A file dropped on the page, as a drag from the desktop delivers it.
        path = self.input("sample.d88")
        with open(path, "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        self.browser.driver.execute_script("""
            document.body.dataset.state = 'given';
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], 'sample.d88'));
            const target = document.getElementById('drop');
            for (const type of ['dragenter', 'dragover', 'drop']) {
              target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true,
                                                         dataTransfer: transfer }));
            }""", data)
        self.browser.wait_state(("done",))
        lines, files = native_run(OPTIONS.d88cut, path, [])
        shown = self.browser.driver.execute_script(
            "return Array.from(document.querySelectorAll('#console .line .text'), (t) => t.textContent);")
        self.assertEqual(shown, lines)
        self.assertEqual(self.browser.download_all(), files)

    def test_second_file_starts_afresh(self):
        first = self.browser.give(self.input("sample.d88"))
        self.assertEqual(len(first["names"]), 5)
        second = self.browser.give(self.input("second.d88"))
        self.assertEqual(second["names"], ["MUS01", "MUS02", "MUS03"])
        _, files = native_run(OPTIONS.d88cut, self.input("second.d88"), [])
        self.assertEqual(self.browser.download_all(), files)
        self.assertEqual(len(self.browser.driver.find_elements(By.CSS_SELECTOR, ".picture")), 1)

    def test_large_file_gives_a_plain_answer(self):
        # 300 MB holding no image (a sparse file of zeros), and one past the
        # page's limit: each ends with a message, the page alive.
        with tempfile.TemporaryDirectory() as folder:
            for size, cuts in ((300 * 1024 * 1024, True), ((1 << 30) + 1, False)):
                with self.subTest(size=size):
                    path = os.path.join(folder, "big-%d.d88" % size)
                    with open(path, "wb") as f:
                        f.truncate(size)
                    if cuts:
                        self.check_like_native(path, False)
                    else:
                        shown = self.browser.give(path)
                        self.assertEqual(shown["lines"], [])
                        self.assertIn("1 GiB", shown["status"])
                    os.remove(path)

    def test_page_is_small(self):
        size = sum(os.path.getsize(os.path.join(OPTIONS.page, n)) for n in os.listdir(OPTIONS.page))
        self.assertLess(size, 300 * 1024)

    def test_nothing_is_fetched_from_outside(self):
        self.browser.give(self.input("sample.d88"))
        page_dir = "file://" + OPTIONS.page.rstrip("/") + "/"
        inside = (page_dir, "blob:", "data:")
        # What the page and its worker asked for; the browser's own pages
        # (its new-tab page, before ours) make requests of their own.
        ours = [url for document, url in self.browser.requests() if document.startswith(inside)]
        self.assertIn(page_dir + "d88cut.js", ours)
        for url in ours:
            self.assertTrue(url.startswith(inside), url)
        self.assertEqual(self.browser.severe_logs(), [])


class LanguageTest(unittest.TestCase):
    def test_japanese_browser_gets_japanese_page(self):
        browser = Browser("ja")
        try:
            label = browser.driver.find_element(By.CSS_SELECTOR, "[data-text=disk1]").text
            self.assertEqual(label, "すべてのイメージを Disk 1 として扱う")
            shown = browser.give(os.path.join(OPTIONS.inputs, "sample.d88"))
            self.assertEqual(shown["status"], "5 個のファイルを切り出しました。")
        finally:
            browser.close()
        browser = Browser("en-US")
        try:
            label = browser.driver.find_element(By.CSS_SELECTOR, "[data-text=disk1]").text
            self.assertEqual(label, "Treat every image as Disk 1")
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
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromedriver", default=shutil.which("chromedriver") or "chromedriver")
    OPTIONS, rest = parser.parse_known_args()
    # The browser takes only canonical paths for its file input.
    for name in ("page", "inputs", "testdata"):
        if getattr(OPTIONS, name):
            setattr(OPTIONS, name, os.path.realpath(getattr(OPTIONS, name)))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
