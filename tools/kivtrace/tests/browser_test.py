#!/usr/bin/python3
"""The --html page in a real browser: headless Chromium, driven by Selenium.

    browser_test.py KIVTRACE FIXTURES WORK SAMPLE

SAMPLE is kivtrace_sample, which writes the sample workload through the
library for the tables to be held to kivtrace's own.

Writes the pages of the fixtures with KIVTRACE into WORK, opens each from
the file system, and checks what a reader would: no console error and no
request beyond the file itself; one lane per thread; a known error's mark
and a known call's span where they belong, with their text on hover; zoom
narrowing the time shown; a click opening the thread's lines around it;
the search (its count, its marks, stepping through what it found, what
kivtrace --grep finds); a dragged range and the tables of it; the address
keeping the view, the back button stepping through views; and markup,
script and expressions built to hang a matcher in the messages and the
search shown as text, never run.  The page of --diff: both traces'
timelines drawn at one scale, its rows as --diff lists them, a row's link
showing its group's place in both, and the groups' markup only text.
Saves a screenshot of each page in WORK.

Chromium is found as $KIV_CHROMIUM, else chromium on PATH; the driver as
$KIV_CHROMEDRIVER, else chromedriver on PATH.  When any of them or
python3-selenium is missing it fails, naming it: scripts/test installs them.
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse

KIVTRACE, FIXTURES, WORK, SAMPLE = sys.argv[1:5] if len(sys.argv) >= 5 else (None,) * 4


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


def write_page(name, *inputs, options=()):
    page = os.path.join(WORK, name + '.html')
    done = subprocess.run([KIVTRACE, '--html', page] + list(options) +
                          [os.path.join(FIXTURES, i) for i in inputs],
                          capture_output=True, text=True)
    if done.returncode not in (0, 1):  # 1: no trace line, and a page that says so
        raise AssertionError('kivtrace --html %s: status %d: %s' %
                             (name, done.returncode, done.stderr))
    return page


def write_trace(name, lines):
    """A trace of WORK's own, from its lines (bytes or text)."""
    trace = os.path.join(WORK, name + '.trc')
    with open(trace, 'wb') as out:
        out.write(b''.join(l if isinstance(l, bytes) else l.encode('latin-1') for l in lines))
    return trace


def page_of(name, lines, options=()):
    return write_page(name, write_trace(name, lines), options=options)


def sample(name, *change):
    """The sample workload as the library writes it, in one shared file of
    WORK's own, as it is or with a change (kivtrace_sample's)."""
    trace = os.path.join(WORK, name)
    if os.path.exists(trace):
        os.remove(trace)  # a trace file is appended to
    subprocess.run([SAMPLE, trace, 'shared', '1'] + list(change), check=True)
    return trace


