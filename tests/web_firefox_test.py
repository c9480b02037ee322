#!/usr/bin/env python3
"""The page's core cases in Firefox ESR, headless, driven over WebDriver BiDi
by bidi.py (Debian packages no geckodriver for Selenium). The cases are
web_cases.py's, as in Chromium and WebKitGTK; the checks are web_test.py's
own: every line, file and listing the page shows is the native programs',
every cell of its pictures what the listing says.

Usage: web_firefox_test.py --page DIR --d88cut PROGRAM --d88ls PROGRAM --inputs DIR
                           [--make-bench-inputs PROGRAM] [--firefox PROGRAM] [--screenshots DIR]
                           [unittest arguments, e.g. FirefoxTest.test_sample]
"""
import argparse
import os
import shutil
import sys
import time
import unittest

import bidi
import web_cases
import web_test

OPTIONS = None
# The longest the first calls into a freshly loaded page may take.
FIRST_CALL_SECONDS = 1


class ScriptDriver:
    """Runs scripts written for Selenium's execute_script (a function body
    that reads `arguments`) and execute_async_script (whose last argument is
    the callback that ends it), so that web_test.py's own scripts run here."""

    def __init__(self, firefox):
        self.firefox = firefox
        self.script_timeout = None  # the connection's own

    def set_script_timeout(self, seconds):
        self.script_timeout = seconds

    def execute_script(self, body, *args):
        return self.firefox.call("function () {\n%s\n}" % body, *args)

    def execute_async_script(self, body, *args):
        return self.firefox.call(
            "(...args) => new Promise((done) => (function () {\n%s\n}).apply(null, [...args, done]))" % body,
            *args, timeout=self.script_timeout)


class FirefoxBrowser(web_test.Browser):
    """One Firefox, the page loaded in it; what web_test.Browser reads from
    the page (its lines, files, pictures) it reads the same way."""

    def __init__(self, language="en-US", width=1200):  # pylint: disable=super-init-not-called
        self.webkit = False
        self.firefox = bidi.Firefox(OPTIONS.firefox, {"intl.accept_languages": language}, width)
        self.driver = ScriptDriver(self.firefox)
        self.page_url = "file://" + os.path.join(OPTIONS.page, "index.html")
        try:
            self.firefox.command("session.subscribe", {"events": ["log.entryAdded"]})
            self.load()
        except BaseException:
            self.firefox.close()
            raise

    def load(self, new_tab=False):
        """Loads the page afresh, in a new tab if asked (the one before
        closed); the first two calls into it, and the new tab's commands,
        each fail past FIRST_CALL_SECONDS."""
        if new_tab:
            self.firefox.new_tab(FIRST_CALL_SECONDS)
        self.firefox.navigate(self.page_url)
        self.firefox.call("() => 1", timeout=FIRST_CALL_SECONDS)
        self.firefox.node("input[type=file]", FIRST_CALL_SECONDS)
        self.wait_state(("ready",))

    def close(self):
        self.firefox.close()

    def process_root(self):
        return self.firefox.process.pid

    def give(self, paths, disk1=False, show=True):
        if isinstance(paths, str):
            paths = [paths]
        if self.driver.execute_script("return document.getElementById('disk1').checked;") != disk1:
            self.firefox.click("#disk1")
        self.driver.execute_script("document.body.dataset.state = 'given';")
        self.firefox.set_files("#file", paths)
        self.wait_state(("done",))
        return self.shown() if show else None

    def severe_logs(self):
        return [e for e in self.firefox.events_of("log.entryAdded") if e.get("level") == "error"]

    def screenshot(self, name):
        if OPTIONS.screenshots:
            os.makedirs(OPTIONS.screenshots, exist_ok=True)
            self.firefox.screenshot(os.path.join(OPTIONS.screenshots, name + ".png"))


