"""The record list's whole road in the real program, in local mode and in remote mode (a loopback
stand-in for the record service): log in, create a record with a generated password and two
tags, filter, copy its password and user name to the X clipboard, edit it with a new password,
export through the real GTK save dialog, delete it, log out, a second password's empty list, and
the inactivity time-out leaving no record text in the page."""
import contextlib
import json
import os
import tempfile
import unittest

from harness import Session, wait_until
from remote_service import RemoteService
import records_road as road

SESSION_PASSWORD = "correct horse battery staple"
OTHER_PASSWORD = "a second, unrelated session password"
SERVICE_KEY = "remote-service-key-0001"

RECORD = {"name": "Example Bank", "userName": "jane.doe@example.com", "url": "https://bank.example.com/login",
          "notes": "Security question: first pet\nAnswer: Rex"}
# Further records, made through the page's own record access, so the list and its filters have
# something to tell apart.
OTHERS = [
    {"name": "GitHub", "userName": "jdoe", "password": "gh-9f2!kQ7z", "url": "https://github.com/login",
     "tags": ["Work", "Development"], "notes": ""},
    {"name": "Home router", "userName": "admin", "password": "router-Xy71", "url": "", "tags": "", "notes": "Cabinet"},
    {"name": "example mail", "userName": "", "password": "mail-Aa11", "url": "https://mail.example.com",
     "tags": ["Personal"], "notes": ""},
]


