"""The program used with the keyboard alone, in its real window: real key presses (xdotool, through
the X server) after the window has been given the focus once, and no click after that.

The whole road: first log-in with the terms, a record created with a generated password and two
tags, the list filtered by name, the password copied (read back from the X clipboard), the record
edited and deleted, the settings opened and left, an export through the real GTK save dialog, and
log-out. Then a table of the five dialogs: each opens with the focus inside, Tab and Shift+Tab stay
inside, Escape closes it and the focus is back on its opener, Enter confirms where it may.
Screenshots with the focus on a row, in an open menu and in a dialog, in the light and the dark
theme."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from harness import Profile, Session, wait_until
import records_road as road

SESSION_PASSWORD = "keyboard only session password"

# The control holding the focus, through open shadow roots: what it is and which dialog, row or
# view holds it.
FOCUSED = """
    let node = document.activeElement;
    while (node && node.shadowRoot && node.shadowRoot.activeElement) node = node.shadowRoot.activeElement;
    if (!node || node === document.body) return null;
    const up = (n) => n.assignedSlot || n.parentNode && (n.parentNode.nodeType === 11 ? n.parentNode.host : n.parentNode);
    let dialog = null, row = null, view = null, menu = null;
    for (let n = node; n && n.nodeType === 1; n = up(n)) {
        if (!dialog && n.classList.contains('modal')) dialog = n.id || [...n.classList].filter((c) => c !== 'is-active').join(' ');
        if (!row && n.tagName === 'RECORD-LIST-ITEM') row = n.dataset.name;
        if (!menu && n.tagName === 'DROPDOWN-MENU') menu = n.classList.contains('app-dropdown-menu') ? 'main' : 'row';
        if (!view && n.getAttribute && n.getAttribute('slot') === 'view') view = n.getAttribute('name');
    }
    return {tag: node.tagName.toLowerCase(), name: node.getAttribute('name') || node.getAttribute('label') || '',
            classes: typeof node.className === 'string' ? node.className : '',
            action: node.getAttribute('action') || '', text: (node.textContent || '').trim().slice(0, 40),
            dialog, row, view, menu};
"""

ACTIVE_VIEW = "return document.querySelector('view-switcher') && document.querySelector('view-switcher').activeViewName"
DIALOG_OPEN = "const d = document.querySelector(arguments[0]); return !!d && d.classList.contains('is-active')"
ROW_MENU_OPEN = "return [...document.querySelectorAll('record-list-item')].some((row) => row.hasMenu && row.menu.isOpen)"
MAIN_MENU_OPEN = """return document.querySelector('application-view').shadowRoot
    .querySelector('.app-dropdown-menu').isOpen"""


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True, timeout=30)


def keys(*names):
    """Real key presses, one after the other."""
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.08)


def type_text(text):
    xdotool("type", "--delay", "30", text)


class KeyboardSession(unittest.TestCase):
    """A fresh store and the program's window with the input focus; key helpers."""
    theme = None

    def setUp(self):
        profile = Profile("keyboard")
        if self.theme:
            profile.env["GTK_THEME"] = self.theme
        self.session = Session("keyboard-%s" % (self.theme or "light").split(":")[-1], profile=profile).__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        s = self.session
        s.driver.set_window_size(1024, 900)
        road.first_run(s)
        # The one focus given from outside: the program's window, as a user's first click would.
        self.focus_window()
        time.sleep(0.3)

    # --- helpers --------------------------------------------------------------------------

    def focus_window(self):
        """The X input focus on the program's window (a window manager's job; there is none)."""
        windows = self.session.x_windows()
        try:
            xdotool("windowfocus", "--sync", str(windows.main_window().id))
        finally:
            windows.close_display()

    def focused(self):
        return road.page_script(self.session, FOCUSED)

    def wait_focus(self, what, **expected):
        def matches():
            current = self.focused()
            if current is None:
                return False
            for key, value in expected.items():
                if key == "classes":
                    if value not in current["classes"].split():
                        return False
                elif current.get(key) != value:
                    return False
            return current
        try:
            return wait_until(matches, timeout=15, what=what)
        except AssertionError:
            raise AssertionError("%s: the focus is on %r" % (what, self.focused()))

    def assert_ring_seen(self):
        """The focused control's ring stands out from the page behind it (at least 3 : 1, the
        contrast asked of the parts of a control that tell its state)."""
        ring, page = self.session.script("""
            let node = document.activeElement;
            while (node.shadowRoot && node.shadowRoot.activeElement) node = node.shadowRoot.activeElement;
            const style = getComputedStyle(node);
            const back = getComputedStyle(document.body).backgroundColor;
            const html = getComputedStyle(document.documentElement).backgroundColor;
            return [style.outlineStyle === 'none' ? null : style.outlineColor,
                    back === 'rgba(0, 0, 0, 0)' ? html : back];
        """)
        self.assertIsNotNone(ring, "the focused control shows no ring")

        def luminance(css):
            channels = [int(float(part)) for part in css[css.index("(") + 1:css.index(")")].split(",")[:3]]
            linear = [c / 255 / 12.92 if c / 255 <= 0.03928 else ((c / 255 + 0.055) / 1.055) ** 2.4 for c in channels]
            return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]
        brighter, darker = sorted([luminance(ring), luminance(page)], reverse=True)
        self.assertGreaterEqual((brighter + 0.05) / (darker + 0.05), 3.0, (ring, page))

    def wait_view(self, name):
        wait_until(lambda: road.page_script(self.session, ACTIVE_VIEW) == name, what="the %s view" % name)

    def dialog_open(self, selector):
        return road.page_script(self.session, DIALOG_OPEN, selector)

    def log_in_by_keyboard(self):
        self.wait_focus("the password field", name="sessionPassword")
        type_text(SESSION_PASSWORD)
        keys("Return")



