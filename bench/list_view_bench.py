#!/usr/bin/python3
"""Record list benchmark, in the real window, for 1,000 and 10,000 records of one password in the
local store. Prints figures; asserts nothing.

The store is seeded straight into SQLite with records encrypted under the session's key in the
form the backend writes, so that seeding 10,000 records does not take 10,000 creations.

Printed for each size, medians of the runs, the runs of the two measures taking turns:
  * the activation to its rows shown: the activation the user sees on returning from another view
    (it reads the settings and loads the list, as after log-in), until the rows are in the list,
    laid out, and the next two frames drawn;
  * the floor: in the same page and run, the same list command, its parsing and the name sort,
    then one plain one-line block row per record (a div with the name) inserted into a scrolling
    box, laid out, and two frames drawn. The ratio of the two is the figure to hold;
  * at 10,000: one filter keystroke (the header field's input event, which loads the list again
    and filters it) until the filtered rows are shown, and a scroll jump to the middle of the list
    until the first frame drawn after it, with the number of frames it took until the rows at the
    new place were in the page;
  * the parts of one list load, each measured alone: the list command through the bridge, parsing,
    the name sort, making the rows, inserting them with the layout.

Usage: xvfb-run -a -s "-screen 0 1600x1200x24" bench/list_view_bench.py [program] [runs]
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

# A frame, or after 5 s without one a note that none came.
FRAME = """
    const frame = () => new Promise((resolve) => { requestAnimationFrame(() => resolve()); setTimeout(resolve, 5000); });
"""

ACTIVATE = FRAME + """
    const done = arguments[arguments.length - 1];
    const wanted = arguments[0];
    const switcher = document.querySelector('view-switcher');
    const list = document.querySelector('application-view').recordList;
    switcher.open('settings');
    list.replaceChildren();
    const started = performance.now();
    let inserted = null;
    const observer = new MutationObserver(() => {
        if (list.children.length === wanted && inserted === null) {
            void list.getBoundingClientRect();
            list.children[list.children.length - 1].getBoundingClientRect();
            inserted = performance.now();
            observer.disconnect();
            frame().then(frame).then(() => done({inserted: inserted - started, shown: performance.now() - started}));
        }
    });
    observer.observe(list, {childList: true});
    switcher.close();
"""

FLOOR = FRAME + """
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
        box.append(...rows);
        document.body.append(box);
        void box.getBoundingClientRect();
        rows[rows.length - 1].getBoundingClientRect();
        await frame();
        await frame();
        const shown = performance.now() - started;
        box.remove();
        await frame();
        done({shown});
    })().catch((error) => done({error: String(error)}));
"""

# One keystroke in the header filter: the field gets one more character and reports it.
KEYSTROKE = FRAME + """
    const done = arguments[arguments.length - 1];
    const text = arguments[0];
    const view = document.querySelector('application-view');
    const list = view.recordList;
    const state = document.querySelector('view-switcher').stateManager;
    const field = view.shadowRoot.getElementById('recordNameFilter');
    const wanted = state.getValue('records').filter((entry) => entry.name.toLowerCase().includes(text.toLowerCase())).length;
    const before = list.getAllLineItems()[0];
    const started = performance.now();
    const observer = new MutationObserver(() => {
        const rows = list.getAllLineItems();
        if (rows.length === wanted && rows[0] !== before) {
            observer.disconnect();
            void list.getBoundingClientRect();
            frame().then(frame).then(() => done({shown: performance.now() - started, rows: wanted}));
        }
    });
    observer.observe(list, {childList: true});
    field.value = text;
    field.dispatchEvent(new Event('input', {bubbles: true}));
"""

CLEAR_FILTER = """
    const done = arguments[arguments.length - 1];
    const view = document.querySelector('application-view');
    const list = view.recordList;
    const wanted = arguments[0];
    const field = view.shadowRoot.getElementById('recordNameFilter');
    const check = () => list.getAllLineItems().length === wanted ? done(true) : setTimeout(check, 20);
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
    med = statistics.median
    with harness.Session("list-bench") as s:
        try:
            s.driver.set_window_size(1024, 900)
        except Exception:
            pass
        s.driver.set_script_timeout(600)
        road.first_run(s)
        key = road.log_in(s, PASSWORD)["passwordHash"]
        print("record list, real window, local mode, median of %d runs (load average %.1f on %d cores at the start)"
              % (runs, os.getloadavg()[0], os.cpu_count()), flush=True)
        for count in (1000, 10000):
            seed(s.profile.store_path, key, count)
            s.driver.execute_async_script(ACTIVATE, count)  # warm-up
            s.driver.execute_async_script(FLOOR)
            shown, floor = [], []
            for _ in range(runs):
                shown.append(s.driver.execute_async_script(ACTIVATE, count))
                floor.append(s.driver.execute_async_script(FLOOR))
            if any("error" in f for f in floor):
                raise SystemExit(floor)
            activation, plain = med([r["shown"] for r in shown]), med([f["shown"] for f in floor])
            print("%6d records: activation to rows shown %7.1f ms (rows in and laid out %.1f ms); floor of plain "
                  "block rows %7.1f ms; ratio %.3f (goal <= 1.5)"
                  % (count, activation, med([r["inserted"] for r in shown]), plain, activation / plain), flush=True)
            if count == 10000:
                keystrokes = []
                for _ in range(runs):
                    keystrokes.append(s.driver.execute_async_script(KEYSTROKE, "a"))
                    s.driver.execute_async_script(CLEAR_FILTER, count)
                print("       one filter keystroke (\"a\", %d rows match) to its rows shown: %.1f ms (goal <= 100 ms)"
                      % (keystrokes[0]["rows"], med([k["shown"] for k in keystrokes])), flush=True)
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
        print("An activation loads the list once when the settings name the mode it already had (as here);")
        print("a second load follows only after a change of mode.")
        print("load average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
