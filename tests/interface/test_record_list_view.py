"""The record list as the real window draws it: rows that are plain blocks (nothing in a row
starts a formatting context of its own, which the web engine lays out in time that grows with
the square of the rows), the name and the menu button where a user sees them, the row menu
hanging below its button; and a long list of which only the rows in and near the view are in the
page, each at the place the whole list would give it, with its menus, copy actions and the
filter working on every record (screenshots of the short list, its open menu and the long list
scrolled)."""
import sqlite3
import time
import unittest

from harness import Session, wait_until
import records_road as road

SESSION_PASSWORD = "list view session password"

# Per row: its display, position, float and overflow, and those of everything inside it, plus
# the places of the row, the label's text and the menu button, all in the window's pixels.
ROW_GEOMETRY = """
    const list = document.querySelector('application-view').recordList;
    const rows = list.getAllLineItems().filter((row) => row.getClientRects().length > 0);
    const box = (element) => { const r = element.getBoundingClientRect();
                               return {top: r.top, bottom: r.bottom, left: r.left, right: r.right}; };
    const roots = [];
    for (const row of rows) {
        for (const element of [row, ...row.querySelectorAll('*')]) {
            if (element.closest('dropdown-menu') && element.tagName !== 'DROPDOWN-MENU') continue;
            const style = getComputedStyle(element);
            const plain = ['block', 'inline', 'none'].includes(style.display) && style.float === 'none' &&
                ['static', 'relative'].includes(style.position) &&
                ['visible', 'clip'].includes(style.overflowX) && ['visible', 'clip'].includes(style.overflowY);
            if (!plain) roots.push([row.name, element.tagName + '.' + element.className, style.display, style.position,
                                    style.float, style.overflowX]);
        }
    }
    return {roots, rows: rows.map((row) => {
        const button = row.hasMenu ? row.menu.shadowRoot.querySelector('.menu-trigger svg')
                                   : row.querySelector('.menu-placeholder');
        const range = document.createRange();
        range.selectNodeContents(row.label);
        const text = range.getBoundingClientRect();
        const label = row.label.getBoundingClientRect();
        return {name: row.name, row: box(row), button: box(button), text: {left: text.left, top: text.top,
                bottom: text.bottom, right: text.right},
                labelContentRight: label.right - parseFloat(getComputedStyle(row.label).paddingRight)};
    })};
"""

MENU_GEOMETRY = """
    const row = document.querySelector('application-view').recordList.getAllLineItems()
        .find((candidate) => candidate.name === arguments[0]);
    const menu = row.menu;
    const r = (element) => { const b = element.getBoundingClientRect();
                             return {top: b.top, bottom: b.bottom, left: b.left, right: b.right}; };
    const under = (x, y) => { let element = document.elementFromPoint(x, y);
                              while (element && element.shadowRoot && element.shadowRoot.elementFromPoint(x, y) &&
                                     element.shadowRoot.elementFromPoint(x, y) !== element) {
                                  element = element.shadowRoot.elementFromPoint(x, y); }
                              return element; };
    const items = [...menu.querySelectorAll('dropdown-menu-item:not([hidden])')];
    const content = r(menu.shadowRoot.querySelector('.menu-content'));
    const last = r(items[items.length - 1]);
    return {open: menu.isOpen, content, trigger: r(menu.shadowRoot.querySelector('.menu-trigger')),
            row: r(row), labels: items.map((item) => item.getAttribute('label')),
            // what a click in the middle of the last item would hit: the item, not the row below
            lastItemOnTop: under((last.left + last.right) / 2, (last.top + last.bottom) / 2)?.closest?.('dropdown-menu-item') === items[items.length - 1] ||
                           items[items.length - 1].shadowRoot.contains(under((last.left + last.right) / 2, (last.top + last.bottom) / 2))};
"""

# The list's scroll box and, for each row in the page, its index among all rows and its top.
WINDOW = """
    const list = document.querySelector('application-view').recordList;
    const container = list.shadowRoot.querySelector('.list-container');
    const all = list.getAllLineItems();
    const shown = all.map((row, index) => [row, index]).filter(([row]) => row.getClientRects().length > 0);
    const top = container.getBoundingClientRect().top;
    return {count: all.length, scrollTop: container.scrollTop, scrollHeight: container.scrollHeight,
            viewHeight: container.clientHeight,
            shown: shown.map(([row, index]) => [index, row.name, row.getBoundingClientRect().top - top + container.scrollTop])};
"""

