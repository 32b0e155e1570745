"""The edges of the views in the real window, by real key presses (xdotool) after the window has
been given the focus once: a stray Escape in an edited record form keeps the form, Enter right
after choosing Delete keeps the record, Ctrl+C on a row keeps what the X clipboard held (read with
xclip), the revealed salt and nonce are gone after Log Out, a short import shows the items its
reader skipped and the full bar before its success, a U+FFFD that the file holds raises no warning,
and a record whose name is a number fills its row."""
import json
import os
import sqlite3
import subprocess
import tempfile
import unittest

from harness import wait_until
import records_road as road
from test_keyboard import FOCUSED, KeyboardSession, keys, type_text

ACTIVE_VIEW = "return document.querySelector('view-switcher').activeViewName"
DIALOG_OPEN = "return document.querySelector(arguments[0]).classList.contains('is-active')"
ROW = """
    const row = [...document.querySelector('application-view [name=record_list]').children]
        .find((candidate) => candidate.name === arguments[0]);
    document.querySelector('application-view [name=record_list]').revealLineItem(row);
    return row;
"""
SENTINEL = "the text the user copied before"


def put_on_clipboard(text):
    # xclip stays in the background to serve the selection until another program takes it.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode("utf-8"), check=True, timeout=20)
    wait_until(lambda: road.x_clipboard() == text, what="the sentinel on the clipboard")