class Keyboard(KeyboardSession):
    # --- the road -------------------------------------------------------------------------

    def test_the_whole_road_by_keyboard(self):
        s = self.session
        export_path = os.path.join(tempfile.mkdtemp(prefix="vantorell-keys-"), "keyboard-export.json")
        self.addCleanup(lambda: os.path.exists(export_path) and os.remove(export_path))

        # First log-in: the terms dialog takes the focus on its box; Space ticks it, Enter accepts.
        self.log_in_by_keyboard()
        self.wait_focus("the terms check box", name="termsAccepted", dialog="modal terms-of-service-modal")
        keys("space", "Return")
        self.wait_view("application")
        self.wait_focus("the filter field after log-in", name="recordNameFilter")

        # Create: "+" is three Tabs on; the form takes the focus on its name.
        keys("Tab", "Tab", "Tab")
        self.wait_focus("the create button", action="records.create")
        keys("Return")
        self.wait_view("record_form")
        self.wait_focus("the name field", name="name")
        type_text("Keyboard Bank")
        keys("Tab")
        self.wait_focus("the user name field", name="userName")
        type_text("kb.user@example.com")
        keys("Tab", "Tab")
        self.wait_focus("the password field", name="password")
        keys("Tab")
        self.wait_focus("the generator button", classes="open-password-generator")
        keys("Return")
        self.wait_focus("the generator's length", name="passwordLength", dialog="password_generator_modal")
        wait_until(lambda: len(road.value(s, "#password_generator_modal [name=generatedPassword]")) == 12,
                   what="a generated password")
        generated = road.value(s, "#password_generator_modal [name=generatedPassword]")
        s.screenshot("generator-dialog")
        keys("Return")
        self.wait_focus("the generator button again", classes="open-password-generator")
        self.assertEqual(road.value(s, "record-form [name=password]"), generated)
        keys("Tab", "Tab")
        self.wait_focus("the URL field", name="url")
        type_text("https://bank.example.com/")
        keys("Tab", "Tab")
        self.wait_focus("the tags field", name="tags")
        keys("Return")
        self.wait_focus("the new tag field", name="newTag", dialog="tag_selector_modal")
        for tag in ("Finance", "Personal"):
            type_text(tag)
            keys("Return")
        wait_until(lambda: road.page_script(s, "return [...document.querySelectorAll('#tag_selector_modal .tag-checkbox')]"
                                               ".map((box) => box.checked && box.value)") == ["Personal", "Finance"],
                   what="two ticked tags")
        keys("Return")
        self.wait_focus("the tags field again", name="tags")
        self.assertEqual(road.value(s, "record-form [name=tags]"), "Personal, Finance")
        keys("Tab")
        self.wait_focus("the notes", name="notes")
        type_text("typed by keyboard")
        keys("Tab")
        self.wait_focus("the Create button", classes="submit-record-create")
        keys("Return")
        self.wait_view("application")
        road.wait_rows(s, ["Keyboard Bank"])
        self.wait_focus("the created record's row", row="Keyboard Bank", classes="record-label")
        self.assert_ring_seen()
        s.screenshot("focus-on-row")

        # Filter by name: back to the field, type, the list follows.
        keys("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")
        self.wait_focus("the filter field", name="recordNameFilter")
        type_text("nothing like it")
        road.wait_rows(s, [], "no row for a name that matches none")
        keys("ctrl+a")
        type_text("keyboard")
        road.wait_rows(s, ["Keyboard Bank"], "the row matching the filter")

        # Copy the password: Enter on the row's name.
        keys("Tab", "Tab", "Tab", "Tab", "Tab")
        self.wait_focus("the row's name", row="Keyboard Bank", classes="record-label")
        keys("Return")
        road.wait_clipboard(generated)

        # Edit through the row's menu: Right reaches its button, Enter opens the menu on its first
        # entry, Down walks to "Edit".
        keys("Right")
        self.wait_focus("the row's menu button", row="Keyboard Bank")
        keys("Return")
        self.wait_focus("the menu's first entry", name="Copy Password", menu="row")
        keys("Down")
        self.wait_focus("Copy User Name", name="Copy User Name")
        s.screenshot("focus-in-menu")
        keys("Down")
        self.wait_focus("Edit", name="Edit")
        keys("Return")
        self.wait_view("record_form")
        self.wait_focus("the name field of the update", name="name")
        keys("Tab")
        keys("End")
        type_text(".uk")
        keys("Return")
        self.wait_view("application")
        self.wait_focus("the edited record's row", row="Keyboard Bank", classes="record-label")
        _, stored = self.stored_record()
        self.assertEqual(stored["userName"], "kb.user@example.com.uk")
        self.assertEqual(stored["tags"], ["Personal", "Finance"])

        # Delete: the dialog takes the focus on "Cancel"; Shift+Tab is "Continue", Enter deletes.
        keys("Right", "Return")
        self.wait_focus("the menu's first entry", name="Copy Password", menu="row")
        keys("Up", "Up")
        self.wait_focus("Delete", name="Delete")
        keys("Return")
        self.wait_focus("Cancel", dialog="delete_confirmation_modal", classes="button", text="Cancel")
        keys("shift+Tab")
        self.wait_focus("Continue", dialog="delete_confirmation_modal", classes="submit-button")
        s.screenshot("focus-in-dialog")
        keys("Return")
        road.wait_rows(s, [], "no row after the deletion")
        self.assertIsNone(self.stored_record())
        self.wait_focus("the filter field after the last row went", name="recordNameFilter")

        # Settings through the main menu, and back onto the menu's button.
        keys("Tab", "Tab", "Tab", "Tab")
        self.wait_focus("the main menu's button", menu="main")
        keys("Return")
        self.wait_focus("Settings", name="Settings", menu="main")
        keys("Return")
        self.wait_view("settings")
        self.wait_focus("the settings' close icon", classes="close-view-button")
        keys("Return")
        self.wait_view("application")
        self.wait_focus("the main menu's button again", menu="main")

        # Export through the real save dialog.
        keys("Down")
        self.wait_focus("Settings", name="Settings")
        keys("Down", "Down")
        self.wait_focus("Export", name="Export Data\u2026")
        keys("Return")
        road.answer_save_dialog(s, export_path)
        wait_until(lambda: os.path.exists(export_path) and os.path.getsize(export_path) > 0, what="the export file")
        with open(export_path) as f:
            self.assertEqual(json.load(f)["formatVersion"], 1)

        # Log out: Up opens the menu on its last entry, Exit; one more is Log Out.
        self.focus_window()
        self.wait_focus("the main menu's button after the export", menu="main")
        keys("Up")
        self.wait_focus("Exit", name="Exit")
        keys("Up")
        self.wait_focus("Log Out", name="Log Out")
        keys("Return")
        self.wait_view("log-in")
        self.wait_focus("the password field after log-out", name="sessionPassword")

    def stored_record(self):
        """The one record the session's key opens in the store, or None."""
        s = self.session
        key = s.script("return document.querySelector('view-switcher').stateManager.getValue('passwordHash')")
        nonce = road.setting(s.profile.store_path, "encryption.nonce")
        import sqlite3
        with sqlite3.connect(s.profile.store_path) as connection:
            rows = connection.execute("select id, data from data_records").fetchall()
        opened = road.opened_rows(key, nonce, rows)
        self.assertLessEqual(len(opened), 1)
        return opened[0] if opened else None

    # --- the dialogs ----------------------------------------------------------------------

    def test_dialogs_hold_the_focus(self):
        s = self.session
        self.log_in_by_keyboard()
        self.wait_focus("the terms check box", name="termsAccepted")

        def cycle(dialog, count):
            """Tab `count` times and Shift+Tab as often: the focus never leaves the dialog."""
            seen = []
            for key in ["Tab"] * count + ["shift+Tab"] * count:
                keys(key)
                current = self.focused()
                self.assertIsNotNone(current, "the focus went nowhere after %s in %s" % (key, dialog))
                self.assertEqual(current["dialog"], dialog, "%s left the dialog: %r" % (key, current))
                seen.append((current["tag"], current["name"], current["classes"]))
            self.assertGreaterEqual(len(set(seen)), 3, seen)

        # The terms: Escape is Cancel (the password field has the focus again), Enter accepts
        # only once the box is ticked.
        cycle("modal terms-of-service-modal", 7)
        keys("Escape")
        wait_until(lambda: not self.dialog_open(".terms-of-service-modal"), what="the terms dialog to close")
        self.wait_focus("the password field again", name="sessionPassword")
        keys("Return")
        self.wait_focus("the terms check box", name="termsAccepted")
        keys("Return")
        time.sleep(0.5)
        self.assertTrue(self.dialog_open(".terms-of-service-modal"), "Enter with Accept disabled did nothing")
        keys("space", "Return")
        self.wait_view("application")
        self.wait_focus("the filter field", name="recordNameFilter")

        created = s.evaluate("""() => import('/js/record_api.js').then(async ({RecordAPI}) => {
            const state = document.querySelector('view-switcher').stateManager;
            const api = new RecordAPI({mode: state.getValue('mode'), passwordHash: state.getValue('passwordHash')});
            await api.create({name: 'Shop', userName: 'me', password: 'pw-1', url: '', tags: ['Home'], notes: ''});
            await api.create({name: 'Work mail', userName: 'w', password: 'pw-2', url: '', tags: ['Work'], notes: ''});
            document.querySelector('application-view').reloadRecordList();
        })""")
        self.assertTrue(created["ok"], created)
        road.wait_rows(s, ["Shop", "Work mail"])

        # The filter dialog: the funnel opens it on its name field; Escape gives the focus back.
        keys("Tab")
        self.wait_focus("the funnel", name="open_filter_button")
        keys("Return")
        self.wait_focus("the filter's name field", name="nameFilter", dialog="filter_modal")
        cycle("filter_modal", 6)
        keys("Escape")
        self.wait_focus("the funnel again", name="open_filter_button")
        self.assertFalse(self.dialog_open("#filter_modal"))
        # Enter in the name field applies it.
        keys("Return")
        self.wait_focus("the filter's name field", name="nameFilter")
        keys("ctrl+a")
        type_text("work")
        keys("Return")
        road.wait_rows(s, ["Work mail"], "the rows the dialog's filter keeps")
        self.wait_focus("the funnel after Apply", name="open_filter_button")
        keys("Tab")
        keys("Return")
        road.wait_rows(s, ["Shop", "Work mail"], "every row after the clear button")

        # The delete dialog from a row's menu: Escape is Cancel, the focus goes back to the menu.
        keys("Tab", "Tab", "Tab", "Right")
        self.wait_focus("the first row's menu button", row="Shop")
        keys("Return", "Up")
        self.wait_focus("the menu's last shown entry", name="Delete")
        keys("Return")
        self.wait_focus("Cancel", dialog="delete_confirmation_modal", classes="button", text="Cancel")
        cycle("delete_confirmation_modal", 4)
        keys("Escape")
        self.wait_focus("the row's menu button again", row="Shop", menu="row")
        self.assertFalse(self.dialog_open("#delete_confirmation_modal"))
        road.wait_rows(s, ["Shop", "Work mail"], "both rows after the cancelled delete")

        # The generator and the tag selector in the form of a new record.
        keys("shift+Tab", "shift+Tab")
        self.wait_focus("the create button", action="records.create")
        keys("Return")
        self.wait_focus("the name field", name="name")
        keys("Tab", "Tab", "Tab", "Tab")
        self.wait_focus("the generator button", classes="open-password-generator")
        keys("Return")
        self.wait_focus("the generator's length", name="passwordLength", dialog="password_generator_modal")
        cycle("password_generator_modal", 7)
        keys("Escape")
        self.wait_focus("the generator button again", classes="open-password-generator")
        self.assertEqual(road.value(s, "record-form [name=password]"), "")
        keys("Tab", "Tab", "Tab", "Tab")
        self.wait_focus("the tags field", name="tags")
        keys("space")
        self.wait_focus("the first tag's box", dialog="tag_selector_modal", classes="tag-checkbox")
        s.screenshot("tag-selector")
        cycle("tag_selector_modal", 7)
        keys("Escape")
        self.wait_focus("the tags field again", name="tags")
        self.assertFalse(self.dialog_open("#tag_selector_modal"))
        # Escape in the form is Cancel: back to the list, on the "+" button that opened it.
        keys("Escape")
        self.wait_view("application")
        self.wait_focus("the create button after the cancelled form", action="records.create")


