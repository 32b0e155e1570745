#!/usr/bin/python3
"""Record list benchmark, in the real window, for 1,000, 10,000 and 100,000 records of one password
in the local store. Prints figures; asserts nothing.

The store is seeded straight into SQLite with records encrypted under the session's key in the
form the backend writes, so that seeding 100,000 records does not take 100,000 creations.

"Painted" below is the end of the first frame drawn after the rows are in the list: the rows are
handed to the list, then the next frame's callbacks run, the frame is drawn, and a task queued
from those callbacks runs after it.

Printed for each size, medians of the runs:
  * log-in to rows painted: the password submitted in the log-in view (its key derivation, the
    settings reads, the list command and everything the page does with the answer) until the
    rows are painted; and its cost per record, whose ratio from 1,000 to 100,000 records tells
    whether it grows faster than the list;
  * the activation to rows painted: the activation the user sees on returning from another view
    (it reads the settings and loads the list, as after log-in);
  * the floor: in the same page and run, the same list command, its parsing and the name sort,
    then one plain one-line block row per record (a div with the name) inserted into a scrolling
    box, laid out and painted. The ratio of the activation to the floor is the figure to hold;
  * one filter keystroke: the header field's input event (which asks the backend for the list
    again and filters it) until the filtered rows are painted;
  * at 10,000: a scroll jump to the middle of the list until the first frame drawn after it, with
    the number of frames it took until the rows at the new place were in the page;
  * the parts of one list load, each measured alone: the list command through the bridge, parsing,
    the name sort, making the rows, inserting them with the layout.

Usage: xvfb-run -a -s "-screen 0 1600x1200x24" bench/list_view_bench.py [program] [runs] [sizes...]
"""
import os
import random
import sqlite3
import statistics
import string
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "interface"))

import harness  # noqa: E402
import records_road as road  # noqa: E402

PASSWORD = "benchmark session password"

# Helpers of every measure: a frame (or after 5 s without one a note that none came), the end of
# the next frame drawn, and a watch on the record list that notes when it is handed its rows.
PAGE_HELPERS = """
    const frame = () => new Promise((resolve) => { requestAnimationFrame(() => resolve()); setTimeout(resolve, 5000); });
    const painted = () => new Promise((resolve) => {
        requestAnimationFrame(() => setTimeout(resolve, 0));
        setTimeout(resolve, 5000);
    });
    const list = document.querySelector('application-view').recordList;
    const rowCount = () => typeof list.lineItemCount === 'number' ? list.lineItemCount : list.getAllLineItems().length;
    // Resolves, once the list holds `wanted` rows after a hand-over, with the time of that hand-over.
    const rowsHandedOver = (wanted) => new Promise((resolve) => {
        const names = ['setLineItemSource', 'setLineItems', 'addLineItems'].filter((name) => typeof list[name] === 'function');
        const originals = names.map((name) => list[name]);
        const restore = () => names.forEach((name, index) => { list[name] = originals[index]; });
        names.forEach((name, index) => {
            list[name] = function (...args) {
                const result = originals[index].apply(this, args);
                if (rowCount() === wanted) {
                    restore();
                    resolve(performance.now());
                }
                return result;
            };
        });
    });
"""

ACTIVATE = PAGE_HELPERS + """
    const done = arguments[arguments.length - 1];
    const wanted = arguments[0];
    const switcher = document.querySelector('view-switcher');
    switcher.open('settings');
    list.clearAllLineItems();
    const handed = rowsHandedOver(wanted);
    const started = performance.now();
    switcher.close();
    handed.then(async (at) => { await painted(); done({inserted: at - started, shown: performance.now() - started}); });
"""

LOG_IN = PAGE_HELPERS + """
    const done = arguments[arguments.length - 1];
    const [wanted, password] = arguments;
    const view = document.querySelector('application-view');
    view.logOut();
    const field = document.querySelector('log-in-view input[name=sessionPassword]');
    const submit = document.querySelector('#submit_password_button');
    // The log-in view takes its field a moment after it is shown.
    setTimeout(() => {
        field.value = password;
        field.dispatchEvent(new Event('input', {bubbles: true}));
        const handed = rowsHandedOver(wanted);
        const started = performance.now();
        submit.click();
        handed.then(async (at) => { await painted(); done({inserted: at - started, shown: performance.now() - started}); });
    }, 400);
"""