class FirefoxTest(unittest.TestCase):
    check_like_native = web_test.WebTest.check_like_native
    check_pictures = web_test.WebTest.check_pictures
    input = web_test.WebTest.input
    drop = web_test.WebTest.drop
    # The same cases as in the other engines, word for word.
    test_damaged = web_test.WebTest.test_damaged
    test_two_files_at_once = web_test.WebTest.test_two_files_at_once
    test_large_files = web_test.WebTest.test_large_files
    test_odd_zips_and_names = web_test.WebTest.test_odd_zips_and_names
    test_says_what_it_knows = web_test.WebTest.test_says_what_it_knows
    test_not_a_d88_file = web_test.WebTest.test_not_a_d88_file
    test_names_isolated_and_quoted = web_test.WebTest.test_names_isolated_and_quoted
    test_sixty_four_images = web_test.WebTest.test_sixty_four_images
    test_every_failure_said = web_test.WebTest.test_every_failure_said
    test_japanese_name = web_test.WebTest.test_japanese_name
    test_name_is_only_shown = web_test.WebTest.test_name_is_only_shown
    test_listings_kept_up_to_a_ceiling = web_test.WebTest.test_listings_kept_up_to_a_ceiling
    test_file_past_4_gib = web_test.WebTest.test_file_past_4_gib
    test_large_file_held_once = web_test.WebTest.test_large_file_held_once
    test_far_header_chains_within_three_times = web_test.WebTest.test_far_header_chains_within_three_times
    test_pictures_drawn_ahead_without_long_tasks = web_test.WebTest.test_pictures_drawn_ahead_without_long_tasks
    test_last_picture_drawn_when_scrolled_to = web_test.WebTest.test_last_picture_drawn_when_scrolled_to
    test_images_past_the_64th = web_test.WebTest.test_images_past_the_64th

    @classmethod
    def setUpClass(cls):
        cls.browser = FirefoxBrowser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def test_sample(self):
        for disk1, count, kind in web_cases.ONE_FILE["sample.d88"]:
            with self.subTest(disk1=disk1):
                shown = self.check_like_native(self.input("sample.d88"), disk1)
                self.assertEqual(len(shown["names"]), count)
                self.assertEqual(shown["status_kind"], kind)
        self.browser.screenshot("sample")

    def test_keyboard(self):
        browser = self.browser
        browser.load()
        browser.driver.execute_script(web_cases.HOLD_CLICKS)
        active = "return document.activeElement.id;"
        for _ in range(web_cases.TABS):
            browser.firefox.press(web_cases.TAB)
            if browser.driver.execute_script(active) == web_cases.KEYBOARD_TARGET:
                break
        self.assertEqual(browser.driver.execute_script(active), web_cases.KEYBOARD_TARGET,
                         "Tab never reaches the file control")
        self.assertNotEqual(browser.driver.execute_script(
            "return getComputedStyle(document.activeElement).outlineStyle;"), "none")
        for key, clicks in web_cases.KEYS:
            browser.firefox.press(key)
            end = time.time() + web_test.TIMEOUT
            while time.time() < end and browser.driver.execute_script("return window.fileClicks;") < clicks:
                time.sleep(0.05)
            self.assertEqual(browser.driver.execute_script("return window.fileClicks;"), clicks, repr(key))
        self.assertEqual(browser.driver.execute_script(web_cases.UNNAMED), [])

    def test_first_calls_after_load_are_answered_at_once(self):
        # The page starts two workers as it loads; neither the first calls
        # into it nor a tab opened as the one before closes (its page just
        # loaded) may wait for them.
        for new_tab in (False, True):
            for _ in range(25):
                self.browser.load(new_tab)

    def test_page_in_the_browser_language(self):
        for language, label, status, item, damaged in web_cases.LANGUAGES:
            with self.subTest(language=language):
                browser = FirefoxBrowser(language)
                try:
                    self.assertEqual(browser.driver.execute_script(
                        "return document.querySelector('[data-text=disk1]').textContent;"), label)
                    shown = browser.give(self.input("sample.d88"))
                    self.assertEqual(shown["status"], status)
                    self.assertEqual(browser.driver.execute_script(
                        "return document.querySelector('#files li').innerText;"), item)
                    browser.screenshot("language-" + language)
                    shown = browser.give(self.input("damaged.d88"))
                    self.assertIn(damaged, shown["status"])
                    self.assertEqual(browser.severe_logs(), [])
                finally:
                    browser.close()


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--page")
    parser.add_argument("--d88cut")
    parser.add_argument("--d88ls")
    parser.add_argument("--inputs")
    parser.add_argument("--make-bench-inputs", help="the benchmark's input maker, for the far-header case")
    parser.add_argument("--firefox", default=shutil.which("firefox-esr") or "firefox-esr")
    parser.add_argument("--screenshots", default="")
    OPTIONS, rest = parser.parse_known_args()
    if OPTIONS.list:
        # Every case of this file, for CTest to register one by one.
        loader = unittest.TestLoader()
        for name in loader.getTestCaseNames(FirefoxTest):
            print("FirefoxTest." + name)
        return
    for name in ("page", "d88cut", "d88ls", "inputs"):
        if not getattr(OPTIONS, name):
            parser.error("--%s is needed" % name)
    # The browser takes only canonical paths for its file input.
    for name in ("page", "inputs"):
        setattr(OPTIONS, name, os.path.realpath(getattr(OPTIONS, name)))
    # web_test.py's checks read their options from there.
    web_test.OPTIONS = OPTIONS
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
