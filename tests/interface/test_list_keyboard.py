"""The record list by real key presses (xdotool) in the real window, at 1,001 rows: a record created
deep in the list takes the focus on its row, and from there one Shift+Tab leaves the list for the
control before it, however far down the row is (the header then leads back to the filter field);
inside the list the arrow keys, Home, End and the page keys walk the rows, each row reached
scrolled into view, and Tab back into the list lands on the row last focused, even after the list
was scrolled far away from it."""
import sqlite3
import unittest

from harness import wait_until
import records_road as road
from test_keyboard import KeyboardSession, keys, type_text

COUNT = 1000

# The focused row's index among all rows, its name, whether its control is the name or the menu
# button, and whether the row lies inside the list's scrolled view.
FOCUSED_ROW = """
    let node = document.activeElement;
    while (node && node.shadowRoot && node.shadowRoot.activeElement) node = node.shadowRoot.activeElement;
    const list = document.querySelector('application-view').recordList;
    const rows = list.getAllLineItems();
    const controls = (row) => [row.querySelector('.record-label'),
                               row.hasMenu ? row.menu.triggerButton : row.querySelector('.menu-placeholder')];
    const index = rows.findIndex((row) => controls(row).includes(node));
    if (index < 0) return null;
    const row = rows[index];
    const view = list.shadowRoot.querySelector('.list-container').getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return {index, name: row.name, part: controls(row).indexOf(node) === 0 ? 'label' : 'menu',
            inView: box.height > 0 && box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5};
"""

SCROLL_LIST = """
    const done = arguments[arguments.length - 1];
    const container = document.querySelector('application-view').recordList.shadowRoot.querySelector('.list-container');
    container.scrollTop = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done(container.scrollTop)));
"""


class ListKeyboard(KeyboardSession):
    def focused_row(self):
        return road.page_script(self.session, FOCUSED_ROW)

    def wait_row(self, what, index, part="label"):
        def there():
            current = self.focused_row()
            return current if current and current["index"] == index and current["part"] == part else None
        try:
            found = wait_until(there, timeout=15, what=what)
        except AssertionError:
            raise AssertionError("%s: the focus is on %r / %r" % (what, self.focused_row(), self.focused()))
        self.assertTrue(found["inView"], "%s: row %d is not in view" % (what, index))
        return found

    def seed(self, count):
        """Records straight into the store, then the list loaded again (back from the settings)."""
        s = self.session
        key = s.script("return document.querySelector('view-switcher').stateManager.getValue('passwordHash')")
        records = [{"name": "Record %04d" % index, "userName": "user%d" % index, "password": "pw-%d" % index,
                    "url": "", "tags": "", "notes": "",
                    "vantorell": {"ownerId": "00000000-0000-4000-8000-%012d" % index}} for index in range(count)]
        with sqlite3.connect(s.profile.store_path) as connection:
            connection.executemany("insert into data_records(data) values (?)",
                                   [(road.encrypt(key, record),) for record in records])
        s.script("const switcher = document.querySelector('view-switcher'); switcher.open('settings'); switcher.close();")
        wait_until(lambda: s.script("return document.querySelector('application-view').recordList"
                                    ".getAllLineItems().length") == count, what="the seeded rows")

    def test_a_created_record_deep_in_the_list_is_one_shift_tab_from_the_header(self):
        s = self.session
        self.log_in_by_keyboard()
        self.wait_focus("the terms check box", name="termsAccepted")
        keys("space", "Return")
        self.wait_view("application")
        self.seed(COUNT)
        self.wait_focus("the filter field", name="recordNameFilter")

        # A record that sorts to row 701 of 1,001.
        keys("Tab", "Tab", "Tab")
        self.wait_focus("the create button", action="records.create")
        keys("Return")
        self.wait_view("record_form")
        self.wait_focus("the name field", name="name")
        type_text("Record 0700 b")
        keys("Tab", "Tab", "Tab")
        self.wait_focus("the password field", name="password")
        type_text("deep secret")
        keys("Return")
        self.wait_view("application")
        self.wait_row("the created record's row", 701)
        s.screenshot("created-row-deep-in-the-list")

        # One Shift+Tab leaves the list, for the main menu's button; the header's four controls
        # lead on to the filter field.
        keys("shift+Tab")
        self.wait_focus("the control before the list", menu="main")
        keys("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")
        self.wait_focus("the filter field", name="recordNameFilter")

        # Five Tabs back: the list's one stop is still the created row.
        keys("Tab", "Tab", "Tab", "Tab", "Tab")
        self.wait_row("the created row again", 701)

        # The keys inside the list, each row reached scrolled into view.
        keys("Down")
        self.wait_row("the row below", 702)
        keys("Up", "Up")
        self.wait_row("the row above the created one", 700)
        keys("End")
        self.wait_row("the last row", COUNT)
        s.screenshot("list-end-by-keyboard")
        keys("Page_Up")
        page = COUNT - self.focused_row()["index"]
        self.assertGreater(page, 5, "Page Up moves by a view's height of rows")
        keys("Page_Down")
        self.wait_row("the last row after Page Down", COUNT)
        keys("Home")
        self.wait_row("the first row", 0)
        keys("Page_Down")
        self.wait_row("a page down from the top", page)
        keys("Right")
        self.wait_row("the row's menu button", page, "menu")
        keys("Down")
        self.wait_row("the next row's menu button", page + 1, "menu")
        keys("Left")
        self.wait_row("the next row's name", page + 1)

        # Scrolled far away by other means, the row last focused is where Tab comes back to.
        keys("shift+Tab")
        self.wait_focus("the control before the list again", menu="main")
        s.driver.execute_async_script(SCROLL_LIST, 40000)
        keys("Tab")
        self.wait_row("the row last focused, scrolled back into view", page + 1)
        keys("Return")
        road.wait_clipboard("pw-%d" % (page + 1))


if __name__ == "__main__":
    unittest.main()
