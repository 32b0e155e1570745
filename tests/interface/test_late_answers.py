"""Late answers and repeated clicks in the real program, with the loopback record service slowed
down as a distant one is: a switch from remote back to local mode followed by Delete and Edit
(every other stored row byte for byte as it was, the rows shown the local ones), double clicks on
Create, Update and Continue, the import file picker cancelled before Import, and the importer
closed while a large file is still being read."""
import contextlib
import json
import os
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Session, wait_until
from remote_service import RemoteService
import records_road as road

SESSION_PASSWORD = "correct horse battery staple"
SERVICE_KEY = "remote-service-key-0002"

LOCAL = [
    {"name": "Local alpha", "userName": "la", "password": "local-alpha-pw", "url": "", "tags": "", "notes": ""},
    {"name": "Local bravo", "userName": "lb", "password": "local-bravo-pw", "url": "", "tags": "", "notes": ""},
    {"name": "Local charlie", "userName": "lc", "password": "local-charlie-pw", "url": "", "tags": "", "notes": ""},
]
REMOTE = [
    {"name": "Remote one", "userName": "r1", "password": "remote-one-pw", "url": "", "tags": "", "notes": ""},
    {"name": "Remote two", "userName": "r2", "password": "remote-two-pw", "url": "", "tags": "", "notes": ""},
    {"name": "Remote three", "userName": "r3", "password": "remote-three-pw", "url": "", "tags": "", "notes": ""},
]

NEW_NOTIFICATIONS = """
    return [...document.querySelectorAll('.sn-notify:not([data-seen-by-test])')].map((toast) => [
        toast.classList.contains('sn-notify-error') ? 'error' : 'other',
        toast.querySelector('.sn-notify-text').textContent]);
"""

MARK_NOTIFICATIONS = "for (const n of document.querySelectorAll('.sn-notify')) n.dataset.seenByTest = '1';"


def store_rows(store_path):
    """Every row of the record table, every column, as the store holds it."""
    with sqlite3.connect(store_path) as connection:
        return {row[0]: row for row in connection.execute("select * from data_records order by id")}


def sorted_names(s, names):
    # The list's order is the engine's locale order.
    return s.script("return arguments[0].sort((a, b) => a.localeCompare(b))", names)


def click_twice(element):
    """Two real clicks in a row, the second while the first one's command is on its way; the
    second may find the button disabled, which is the point."""
    element.click()
    try:
        element.click()
    except Exception:
        pass


