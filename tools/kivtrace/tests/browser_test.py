#!/usr/bin/python3
"""The --html page in a real browser: headless Chromium, driven by Selenium.

    browser_test.py KIVTRACE FIXTURES WORK

Writes the pages of the fixtures with KIVTRACE into WORK, opens each from
the file system, and checks what a reader would: no console error and no
request beyond the file itself; one lane per thread; a known error's mark
and a known call's span where they belong, with their text on hover; zoom
narrowing the time shown; a click opening the thread's lines around it;
and markup and script in the messages shown as text, never run.  Saves a
screenshot of each page in WORK.

Chromium is found as $KIV_CHROMIUM, else chromium on PATH; the driver as
$KIV_CHROMEDRIVER, else chromedriver on PATH.  When any of them or
python3-selenium is missing it fails, naming it: scripts/test installs them.
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

KIVTRACE, FIXTURES, WORK = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)


def find(variable, names):
    path = os.environ.get(variable)
    if path:
        return path if os.access(path, os.X_OK) else None
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


CHROMIUM = find('KIV_CHROMIUM', ['chromium', 'chromium-browser'])
DRIVER = find('KIV_CHROMEDRIVER', ['chromedriver'])

try:
    from selenium import webdriver
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.action_builder import ActionBuilder
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
except ImportError:  # reported in main()
    webdriver = None


def write_page(name, *inputs):
    page = os.path.join(WORK, name + '.html')
    done = subprocess.run([KIVTRACE, '--html', page] +
                          [os.path.join(FIXTURES, i) for i in inputs],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError('kivtrace --html %s: status %d: %s' %
                             (name, done.returncode, done.stderr))
    return page


def start_browser():
    profile = os.path.join(WORK, 'chromium-profile')
    shutil.rmtree(profile, ignore_errors=True)  # a fresh one for each run
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ['--headless=new', '--disable-gpu', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update',
                     '--disable-sync', '--disable-quic', '--window-size=1400,900',
                     '--force-device-scale-factor=1',
                     '--user-data-dir=' + profile]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium refuses root without it
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL', 'performance': 'ALL'})
    return webdriver.Chrome(service=Service(executable_path=DRIVER), options=options)


class Page(unittest.TestCase):
    """One browser for every test; each test opens its page afresh."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.calls = write_page('report-calls', 'report/calls.trc')
        cls.inject = write_page('report-inject', 'report/inject.trc')
        cls.perthread = write_page('report-perthread', 'perthread')
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def open(self, page):
        self.browser.get_log('browser')      # what came before is not this page's
        self.browser.get_log('performance')
        self.browser.get('file://' + os.path.abspath(page))
        self.js('return window.kivReport !== undefined')  # the script ran to its end
        self.assertTrue(self.js('return window.kivReport !== undefined'),
                        'the page script did not finish')

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def canvas(self):
        return self.browser.find_element(By.ID, 'timeline')

    def assert_clean_load(self):
        errors = [entry['message'] for entry in self.browser.get_log('browser')
                  if entry['level'] in ('SEVERE', 'WARNING')]
        self.assertEqual(errors, [], 'console messages')
        requests = []
        for entry in self.browser.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message['method'] == 'Network.requestWillBeSent':
                requests.append(message['params']['request']['url'])
        # The browser's own pages (chrome://) are no request of the page's.
        outside = [url for url in requests
                   if not url.startswith(('file://', 'data:', 'chrome://', 'about:'))]
        self.assertEqual(outside, [], 'requests beyond the file')

    def hover(self, point):
        """Moves the pointer to a point of the canvas (CSS pixels from its
        top left corner) and gives the tooltip's text."""
        # The point in the window: scrolled into it first, if need be.
        x, y = self.js('''
            const c = arguments[0], y = arguments[2];
            let box = c.getBoundingClientRect();
            if (box.top + c.clientTop + y < 0 || box.top + c.clientTop + y > window.innerHeight)
                window.scrollBy(0, box.top + c.clientTop + y - window.innerHeight / 2);
            box = c.getBoundingClientRect();
            return [box.left + c.clientLeft + arguments[1], box.top + c.clientTop + y];
        ''', self.canvas(), point['x'], point['y'])
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(int(round(x)), int(round(y)))
        actions.perform()
        tooltip = self.browser.find_element(By.ID, 'tooltip')
        return tooltip.text if tooltip.is_displayed() else ''

    def click(self, point):
        self.hover(point)
        ActionChains(self.browser).click().perform()

    def current_line(self, expected):
        """The text of the panel's current line, once it holds expected (or
        after 10 s).  A link moves the page on its hashchange event, which
        the browser fires after the click has returned, and the panel's
        lines are made anew then."""
        seen = ['']
        def holds(_):
            found = self.browser.find_elements(By.CSS_SELECTOR, '#panel .line.current')
            seen[0] = found[0].text if found else ''
            return expected in seen[0]
        try:
            WebDriverWait(self.browser, 10,
                          ignored_exceptions=(StaleElementReferenceException,)).until(holds)
        except TimeoutException:
            pass
        return seen[0]

    def pixel(self, point):
        return self.js('''
            const c = document.getElementById('timeline');
            const r = window.devicePixelRatio || 1;
            return Array.from(c.getContext('2d').getImageData(
                Math.round(arguments[0].x * r), Math.round(arguments[0].y * r), 1, 1).data);
        ''', point)

    def test_timeline_of_known_threads_calls_and_errors(self):
        self.open(self.calls)
        self.assert_clean_load()
        self.assertEqual(self.js('return kivReport.lanes()'), ['1a2c', '3c', '5'])
        self.assertIn('12 lines, 3 threads', self.browser.find_element(By.ID, 'summary').text)
        self.assertFalse(self.browser.find_element(By.ID, 'untimed').is_displayed())

        error = self.js("return kivReport.find('deadlock victim')")
        point = self.js('return kivReport.point(arguments[0])', error)
        # The error's mark is drawn in the lane of 3c, in the error colour.
        lane_top = 24 + 1 * self.js('return kivReport.laneHeight')
        self.assertGreater(point['y'], lane_top)
        red = self.pixel({'x': point['x'] + 3, 'y': point['y'] - 7})
        self.assertGreater(red[0], 150)
        self.assertLess(red[1], 80)
        text = self.hover(point)
        self.assertIn('TID:3c (ERROR) deadlock victim (error 1205), retrying', text)
        self.assertIn('2024-03-05 14:07:09.040', text)

        self.assertEqual(self.js('return kivReport.calls()'), 4)
        execute = self.js("return kivReport.find('ICommand::Execute')")
        outer = self.js('return kivReport.callPoint(arguments[0])', execute)
        text = self.hover(outer)
        self.assertIn('call: ICommand::Execute', text)
        self.assertIn('took 250 ms', text)
        self.assertIn('ICommand::Execute returns S_OK', text)
        # The call inside it is drawn a row below, within its time.
        create = self.js("return kivReport.find('IDBCreateCommand::CreateCommand')")
        inner = self.js('return kivReport.callPoint(arguments[0])', create)
        self.assertGreater(inner['y'], outer['y'])
        self.assertIn('took 10 ms', self.hover(inner))
        # A call the trace ends inside is drawn to the end, and said to be open.
        opened = self.js("return kivReport.find('IOpenRowset::OpenRowset')")
        self.assertIn('call left open at the end: IOpenRowset::OpenRowset',
                      self.hover(self.js('return kivReport.callPoint(arguments[0])', opened)))
        self.browser.save_screenshot(os.path.join(WORK, 'report-calls.png'))

    def test_zoom_narrows_and_reset_restores(self):
        self.open(self.calls)
        whole = self.js('return kivReport.view()')
        self.canvas().send_keys('+')
        after_key = self.js('return kivReport.view()')
        self.assertLess(after_key[1] - after_key[0], (whole[1] - whole[0]) * 0.6)
        ActionChains(self.browser).scroll_to_element(self.canvas()).perform()
        self.browser.find_element(By.ID, 'zoom-in').click()
        after_button = self.js('return kivReport.view()')
        self.assertLess(after_button[1] - after_button[0], after_key[1] - after_key[0])
        ActionChains(self.browser).scroll_from_origin(
            webdriver.common.actions.wheel_input.ScrollOrigin.from_element(self.canvas()),
            0, -300).perform()
        after_wheel = self.js('return kivReport.view()')
        self.assertLess(after_wheel[1] - after_wheel[0], after_button[1] - after_button[0])
        self.browser.find_element(By.ID, 'reset').click()
        self.assertEqual(self.js('return kivReport.view()'), whole)
        self.assertLessEqual(whole[0], 0)     # the whole trace: 900 ms
        self.assertGreaterEqual(whole[1], 900)

    def test_click_opens_the_threads_lines_around(self):
        self.open(self.calls)
        sql = self.js("return kivReport.find('SELECT name FROM accounts')")
        self.click(self.js('return kivReport.point(arguments[0])', sql))
        panel = self.browser.find_element(By.ID, 'panel')
        self.assertTrue(panel.is_displayed())
        self.assertIn('Thread 1a2c', self.browser.find_element(By.ID, 'panel-title').text)
        lines = [e.text for e in panel.find_elements(By.CSS_SELECTOR, '.line')]
        current = panel.find_element(By.CSS_SELECTOR, '.line.current').text
        self.assertIn('SELECT name FROM accounts WHERE id = 42', current)
        # Only 1a2c's lines, in order, not the other threads' between them.
        self.assertEqual(len(lines), 5)
        self.assertIn('ICommand::Execute', lines[0])
        self.assertIn('ICommand::Execute returns S_OK', lines[4])
        self.assertFalse(any('deadlock' in line for line in lines))
        # From the keyboard: the next error, of thread 3c.
        self.canvas().send_keys('n')
        self.assertIn('Thread 3c', self.browser.find_element(By.ID, 'panel-title').text)
        current = panel.find_element(By.CSS_SELECTOR, '.line.current').text
        self.assertIn('(ERROR) deadlock victim', current)
        self.assert_clean_load()

    def test_links_of_the_tables_lead_to_their_place(self):
        self.open(self.calls)
        cases = [('ERROR', 'deadlock victim'),                      # --stats
                 ('IRowset::GetNextRows', 'IRowset::GetNextRows'),  # --calls
                 ('select * from orders where total > ?', 'SELECT * FROM orders')]  # --sql
        for link, line in cases:
            self.browser.find_element(By.XPATH, '//td/a[text()="%s"]' % link).click()
            self.assertIn(line, self.current_line(line), link)
            if link == 'IRowset::GetNextRows':
                # A call's link shows its whole time (5 to 50 ms), and little more.
                view = self.js('return kivReport.view()')
                self.assertLessEqual(view[0], 5)
                self.assertGreaterEqual(view[1], 50)
                self.assertLess(view[1] - view[0], 100)

    def test_filters_hide_lanes_and_categories(self):
        self.open(self.calls)
        self.browser.find_element(By.XPATH, "//div[@id='threads']//label[starts-with(., '3c')]/input").click()
        self.assertEqual(self.js('return kivReport.lanes()'), ['1a2c', '5'])
        sql = self.js("return kivReport.find('SELECT name FROM accounts')")
        point = self.js('return kivReport.point(arguments[0])', sql)
        self.assertIn('SELECT name', self.hover(point))
        self.browser.find_element(By.XPATH, "//div[@id='legend']//label[starts-with(., 'SQL')]/input").click()
        self.assertNotIn('SELECT name', self.hover(point))

    def test_injected_markup_and_script_are_only_text(self):
        self.open(self.inject)
        self.assert_clean_load()
        self.assertIsNone(self.js('return window.kivInjected === undefined ? null : window.kivInjected'))
        self.assertEqual(self.js("return document.querySelectorAll('img').length"), 0)
        self.assertEqual(self.js("return document.scripts.length"), 2)
        self.assertTrue(self.browser.find_element(By.ID, 'untimed').is_displayed())
        self.assertEqual(self.js('return kivReport.lanes()'), ['a1', 'b2'])
        shown = []
        for text in ['</script>', '<img', 'NUL:', '<!--', '{{script}}']:
            line = self.js('return kivReport.find(arguments[0])', text)
            self.assertGreaterEqual(line, 0, text)
            self.click(self.js('return kivReport.point(arguments[0])', line))
            shown.append(self.browser.find_element(By.CSS_SELECTOR, '#panel .line.current .text').text)
        self.assertEqual(shown, [
            '</script><script>window.kivInjected = 1</script>',
            '<img src=x onerror="window.kivInjected = 2"> & "quoted" \'single\'',
            'NUL:\u2400: bytes:\u00c3(\u0081\u00ff: end',
            '<!-- <script>window.kivInjected = 3</script> \\u003c/script>',
            '{{script}} {{data}} {{policy}}',
        ])
        self.assertIsNone(self.js('return window.kivInjected === undefined ? null : window.kivInjected'))
        self.assert_clean_load()
        self.browser.save_screenshot(os.path.join(WORK, 'report-inject.png'))

    def test_thousands_of_threads_fit_in_thinner_lanes(self):
        trace = os.path.join(WORK, 'many-threads.trc')
        with open(trace, 'w') as out:
            for n in range(1500):
                out.write('TIME:3/5/2024-14:7:9:%d TID:%4x (SQL)   statement %d\n' % (n % 1000, n + 1, n))
        page = os.path.join(WORK, 'many-threads.html')
        subprocess.run([KIVTRACE, '--html', page, trace], check=True)
        self.open(page)
        self.assert_clean_load()
        self.assertEqual(len(self.js('return kivReport.lanes()')), 1500)
        self.assertLessEqual(self.canvas().size['height'], 16100)
        last = self.js("return kivReport.find('statement 1499')")
        point = self.js('return kivReport.point(arguments[0])', last)
        self.assertIn('TID:5dc (SQL) statement 1499', self.hover(point))
        self.assertNotEqual(self.pixel(point)[:3], [255, 255, 255])

    def test_per_thread_files_are_one_lane_each(self):
        self.open(self.perthread)
        self.assert_clean_load()
        self.assertEqual(sorted(self.js('return kivReport.lanes()')), ['12345678', '1a2c', '3c'])


def main():
    if KIVTRACE is None:
        print(__doc__)
        return 2
    missing = [name for name, found in (('chromium', CHROMIUM), ('chromium-driver', DRIVER),
                                        ('python3-selenium', webdriver)) if found is None]
    if missing:
        print('FAILED: %s missing (scripts/test installs them; KIV_CHROMIUM and '
              'KIV_CHROMEDRIVER name other programs)' % ', '.join(missing), file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0], '-v'] + sys.argv[4:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