def diff_page(name, before, after):
    page = os.path.join(WORK, name + '.html')
    done = subprocess.run([KIVTRACE, '--diff', before, after, '--html', page],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError('kivtrace --diff --html %s: status %d: %s' %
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


class BrowserCase(unittest.TestCase):
    """One browser for every test of a class; each test opens its page
    afresh."""

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def open(self, page, address=''):
        self.browser.get_log('browser')      # what came before is not this page's
        self.browser.get_log('performance')
        self.browser.get('about:blank')
        self.browser.get('file://' + os.path.abspath(page) + address)
        self.wait_for('window.kivReport !== undefined', 'the page script did not finish')

    def wait_for(self, condition, what, seconds=20):
        """Waits until a script's condition holds; fails saying what did not."""
        try:
            WebDriverWait(self.browser, seconds).until(
                lambda _: self.js('return ' + condition))
        except TimeoutException:
            self.fail(what)

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def assert_clean_load(self):
        # The test's own reading of pixels earns a hint about readbacks: no
        # message of the page's.
        errors = [entry['message'] for entry in self.browser.get_log('browser')
                  if entry['level'] in ('SEVERE', 'WARNING') and 'willReadFrequently' not in entry['message']]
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


class Page(BrowserCase):
    """The page of a trace."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.calls = write_page('report-calls', 'report/calls.trc')
        cls.inject = write_page('report-inject', 'report/inject.trc')
        cls.perthread = write_page('report-perthread', 'perthread')
        cls.browser = start_browser()

    def canvas(self):
        return self.browser.find_element(By.ID, 'timeline')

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

    def search(self, text, regex=False, ignore_case=False):
        """Types a search (the options first) and gives what the page
        counted, once it has counted."""
        for name, on in (('search-regex', regex), ('search-case', ignore_case)):
            box = self.browser.find_element(By.ID, name)
            if box.is_selected() != on:
                box.click()
        field = self.browser.find_element(By.ID, 'search')
        field.clear()
        field.send_keys(text)
        self.wait_for('kivReport.searched() === %s && (kivReport.matches() >= 0 || '
                      "document.getElementById('search-count').classList.contains('error'))"
                      % json.dumps(text), 'the search of %r did not end' % text)
        return self.browser.find_element(By.ID, "search-count").text

    def drag(self, t0, t1, lane=0):
        """Drags over a lane's row from time t0 to t1."""
        x0, x1 = self.js('return [kivReport.timeX(arguments[0]), kivReport.timeX(arguments[1])]', t0, t1)
        y = 24 + lane * self.js('return kivReport.laneHeight') + 10
        start = self.window_point({'x': x0, 'y': y})
        end = self.window_point({'x': x1, 'y': y})
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(*start).pointer_down()
        actions.pointer_action.move_to_location((start[0] + end[0]) // 2, end[1])
        actions.pointer_action.move_to_location(*end).pointer_up()
        actions.perform()

    def window_point(self, point):
        x, y = self.js('''
            const c = arguments[0], box = c.getBoundingClientRect();
            return [box.left + c.clientLeft + arguments[1], box.top + c.clientTop + arguments[2]];
        ''', self.canvas(), point['x'], point['y'])
        return int(round(x)), int(round(y))

    def text_of(self, element_id):
        return self.browser.find_element(By.ID, element_id).text

    def address(self):
        return urllib.parse.unquote(self.browser.current_url.split('#', 1)[1]) \
            if '#' in self.browser.current_url else ''

    def amber_pixels(self, point):
        """How many pixels of a search's mark are below a line's tick."""
        return self.js('''
            const c = document.getElementById('timeline'), r = window.devicePixelRatio || 1;
            const d = c.getContext('2d').getImageData(Math.round((arguments[0].x - 6) * r),
                Math.round(arguments[0].y * r), Math.round(12 * r), Math.round(12 * r)).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] > 140 && d[i + 2] < 80) n++;
            return n;
        ''', point)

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
        self.assertIn('EXIT: ICommand::Execute returns S_OK', text)  # what it gave back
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
        # The place is in the address, one-based as the file's lines, and
        # on the page, so that it can be sent.
        self.assertRegex(self.address(), r'(^|&)line=5($|&)')
        self.assertEqual(self.text_of('panel-link'), 'line 5')
        # From the keyboard: the next error, of thread 3c, and its place.
        self.canvas().send_keys('n')
        self.assertIn('Thread 3c', self.browser.find_element(By.ID, 'panel-title').text)
        current = panel.find_element(By.CSS_SELECTOR, '.line.current').text
        self.assertIn('(ERROR) deadlock victim', current)
        self.assertRegex(self.address(), r'(^|&)line=6($|&)')
        self.assert_clean_load()

    def test_a_calls_panel_says_how_it_ended(self):
        self.open(self.calls)
        cases = [('ICommand::Execute', ['call ICommand::Execute', 'took 250 ms',
                                        'EXIT: ICommand::Execute returns S_OK'], 'call=1'),
                 ('IOpenRowset::OpenRowset', ['call IOpenRowset::OpenRowset',
                                              'left open: no EXIT by the end of the trace'], 'call=11')]
        for name, says, place in cases:
            entry = self.js('return kivReport.find(arguments[0])', name)
            self.click(self.js('return kivReport.callPoint(arguments[0])', entry))
            self.assertEqual(self.text_of('panel-call').splitlines(), says)
            self.assertIn(place, self.address())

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

    def test_search_counts_marks_and_steps_through_what_it_found(self):
        self.open(self.calls)
        self.assertEqual(self.search('SELECT'), '2 matching lines')
        # Each found line is marked on its lane, at any zoom: the whole
        # trace, one found line's time, and deeper.
        field = self.browser.find_element(By.ID, 'search')
        second = self.js("return kivReport.find('SELECT * FROM orders')")
        for step in ['whole', Keys.SHIFT + Keys.ENTER, 1 / 16]:
            if step == 'whole':
                pass
            elif isinstance(step, str):
                field.send_keys(step)
            else:
                self.js('kivReport.zoomBy(arguments[0], kivReport.point(arguments[1]).x)', step, second)
            self.js('kivReport.drawMs()')
            point = self.js('return kivReport.point(arguments[0])', second)
            self.assertGreater(self.amber_pixels(point), 10, step)
        self.browser.find_element(By.ID, 'panel-close').click()
        self.browser.find_element(By.ID, 'reset').click()
        steps = [(Keys.ENTER, 'SELECT name FROM accounts', '1 of 2'),
                 (Keys.ENTER, 'SELECT * FROM orders', '2 of 2'),
                 (Keys.ENTER, 'SELECT name FROM accounts', '1 of 2'),  # round to the first
                 (Keys.SHIFT + Keys.ENTER, 'SELECT * FROM orders', '2 of 2')]
        for key, line, count in steps:
            field.send_keys(key)
            self.assertIn(line, self.current_line(line))
            self.assertTrue(self.text_of('search-count').startswith(count), self.text_of('search-count'))
        # The line in the panel, with what matched marked.
        self.assertEqual(self.browser.find_element(By.CSS_SELECTOR, '#panel .line.current mark').text,
                         'SELECT')
        self.canvas().send_keys(Keys.F3)
        self.assertIn('SELECT name FROM accounts', self.current_line('SELECT name FROM accounts'))
        # Case, and expressions only when asked.
        cases = [('select', False, False, '0 matching lines'),
                 ('select', False, True, '2 matching lines'),
                 ('SELECT .* (accounts|orders)', True, False, '2 matching lines'),
                 ('SELECT .* (accounts|orders)', False, False, '0 matching lines'),
                 ('Property [78]$', True, False, '2 matching lines')]
        for text, regex, ignore_case, count in cases:
            said = self.search(text, regex, ignore_case)
            self.assertTrue(said.endswith(count), '%r: %r' % (text, said))  # "1 of 2 ...": the line shown
        self.assert_clean_load()

    def test_search_finds_what_kivtrace_grep_finds(self):
        # The page's expressions are kivtrace's: each finds the lines -e
        # finds, -i and all, on lines of numbers, cases and line breaks.
        lines = []
        for n in range(400):
            tid = 0x10 + n % 3
            lines.append('TIME:3/5/2024-14:7:%d:%d TID:%4x %s%s\n' % (
                n // 100, (n * 7) % 1000, tid, ['(ENTRY) ', '(SQL)   ', '(ERROR) ', '(EXIT)  ', '(GET)   '][n % 5],
                ['Execute %d' % n, 'SELECT id FROM t WHERE x = %d' % (n * 13),
                 'IRowset failed: hr=0x80040e%02x\n  at row %d' % (n % 97, n), 'Execute %d returned 0' % n,
                 'Property %d = %d' % (n % 11, n)][n % 5]))
        trace = write_trace('grep', lines)
        page = write_page('grep', trace)
        self.open(page)
        cases = [('Execute 4[0-9]', False), ('^  at row', False), ('row 3.$', False),
                 ('(Execute|Property) [0-9]+ ', False), ('0x80040e1[0-9]', False), ('[^a-z ]{4}', False),
                 ('irowset', True), ('IRowset', False), ('x = 1\\d*3$', False), ('e{2}|q', False),
                 ('\\.', False), ('a|b|c', True)]
        for pattern, ignore_case in cases:
            grep = subprocess.run([KIVTRACE, '-c', '-e', pattern] + (['-i'] if ignore_case else []) + [trace],
                                  capture_output=True, text=True)
            self.search(pattern, True, ignore_case)
            self.assertEqual(self.js('return kivReport.matches()'), int(grep.stdout), pattern)

    def test_the_tables_say_what_kivtrace_says(self):
        # The page makes its tables from its columns: of the whole trace,
        # they are those of --stats, --calls and --sql, row for row.
        trace = os.path.join(WORK, 'sample.trc')
        if os.path.exists(trace):
            os.remove(trace)
        subprocess.run([SAMPLE, trace, 'shared', '1'], check=True)
        self.open(write_page('sample', trace))
        tables = self.js('''
            const tables = {};
            document.querySelectorAll('#tables section').forEach(function (s) {
                tables[s.querySelector('h2').textContent] = Array.from(s.querySelectorAll('tbody tr'))
                    .map(function (r) { return Array.from(r.cells).map(function (c) { return c.textContent; }); });
            });
            return tables;''')
        run = lambda *args: subprocess.run([KIVTRACE] + list(args) + [trace], capture_output=True,
                                           text=True, check=True).stdout.splitlines()
        calls = run('--calls', '-n', '20')
        groups = [l.split(None, 9) for l in calls[1:calls.index('')]]
        self.assertEqual(tables['Calls'], groups)
        slowest = [l.rsplit(' (', 1)[0].split(None, 4) for l in calls[calls.index('slowest calls') + 2:]]
        self.assertEqual([[r[0], r[1], r[2], r[3]] for r in tables['Slowest calls']],
                         [[s[0], s[1], s[2] + ' ' + s[3], s[4]] for s in slowest])
        statements = [l.split(None, 6) for l in run('--sql')[1::3]]
        self.assertEqual(tables['Statements'],
                         [[s[0], s[1], s[2] + ' ' + s[3], s[4] + ' ' + s[5], s[6]] for s in statements])
        stats = run('--stats')
        categories = [l.split() for l in stats[stats.index('') + 2:stats.index('', stats.index('') + 1)]]
        self.assertEqual(tables['Categories'], categories)
        threads = [l.split() for l in stats[stats.index('thread' + ' ' * 19 + 'lines' + ' ' * 10 + 'bytes  first' + ' ' * 20 + 'last') + 1:]]
        self.assertEqual(tables['Threads'], [[t[0], t[1], t[2], t[3] + ' ' + t[4], t[5] + ' ' + t[6]] for t in threads])

    def test_a_dragged_range_is_counted_and_limits_the_tables(self):
        self.open(self.calls)
        self.drag(0, 60)
        a, b = self.js('return kivReport.selection()')
        self.assertLess(abs(a - 0), 2)
        self.assertLess(abs(b - 60), 2)
        # The lines, calls and errors of the 12 whose times are in it.
        times = [0, 5, 10, 20, 30, 40, 45, 50, 250, 300, 400, 900]
        inside = sum(1 for t in times if a <= t <= b)
        text = self.text_of('selection-text')
        self.assertIn('%d lines, 3 calls begun, 1 error' % inside, text)
        self.assertIn('(%s ms)' % ('%.1f' % (b - a)).rstrip('0').rstrip('.'), text)
        # The tables are of the range: its lines, its calls, a way back.
        self.assertIn('of the selected range', self.text_of('tables'))
        self.assertIn('%d lines' % inside, self.text_of('tables'))
        self.assertEqual(len(self.browser.find_elements(By.XPATH, '//td/a[text()="IOpenRowset::OpenRowset"]')), 0)
        self.browser.find_element(By.XPATH, '//button[text()="Tables of the whole trace"]').click()
        self.assertIn('of the whole trace', self.text_of('tables'))
        self.assertIn('12 lines', self.text_of('tables'))
        self.assertIsNone(self.js('return kivReport.selection()'))
        # On the time axis a drag pans instead.
        self.js("kivReport.zoomBy(0.25)")
        before = self.js('return kivReport.view()')
        start = self.window_point({'x': 400, 'y': 10})
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(*start).pointer_down()
        actions.pointer_action.move_to_location(start[0] - 100, start[1]).pointer_up()
        actions.perform()
        self.assertGreater(self.js('return kivReport.view()')[0], before[0])
        self.assertIsNone(self.js('return kivReport.selection()'))

    def test_the_address_keeps_the_view_and_back_steps_through_views(self):
        self.open(self.calls)
        self.canvas().send_keys('+')
        self.wait_for("location.hash.startsWith('#view=')", 'a zoom did not reach the address')
        zoomed = self.js('return kivReport.view()')
        self.canvas().send_keys('+')
        self.wait_for('kivReport.view()[1] - kivReport.view()[0] < %r' % ((zoomed[1] - zoomed[0]) * 0.6), 'zoom')
        self.wait_for("location.hash.indexOf('view=%s') < 0" % ('%g' % zoomed[0]), 'the second zoom')
        self.browser.back()
        self.wait_for('Math.abs(kivReport.view()[0] - %r) < 0.01' % zoomed[0], 'back did not step to the zoom before')
        self.browser.back()
        self.wait_for('kivReport.view()[1] - kivReport.view()[0] >= 900', 'back did not step to the whole trace')
        # Everything shown goes into one address, which opens as it was.
        self.search('SELECT')
        self.browser.find_element(By.XPATH, "//div[@id='threads']//label[starts-with(., '5 ')]/input").click()
        self.drag(10, 400)
        sql = self.js("return kivReport.find('SELECT name FROM accounts')")
        self.click(self.js('return kivReport.point(arguments[0])', sql))
        self.wait_for("location.hash.indexOf('line=5') >= 0", 'the click did not reach the address')
        url = self.browser.current_url
        self.assertTrue(url.split('#')[1].startswith('view='), url)
        state = 'return [kivReport.view(), kivReport.selection(), kivReport.lanes(), kivReport.current()]'
        rounded = lambda s: [[round(v, 2) for v in s[0]], [round(v, 2) for v in s[1]]] + s[2:]
        shown = rounded(self.js(state))
        self.open(self.calls, '#' + url.split('#')[1])
        self.wait_for('kivReport.matches() >= 0', 'the search of the address did not run')
        self.assertEqual(rounded(self.js(state)), shown)
        self.assertEqual(self.browser.find_element(By.ID, 'search').get_attribute('value'), 'SELECT')
        self.assertIn('1 of 2 matching lines', self.text_of('search-count'))
        self.assertIn('SELECT name FROM accounts', self.current_line('SELECT name'))
        self.assertIn('of the selected range', self.text_of('tables'))
        self.assert_clean_load()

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
        # Searched for, markup is found as text; expressions built to take
        # a backtracking matcher years, over a line of 3000 a's, end at
        # once; broken ones are said to be broken.
        self.assertEqual(self.search('"><img src=x onerror='), '1 matching line')
        self.browser.find_element(By.ID, 'search').send_keys(Keys.ENTER)
        self.assertIn('"><img src=x onerror="window.kivInjected = 4"> --> <!-- ]]>',
                      self.current_line('onerror'))
        cases = [('^(a+)+$', '0 matching lines'), ('^(a|aa)+!$', '1 matching line'),
                 ('^(.*a){25}$', '0 matching lines'), ('(.*)*(.*)*x{1000}', '0 matching lines'),
                 ('(?<x>a)', 'not an expression: nothing to repeat before ?'),
                 ('[z-a]', 'not an expression: range out of order in []'),
                 ('(a', 'not an expression: missing )'), ('\\', 'not an expression: trailing \\')]
        for pattern, says in cases:
            started = time.time()
            self.assertEqual(self.search(pattern, regex=True), says, pattern)
            self.assertLess(time.time() - started, 10, pattern)
        self.assertEqual(self.js("return document.querySelectorAll('img').length"), 0)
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
        # Thinner lanes, scrolled: all of them in 16000 pixels at most.
        self.assertLessEqual(self.js("return document.querySelector('.lanes-scroll').scrollHeight"), 16100)
        last = self.js("return kivReport.find('statement 1499')")
        point = self.js('return kivReport.point(arguments[0])', last)
        self.assertIn('TID:5dc (SQL) statement 1499', self.hover(point))
        self.assertNotEqual(self.pixel(point)[:3], [255, 255, 255])

    def test_per_thread_files_are_one_lane_each(self):
        self.open(self.perthread)
        self.assert_clean_load()
        self.assertEqual(sorted(self.js('return kivReport.lanes()')), ['12345678', '1a2c', '3c'])

    # What a new user met.

    def test_a_page_made_with_filters_names_them(self):
        self.open(write_page('filtered', 'report/calls.trc', options=['--cat', 'SQL,ERROR', '--tid', '3c,1a2c']))
        self.assertIn('Made with --cat SQL,ERROR --tid 3c,1a2c', self.text_of('filters'))
        self.open(self.calls)
        self.assertFalse(self.browser.find_element(By.ID, 'filters').is_displayed())

    def test_an_untimed_range_runs_from_its_first_line_to_its_last(self):
        self.open(page_of('untimed-none', ['no prefix\n']))
        self.assertEqual(self.text_of('range'), 'no lines')
        self.open(page_of('untimed-1000', ['TID:   7 (SQL)   select %d\n' % n for n in range(1000)]))
        self.assertEqual(self.text_of('range'), 'line 1 \u2013 line 1000')
        for key in [Keys.ARROW_UP, Keys.ARROW_LEFT, Keys.HOME, Keys.ARROW_UP, Keys.ARROW_RIGHT]:
            self.canvas().send_keys(key)
            first, last = self.text_of('range').replace('line ', '').split(' \u2013 ')
            self.assertTrue(1 <= int(first) <= int(last) <= 1000, self.text_of('range'))

    def test_the_ends_of_the_axis_and_an_error_at_the_end_are_drawn_whole(self):
        self.open(page_of('end-error', ['TID:   7 (SQL)   select\n'] * 4 + ['TID:   7 (ERROR) the end\n']))
        width = self.js("return document.getElementById('timeline').clientWidth")
        # The axis's labels, as the columns of text drawn in its band, parted
        # by gaps: the last, "line 5", as wide as the first, "line 1", at least.
        labels = self.js('''
            const c = document.getElementById('timeline'), r = window.devicePixelRatio || 1;
            const d = c.getContext('2d').getImageData(0, 4 * r, c.width, 14 * r).data;
            const labels = [];
            let gap = 99;
            for (let x = 88 * r; x < c.width; x++) {
                let ink = false;
                for (let y = 0; y < 14 * r; y++) {
                    const i = (y * c.width + x) * 4;
                    if (d[i + 3] > 0 && d[i] < 200) ink = true;
                }
                if (ink && gap > 5 * r) labels.push(0);
                if (ink) labels[labels.length - 1]++;
                gap = ink ? 0 : gap + 1;
            }
            return labels;''')
        self.assertEqual(len(labels), 5, labels)
        self.assertGreaterEqual(labels[-1], labels[0], labels)
        # The error's mark whole: its right corner is drawn.
        end = self.js("return kivReport.point(kivReport.find('the end'))")
        self.assertLess(end['x'] + 7, width)
        corner = self.pixel({'x': end['x'] + 6, 'y': 24 + 2})
        self.assertTrue(corner[3] > 0 and corner[:3] != [255, 255, 255], corner)

    def test_without_entry_lines_no_empty_table_follows_the_note(self):
        self.open(page_of('no-calls', ['TID:   7 (SQL)   select 1\n']))
        calls = self.browser.find_element(By.XPATH, "//section[h2='Calls']")
        self.assertIn('no ENTRY lines: no calls', calls.text)
        self.assertEqual(calls.find_elements(By.TAG_NAME, 'table'), [])

    def test_one_call_is_1_call(self):
        self.open(page_of('one-call', ['TID:   7 (ENTRY) Execute\n', 'TID:   7 (EXIT)  Execute done\n']))
        summary = self.text_of('summary')
        self.assertIn('2 lines, 1 thread, 1 call', summary)
        self.assertNotIn('calls', summary)


class DiffPage(BrowserCase):
    """The page of --diff."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.before, cls.after = sample('diff-before'), sample('diff-after', 'slower')
        cls.page = diff_page('report-diff', cls.before, cls.after)
        cls.browser = start_browser()

    def drawn(self, k):
        """Pixels of side k's canvas, below its axis, that are not white."""
        return self.js('''
            const c = document.querySelectorAll('canvas.diff-timeline')[arguments[0]];
            const d = c.getContext('2d').getImageData(0, 30, c.width, c.height - 30).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) if (d[i] < 250 || d[i + 1] < 250 || d[i + 2] < 250) n++;
            return n;''', k)

    def rows(self):
        return self.js('''return Array.from(document.querySelectorAll('#diff-table tbody tr'))
            .map(function (r) { return Array.from(r.cells).map(function (c) { return c.firstChild ? c.firstChild.textContent : ''; }); });''')

    def test_both_timelines_draw_at_one_scale_below_the_rows_of_the_diff(self):
        self.open(self.page)
        self.assert_clean_load()
        # The rows are --diff's, row for row.
        listed = subprocess.run([KIVTRACE, '--diff', self.before, self.after], capture_output=True,
                                text=True, check=True).stdout.splitlines()
        table = listed[listed.index('') + 2:]
        expected = [line.split(None, 2) for line in table if line[:5].strip().isdigit()]
        rows = self.rows()
        self.assertEqual(len(rows), self.js('return kivReport.rows()'))
        self.assertEqual([[r[0], r[1]] for r in rows], [[e[0], e[1]] for e in expected])
        self.assertEqual(rows[0][2:], ['call median', '651 ms', '1175 ms', '+80%', '5.1e-15', 'Fetch ? rows'])
        # Both draw their four threads, and a time falls at the same place
        # on both, whole and zoomed.
        for k in (0, 1):
            self.assertEqual(self.js('return kivReport.lanes(arguments[0])', k), ['1b00', '1b11', '1b22', '1b33'])
            self.assertGreater(self.drawn(k), 1000, 'side %d drew nothing' % k)
        whole = self.js('return kivReport.view()')
        for zoom in (1, 0.25):
            self.js('kivReport.zoomBy(arguments[0])', zoom)
            for t in (0, 60000, 300000):
                self.assertAlmostEqual(self.js('return kivReport.timeX(0, arguments[0])', t),
                                       self.js('return kivReport.timeX(1, arguments[0])', t), 3)
        zoomed = self.js('return kivReport.view()')
        self.assertLess(zoomed[1] - zoomed[0], (whole[1] - whole[0]) / 2)
        self.browser.find_element(By.ID, 'reset').click()
        self.assertEqual(self.js('return kivReport.view()'), whole)

    def test_a_rows_link_shows_its_groups_place_in_both(self):
        self.open(self.page)
        self.browser.find_element(By.CSS_SELECTOR, '#row-1 a').click()
        self.wait_for('kivReport.current(0) >= 0 && kivReport.current(1) >= 0',
                      'the first row\'s link marked no line')
        view = self.js('return kivReport.view()')
        for k in (0, 1):
            line = self.js('return kivReport.current(arguments[0])', k)
            # The slowest Fetch of each, its ENTRY line in view and in the
            # text below the timeline.
            self.assertIn('(ENTRY) Fetch', self.js('return kivReport.text(arguments[0], arguments[1])', k, line))
            self.assertIn('(ENTRY) Fetch', self.browser.find_element(By.ID, 'side-%d-line' % k).text)
            point = self.js('return kivReport.point(arguments[0], arguments[1])', k, line)
            self.assertIsNotNone(point)
        self.assertIn('current', self.browser.find_element(By.ID, 'row-1').get_attribute('class'))
        self.assertLess(view[1] - view[0], self.js('return kivReport.whole()[1]'))
        # The address keeps the row.
        self.open(self.page, '#row=2')
        self.wait_for('kivReport.current(1) >= 0', 'the address did not lead to row 2')
        self.assertIn('(ENTRY) Execute', self.js('return kivReport.text(1, kivReport.current(1))'))
        self.assert_clean_load()
        self.browser.save_screenshot(os.path.join(WORK, 'report-diff.png'))

    def test_markup_in_the_groups_is_only_text(self):
        markup = '</script><script>window.kivInjected = true</script>'
        image = '<img src=x onerror=window.kivInjected=true>'
        before = write_trace('diff-inject-before', ['TID:  a1 (SQL)   select 1\n'])
        after = write_trace('diff-inject-after', [
            'TID:  a1 (SQL)   select 1\n',
            'TID:  a1 (SQL)   select %s from t\n' % markup,
            'TID:  a1 (ERROR) %s {{script}} <!--\n' % image,
        ])
        self.open(diff_page('report-diff-inject', before, after))
        self.assert_clean_load()
        groups = [r[-1] for r in self.rows()]
        self.assertIn('select %s from t' % markup.lower(), groups)  # as --sql folds it
        self.assertIn('%s {{script}} <!--' % image, groups)
        self.assertEqual(self.js("return document.querySelectorAll('img').length"), 0)
        self.assertEqual(self.js("return document.scripts.length"), 4)
        self.assertIsNone(self.js('return window.kivInjected === undefined ? null : window.kivInjected'))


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
    result = unittest.main(argv=[sys.argv[0], '-v'] + sys.argv[5:], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == '__main__':
    sys.exit(main())