class RecordsRoad(unittest.TestCase):
    def test_local_mode(self):
        self.road(remote=False)

    def test_remote_mode(self):
        self.road(remote=True)

    def stored_records(self, s, service, key):
        """(id, stored text) of every record the session's key opens, read from the store or the
        service, not through the page."""
        nonce = road.setting(s.profile.store_path, "encryption.nonce")
        if service is None:
            import sqlite3
            with sqlite3.connect(s.profile.store_path) as connection:
                rows = connection.execute("select id, data from data_records").fetchall()
        else:
            rows = [(e["id"], e["data"]) for elements in service.collections().values() for e in elements]
        return road.opened_rows(key, nonce, rows)

    def road(self, remote):
        mode = "remote" if remote else "local"
        with contextlib.ExitStack() as stack:
            service = stack.enter_context(RemoteService(SERVICE_KEY)) if remote else None
            s = stack.enter_context(Session("records-%s" % mode))
            try:
                s.driver.set_window_size(1024, 900)
            except Exception:
                pass
            road.first_run(s)
            if remote:
                changed = s.invoke("update_remote_service_settings",
                                   {"serviceKey": SERVICE_KEY, "serviceUrl": service.base_url})
                self.assertTrue(changed["ok"], changed)

            session = road.log_in(s, SESSION_PASSWORD)
            key = session["passwordHash"]
            self.assertEqual(session["mode"], mode)
            self.assertEqual(road.row_names(s), [])

            # Create through the tool-bar button and the form, with a generated password and two tags.
            s.driver.find_element("css selector", "application-view [action='records.create']").click()
            road.wait_visible(s, "record-form [name=name]", "the record form")
            s.driver.find_element("css selector", "record-form .open-password-generator").click()
            wait_until(lambda: len(road.value(s, "#password_generator_modal [name=generatedPassword]")) == 12,
                       what="a generated password of the configured length")
            generated = road.value(s, "#password_generator_modal [name=generatedPassword]")
            s.driver.find_element("css selector", "#password_generator_modal .submit-button").click()
            for field in ("name", "userName", "url"):
                road.fill_form(s, field, RECORD[field])
            s.script("document.querySelector('record-form [name=notes]').value = arguments[0]", RECORD["notes"])
            s.driver.find_element("css selector", "record-form [name=tags]").click()
            road.wait_visible(s, "#tag_selector_modal .modal-card", "the tag selector")
            for tag in ("Finance", "Personal"):
                s.script("document.querySelector('#tag_selector_modal [name=newTag]').value = arguments[0]", tag)
                s.driver.find_element("css selector", "#tag_selector_modal .add-tag").click()
            s.driver.find_element("css selector", "#tag_selector_modal .submit-button").click()
            s.driver.find_element("css selector", "record-form .submit-record-create").click()
            road.wait_rows(s, ["Example Bank"], "the created record")

            made = road.create_records(s, OTHERS)
            self.assertIs(made, True, made)
            s.script("document.querySelector('view-switcher').open('settings')")
            s.script("document.querySelector('view-switcher').close()")
            # Name order is the engine's default locale order, which follows the environment's
            # locale (under LANG=C it is plain character-code order).
            everything = s.script("return arguments[0].sort((a, b) => a.localeCompare(b))",
                                  ["example mail", "Example Bank", "GitHub", "Home router"])
            in_order = lambda names: [name for name in everything if name in names]
            road.wait_rows(s, everything, "all records in name order")
            s.screenshot("list")

            # Filters: the header field by name, the dialog by tag.
            header = road.header_control(s, "recordNameFilter")
            header.send_keys("EXAMPLE")
            road.wait_rows(s, in_order(["example mail", "Example Bank"]), "the name filter's rows")
            road.header_control(s, "clear_filter_button").click()
            road.wait_rows(s, everything, "the cleared filter")
            road.header_control(s, "open_filter_button").click()
            road.wait_visible(s, "#filter_modal .modal-card", "the filter dialog")
            s.screenshot("filter-dialog")
            labels = s.script("""return [...document.querySelector('#filter_modal .multi-select-tag-list')
                .shadowRoot.querySelectorAll('multi-select-list-item')].map((item) => item.label)""")
            self.assertEqual(labels, ["Development", "Finance", "Personal", "Work"])
            road.shadow_element(s, """return [...document.querySelector('#filter_modal .multi-select-tag-list')
                .shadowRoot.querySelectorAll('multi-select-list-item')].find((item) => item.label === 'Personal')
                .shadowRoot.querySelector('.entry-checkbox')""").click()
            s.driver.find_element("css selector", "#filter_modal .submit-button").click()
            road.wait_rows(s, in_order(["example mail", "Example Bank"]), "the tag filter's rows")
            road.header_control(s, "clear_filter_button").click()
            road.wait_rows(s, everything, "the cleared filter")

            # Copy: the clipboard holds what the user asked for.
            road.choose_row_item(s, "Example Bank", "Copy Password")
            road.wait_clipboard(generated)
            road.choose_row_item(s, "Example Bank", "Copy User Name")
            road.wait_clipboard(RECORD["userName"])
            road.choose_row_item(s, "example mail", "Copy User Name")
            wait_until(lambda: s.script(road.NOTIFICATIONS, "error") == ["No user name found for this record."],
                       what="the blank user name's message")
            self.assertEqual(road.x_clipboard(), RECORD["userName"])
            # The toasts in the top right corner would lie over the menu in the picture.
            s.script("document.querySelectorAll('.sn-notify').forEach((toast) => toast.remove())")
            road.open_row_menu(s, "GitHub")
            wait_until(lambda: s.script(road.ROW_MENU_OPEN, "GitHub"), what="GitHub's menu")
            s.screenshot("row-menu")
            road.open_row_menu(s, "GitHub")
            self.assertFalse(s.script(road.ROW_MENU_OPEN, "GitHub"))

            # Edit: a new password; the stored record keeps the old one in its history.
            road.choose_row_item(s, "Example Bank", "Edit")
            road.wait_visible(s, "record-form .submit-record-update", "the update form")
            self.assertEqual(road.value(s, "record-form [name=password]"), generated)
            road.fill_form(s, "password", "a brand new password 42")
            s.driver.find_element("css selector", "record-form .submit-record-update").click()
            wait_until(lambda: road.state(s)["active"] == "application", what="the list after the update")
            road.wait_rows(s, everything, "the list after the update")
            [(bank_id, bank)] = [(i, r) for i, r in self.stored_records(s, service, key) if r["name"] == "Example Bank"]
            self.assertEqual(bank["password"], "a brand new password 42")
            self.assertEqual([entry["password"] for entry in bank["passwordHistory"]], [generated])
            self.assertRegex(bank["passwordHistory"][0]["changed"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual(bank["tags"], ["Personal", "Finance"])
            self.assertRegex(bank["vantorell"]["ownerId"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")

            # Export through the real save dialog: the snapshot, indented by two spaces.
            target = os.path.join(tempfile.mkdtemp(dir=s.profile.root), "snapshot.json")
            road.main_menu_item(s, "Export Data\u2026")
            road.answer_save_dialog(s, target)
            wait_until(lambda: os.path.exists(target), what="the exported file")
            wait_until(lambda: s.script(road.NOTIFICATIONS, "success")[-1:] ==
                       ["Data exported successfully. The file contains secrets; store it safely."], what="the export's message")
            with open(target, encoding="utf-8") as f:
                written = f.read()
            exported = json.loads(written)
            snapshot = s.invoke("export_unlocked_snapshot", {"passwordHash": key})
            self.assertTrue(snapshot["ok"], snapshot)
            expected = json.loads(snapshot["value"])
            expected["exportedAt"] = exported["exportedAt"]
            self.assertEqual(written, json.dumps(expected, indent=2, ensure_ascii=False))
            self.assertEqual(exported["mode"], mode)
            self.assertEqual(sorted(r["decrypted"]["name"] for r in exported["records"]), sorted(everything))

            # Delete through the dialog.
            road.choose_row_item(s, "Home router", "Delete")
            road.wait_visible(s, "#delete_confirmation_modal .modal-card", "the delete dialog")
            s.driver.find_element("css selector", "#delete_confirmation_modal .submit-button").click()
            road.wait_rows(s, in_order(["example mail", "Example Bank", "GitHub"]), "the rows after the deletion")
            self.assertFalse(road.visible(s, "#delete_confirmation_modal .modal-card"))
            self.assertNotIn("Home router", [r["name"] for _, r in self.stored_records(s, service, key)])

            # Log out; a second password sees none of the first one's records.
            road.main_menu_item(s, "Log Out")
            road.wait_visible(s, road.PASSWORD_FIELD, "the log-in view")
            self.assertEqual(road.row_names(s), [])
            other = road.log_in(s, OTHER_PASSWORD)
            self.assertNotEqual(other["passwordHash"], key)
            self.assertEqual(road.row_names(s), [])
            road.main_menu_item(s, "Log Out")

            # The time-out: back at the log-in view with no record text anywhere in the page.
            road.log_in(s, SESSION_PASSWORD)
            road.wait_rows(s, in_order(["example mail", "Example Bank", "GitHub"]), "the first password's rows again")
            road.open_row_menu(s, "GitHub")
            road.header_control(s, "open_filter_button").click()
            road.wait_visible(s, "#filter_modal .modal-card", "the filter dialog")
            s.script("""const state = document.querySelector('view-switcher').stateManager;
                        state.setValue('applicationTimeout', 1500); state.touchApplicationTimeOut();""")
            wait_until(lambda: road.state(s)["active"] == "log-in", what="the time-out")
            text = s.script(road.PAGE_TEXT)
            for secret in ["Example Bank", "GitHub", "example mail", "jane.doe", "gh-9f2!kQ7z", generated,
                           "a brand new password 42", "Security question", "Development", "Finance"]:
                self.assertNotIn(secret, text)
            self.assertFalse(road.visible(s, "#filter_modal .modal-card"))
            s.screenshot("after-time-out")


if __name__ == "__main__":
    unittest.main()
