#!/usr/bin/python3
"""Record list benchmark: activation of the list view to its rows shown, in the real window, for
1,000 and 10,000 records of one password in the local store. Prints figures; asserts nothing.

The store is seeded straight into SQLite with records encrypted under the session's key in the
form the backend writes, so that seeding 10,000 records does not
take 10,000 creations. The activation is the one the user sees on returning from another view
(it reads the settings and loads the list, as after log-in); "shown" is the rows in the list
with the layout done and the next two frames drawn. Then the activation's parts, each measured
alone in the page: the list command through the bridge, parsing, the name sort, making the rows,
inserting them with the layout.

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

ACTIVATE = """
    const done = arguments[arguments.length - 1];
    const wanted = arguments[0];
    const switcher = document.querySelector('view-switcher');
    const list = document.querySelector('application-view').recordList;
    // A frame, or after 5 s without one a note that none came.
    const frame = () => new Promise((resolve) => { requestAnimationFrame(() => resolve()); setTimeout(resolve, 5000); });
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
    with harness.Session("list-bench") as s:
        try:
            s.driver.set_window_size(1024, 900)
        except Exception:
            pass
        s.driver.set_script_timeout(600)
        road.first_run(s)
        key = road.log_in(s, PASSWORD)["passwordHash"]
        print("record list: activation to rows shown, real window, local mode, median of %d runs "
              "(load average %.1f on %d cores)" % (runs, os.getloadavg()[0], os.cpu_count()), flush=True)
        for count in (1000, 10000):
            seed(s.profile.store_path, key, count)
            s.driver.execute_async_script(ACTIVATE, count)  # warm-up
            shown = [s.driver.execute_async_script(ACTIVATE, count) for _ in range(runs)]
            parts = [s.driver.execute_async_script(PARTS) for _ in range(runs)]
            if any("error" in p for p in parts):
                raise SystemExit(parts)
            med = lambda values: statistics.median(values)
            goal = 150 if count == 1000 else 1000
            print("%6d records: rows inserted and laid out %7.1f ms, shown (two frames later) %7.1f ms  "
                  "(goal %d ms)" % (count, med([r["inserted"] for r in shown]), med([r["shown"] for r in shown]), goal),
                  flush=True)
            print("       one list load alone: bridge %.1f ms (answer %d kB), parse %.1f ms, sort %.1f ms, "
                  "make rows %.1f ms, insert + layout %.1f ms" % (
                      med([p["bridge"] for p in parts]), parts[0]["answerBytes"] // 1000, med([p["parse"] for p in parts]),
                      med([p["sort"] for p in parts]), med([p["build"] for p in parts]), med([p["insert"] for p in parts])),
                  flush=True)
        print("An activation loads the list once when the settings name the mode it already had (as here);")
        print("a second load follows only after a change of mode.")


if __name__ == "__main__":
    main()
