#!/usr/bin/env python3
"""The record listing through the page's bridge in the real window, next to the backend's own
listing of the same store file.

For 1,000 and 10,000 records (with 2.5 decoy rows per record, as creations leave them), the page
calls get_local_records_for_password and parses the answer; the time from the call to the parsed
list is what the record list view waits for. The backend's own time for the same listing comes
from `records_bench --list-file`. Prints medians and the ratio; asserts nothing.

Usage (needs an X display and WebKitWebDriver; run under xvfb-run -a):
    /usr/bin/python3 bench/bridge_bench.py [build directory]
"""
import json
import os
import sqlite3
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "interface"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build"))
os.environ.setdefault("VANTORELL_BINARY", os.path.join(BUILD, "vantorell"))

import harness  # noqa: E402

PASSWORD = "a bridge benchmark password"
ROUNDS = int(os.environ.get("ROUNDS", "15"))

TIME_LISTING = """async (key, rounds) => {
    const times = [];
    const parsing = [];
    let count = 0;
    for (let i = 0; i < rounds; i += 1) {
        const start = performance.now();
        const answer = await window.platform.core.invoke('get_local_records_for_password', {passwordHash: key});
        const arrived = performance.now();
        count = JSON.parse(answer).records.length;
        times.push(performance.now() - start);
        parsing.push(performance.now() - arrived);
    }
    return {times, parsing, count};
}"""

# What the bridge alone costs: a command that does next to nothing, with a small and a large answer.
TIME_PLAIN = """async (length, rounds) => {
    const times = [];
    for (let i = 0; i < rounds; i += 1) {
        const start = performance.now();
        const answer = await window.platform.core.invoke('select_random_characters', {text: 'ab"c', length});
        if (answer.length !== length) throw new Error('short answer');
        times.push(performance.now() - start);
    }
    return times;
}"""

BASE_SETTINGS = [
    ("encryption.nonce", None, 1),
    ("encryption.salt", None, 1),
    ("service.key", "", 0),
    ("service.url", "https://remote.vantorell.example", 0),
    ("password.length", "16", 0),
    ("password.character_set", "alphanumeric_mixed", 0),
]

RECORD = ('{"name":"Example site %d","url":"https://site.example.com/","userName":"user@example.com",'
          '"password":"Tr0ub4dor&3-horse-staple","notes":"A note about this account, long enough to look real.",'
          '"tags":["web","mail"],"passwordHistory":[]}')


def settle(answer):
    if not answer.get("ok"):
        raise SystemExit("bridge call failed: %r" % (answer,))
    return answer["value"]


def prepare(session):
    init = json.loads(settle(session.invoke("initialize_application", {"salt": ""})))
    with sqlite3.connect(session.profile.store_path) as db:
        for key, value, sensitive in BASE_SETTINGS:
            value = {"encryption.nonce": init["nonce"], "encryption.salt": init["salt"]}.get(key, value)
            db.execute("insert into settings(key, value, sensitive) values (?, ?, ?)", (key, value, sensitive))
    key = settle(session.invoke("hash_password", {"password": PASSWORD}))
    # A few real creations, with their decoys; the rest are copies of those rows.
    for i in range(4):
        settle(session.invoke("store_record", {"passwordHashHex": key, "record": RECORD % i}))
    return key


def grow(store, key_rows, records, decoys_per_record=2.5):
    """Copies real and decoy rows until the table holds `records` real ones."""
    with sqlite3.connect(store) as db:
        rows = db.execute("select id, data from data_records order by id").fetchall()
        real = sorted({data for row_id, data in rows if row_id in key_rows})
        decoys = sorted({data for _, data in rows} - set(real))
        have = db.execute("select count(*) from data_records").fetchone()[0]
        have_real = db.execute("select count(*) from data_records where data in (%s)" %
                               ",".join("?" * len(real)), real).fetchone()[0]
        want_decoys = int(records * (1 + decoys_per_record)) - records
        have_decoys = have - have_real
        db.executemany("insert into data_records(data) values (?)",
                       ((real[i % len(real)],) for i in range(records - have_real)))
        db.executemany("insert into data_records(data) values (?)",
                       ((decoys[i % len(decoys)],) for i in range(max(0, want_decoys - have_decoys))))


def backend_listing_ms(store, key):
    out = subprocess.run([os.path.join(BUILD, "records_bench"), "--list-file", store, key],
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[0]), out.strip()


def main():
    with harness.Session("bridge-bench") as session:
        session.driver.set_script_timeout(600)
        for length in (1,):
            times = settle(session.evaluate(TIME_PLAIN, length, ROUNDS))
            print("a call with a one-character answer: %.2f ms through the bridge"
                  % statistics.median(times))
        key = prepare(session)
        store = session.profile.store_path
        # The rows that open under the key, from the listing itself.
        answer = json.loads(settle(session.invoke("get_local_records_for_password", {"passwordHash": key})))
        key_rows = {entry["id"] for entry in answer["records"]}
        assert len(key_rows) == 4, key_rows
        for records in (1000, 10000):
            grow(store, key_rows, records)
            page = settle(session.evaluate(TIME_LISTING, key, ROUNDS))
            assert page["count"] == records, page["count"]
            if os.environ.get("KEEP_STORE"):  # a copy of each store, to look into
                import shutil
                shutil.copy(store, os.environ["KEEP_STORE"] + "-%d.db" % records)
                print("key", key)
            backend, backend_line = backend_listing_ms(store, key)
            through = statistics.median(page["times"])
            goal = 2 * backend + 5
            print("%6d records: page call to parsed list %8.2f ms   backend listing %8.2f ms   "
                  "ratio %.2f   goal <= %.2f ms (2 x backend + 5 ms)" % (records, through, backend,
                                                                       through / backend, goal))
            print("    of the page's time, JSON.parse of the list: %.2f ms; backend: %s"
                  % (statistics.median(page["parsing"]), backend_line))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
