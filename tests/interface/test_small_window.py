"""The real program in a window of 800 x 480: every button of the log-in view, the record form
(with a validation text shown), the settings and the importer can be scrolled to and is then the
element at its own centre point; the menu of the last row lies inside the window; a notification
with a long file path shows it whole."""
import subprocess
import time
import unittest

from harness import Session, wait_until
import records_road as road

SESSION_PASSWORD = "a small window session password"

# Every shown button of the part `root` names (and, for the form, its tag field, which works as a
# button), brought into view the way a user can: only boxes that show a scroll bar (overflow auto
# or scroll) are scrolled, never one that hides what overflows it (a script's scrollIntoView
# could scroll those too, a user cannot). Then: what is at the control's centre point.
BUTTONS_AT_THEIR_CENTRE = """
    const root = document.querySelector(arguments[0]);
    const up = (n) => n.assignedSlot || (n.parentNode && n.parentNode.nodeType === 11 ? n.parentNode.host : n.parentNode);
    const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
    // Whatever a script scrolled before: back to the start, as the user sees the view.
    for (let n = root; n && n.nodeType === 1; n = up(n)) n.scrollTop = 0;
    document.scrollingElement.scrollTop = 0;
    const controls = [...root.querySelectorAll('button, .button, a.close-view-button, [name=tags]')].filter(shown);
    return controls.map((control) => {
        for (let n = up(control); n && n.nodeType === 1; n = up(n)) {
            const overflow = getComputedStyle(n).overflowY;
            if (overflow !== 'auto' && overflow !== 'scroll') continue;
            const box = n.getBoundingClientRect(), target = control.getBoundingClientRect();
            n.scrollTop += (target.top + target.height / 2) - (box.top + box.height / 2);
        }
        const box = control.getBoundingClientRect();
        const x = box.left + box.width / 2, y = box.top + box.height / 2;
        const found = document.elementFromPoint(x, y);
        const inside = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
        return {control: (control.className || control.name) + ' ' + control.textContent.trim(),
                hit: !!found && (found === control || control.contains(found)), inside,
                at: found ? found.tagName + '.' + found.className : null};
    });
"""

LAST_ROW_MENU = """
    const rows = [...document.querySelectorAll('application-view [name=record_list] record-list-item')];
    const row = rows[rows.length - 1];
    row.scrollIntoView({block: 'end'});
    row.menu.open();
    const box = row.menu.shadowRoot.querySelector('.menu-content').getBoundingClientRect();
    const list = document.querySelector('application-view [name=record_list]').shadowRoot
        .querySelector('.list-container').getBoundingClientRect();
    const items = [...row.menu.querySelectorAll('dropdown-menu-item')].filter((item) => !item.hidden).map((item) => {
        const r = item.getBoundingClientRect();
        const found = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!found && (found === item || item.contains(found) || found === row.menu);
    });
    return {box: [box.top, box.bottom, box.left, box.right], list: [list.top, list.bottom],
            window: [innerWidth, innerHeight], items, row: row.name};
"""

LONG_PATH = "/home/a-user-with-a-long-name/Documents/exports/" + "very_long_folder_name_" * 8 + "vantorell_export.json"