FLOOR = PAGE_HELPERS + """
    const done = arguments[arguments.length - 1];
    const state = document.querySelector('view-switcher').stateManager;
    (async () => {
        const {sortByName} = await import('/js/record_api.js');
        const started = performance.now();
        const answer = await window.platform.core.invoke('get_local_records_for_password',
                                                         {passwordHash: state.getValue('passwordHash')});
        const entries = sortByName(JSON.parse(answer).records);
        const box = document.createElement('div');
        box.style.cssText = 'position: fixed; inset: 0; overflow: auto; z-index: 10; background: white';
        const rows = entries.map((entry) => {
            const row = document.createElement('div');
            row.style.cssText = 'margin: 5px; padding: 5px 12px; line-height: 30px; border: 1px solid #ccc';
            row.textContent = entry.name;
            return row;
        });
        for (const row of rows) box.appendChild(row);
        document.body.append(box);
        void box.getBoundingClientRect();
        rows[rows.length - 1].getBoundingClientRect();
        await painted();
        const shown = performance.now() - started;
        box.remove();
        await frame();
        done({shown});
    })().catch((error) => done({error: String(error)}));
"""

# One keystroke in the header filter: the field gets one more character and reports it.
KEYSTROKE = PAGE_HELPERS + """
    const done = arguments[arguments.length - 1];
    const text = arguments[0];
    const view = document.querySelector('application-view');
    const state = document.querySelector('view-switcher').stateManager;
    const field = view.shadowRoot.getElementById('recordNameFilter');
    const wanted = state.getValue('records').filter((entry) => entry.name.toLowerCase().includes(text.toLowerCase())).length;
    const handed = rowsHandedOver(wanted);
    const started = performance.now();
    field.value = text;
    field.dispatchEvent(new Event('input', {bubbles: true}));
    handed.then(async (at) => { await painted(); done({inserted: at - started, shown: performance.now() - started, rows: wanted}); });
"""

CLEAR_FILTER = PAGE_HELPERS + """
    const done = arguments[arguments.length - 1];
    const wanted = arguments[0];
    const field = document.querySelector('application-view').shadowRoot.getElementById('recordNameFilter');
    const check = () => rowCount() === wanted ? frame().then(() => done(true)) : setTimeout(check, 20);
    field.value = '';
    field.dispatchEvent(new Event('input', {bubbles: true}));
    setTimeout(check, 20);
"""

# A jump of the scroll bar to a place far away, as a drag of its thumb makes it: the frames until
# the rows of the new place are in the page (counted in the frames' callbacks, which run after
# the scroll has been handled and before the frame is drawn).
SCROLL_JUMP = """
    const done = arguments[arguments.length - 1];
    const fraction = arguments[0];
    const list = document.querySelector('application-view').recordList;
    const container = list.shadowRoot.querySelector('.list-container');
    // A row under three points of the view (or 6 px lower, past the gap between two rows).
    const covered = () => {
        const view = container.getBoundingClientRect();
        const x = (view.left + view.right) / 2;
        const rowAt = (y) => document.elementFromPoint(x, y)?.closest('record-list-item') ?? null;
        return [0.25, 0.5, 0.75].every((part) => {
            const y = view.top + part * (view.bottom - view.top);
            return rowAt(y) !== null || rowAt(y + 6) !== null;
        });
    };
    requestAnimationFrame(() => {
        const started = performance.now();
        container.scrollTop = fraction * (container.scrollHeight - container.clientHeight);
        let frames = 0;
        const next = () => requestAnimationFrame(() => {
            frames += 1;
            if (covered() || frames >= 10) {
                // the frame in which the rows are drawn ends after this callback
                requestAnimationFrame(() => done({ms: performance.now() - started, frames}));
            } else {
                next();
            }
        });
        next();
    });
"""

PARTS = """
    const done = arguments[arguments.length - 1];
    const state = document.querySelector('view-switcher').stateManager;
    const list = document.querySelector('application-view').recordList;
    const time = async (step) => { const t = performance.now(); const value = await step(); return [performance.now() - t, value]; };
    (async () => {
        const [bridge, answer] = await time(() => window.platform.core.invoke('get_local_records_for_password',
                                                                           {passwordHash: state.getValue('passwordHash')}));
        const [parse, parsed] = await time(() => JSON.parse(answer).records);
        const {sortByName} = await import('/js/record_api.js');
        const [sort, sorted] = await time(() => sortByName(parsed));
        const [build, rows] = await time(() => sorted.map((entry) => {
            const row = document.createElement('record-list-item');
            row.record = entry;
            return row;
        }));
        list.clearAllLineItems();
        const [insert] = await time(() => { list.addLineItems(rows); void list.getBoundingClientRect();
                                             rows[rows.length - 1].getBoundingClientRect(); });
        done({bridge, parse, sort, build, insert, answerBytes: answer.length});
    })().catch((error) => done({error: String(error)}));
"""