class KeyboardDarkTheme(KeyboardSession):
    """The focus ring on a row, in an open menu and in a dialog, in the dark theme."""
    theme = "Adwaita:dark"

    def test_focus_is_seen_in_the_dark_theme(self):
        s = self.session
        if not s.script("return matchMedia('(prefers-color-scheme: dark)').matches"):
            self.skipTest("the web view does not take the dark theme here")
        self.log_in_by_keyboard()
        self.wait_focus("the terms check box", name="termsAccepted")
        keys("space", "Return")
        self.wait_focus("the filter field", name="recordNameFilter")
        created = s.evaluate("""() => import('/js/record_api.js').then(async ({RecordAPI}) => {
            const state = document.querySelector('view-switcher').stateManager;
            const api = new RecordAPI({mode: state.getValue('mode'), passwordHash: state.getValue('passwordHash')});
            await api.create({name: 'Dark Bank', userName: 'me', password: 'pw-1', url: '', tags: '', notes: ''});
            await document.querySelector('application-view').reloadRecordList();
        })""")
        self.assertTrue(created["ok"], created)
        road.wait_rows(s, ["Dark Bank"])
        keys("Tab", "Tab", "Tab", "Tab", "Tab")
        self.wait_focus("the row's name", row="Dark Bank", classes="record-label")
        self.assert_ring_seen()
        s.screenshot("focus-on-row")
        keys("Right", "Return")
        self.wait_focus("the menu's first entry", name="Copy Password", menu="row")
        s.screenshot("focus-in-menu")
        keys("Up")
        self.wait_focus("Delete", name="Delete")
        keys("Return")
        self.wait_focus("Cancel", dialog="delete_confirmation_modal", classes="button", text="Cancel")
        s.screenshot("focus-in-dialog")
        keys("Escape")
        self.wait_focus("the row's menu button", row="Dark Bank", menu="row")


if __name__ == "__main__":
    unittest.main()
