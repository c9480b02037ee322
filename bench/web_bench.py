#!/usr/bin/env python3
"""Times the page in headless Chromium on one D88 file beside the native
d88cut: from giving the file to the page's last line, RUNS times each.
Usage: web_bench.py PAGE_DIR NATIVE_D88CUT FILE [RUNS]"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_test  # noqa: E402  (the test's browser, reused)


def main():
    page, native, path = (os.path.realpath(a) for a in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    web_test.OPTIONS = argparse.Namespace(
        page=page, chromium=shutil.which("chromium") or "chromium",
        chromedriver=shutil.which("chromedriver") or "chromedriver")
    browser = web_test.Browser()
    try:
        browser.give(path)  # warm-up
        page_times = []
        for _ in range(runs):
            start = time.perf_counter()
            browser.give(path)
            page_times.append(time.perf_counter() - start)
    finally:
        browser.close()
    native_times = []
    with tempfile.TemporaryDirectory() as cwd:
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run([native, path], cwd=cwd, stdout=subprocess.DEVNULL, check=True)
            native_times.append(time.perf_counter() - start)
    page_ms = statistics.median(page_times) * 1000
    native_ms = statistics.median(native_times) * 1000
    print("%-8s %10s" % ("program", "median_ms"))
    print("%-8s %10.1f" % ("page", page_ms))
    print("%-8s %10.1f" % ("native", native_ms))
    print("page / native = %.1f" % (page_ms / native_ms))


if __name__ == "__main__":
    main()