class ViewEdges(KeyboardSession):
    def setUp(self):
        super().setUp()
        s = self.session
        self.log_in_by_keyboard()
        self.wait_focus("the terms check box", name="termsAccepted")
        keys("space", "Return")
        self.wait_view("application")
        self.wait_focus("the filter field", name="recordNameFilter")

    def add_records(self, records):
        s = self.session
        made = road.create_records(s, [dict({"userName": "u", "url": "", "tags": "", "notes": ""}, **record)
                                       for record in records])
        self.assertIs(made, True, made)
        s.script("document.querySelector('application-view').reloadRecordList()")

    def view(self):
        return self.session.script(ACTIVE_VIEW)

    def stored_names(self):
        s = self.session
        key = s.script("return document.querySelector('view-switcher').stateManager.getValue('passwordHash')")
        nonce = road.setting(s.profile.store_path, "encryption.nonce")
        with sqlite3.connect(s.profile.store_path) as connection:
            rows = connection.execute("select id, data from data_records").fetchall()
        return sorted(str(record["name"]) for _, record in road.opened_rows(key, nonce, rows))

    # --- the record form -----------------------------------------------------------------

    def test_escape_keeps_an_edited_form_and_closes_an_untouched_one(self):
        s = self.session
        self.add_records([{"name": "Bank", "password": "pw-1"}])
        road.wait_rows(s, ["Bank"])

        def edit():
            s.script("""const row = arguments[0];
                row.menu.items.find((item) => item.eventType === 'record.edit').click()""", s.script(ROW, "Bank"))
            self.wait_view("record_form")
            self.wait_focus("the name field", name="name")

        edit()
        keys("End")
        type_text(" savings")
        keys("Escape")
        # The key after Escape reaching the field shows that Escape was handled, and left the form.
        type_text("!")
        wait_until(lambda: road.value(s, "record-form [name=name]") == "Bank savings!", what="the edited name kept")
        self.assertEqual(self.view(), "record_form")
        s.screenshot("form-kept-after-escape")
        # Cancel still discards.
        s.script("document.querySelector('record-form .cancel-record-form').click()")
        self.wait_view("application")
        self.assertEqual(self.stored_names(), ["Bank"])

        edit()
        keys("Escape")
        self.wait_view("application")
        self.wait_focus("the edited record's row", row="Bank", classes="record-label")

    # --- the delete dialog ---------------------------------------------------------------

    def test_enter_or_space_after_choosing_delete_keeps_the_record(self):
        s = self.session
        self.add_records([{"name": "Bank", "password": "pw-1"}, {"name": "Shop", "password": "pw-2"}])
        road.wait_rows(s, ["Bank", "Shop"])
        for key in ("Return", "space"):
            s.script("arguments[0].focusMenuButton()", s.script(ROW, "Bank"))
            self.wait_focus("the row's menu button", row="Bank")
            keys("Return")
            self.wait_focus("the menu's first entry", name="Copy Password", menu="row")
            keys("Up")
            self.wait_focus("Delete", name="Delete")
            keys("Return")
            self.wait_focus("Cancel in the dialog", dialog="delete_confirmation_modal", text="Cancel", classes="button")
            if key == "Return":
                s.screenshot("delete-dialog-on-cancel")
            # The key a user may still be holding, or press once more, right after choosing Delete.
            keys(key)
            wait_until(lambda: not s.script(DIALOG_OPEN, "#delete_confirmation_modal"), what="the dialog closed by %s" % key)
            self.wait_focus("the row's menu button again", row="Bank", menu="row")
            road.wait_rows(s, ["Bank", "Shop"], "both rows after %s" % key)
            self.assertEqual(self.stored_names(), ["Bank", "Shop"])

    # --- the clipboard -------------------------------------------------------------------

    def test_ctrl_c_with_nothing_selected_keeps_the_clipboard(self):
        s = self.session
        self.add_records([{"name": "Bank", "password": "pw-1"}])
        road.wait_rows(s, ["Bank"])
        s.script("window.copiesSeen = 0; document.addEventListener('copy', () => { window.copiesSeen += 1; }, true);"
                 "document.addEventListener('cut', () => { window.copiesSeen += 1; }, true);")
        seen = 0
        for combination in ("ctrl+c", "ctrl+Insert", "ctrl+x"):
            put_on_clipboard(SENTINEL)
            s.script("arguments[0].focusLabel()", s.script(ROW, "Bank"))
            self.wait_focus("the row's name", row="Bank", classes="record-label")
            keys(combination)
            seen += 1
            # The engine has asked the page to copy: what it would write, it has written by now.
            wait_until(lambda: s.script("return window.copiesSeen") == seen, what="the copy of %s" % combination)
            self.assertEqual(road.x_clipboard(), SENTINEL, combination)

        # Selected text is still copied.
        s.script("document.querySelector('application-view').shadowRoot.getElementById('recordNameFilter').focus()")
        self.wait_focus("the filter field", name="recordNameFilter")
        type_text("Ban")
        keys("ctrl+a", "ctrl+c")
        road.wait_clipboard("Ban")

    # --- the settings view ---------------------------------------------------------------

    def open_settings(self):
        road.main_menu_item(self.session, "Settings")
        self.wait_view("settings")
        road.wait_visible(self.session, "settings-view .reveal-settings", "the settings panel")

    def test_hide_settings_leaves_the_focus_on_reveal(self):
        s = self.session
        self.open_settings()
        s.script("document.querySelector('settings-view .reveal-settings').focus()")
        self.wait_focus("Reveal Settings", classes="reveal-settings")
        keys("Return")
        self.wait_focus("the revealed text", name="encryptionSettings")
        # Hide Settings by keyboard: the focus goes back to Reveal, not to the page's body.
        keys("Tab")
        self.wait_focus("Hide Settings", classes="hide-settings")
        keys("Return")
        self.wait_focus("Reveal Settings again", classes="reveal-settings")
        self.assertEqual(road.value(s, "settings-view [name=encryptionSettings]"), "")

        # A generator length below the minimum says why Update is disabled, beside the field.
        s.script("document.querySelector('settings-view [name=passwordLength]').focus()")
        self.wait_focus("the length field", name="passwordLength")
        keys("ctrl+a")
        type_text("9")
        road.wait_visible(s, "settings-view .password-length-help", "the length's help text")
        self.assertEqual(s.script("return document.querySelector('settings-view .password-length-help').textContent"),
                         "Enter a whole number from 10 to 4096.")
        self.assertTrue(s.script("return document.querySelector('settings-view .update-password-generator-settings').disabled"))
        s.script("document.querySelector('settings-view .password-length-help').scrollIntoView({block: 'center'})")
        s.screenshot("settings-length-below-the-minimum")

    def test_no_salt_text_after_log_out(self):
        s = self.session
        salt = road.setting(s.profile.store_path, "encryption.salt")
        self.open_settings()
        s.script("document.querySelector('settings-view .reveal-settings').click()")
        wait_until(lambda: road.value(s, "settings-view [name=encryptionSettings]").startswith(salt), what="the revealed text")

        s.script("document.querySelector('settings-view .close-view-button').click()")
        self.wait_view("application")
        road.main_menu_item(s, "Log Out")
        self.wait_view("log-in")
        self.wait_focus("the password field", name="sessionPassword")
        self.assertEqual(road.value(s, "settings-view [name=encryptionSettings]"), "")
        self.assertNotIn(salt, s.script(road.PAGE_TEXT))

        road.log_in(s, "keyboard only session password")
        self.open_settings()
        self.assertFalse(road.visible(s, "settings-view .hide-settings"))
        self.assertEqual(road.value(s, "settings-view [name=encryptionSettings]"), "")
        self.assertNotIn(salt, s.script(road.PAGE_TEXT))
        s.screenshot("settings-after-the-next-log-in")

    # --- the importer --------------------------------------------------------------------

    def test_a_short_import_shows_what_it_skipped_and_the_full_bar_before_its_success(self):
        s = self.session
        self.add_records([{"name": "Mail", "password": "pw"}])
        road.wait_rows(s, ["Mail"])
        path = os.path.join(tempfile.mkdtemp(dir=s.profile.root), "export.csv")
        with open(path, "wb") as f:
            f.write(b"Title,Username,Password,Archived Status\n"
                    b"Forum,me,p1,\n"
                    b",nobody,p0,\n"
                    b"Old bank,u,p2,yes\n"
                    + "Held \ufffd glyph,u,p3,\n".encode("utf-8")
                    + b"Bad byte,u,caf\xe9,\n")
        # What the page shows at the moment the success notice is put into it.
        s.script("""
            window.atSuccess = null;
            new MutationObserver((changes, observer) => {
                if (!document.querySelector('.sn-notify-success')) return;
                observer.disconnect();
                window.atSuccess = {
                    bar: document.getElementById('file_importer_progress_bar').value,
                    lines: [...document.querySelectorAll('#import_log .log-line')].map((line) => line.textContent),
                };
            }).observe(document.body, {childList: true, subtree: true});
        """)
        road.main_menu_item(s, "Import Records")
        self.wait_view("record_importer")
        s.script("""const select = document.getElementById('fileType');
            select.value = 'onepassword_csv'; select.dispatchEvent(new Event('change', {bubbles: true}));""")
        s.script("document.querySelector('record-importer .open-file-button').click()")
        road.answer_open_dialog(s, path, lambda: road.value(s, "#importFilePath") == path)
        self.focus_window()
        s.script("document.querySelector('record-importer .submit-file-import').focus()")
        self.wait_focus("Import", classes="submit-file-import")
        keys("Return")
        seen = wait_until(lambda: s.script("return window.atSuccess"), timeout=120, what="the success notice")
        self.assertEqual(seen["bar"], 100)
        lines = seen["lines"]
        for line in ("Skipped a row with an empty Title.", "Skipped archived entry: Old bank.",
                     "Found the Held \ufffd glyph entry.", "Successfully imported the Bad byte entry."):
            self.assertIn(line, lines)
        warnings = [line for line in lines if "U+FFFD" in line]
        self.assertEqual(warnings, ["The Bad byte entry holds U+FFFD where the file's bytes were not valid UTF-8 text."])
        # The run over, the focus is on its Close.
        self.wait_focus("the progress part's Close", classes="close-file-import")
        s.screenshot("short-import-done")
        keys("Return")
        self.wait_view("application")
        road.wait_rows(s, ["Bad byte", "Forum", "Held \ufffd glyph", "Mail"])

    # --- the rows ------------------------------------------------------------------------

    def test_a_name_that_is_a_number_fills_its_row(self):
        s = self.session
        self.add_records([{"name": 42, "password": "pw-1"}, {"name": "", "password": "pw-2"}, {"name": "Mail", "password": "pw-3"}])
        wait_until(lambda: len(road.row_names(s)) == 3, what="three rows")
        rows = s.script("""return [...document.querySelectorAll('application-view record-list-item')].map((row) =>
            [row.label.textContent, row.getBoundingClientRect().height])""")
        self.assertEqual(sorted(name for name, _ in rows), ["", "42", "Mail"])
        # Every row as tall as a named one: 40 px and its border.
        self.assertEqual({height for _, height in rows}, {42}, rows)
        s.screenshot("rows-named-by-a-number")


if __name__ == "__main__":
    unittest.main()