SCROLL_TO = """
    const done = arguments[arguments.length - 1];
    const container = document.querySelector('application-view').recordList.shadowRoot.querySelector('.list-container');
    container.scrollTop = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => done(container.scrollTop)));
"""


def seeded(count, index_names=False):
    records = []
    for index in range(count):
        name = "Record %04d" % index if index_names else ["Bank", "Mail", "Router", "Shop", "Forum", "Wiki"][index]
        records.append({"name": name, "userName": "user%d@example.org" % index, "password": "pw-%d-secret" % index,
                        "url": "https://site%d.example.org/" % index if index % 2 == 0 else "",
                        "tags": ["Tag %d" % (index % 3)], "notes": "",
                        "vantorell": {"ownerId": "00000000-0000-4000-8000-%012d" % index}})
    if not index_names:
        records[1]["name"] = "A name long enough to run past the width of the row, " * 4 + "end"
    return records


class RecordListView(unittest.TestCase):
    def open_list(self, s, records):
        road.first_run(s)
        key = road.log_in(s, SESSION_PASSWORD)["passwordHash"]
        with sqlite3.connect(s.profile.store_path) as connection:
            connection.executemany("insert into data_records(data) values (?)",
                                   [(road.encrypt(key, record),) for record in records])
        # Back from the settings view the list loads again, now with the seeded records.
        s.script("const switcher = document.querySelector('view-switcher'); switcher.open('settings'); switcher.close();")
        wait_until(lambda: len(road.state(s)) and s.script(
            "return document.querySelector('application-view').recordList.getAllLineItems().length") == len(records),
            what="the seeded rows")

    def test_rows_are_plain_blocks_with_the_name_and_menu_in_their_places(self):
        with Session("record-list-rows") as s:
            s.driver.set_window_size(1000, 700)
            records = seeded(6)
            self.open_list(s, records)
            time.sleep(0.5)
            s.screenshot("list")
            geometry = s.script(ROW_GEOMETRY)
            self.assertEqual(geometry["roots"], [])
            rows = geometry["rows"]
            self.assertEqual(len(rows), 6)
            names = sorted((record["name"] for record in records))  # plain ASCII: the page's order
            self.assertEqual([row["name"] for row in rows], names)
            for row, below in zip(rows, rows[1:]):
                self.assertAlmostEqual(row["row"]["bottom"] + 5, below["row"]["top"], delta=0.6, msg=row["name"])
            for row in rows:
                box, button, text = row["row"], row["button"], row["text"]
                with self.subTest(row=row["name"][:20]):
                    # 30 px of text with 5 px about it, a 1 px border
                    self.assertAlmostEqual(box["bottom"] - box["top"], 42, delta=0.6)
                    # the button: 24 px, centred in the 60 px strip at the right edge, and in the row's height
                    self.assertAlmostEqual(button["right"] - button["left"], 24, delta=0.6)
                    self.assertAlmostEqual(box["right"] - 1 - 30, (button["left"] + button["right"]) / 2, delta=1)
                    self.assertAlmostEqual((box["top"] + box["bottom"]) / 2, (button["top"] + button["bottom"]) / 2,
                                           delta=1.5)
                    # the name starts 12 px in and is cut before the strip, a long one included
                    self.assertAlmostEqual(text["left"], box["left"] + 1 + 12, delta=1)
                    strip_left = box["right"] - 1 - 60
                    self.assertLessEqual(row["labelContentRight"], strip_left + 0.6)
                    if not row["name"].startswith("A name long"):
                        self.assertLessEqual(text["right"], strip_left)

            # The long name is cut with an ellipsis, not wrapped: one line like the others.
            long_row = next(row for row in rows if row["name"].startswith("A name long"))
            self.assertAlmostEqual(long_row["row"]["bottom"] - long_row["row"]["top"], 42, delta=0.6)

            # A real click on a row's button opens its menu below it, right edges in line, on top
            # of the rows below; choosing an entry acts on that row's record.
            target = names[2]
            road.open_row_menu(s, target)
            wait_until(lambda: s.script(road.ROW_MENU_OPEN, target), what="the row menu")
            menu = s.script(MENU_GEOMETRY, target)
            self.assertTrue(menu["open"])
            self.assertAlmostEqual(menu["content"]["right"], menu["trigger"]["right"], delta=1)
            self.assertGreaterEqual(menu["content"]["top"], menu["trigger"]["bottom"] - 1)
            self.assertLessEqual(menu["content"]["top"], menu["row"]["bottom"] + 2)
            self.assertTrue(menu["lastItemOnTop"])
            record = next(r for r in records if r["name"] == target)
            road.click(s, road.row_menu_item(s, target, "Copy User Name"))
            road.wait_clipboard(record["userName"])
            self.assertFalse(s.script(road.ROW_MENU_OPEN, target))

    def test_a_long_list_puts_only_the_rows_in_view_in_the_page_each_in_its_place(self):
        with Session("record-list-window") as s:
            s.driver.set_window_size(1000, 700)
            records = seeded(1000, index_names=True)
            self.open_list(s, records)
            at_top = s.script(WINDOW)
            self.assertEqual(at_top["count"], 1000)
            # only the rows in view and a few more are in the page
            self.assertLess(len(at_top["shown"]), 60)
            self.assertEqual(at_top["shown"][0][:2], [0, "Record 0000"])
            pitch = (at_top["shown"][-1][2] - at_top["shown"][0][2]) / (len(at_top["shown"]) - 1)
            self.assertAlmostEqual(pitch, 47, delta=0.6)
            # the scroll box is as tall as the whole list would be
            self.assertAlmostEqual(at_top["scrollHeight"], 1000 * pitch + 5, delta=2)

            for target in (23 * 47, 500 * 47 + 20, at_top["scrollHeight"] - at_top["viewHeight"], 0):
                top = s.driver.execute_async_script(SCROLL_TO, target)
                seen = s.script(WINDOW)
                shown = seen["shown"]
                with self.subTest(scrolled=target):
                    self.assertLess(len(shown), 60)
                    indexes = [index for index, _, _ in shown]
                    self.assertEqual(indexes, list(range(indexes[0], indexes[0] + len(indexes))))
                    # the view is covered: rows from above its top to below its bottom
                    self.assertLessEqual(shown[0][2], max(top, 5))
                    self.assertGreaterEqual(shown[-1][2] + 42, min(top + seen["viewHeight"], seen["scrollHeight"] - 5))
                    for index, name, offset in shown:
                        self.assertEqual(name, "Record %04d" % index)
                        self.assertAlmostEqual(offset, 5 + index * pitch, delta=1.5, msg=name)
            s.driver.execute_async_script(SCROLL_TO, 700 * 47)
            time.sleep(0.5)
            s.screenshot("long-list-scrolled")

            # A row brought into view by scrolling has a working menu.
            name = "Record 0705"
            road.choose_row_item(s, name, "Copy Password")
            road.wait_clipboard(records[705]["password"])

            # Back from editing it, the list is built afresh and starts at its top; the edited
            # row, far below, is scrolled to and takes the focus.
            road.choose_row_item(s, name, "Edit")
            road.wait_visible(s, "record-form .submit-record-update", "the update form")
            road.fill_form(s, "password", "a new password for 705")
            s.driver.find_element("css selector", "record-form .submit-record-update").click()
            wait_until(lambda: road.state(s)["active"] == "application", what="the list after the update")
            focused = lambda: s.script("""
                const row = document.activeElement?.closest?.('record-list-item');
                return row ? [row.name, row.getClientRects().length > 0] : null;""")
            wait_until(lambda: focused() == [name, True], what="the focus on the edited row (have %r)" % (focused(),))
            seen = s.script(WINDOW)
            offset = next(top for index, row_name, top in seen["shown"] if row_name == name)
            self.assertGreaterEqual(offset, seen["scrollTop"])
            self.assertLessEqual(offset + 42, seen["scrollTop"] + seen["viewHeight"] + 1)

            # The filter works on every record, not the rows in the page.
            field = road.header_control(s, "recordNameFilter")
            field.send_keys("record 09")
            wait_until(lambda: s.script(WINDOW)["count"] == 100, what="the filtered rows")
            seen = s.script(WINDOW)
            self.assertEqual(seen["shown"][0][1], "Record 0900")
            self.assertEqual(s.script("return document.querySelector('application-view').recordList"
                                      ".getAllLineItems().map((row) => row.name)"),
                             ["Record %04d" % index for index in range(900, 1000)])


if __name__ == "__main__":
    unittest.main()
