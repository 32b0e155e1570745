"""The store through kills and odd states, in the real program through WebDriver: settings changes
killed with SIGKILL over and over, a first run killed before its rows, a store without its
settings rows."""
import json
import os
import random
import signal
import sqlite3
import time
import unittest

from harness import Profile, Session, wait_until
from test_first_run import EXPECTED_ROWS_KEYS, VISIBLE, page_script, stored_settings, wait_main_page, wait_sections

PASSWORD_FIELD = "log-in-view input[name=sessionPassword]"
TERMS_DIALOG = "log-in-view .terms-of-service-modal .modal-card"
ERRORS = "return [...document.querySelectorAll('.sn-notify-error .sn-notify-text')].map((text) => text.textContent)"

# Changes the service settings without end, each change a key and an address that name the same
# number, and counts the changes answered.
CHANGE_WITHOUT_END = """
    const round = arguments[0];
    window.__answered = 0;
    (async () => {
        for (let i = 0; ; i++) {
            await window.platform.core.invoke('update_remote_service_settings',
                {serviceKey: `key-${round}-${i}`, serviceUrl: `http://127.0.0.1:9/${round}-${i}`});
            window.__answered = i + 1;
        }
    })();
"""


# The page never receives the answer of initialize_application, so it writes no row; the test
# learns when the backend has answered.
HOLD_INITIALISATION = """
    const core = window.platform.core;
    const original = core.invoke.bind(core);
    window.__initialised = false;
    core.invoke = (name, args) => {
        const answer = original(name, args);
        if (name !== 'initialize_application') return answer;
        answer.then(() => { window.__initialised = true; });
        return new Promise(() => {});
    };
"""


class KeptProfile(Profile):
    """A profile that outlives one session, so that the program can be started on it again."""

    def remove(self):
        pass

    def discard(self):
        Profile.remove(self)


def kill_program(session):
    pid = session.program_pid()
    os.kill(pid, signal.SIGKILL)
    wait_until(lambda: not _alive(pid), what="the killed program to end")


def _alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def service_pair(settings):
    """The (key, address) the standard list holds, as the program reads it."""
    values = {entry["key"]: entry["value"] for entry in settings}
    return values.get("service.key"), values.get("service.url")


def one_change(pair, initial):
    """Whether the key and the address come from the same change (or from none)."""
    key, url = pair
    if (key, url) == initial:
        return True
    return key is not None and url is not None and key.startswith("key-") and \
        url == "http://127.0.0.1:9/" + key[len("key-"):]


