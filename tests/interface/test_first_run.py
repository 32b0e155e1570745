"""The first-run wizard and the main page it hands over to, in the real program through WebDriver:
fresh configuration directories, the real backend and the real SQL plugin."""
import os
import re
import sqlite3
import unittest

import harness
from harness import Profile, Session, wait_until

# Makes the page's own calls visible to the test: every command is recorded and, when the
# argument is true, the answer of initialize_application is held back until the test releases
# it, so that step 3 can be seen.
RECORD_CALLS = """
    const hold = arguments[0];
    const core = window.platform.core;
    const original = core.invoke.bind(core);
    window.__calls = [];
    window.__release = null;
    core.invoke = (name, args) => {
        window.__calls.push([name, args === undefined ? null : args]);
        const answer = original(name, args);
        if (!hold || name !== 'initialize_application') return answer;
        return new Promise((resolve) => { window.__release = () => resolve(answer); });
    };
"""

VISIBLE = """
    const element = document.querySelector(arguments[0]);
    if (!element) return false;
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).display !== 'none';
"""

VISIBLE_SECTIONS = """
    return [...document.querySelectorAll('.step-section, .error-section')]
        .filter((section) => getComputedStyle(section).display !== 'none')
        .map((section) => section.dataset.order || 'error');
"""

VIEW_STATES = """
    return [...document.querySelectorAll('view-switcher > [slot=view]')].map((view) => [
        view.getAttribute('name'), view.classList.contains('hidden'), view.getBoundingClientRect().height > 0]);
"""

EXPECTED_ROWS_KEYS = [
    ("encryption.nonce", 1),
    ("encryption.salt", 1),
    ("service.key", 0),
    ("service.url", 0),
    ("password.length", 0),
    ("password.character_set", 0),
]


class KeptProfile(Profile):
    """A profile that outlives one session, so that the program can be started on it again."""

    def remove(self):
        pass

    def discard(self):
        Profile.remove(self)


def page_script(session, source, *args):
    # Between two pages a script may find no document to run in: that reads as "not yet".
    try:
        return session.script(source, *args)
    except Exception:
        return None


def wait_sections(session, expected, what):
    return wait_until(lambda: page_script(session, VISIBLE_SECTIONS) == expected, what=what)


# The views' markup shows before their modules have run; the page is ready once every deferred
# module has run (the last one defines the list view) and the switcher has shown the log-in view.
MAIN_PAGE_READY = """
    const view = document.querySelector('log-in-view');
    return location.pathname === '/application.html' && document.readyState === 'complete'
        && customElements.get('application-view') !== undefined
        && view !== null && !view.classList.contains('hidden');
"""


def wait_main_page(session):
    wait_until(lambda: page_script(session, MAIN_PAGE_READY), what="the main page")
    wait_until(lambda: page_script(session, VISIBLE, "log-in-view"), what="the log-in view")


def show_step(session, number):
    """Shows a step through the page's own module (the same instance the page runs)."""
    result = session.evaluate("(n) => import('/main.js').then((page) => page.showStep(n))", number)
    assert result["ok"], result


def click(session, selector):
    session.driver.execute_script("document.querySelector(arguments[0]).click()", selector)


def message_body(session):
    return session.script("""
        const body = document.querySelector('.error-section .message-body');
        return {text: body.textContent, elements: body.children.length};
    """)


def stored_settings(path):
    with sqlite3.connect(path) as connection:
        return connection.execute("select key, value, sensitive from settings order by id").fetchall()