def seed(store_path, key, count):
    rng = random.Random(count)
    rows = []
    for index in range(count):
        name = "%s %05d" % ("".join(rng.choice(string.ascii_letters) for _ in range(rng.randint(4, 14))), index)
        record = {"name": name, "userName": "user%d@example.org" % index,
                  "password": "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(16)),
                  "url": "https://site%d.example.org/login" % index if index % 3 else "",
                  "tags": ["Work", "Tag %d" % (index % 20)] if index % 2 else "",
                  "notes": "Seeded record %d" % index,
                  "vantorell": {"ownerId": "00000000-0000-4000-8000-%012d" % index}}
        rows.append((road.encrypt(key, record),))
    with sqlite3.connect(store_path) as connection:
        connection.execute("delete from data_records")
        connection.executemany("insert into data_records(data) values (?)", rows)


def main():
    if len(sys.argv) > 1:
        os.environ["VANTORELL_BINARY"] = sys.argv[1]
    os.environ.setdefault("VANTORELL_BINARY", os.path.join(HERE, "..", "build", "vantorell"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    sizes = [int(size) for size in sys.argv[3:]] or [1000, 10000, 100000]
    med = statistics.median
    per_record = {}
    with harness.Session("list-bench") as s:
        try:
            s.driver.set_window_size(1024, 900)
        except Exception:
            pass
        s.driver.set_script_timeout(900)
        road.first_run(s)
        key = road.log_in(s, PASSWORD)["passwordHash"]
        print("record list, real window, local mode, median of %d runs (load average %.1f on %d cores at the start)"
              % (runs, os.getloadavg()[0], os.cpu_count()), flush=True)
        for count in sizes:
            seed(s.profile.store_path, key, count)
            # The floor lays out every row: at 100,000 it takes seconds, so fewer runs there.
            floor_runs = runs if count <= 10000 else min(runs, 2)
            s.driver.execute_async_script(ACTIVATE, count)  # warm-up
            s.driver.execute_async_script(LOG_IN, count, PASSWORD)
            s.driver.execute_async_script(FLOOR)
            shown, logins, floor = [], [], []
            for run in range(runs):
                logins.append(s.driver.execute_async_script(LOG_IN, count, PASSWORD))
                shown.append(s.driver.execute_async_script(ACTIVATE, count))
                if run < floor_runs:
                    floor.append(s.driver.execute_async_script(FLOOR))
            if any("error" in f for f in floor):
                raise SystemExit(floor)
            login = med([r["shown"] for r in logins])
            per_record[count] = login / count
            activation, plain = med([r["shown"] for r in shown]), med([f["shown"] for f in floor])
            print("%6d records: log-in to rows painted %7.1f ms (rows handed to the list at %.1f ms), %.2f us per record"
                  % (count, login, med([r["inserted"] for r in logins]), 1000 * login / count), flush=True)
            print("       activation to rows painted %7.1f ms (rows handed to the list at %.1f ms); floor of plain "
                  "block rows %7.1f ms; ratio %.3f (goal <= 1.5)"
                  % (activation, med([r["inserted"] for r in shown]), plain, activation / plain), flush=True)
            keystrokes = []
            for _ in range(runs):
                keystrokes.append(s.driver.execute_async_script(KEYSTROKE, "a"))
                s.driver.execute_async_script(CLEAR_FILTER, count)
            print("       one filter keystroke (\"a\", %d rows match) to its rows painted: %.1f ms (rows handed to the "
                  "list at %.1f ms; goal at 10,000 <= 100 ms)"
                  % (keystrokes[0]["rows"], med([k["shown"] for k in keystrokes]), med([k["inserted"] for k in keystrokes])),
                  flush=True)
            if count == 10000:
                jumps = [s.driver.execute_async_script(SCROLL_JUMP, fraction) for fraction in (0.5, 0.1, 0.9, 0.3, 0.7) * runs]
                print("       scroll jump: %.1f ms to the frame that shows the new place's rows, after %d frame(s) "
                      "at most (goal: within two frames)"
                      % (med([j["ms"] for j in jumps]), max(j["frames"] for j in jumps)), flush=True)
            parts = [s.driver.execute_async_script(PARTS) for _ in range(runs)]
            if any("error" in p for p in parts):
                raise SystemExit(parts)
            print("       one list load alone: bridge %.1f ms (answer %d kB), parse %.1f ms, sort %.1f ms, "
                  "make rows %.1f ms, insert + layout %.1f ms" % (
                      med([p["bridge"] for p in parts]), parts[0]["answerBytes"] // 1000, med([p["parse"] for p in parts]),
                      med([p["sort"] for p in parts]), med([p["build"] for p in parts]), med([p["insert"] for p in parts])),
                  flush=True)
        if len(per_record) > 1:
            smallest, largest = min(per_record), max(per_record)
            print("log-in cost per record at %d records against %d: ratio %.2f (goal <= 1.5)"
                  % (largest, smallest, per_record[largest] / per_record[smallest]))
        print("An activation loads the list once when the settings name the mode it already had (as here);")
        print("a second load follows only after a change of mode.")
        print("load average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