class StoreStates(unittest.TestCase):
    def first_run(self, session):
        wait_sections(session, ["2"], "the welcome step")
        session.driver.find_element("css selector", ".initialize-app-button").click()
        wait_main_page(session)

    def test_settings_changes_killed_over_and_over_leave_one_change_each_time(self):
        profile = KeptProfile("settings-kills")
        self.addCleanup(profile.discard)
        with Session("settings-kills-first-run", profile=profile) as s:
            self.first_run(s)
            initial = service_pair(json.loads(s.invoke("get_standard_settings")["value"]))
        self.assertEqual(initial[0], "")

        rounds = 52
        rng = random.Random(28_5)
        killed_while_changing = 0
        seen = []
        for round in range(rounds + 1):
            with Session("settings-kills", profile=profile) as s:
                wait_main_page(s)
                # What the restarted program reads after the last kill.
                pair = service_pair(json.loads(s.invoke("get_standard_settings")["value"]))
                self.assertTrue(one_change(pair, initial), "round %d: %r" % (round, pair))
                seen.append(pair)
                if round == rounds:
                    break
                s.script(CHANGE_WITHOUT_END, round)
                # A few changes in, then a moment that falls anywhere within a change.
                wanted = rng.randint(1, 20)
                wait_until(lambda: s.script("return window.__answered") >= wanted, what="the changes")
                time.sleep(rng.random() * 0.02)
                kill_program(s)
                killed_while_changing += 1
        self.assertGreaterEqual(killed_while_changing, 50)
        # The kills fell at many different points: most rounds left a different change behind.
        self.assertGreater(len(set(seen)), rounds // 2, seen)
        with sqlite3.connect(profile.store_path) as connection:
            self.assertEqual(connection.execute("pragma integrity_check").fetchall(), [("ok",)])
            rows = dict(connection.execute("select key, value from settings").fetchall())
        self.assertTrue(one_change((rows["service.key"], rows["service.url"]), initial), rows)

    def test_a_first_run_killed_before_its_rows_reaches_the_first_run_again(self):
        # Killed as soon as the store file appears (within the schema's creation, or just after
        # it), and killed once the backend has answered with the schema in place, before the page
        # writes a row.
        for moment in ("file", "answer"):
            with self.subTest(moment):
                profile = KeptProfile("first-run-killed")
                self.addCleanup(profile.discard)
                with Session("first-run-killed-" + moment, profile=profile) as s:
                    wait_sections(s, ["2"], "the welcome step")
                    s.script(HOLD_INITIALISATION)
                    s.driver.find_element("css selector", ".initialize-app-button").click()
                    if moment == "file":
                        wait_until(lambda: os.path.exists(profile.store_path), interval=0.001,
                                   what="the store file")
                    else:
                        wait_until(lambda: s.script("return window.__initialised"), what="the backend's answer")
                    kill_program(s)
                self.assertTrue(os.path.exists(profile.store_path))

                with Session("first-run-killed-restart", profile=profile) as s:
                    wait_sections(s, ["2"], "the welcome step again")
                    s.screenshot("welcome-again-" + moment)
                    s.driver.find_element("css selector", ".initialize-app-button").click()
                    wait_main_page(s)
                    wait_until(lambda: page_script(s, VISIBLE, PASSWORD_FIELD), what="the log-in view")
                rows = stored_settings(profile.store_path)
                self.assertEqual([(key, sensitive) for key, _, sensitive in rows], EXPECTED_ROWS_KEYS)

    def test_a_store_without_its_settings_shows_the_failure_at_log_in(self):
        # Stores that hold a record but have lost settings rows (a copy cut short): they count as
        # stores, and the failure they cause reaches the user at log-in; no session opens onto a
        # list that cannot come.
        missing = "Cause: no rows returned by a query that expected to return at least one row"
        cases = [
            ("every row", "delete from settings",
             "Failed to start the session. Cause: Failed to fetch the 'service.key' setting. " + missing),
            ("the service key", "delete from settings where key = 'service.key'",
             "Failed to start the session. Cause: Failed to fetch the 'service.key' setting. " + missing),
            ("the salt", "delete from settings where key = 'encryption.salt'",
             "Failed to start the session. Cause: Failed to fetch the 'encryption.salt' setting. " + missing),
        ]
        profile = KeptProfile("store-without-settings")
        self.addCleanup(profile.discard)
        with Session("store-without-settings-first-run", profile=profile) as s:
            self.first_run(s)
        with sqlite3.connect(profile.store_path) as connection:
            connection.execute("insert into data_records(data) values ('abcd')")
            connection.execute("insert into settings(key, value) values ('terms.accepted', '1765900000')")
            whole = connection.execute("select key, value, sensitive from settings").fetchall()

        for lost, statement, failure in cases:
            with self.subTest(lost):
                with sqlite3.connect(profile.store_path) as connection:
                    connection.execute("delete from settings")
                    connection.executemany("insert into settings(key, value, sensitive) values (?, ?, ?)", whole)
                    connection.execute(statement)
                with Session("store-without-settings", profile=profile) as s:
                    wait_main_page(s)
                    self.assertFalse(page_script(s, VISIBLE, ".step-section"))
                    field = s.driver.find_element("css selector", PASSWORD_FIELD)
                    field.send_keys("a session password")
                    s.driver.find_element("css selector", "#submit_password_button").click()
                    wait_until(lambda: failure in s.script(ERRORS), what="the log-in failure")
                    self.assertEqual(s.script("return document.querySelector('view-switcher').activeViewName"),
                                     "log-in")
                    self.assertFalse(page_script(s, VISIBLE, TERMS_DIALOG))
                    self.assertEqual(field.get_attribute("value"), "a session password")
                    time.sleep(0.7)  # the toast's fade-in, for a screenshot of it in full
                    s.screenshot("log-in-failure-without-" + lost.replace(" ", "-"))


if __name__ == "__main__":
    unittest.main()