class LateAnswers(unittest.TestCase):
    def start(self, s):
        try:
            s.driver.set_window_size(1024, 900)
        except Exception:
            pass
        road.first_run(s)
        return road.log_in(s, SESSION_PASSWORD)["passwordHash"]

    def create(self, s, records):
        made = road.create_records(s, records)
        self.assertIs(made, True, made)

    def reopen_list(self, s):
        s.script("document.querySelector('view-switcher').open('settings')")
        s.script("document.querySelector('view-switcher').close()")

    def local_ids(self, s, key):
        listed = s.invoke("get_local_records_for_password", {"passwordHash": key})
        self.assertTrue(listed["ok"], listed)
        return {entry["name"]: entry["id"] for entry in json.loads(listed["value"])["records"]}

    def test_remote_to_local_then_delete_and_edit_with_a_slow_service(self):
        for delay in (0.3, 1.5):
            with self.subTest(delay=delay):
                self.remote_to_local(delay)

    def remote_to_local(self, delay):
        with contextlib.ExitStack() as stack:
            service = stack.enter_context(RemoteService(SERVICE_KEY))
            s = stack.enter_context(Session("late-answers-%s" % delay))
            key = self.start(s)
            self.create(s, LOCAL)
            local_ids = self.local_ids(s, key)

            # Remote mode, with the service's ids the same as the local records' ids: an action
            # on a remote entry sent as a local command would hit a local record.
            changed = s.invoke("update_remote_service_settings", {"serviceKey": SERVICE_KEY, "serviceUrl": service.base_url})
            self.assertTrue(changed["ok"], changed)
            self.reopen_list(s)
            wait_until(lambda: road.state(s)["mode"] == "remote", what="remote mode")
            self.create(s, REMOTE)
            [collection] = service.collections().keys()
            service.renumber(collection, sorted(local_ids.values()))
            self.reopen_list(s)
            road.wait_rows(s, sorted_names(s, [r["name"] for r in REMOTE]), "the remote rows")
            remote_before = service.collection(collection)
            gets_before = len([r for r in service.requests if r[0] == "GET"])

            # A keystroke in the header filter asks the slow service for the list, and its answer
            # is held back; meanwhile the settings opened from the list clear the service key and
            # are closed, and the list asked for in the old mode (now without a key) is slow too.
            service.delay = delay
            service.gate = threading.Event()
            road.header_control(s, "recordNameFilter").send_keys("e")
            wait_until(lambda: len([r for r in service.requests if r[0] == "GET"]) > gets_before, what="the keystroke's list request")
            road.main_menu_item(s, "Settings")
            road.wait_visible(s, "settings-view input[name=serviceKey]", "the settings")
            key_field = s.driver.find_element("css selector", "settings-view input[name=serviceKey]")
            key_field.clear()
            s.driver.find_element("css selector", "settings-view .update-service-settings").click()
            wait_until(lambda: road.setting(s.profile.store_path, "service.key") == "", what="the cleared key")
            s.script("document.querySelector('settings-view .close-view-button').click()")
            local_names = sorted_names(s, [r["name"] for r in LOCAL])
            road.wait_rows(s, local_names, "the local rows")
            # Long after the remote answers have come in, the rows are still the local ones.
            service.gate.set()
            time.sleep(delay + 1.5)
            self.assertEqual(road.row_names(s), local_names)
            self.assertEqual(road.state(s)["mode"], "local")
            self.assertNotIn("Failed to retrieve records from the remote service.",
                             " ".join(s.script(road.NOTIFICATIONS, "error")))
            s.screenshot("local-after-remote-%s" % delay)

            before = store_rows(s.profile.store_path)
            deleted = local_ids["Local bravo"]
            road.choose_row_item(s, "Local bravo", "Delete")
            road.wait_visible(s, "#delete_confirmation_modal .modal-card", "the delete dialog")
            s.driver.find_element("css selector", "#delete_confirmation_modal .submit-button").click()
            road.wait_rows(s, [name for name in local_names if name != "Local bravo"], "the rows after the deletion")
            after = store_rows(s.profile.store_path)
            self.assertNotIn(deleted, after)
            self.assertEqual(after, {row_id: row for row_id, row in before.items() if row_id != deleted},
                             "every other row as it was")

            edited = local_ids["Local charlie"]
            road.choose_row_item(s, "Local charlie", "Edit")
            road.wait_visible(s, "record-form .submit-record-update", "the update form")
            self.assertEqual(road.value(s, "record-form [name=password]"), "local-charlie-pw")
            road.fill_form(s, "password", "charlie's new password")
            s.driver.find_element("css selector", "record-form .submit-record-update").click()
            wait_until(lambda: road.state(s)["active"] == "application", what="the list after the update")
            changed_rows = store_rows(s.profile.store_path)
            self.assertEqual({i: r for i, r in changed_rows.items() if i != edited},
                             {i: r for i, r in after.items() if i != edited}, "every other row as it was")
            nonce = road.setting(s.profile.store_path, "encryption.nonce")
            data_column = [d[1] for d in sqlite3.connect(s.profile.store_path).execute("pragma table_info(data_records)")].index("data")
            self.assertEqual(road.decrypt(key, nonce, changed_rows[edited][data_column])["password"], "charlie's new password")
            # The service's records are untouched.
            self.assertEqual(service.collection(collection), remote_before)

    def test_double_clicks_on_create_update_and_continue(self):
        with contextlib.ExitStack() as stack:
            service = stack.enter_context(RemoteService(SERVICE_KEY))
            s = stack.enter_context(Session("late-answers-double-clicks"))
            self.start(s)
            changed = s.invoke("update_remote_service_settings", {"serviceKey": SERVICE_KEY, "serviceUrl": service.base_url})
            self.assertTrue(changed["ok"], changed)
            self.reopen_list(s)
            wait_until(lambda: road.state(s)["mode"] == "remote" and road.state(s)["loaded"], what="remote mode")
            service.delay = 1.0
            s.script(MARK_NOTIFICATIONS)

            def methods(method):
                return [r for r in service.requests if r[0] == method]

            # Create, twice in a row: one record, the list shown, the session still on.
            s.driver.find_element("css selector", "application-view [action='records.create']").click()
            road.wait_visible(s, "record-form [name=name]", "the record form")
            road.fill_form(s, "name", "Twice clicked")
            road.fill_form(s, "password", "twice-clicked-pw")
            click_twice(s.driver.find_element("css selector", "record-form .submit-record-create"))
            road.wait_rows(s, ["Twice clicked"], "the created record")
            time.sleep(2 * service.delay)
            self.assertEqual(len(methods("POST")), 1)
            current = road.state(s)
            self.assertEqual((current["active"], current["passwordHash"] is not None), ("application", True))

            # Update, twice in a row.
            road.choose_row_item(s, "Twice clicked", "Edit")
            road.wait_visible(s, "record-form .submit-record-update", "the update form")
            road.fill_form(s, "password", "a new password")
            click_twice(s.driver.find_element("css selector", "record-form .submit-record-update"))
            wait_until(lambda: road.state(s)["active"] == "application", timeout=30, what="the list after the update")
            time.sleep(2 * service.delay)
            self.assertEqual(len(methods("PUT")), 1)
            self.assertEqual(road.state(s)["active"], "application")

            # Continue, twice in a row: one deletion, its success and no failure after it.
            road.choose_row_item(s, "Twice clicked", "Delete")
            road.wait_visible(s, "#delete_confirmation_modal .modal-card", "the delete dialog")
            click_twice(s.driver.find_element("css selector", "#delete_confirmation_modal .submit-button"))
            road.wait_rows(s, [], "the rows after the deletion")
            time.sleep(2 * service.delay)
            self.assertEqual(len(methods("DELETE")), 1)
            self.assertEqual([text for kind, text in s.script(NEW_NOTIFICATIONS) if kind == "error"], [])
            self.assertEqual(road.state(s)["active"], "application")

    def open_importer(self, s):
        road.main_menu_item(s, "Import Records")
        road.wait_visible(s, "#file_importer_form .submit-file-import", "the import form")

    def bitwarden_file(self, folder, logins, padding=0):
        """A Bitwarden export with these login names; `padding` characters of a secure note make
        the file large without adding a login."""
        items = [{"id": str(i), "type": 1, "name": name, "notes": None, "folderId": None,
                  "login": {"uris": [], "username": "u", "password": "p-%d" % i}} for i, name in enumerate(logins)]
        if padding:
            items.insert(0, {"id": "note", "type": 2, "name": "padding", "notes": "x" * padding})
        path = os.path.join(folder, "export-%d.json" % len(os.listdir(folder)))
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"folders": [], "items": items}, f)
        return path

    def test_a_cancelled_picker_keeps_the_picked_file(self):
        with Session("late-answers-picker") as s:
            key = self.start(s)
            folder = tempfile.mkdtemp(dir=s.profile.root)
            path = self.bitwarden_file(folder, ["Picked first"])
            self.open_importer(s)
            s.driver.find_element("css selector", "record-importer .open-file-button").click()
            road.answer_open_dialog(s, path, lambda: road.value(s, "#importFilePath") == path)

            # The picker again, cancelled with Escape.
            s.driver.find_element("css selector", "record-importer .open-file-button").click()
            pid = str(road.program_pid(s))

            def dialogs():
                return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--name", "^Open File$"],
                                      capture_output=True, text=True).stdout.split()
            # The dialog shows as more than one X window of that name; the newest takes the keys,
            # and it is gone once the dialog has answered.
            windows = wait_until(dialogs, what="the open dialog again")

            def cancelled():
                if windows[-1] not in dialogs():
                    return True
                subprocess.run(["xdotool", "windowfocus", "--sync", windows[-1]], timeout=20)
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], timeout=20)
                return False
            wait_until(cancelled, interval=1.0, what="the cancelled dialog to close")
            self.assertEqual(road.value(s, "#importFilePath"), path)
            self.assertTrue(s.script("return !document.querySelector('.submit-file-import').disabled"))

            s.script(MARK_NOTIFICATIONS)
            s.driver.find_element("css selector", "record-importer .submit-file-import").click()
            wait_until(lambda: any(text == "File records were imported successfully." for _, text in s.script(NEW_NOTIFICATIONS)),
                       timeout=60, what="the import's success")
            self.assertEqual([text for kind, text in s.script(NEW_NOTIFICATIONS) if kind == "error"], [])
            self.assertIn("Picked first", self.local_ids(s, key))

    def test_close_while_a_large_file_is_read(self):
        with Session("late-answers-large-file") as s:
            key = self.start(s)
            folder = tempfile.mkdtemp(dir=s.profile.root)
            path = self.bitwarden_file(folder, ["Late login one", "Late login two"], padding=20 * 1024 * 1024)
            before = store_rows(s.profile.store_path)
            self.open_importer(s)
            s.driver.find_element("css selector", "record-importer .open-file-button").click()
            road.answer_open_dialog(s, path, lambda: road.value(s, "#importFilePath") == path)
            s.script(MARK_NOTIFICATIONS)
            # Import and, at once, the form's Close: the read of the file is still under way.
            s.script("""document.querySelector('record-importer .submit-file-import').click();
                        document.querySelector('#file_importer_form .close-file-import').click();""")
            wait_until(lambda: road.state(s)["active"] == "application", what="the list after Close")
            time.sleep(8)
            self.assertEqual(store_rows(s.profile.store_path), before, "nothing created after Close")
            self.assertEqual(self.local_ids(s, key), {})
            self.assertEqual(s.script(NEW_NOTIFICATIONS), [])


if __name__ == "__main__":
    unittest.main()