class FirstRun(unittest.TestCase):
    def test_first_run_creates_the_six_rows_and_a_second_start_goes_straight_to_the_main_page(self):
        profile = KeptProfile("first-run")
        self.addCleanup(profile.discard)
        with Session("first-run", profile=profile) as s:
            wait_sections(s, ["2"], "the welcome step")
            self.assertEqual(s.script("return document.title"), "Vantorell")
            self.assertEqual(s.script("return document.querySelector('[data-order=\"2\"] h1').textContent"),
                             "Welcome To Vantorell!")
            self.assertFalse(os.path.exists(profile.store_path))
            show_step(s, 1)
            s.screenshot("step-1")
            show_step(s, 2)
            s.screenshot("step-2")

            s.script(RECORD_CALLS, True)
            s.driver.find_element("css selector", ".initialize-app-button").click()
            wait_sections(s, ["3"], "the initialising step")
            wait_until(lambda: s.script("return typeof window.__release === 'function'"),
                       what="the initialisation call")
            s.screenshot("step-3")
            self.assertEqual(s.script("return window.__calls"), [["initialize_application", {"salt": ""}]])
            s.script("window.__release()")

            wait_main_page(s)
            self.assertEqual(s.script("return document.title"), "Vantorell")
            views = s.script(VIEW_STATES)
            self.assertEqual([name for name, _, _ in views],
                             ["log-in", "settings", "application", "record_form", "record_importer"])
            self.assertEqual([(name, hidden) for name, hidden, _ in views],
                             [("log-in", False), ("settings", True), ("application", True),
                              ("record_form", True), ("record_importer", True)])
            self.assertTrue(views[0][2], "the log-in view takes up room on the page")
            s.screenshot("main-page")
            self.check_main_page_scripts(s)

        rows = stored_settings(profile.store_path)
        self.assertEqual([(key, sensitive) for key, _, sensitive in rows], EXPECTED_ROWS_KEYS)
        values = {key: value for key, value, _ in rows}
        self.assertRegex(values["encryption.nonce"], r"^[0-9a-f]{24}$")
        self.assertRegex(values["encryption.salt"], r"^[0-9a-f]{44}$")
        self.assertEqual(values["service.key"], "")
        self.assertRegex(values["service.url"], r"^https://([a-z0-9-]+\.)*example$")
        self.assertEqual(values["password.length"], "12")
        self.assertEqual(values["password.character_set"], "alphanumeric_mixed")

        # A store that lost its base rows and holds nothing else counts as a first run cut short,
        # and goes through the first run again; one that holds a record stays a store.
        with sqlite3.connect(profile.store_path) as connection:
            connection.execute("delete from settings")
        with Session("second-start", profile=profile) as s:
            wait_sections(s, ["2"], "the welcome step")
        self.assertEqual(stored_settings(profile.store_path), [])
        with sqlite3.connect(profile.store_path) as connection:
            connection.execute("insert into data_records(data) values ('abcd')")
        with Session("third-start", profile=profile) as s:
            wait_main_page(s)
            s.screenshot("main-page")
        self.assertEqual(stored_settings(profile.store_path), [])


    def check_main_page_scripts(self, s):
        loaded = s.script("""
            const tags = ['view-switcher', 'tool-bar', 'dropdown-menu', 'dropdown-menu-item',
                'dropdown-menu-item-separator', 'vertical-list', 'multi-select-list',
                'multi-select-list-item', 'log-in-view', 'settings-view', 'application-view',
                'record-form', 'record-importer'];
            return {
                undefinedElements: tags.filter((tag) => !customElements.get(tag)),
                globals: [typeof Papa, typeof Notify, typeof FontAwesome],
            };
        """)
        self.assertEqual(loaded, {"undefinedElements": [], "globals": ["object", "function", "object"]})

        # Placement needs real layout: the box hangs below the trigger, right edges in line, even
        # when it is far wider than the three-bar icon.
        placed = s.script("""
            const holder = document.createElement('div');
            holder.style.cssText = 'position: absolute; top: 200px; left: 600px;';
            holder.innerHTML = `<dropdown-menu>
                <dropdown-menu-item slot="menuitem" label="Export an unlocked snapshot" event="x"></dropdown-menu-item>
                <dropdown-menu-item-separator slot="menuitem"></dropdown-menu-item-separator>
            </dropdown-menu>`;
            document.body.append(holder);
            const menu = holder.firstElementChild;
            menu.open();
            const rect = (selector) => menu.shadowRoot.querySelector(selector).getBoundingClientRect();
            const box = rect('.menu-content'), trigger = rect('.menu-trigger'), container = rect('.menu-container');
            const result = {rightGap: Math.round(box.right - trigger.right), topGap: Math.round(box.top - container.bottom),
                            wider: box.width > 2 * trigger.width};
            holder.remove();
            return result;
        """)
        self.assertEqual(placed, {"rightGap": 0, "topGap": 0, "wider": True})

        # The tray set-up again, on the real platform: it answers the tray icon, or null after
        # logging a failure.
        tray = s.evaluate("() => import('/js/application.js').then((page) => page.initializeTrayIcon())"
                          ".then((tray) => tray !== null && typeof tray === 'object')")
        self.assertEqual(tray, {"ok": True, "value": True})

        text = 'Record "<img src=x onerror=window.__ran=1>" & <b>more</b>'
        shown = s.evaluate("""(text) => import('/js/utilities.js').then((utilities) => {
            utilities.showError(text);
            const toast = document.querySelector('.sn-notify');
            return {
                title: toast.querySelector('.sn-notify-title').textContent,
                text: toast.querySelector('.sn-notify-text').textContent,
                elements: toast.querySelector('.sn-notify-text').children.length,
                ran: window.__ran === undefined ? null : window.__ran,
            };
        })""", text)
        self.assertEqual(shown, {"ok": True, "value": {"title": "Error", "text": text, "elements": 0, "ran": None}})
        wait_until(lambda: s.script("return getComputedStyle(document.querySelector('.sn-notify')).opacity") == "1",
                   what="the toast to fade in")
        s.screenshot("main-page-error-toast")