class SmallWindow(unittest.TestCase):
    def test_everything_fits_in_800_by_480(self):
        with Session("small-window") as s:
            s.driver.set_window_size(800, 480)
            road.first_run(s)
            # The window has the input focus, as a user's window has (an unfocused one under a
            # display without a window manager may show a scroll a moment late in screenshots).
            windows = s.x_windows()
            subprocess.run(["xdotool", "windowfocus", "--sync", str(windows.main_window().id)], check=True, timeout=30)
            windows.close_display()
            road.wait_visible(s, "log-in-view #submit_password_button", "the log-in view")
            self.assert_all_reachable(s, "log-in-view", at_least=1)
            road.log_in(s, SESSION_PASSWORD)
            size = s.script("return [innerWidth, innerHeight]")
            self.assertLessEqual(size[1], 480, size)

            created = s.evaluate("""() => import('/js/record_api.js').then(async ({RecordAPI}) => {
                const state = document.querySelector('view-switcher').stateManager;
                const api = new RecordAPI({mode: state.getValue('mode'), passwordHash: state.getValue('passwordHash')});
                for (let i = 1; i <= 14; i += 1) {
                    await api.create({name: 'Record ' + String(i).padStart(2, '0'), userName: 'u', password: 'p' + i,
                                      url: i % 2 ? 'https://site.example/' : '', tags: ['T' + (i % 3)], notes: ''});
                }
                await document.querySelector('application-view').reloadRecordList();
            })""")
            self.assertTrue(created["ok"], created)
            wait_until(lambda: len(road.row_names(s)) == 14, what="fourteen rows")

            # The last row's menu opens upward, whole inside the window and the list, on top.
            menu = s.script(LAST_ROW_MENU)
            top, bottom, left, right = menu["box"]
            with self.subTest("the last row's menu"):
                self.assertGreaterEqual(top, menu["list"][0], menu)
                self.assertLessEqual(bottom, min(menu["list"][1], menu["window"][1]), menu)
                self.assertGreaterEqual(left, 0, menu)
                self.assertLessEqual(right, menu["window"][0], menu)
                self.assertTrue(all(menu["items"]), menu)
            s.screenshot("last-row-menu")
            s.script("document.querySelector('application-view').shadowRoot; "
                     "[...document.querySelectorAll('record-list-item')].forEach((row) => row.closeMenu())")

            # The record form, with a validation text shown, in both of its modes.
            s.script("document.querySelector('application-view [action=\"records.create\"]').click()")
            road.wait_visible(s, "record-form [name=name]", "the record form")
            s.script("document.querySelector('record-form .submit-record-create').click()")
            road.wait_visible(s, "record-form .help:not(.is-hidden)", "a validation text")
            self.assert_all_reachable(s, "record-form")
            s.script("document.querySelector('record-form .cancel-record-form').focus()")
            s.screenshot("record-form")
            s.script("document.querySelector('record-form .cancel-record-form').click()")
            road.wait_visible(s, "application-view [name=record_list]", "the list")

            road.choose_row_item(s, "Record 01", "Edit")
            road.wait_visible(s, "record-form .submit-record-update", "the update form")
            s.script("const f = document.querySelector('record-form [name=name]'); f.value = '';"
                     "f.dispatchEvent(new Event('input', {bubbles: true}))")
            road.wait_visible(s, "record-form .help:not(.is-hidden)", "a validation text")
            self.assert_all_reachable(s, "record-form")
            s.script("document.querySelector('record-form .cancel-record-form').click()")

            # The settings, with the encryption settings revealed too.
            road.main_menu_item(s, "Settings")
            road.wait_visible(s, "settings-view .settings-panel", "the settings")
            self.assert_all_reachable(s, "settings-view")
            s.screenshot("settings")
            s.script("document.querySelector('settings-view .reveal-settings').click()")
            road.wait_visible(s, "settings-view .hide-settings", "the revealed encryption settings")
            self.assert_all_reachable(s, "settings-view")
            s.screenshot("settings-revealed")

            s.script("document.querySelector('settings-view .close-view-button').click()")
            road.wait_visible(s, "application-view [name=record_list]", "the list")

            # The importer.
            road.main_menu_item(s, "Import Records")
            road.wait_visible(s, "record-importer .submit-file-import", "the importer")
            self.assert_all_reachable(s, "record-importer")

            # A notification with a long path shows all of it inside the window.
            s.script("import('/js/utilities.js').then(({showError}) => showError('Could not write ' + arguments[0]))",
                     LONG_PATH)
            shown = wait_until(lambda: s.script("""
                const text = document.querySelector('.sn-notify-text');
                if (!text) return null;
                const box = text.getBoundingClientRect();
                return {text: text.textContent, scroll: text.scrollWidth, width: text.clientWidth,
                        right: box.right, window: innerWidth, lines: Math.round(box.height / parseFloat(getComputedStyle(text).lineHeight))};
            """), what="the notification")
            with self.subTest("a long notification"):
                self.assertIn(LONG_PATH, shown["text"])
                self.assertLessEqual(shown["scroll"], shown["width"], shown)
                self.assertLessEqual(shown["right"], shown["window"], shown)
                self.assertGreater(shown["lines"], 1, shown)
            time.sleep(0.6)
            s.screenshot("long-notification")

    def assert_all_reachable(self, s, root, at_least=3):
        found = s.script(BUTTONS_AT_THEIR_CENTRE, root)
        self.assertGreaterEqual(len(found), at_least, found)
        for entry in found:
            with self.subTest(root=root, control=entry["control"]):
                self.assertTrue(entry["inside"], entry)
                self.assertTrue(entry["hit"], entry)


if __name__ == "__main__":
    unittest.main()
