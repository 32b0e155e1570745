"""Imports a generated Bitwarden export of many login items through the import view of the real
program (real window, real backend, local store) and prints how long reading and importing took,
and the longest time the page's event loop was held still in each phase.

Before and after the import, in the same window and run, the same records are created one after
another straight through the command dispatcher (the page's bridge call of store_record, each
waiting for the previous answer, nothing else of the page around it), each time into an emptied
store; the import's time is printed against the mean of the two.

    xvfb-run -a -s "-screen 0 1600x1200x24" /usr/bin/python3 bench/import_bench.py build/vantorell [items] [read-only]

The file is picked in the real GTK open dialog, as a user picks it. Items default to 1,000. With
"read-only" the page's reader alone runs on the picked file (no records are created).
"""
import json
import os
import random
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "interface"))

import harness  # noqa: E402
from harness import Session, wait_until  # noqa: E402
import records_road as road  # noqa: E402
from test_importer import answer_open_dialog  # noqa: E402

# Timestamps and event-loop gaps, measured in the page itself from the press of "Import": the read
# ends when the progress part shows, the import when the log's last line is written.
INSTRUMENT = """
    const bench = window.__bench = {gaps: {read: 0, import: 0}, phase: 'read'};
    const progress = document.getElementById('file_importer_progress');
    const log = document.getElementById('import_log');
    let last = performance.now();
    const ticker = setInterval(() => {
        const now = performance.now();
        bench.gaps[bench.phase] = Math.max(bench.gaps[bench.phase], now - last);
        last = now;
    }, 5);
    new MutationObserver(() => {
        if (!progress.classList.contains('is-hidden') && bench.read === undefined) {
            bench.read = performance.now() - bench.start;
            bench.phase = 'import';
        }
    }).observe(progress, {attributes: true, attributeFilter: ['class']});
    new MutationObserver(() => {
        if (log.lastElementChild?.textContent === 'Import completed.' && bench.total === undefined) {
            bench.total = performance.now() - bench.start;
            bench.lines = log.children.length;
            clearInterval(ticker);
        }
    }).observe(log, {childList: true});
    bench.start = performance.now();
    document.querySelector('record-importer .submit-file-import').click();
"""


# The reader alone, on the file the dialog admitted, with the same event-loop watch.
READ_ONLY = """
    const done = arguments[arguments.length - 1];
    Promise.all([import('/js/imports.js'), import('/js/import_report.js')]).then(async ([readers, report]) => {
        let gap = 0;
        let last = performance.now();
        const ticker = setInterval(() => {
            const now = performance.now();
            gap = Math.max(gap, now - last);
            last = now;
        }, 5);
        const start = performance.now();
        const records = await readers.importBitwardenJSONFile(arguments[0], new report.default());
        const read = performance.now() - start;
        clearInterval(ticker);
        done({read, gap, records: records.length});
    }, (error) => done({error: String(error)}));
"""


# The given record objects created one after another through the bridge and the dispatcher.
DISPATCHER = """
    const done = arguments[arguments.length - 1];
    const [records, key] = [arguments[0], arguments[1]];
    (async () => {
        const start = performance.now();
        for (const record of records) {
            await window.platform.core.invoke('store_record', {passwordHashHex: key, record: JSON.stringify(record)});
        }
        done({total: performance.now() - start});
    })().catch((error) => done({error: String(error)}));
"""


def reader_records(items, folders):
    """The record objects the Bitwarden reader makes of the items, members in its order."""
    folder_names = {folder["id"]: folder["name"] for folder in folders}
    records = []
    for item in items:
        record = {"name": item["name"], "notes": item["notes"], "password": item["login"]["password"],
                  "tags": [folder_names[item["folderId"]]] if folder_names.get(item["folderId"]) else [],
                  "userName": item["login"]["username"]}
        if item["login"]["uris"]:
            record["url"] = item["login"]["uris"][0]["uri"]
        records.append(record)
    return records