class FirstRunErrors(unittest.TestCase):
    def test_store_directory_that_cannot_be_created_then_restart(self):
        profile = Profile("first-run-blocked")
        app_dir = os.path.dirname(os.path.dirname(profile.store_path))
        os.makedirs(app_dir)
        blocker = os.path.join(app_dir, "db")
        with open(blocker, "w") as f:
            f.write("not a directory")

        with Session("first-run-blocked", profile=profile) as s:
            wait_sections(s, ["2"], "the welcome step")
            expected = s.invoke("initialize_application", {"salt": ""})
            self.assertFalse(expected["ok"], expected)

            s.script(RECORD_CALLS, False)
            s.driver.find_element("css selector", ".initialize-app-button").click()
            wait_sections(s, ["error"], "the error section")
            self.assertEqual(s.script("return window.__calls"), [["initialize_application", {"salt": ""}]])
            self.assertEqual(message_body(s), {"text": expected["error"], "elements": 0})
            s.screenshot("error")

            os.remove(blocker)
            s.script("window.__calls = []")
            click(s, ".restart-button")
            wait_sections(s, ["2"], "the welcome step after Restart")
            self.assertEqual(s.script("return window.__calls"), [["has_been_initialized", {}]])

            click(s, ".initialize-app-button")
            wait_main_page(s)
        self.assertFalse(os.path.exists(profile.store_path), "the profile is gone with the session")

    def test_failed_insert_then_restart_starts_over_in_a_new_store(self):
        # A row the page does not expect makes its third insert break the unique key for real;
        # Restart must remove that store, and the next run must write a whole new one (not into
        # a connection still open on the removed file).
        profile = KeptProfile("first-run-conflict")
        self.addCleanup(profile.discard)
        with Session("first-run-conflict", profile=profile) as s:
            wait_sections(s, ["2"], "the welcome step")
            s.script(RECORD_CALLS, True)
            click(s, ".initialize-app-button")
            wait_until(lambda: s.script("return typeof window.__release === 'function'"),
                       what="the initialisation call")

            def plant_conflicting_row():
                if not os.path.exists(profile.store_path):
                    return False
                try:
                    with sqlite3.connect(profile.store_path, timeout=5) as connection:
                        connection.execute(
                            "insert into settings(key, value, sensitive) values('service.key', 'planted', 0)")
                    return True
                except sqlite3.OperationalError:
                    return False  # the schema is not there yet
            wait_until(plant_conflicting_row, what="the new store's schema")
            s.script("window.__release()")

            wait_sections(s, ["error"], "the error section")
            shown = message_body(s)
            self.assertTrue(shown["text"].startswith("Error creating base configuration, Cause: "), shown)
            self.assertEqual(shown["elements"], 0)
            first = {key: value for key, value, _ in stored_settings(profile.store_path)}
            self.assertEqual(sorted(first), ["encryption.nonce", "encryption.salt", "service.key"],
                             "rows written before the failure stay until Restart")

            s.script("window.__calls = []")
            click(s, ".restart-button")
            wait_sections(s, ["2"], "the welcome step after Restart")
            self.assertEqual(s.script("return window.__calls"), [["has_been_initialized", {}], ["delete_database", {}]])
            self.assertFalse(os.path.exists(profile.store_path))

            s.script("window.__release = null")
            click(s, ".initialize-app-button")
            wait_until(lambda: s.script("return typeof window.__release === 'function'"),
                       what="the second initialisation call")
            s.script("window.__release()")
            wait_main_page(s)

        rows = stored_settings(profile.store_path)
        self.assertEqual([(key, sensitive) for key, _, sensitive in rows], EXPECTED_ROWS_KEYS)
        values = {key: value for key, value, _ in rows}
        self.assertEqual(values["service.key"], "")
        self.assertNotEqual(values["encryption.salt"], first["encryption.salt"])
        self.assertNotEqual(values["encryption.nonce"], first["encryption.nonce"])

    def test_error_text_holding_markup_is_shown_as_typed(self):
        profile = Profile("first-run-markup")
        # A configuration folder whose name is not UTF-8 and holds markup: the backend names the
        # path in its error text, and that text must reach the user as typed.
        folder = os.fsencode(profile.root) + b"/cfg\xff<img src=x onerror=window.__ran=1>"
        os.makedirs(folder)
        profile.env["XDG_CONFIG_HOME"] = os.fsdecode(folder)

        with Session("first-run-markup", profile=profile) as s:
            wait_sections(s, ["2"], "the welcome step")
            click(s, ".initialize-app-button")
            wait_sections(s, ["error"], "the error section")
            shown = message_body(s)
            self.assertIn("<img src=x onerror=window.__ran=1>", shown["text"])
            self.assertEqual(shown["elements"], 0)
            self.assertIsNone(s.script("return window.__ran === undefined ? null : window.__ran"))
            s.screenshot("markup-error")

            click(s, ".restart-button")
            wait_sections(s, ["2"], "the welcome step after Restart")


if __name__ == "__main__":
    unittest.main()
