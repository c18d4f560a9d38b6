#!/usr/bin/python3
"""The --html page in headless Chromium, measured: page_bench.py PAGE LINES

Opens the page three times and keeps the best of each figure: its load (from
the start of the navigation to the end of its first drawing, and to its
tables), its heap once loaded (the script's heap, the arrays' memory beside
it and Blink's, after a collection), a redraw of the whole trace and of views
zoomed 8, 64, 512 and 4096 times (the slowest of those), and a search of a
word.  Prints one line of figures with the goals beside.
"""
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

GOAL_LOAD_S, GOAL_HEAP_MB, GOAL_REDRAW_MS = 1.5, 400, 50


def start_browser(profile):
    options = webdriver.ChromeOptions()
    for argument in ['--headless=new', '--disable-gpu', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--disable-quic', '--window-size=1400,900',
                     '--user-data-dir=' + profile]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    return webdriver.Chrome(service=Service(), options=options)


def measure(browser, page):
    browser.get('about:blank')
    browser.get('file://' + os.path.abspath(page))
    deadline = time.time() + 120
    while not browser.execute_script('return window.kivReport !== undefined'):
        if time.time() > deadline:
            raise SystemExit('the page did not load: %s' % page)
        time.sleep(0.02)
    load, ready = browser.execute_script('return [kivReport.loadMs, kivReport.readyMs]')
    browser.execute_cdp_cmd('HeapProfiler.collectGarbage', {})
    heap = browser.execute_cdp_cmd('Runtime.getHeapUsage', {})
    heap_mb = (heap['usedSize'] + heap.get('backingStorageSize', 0) +
               heap.get('embedderHeapUsedSize', 0)) / 1e6
    whole = min(browser.execute_script('return kivReport.drawMs()') for _ in range(5))
    zoomed = 0
    for _ in range(4):
        browser.execute_script('kivReport.zoomBy(1 / 8)')
        zoomed = max(zoomed, min(browser.execute_script('return kivReport.drawMs()')
                                 for _ in range(5)))
    browser.set_script_timeout(120)
    search = browser.execute_async_script('''
        const done = arguments[arguments.length - 1], box = document.getElementById('search');
        const start = performance.now();
        box.value = 'Deadlock';
        box.dispatchEvent(new Event('input'));
        const wait = function () {
            if (kivReport.searched() === 'Deadlock' && kivReport.matches() >= 0)
                done(performance.now() - start - 150);  /* less the pause after typing */
            else setTimeout(wait, 5);
        };
        wait();
    ''')
    return load / 1000, ready / 1000, heap_mb, whole, zoomed, search


def main():
    page, lines = sys.argv[1], int(sys.argv[2])
    profile = tempfile.mkdtemp(prefix='kivtrace-page-bench-')
    browser = start_browser(profile)
    try:
        runs = [measure(browser, page) for _ in range(3)]
    finally:
        browser.quit()
        shutil.rmtree(profile, ignore_errors=True)
    load, ready, heap, whole, zoomed, search = [min(figure) for figure in zip(*runs)]
    met = lambda ok: 'met' if ok else 'NOT met'
    print('  %.1f M lines: loads in %.2f s, tables %.2f s (goal %.1f s: %s); heap %.0f MB '
          '(goal %d MB: %s); a redraw %.1f ms whole, %.1f ms zoomed at most (goal %d ms: %s); '
          'a search of a word %.0f ms'
          % (lines / 1e6, load, ready, GOAL_LOAD_S, met(ready <= GOAL_LOAD_S), heap, GOAL_HEAP_MB,
             met(heap <= GOAL_HEAP_MB), whole, zoomed, GOAL_REDRAW_MS,
             met(max(whole, zoomed) <= GOAL_REDRAW_MS), search))


if __name__ == '__main__':
    main()
