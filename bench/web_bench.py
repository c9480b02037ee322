#!/usr/bin/env python3
"""Times the page in headless Chromium beside the native d88ls + d88cut, in
one run, on a D88 file, on its first image alone, and on the file followed
by zeros to 130 MiB (each against its goal, the most the page may take
over native): the page's own time
from the choice of the file until every result is shown, the pictures on
screen drawn (its 'd88cut-page' measure; a picture off screen is drawn
when it comes into view), the native programs' time for both runs, and
the longest task of the page's main thread while it works (Chromium's long
tasks, over 50 ms).
Each figure is the median of RUNS runs. The browser and the native programs
inherit the benchmark's CPUs: `taskset -c 0,1 web_bench.py ...` gives the
figures on two cores.
Usage: web_bench.py PAGE_DIR NATIVE_BUILD_TOOL_DIR FILE [RUNS]"""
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

WATCH = """
window.longTasks = [];
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
}).observe({ type: 'longtask' });
"""
RESULT = """
const page = performance.getEntriesByName('d88cut-page');
return [page.length ? page[page.length - 1].duration : -1, Math.max(0, ...window.longTasks)];
"""


def page_times(browser, path, runs):
    browser.give(path)  # warm-up
    times, longest = [], []
    for _ in range(runs):
        browser.driver.execute_script(WATCH)
        browser.give(path)
        # Long tasks are reported once they end; give the observer a moment.
        time.sleep(0.1)
        ms, task = browser.driver.execute_script(RESULT)
        times.append(ms)
        longest.append(task)
    return statistics.median(times), max(longest)


def native_times(tool, path, runs):
    times = []
    with tempfile.TemporaryDirectory() as cwd:
        for _ in range(runs + 1):
            start = time.perf_counter()
            for program in ("d88ls", "d88cut"):
                subprocess.run([os.path.join(tool, program), path], cwd=cwd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            times.append(time.perf_counter() - start)
    return statistics.median(times[1:]) * 1000


def main():
    page, tool, path = (os.path.realpath(a) for a in sys.argv[1:4])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    web_test.OPTIONS = argparse.Namespace(
        page=page, engine="chromium", chromium=shutil.which("chromium") or "chromium",
        chromedriver=shutil.which("chromedriver") or "chromedriver")
    with tempfile.TemporaryDirectory() as folder:
        # The first image alone: its size is at bytes 0x1C-0x1F of its header.
        with open(path, "rb") as f:
            data = f.read()
        one = os.path.join(folder, "one.d88")
        with open(one, "wb") as f:
            f.write(data[:int.from_bytes(data[0x1C:0x20], "little")])
        # The file, then zeros to 130 MiB (sparse): past the size the page
        # reads whole, so the programs read the File in pieces.
        large = os.path.join(folder, "130-mib.d88")
        with open(large, "wb") as f:
            f.write(data)
            f.truncate(max(len(data), 130 << 20))
        inputs = (("one image", one, 10), ("whole file", path, 3), ("to 130 MiB", large, 3))
        browser = web_test.Browser()
        try:
            pages = [page_times(browser, p, runs) for _, p, _ in inputs]
        finally:
            browser.close()
        natives = [native_times(tool, p, runs) for _, p, _ in inputs]
    print("%-11s %10s %10s %7s %5s %16s" % ("input", "page_ms", "native_ms", "ratio", "goal", "longest_task_ms"))
    for (name, _, goal), (page_ms, task_ms), native_ms in zip(inputs, pages, natives):
        print("%-11s %10.1f %10.1f %7.1f %5s %16.1f"
              % (name, page_ms, native_ms, page_ms / native_ms, "<=%d" % goal, task_ms))


if __name__ == "__main__":
    main()