def bitwarden_file(path, count):
    rng = random.Random(5000)
    folders = [{"id": "folder-%02d" % n, "name": "Folder %02d" % n} for n in range(20)]
    items = []
    for n in range(count):
        items.append({
            "id": "item-%05d" % n, "organizationId": None, "folderId": rng.choice(folders)["id"], "type": 1,
            "name": "Site %05d" % n, "notes": "Recovery codes: %d %d\nAsked on sign-up." % (rng.getrandbits(32), rng.getrandbits(32)),
            "favorite": False,
            "login": {"uris": [{"match": None, "uri": "https://site%05d.example.com/login" % n}],
                      "username": "user%05d@example.com" % n,
                      "password": "".join(rng.choice("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%")
                                          for _ in range(20)),
                      "totp": None},
            "collectionIds": None,
        })
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"encrypted": False, "folders": folders, "items": items}, f)
    return os.path.getsize(path), reader_records(items, folders)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    os.environ["VANTORELL_BINARY"] = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    read_only = "read-only" in sys.argv[3:]
    with Session("import-bench") as s:
        try:
            s.driver.set_window_size(1024, 900)
        except Exception:
            pass
        path = os.path.join(tempfile.mkdtemp(dir=s.profile.root), "bitwarden-export.json")
        size, records = bitwarden_file(path, count)
        road.first_run(s)
        road.log_in(s, "benchmark session password")
        dispatcher = None
        if not read_only:
            s.driver.set_script_timeout(3600)
            dispatcher = s.driver.execute_async_script(DISPATCHER, records, road.state(s)["passwordHash"])
            if "error" in dispatcher:
                raise SystemExit(dispatcher["error"])
            # The import starts from an empty store, as these creations did.
            with sqlite3.connect(s.profile.store_path) as connection:
                connection.execute("delete from data_records")
        road.main_menu_item(s, "Import Records")
        road.wait_visible(s, "#file_importer_form .submit-file-import", "the import form")
        s.driver.find_element("css selector", "record-importer .open-file-button").click()
        answer_open_dialog(s, path)
        if read_only:
            result = s.driver.execute_async_script(READ_ONLY, path)
            print("Bitwarden export, %d login items, %.1f MB, real window, reader alone" % (count, size / 1e6))
            print("  read: %.0f ms for %s records; longest event-loop stall %.0f ms"
                  % (result["read"], result["records"], result["gap"]))
            return

        started = time.monotonic()
        s.script(INSTRUMENT)
        wait_until(lambda: s.script("return window.__bench.total !== undefined"),
                   timeout=3600, interval=1.0, what="the import's end")
        wall = time.monotonic() - started
        bench = s.script("return window.__bench")
        stored = s.invoke("get_local_records_for_password",
                          {"passwordHash": road.state(s)["passwordHash"]})
        listed = len(json.loads(stored["value"])["records"]) if stored["ok"] else None
        # The same creations once more after the import, into a store emptied again, so that a
        # change of the machine's load during the run weighs on both sides.
        with sqlite3.connect(s.profile.store_path) as connection:
            connection.execute("delete from data_records")
        after = s.driver.execute_async_script(DISPATCHER, records, road.state(s)["passwordHash"])
        if "error" in after:
            raise SystemExit(after["error"])

    imported = bench["total"] - bench["read"]
    print("Bitwarden export, %d login items, %.1f MB, local store, real window" % (count, size / 1e6))
    print("  read (press of Import to the progress part): %8.0f ms   longest event-loop stall %5.0f ms"
          % (bench["read"], bench["gaps"]["read"]))
    print("  import (%d creations, %d log lines):     %8.0f ms   longest event-loop stall %5.0f ms"
          % (count, bench["lines"], imported, bench["gaps"]["import"]))
    print("  per creation: %.1f ms; records listed afterwards: %s; wall clock seen by the driver: %.0f s"
          % (imported / count, listed, wall))
    through = (dispatcher["total"] + after["total"]) / 2
    print("  the same %d creations through the dispatcher: %.0f ms before, %.0f ms after the import; "
          "import / their mean: %.3f (goal <= 1.10); load average %.1f on %d cores"
          % (count, dispatcher["total"], after["total"], imported / through, os.getloadavg()[0], os.cpu_count()))


if __name__ == "__main__":
    main()
