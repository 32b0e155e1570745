#!/usr/bin/python3
"""What an answer costs on its way from a command to the page, in the real window.

For stores of 1,000, 10,000, 30,000 and 100,000 records of one password (answers of about 0.6, 6,
18 and 60 MB), the page calls get_local_records_for_password through `invoke` and times the call
until its promise settles with the answer (performance.now() in the page). The backend's own time
for the same listing of the same store file comes from `records_bench --list-file` (the command's
body, warm, in a process of its own; inside the program the same body tends to take a little
longer, which the bridge's part below then carries). Printed per size: the page's time (the mean
of the rounds after the first: the page's clock counts whole milliseconds) and the backend's
median, the bridge's part (the difference) and that part per MB of answer; then the growth of
the bridge's part per MB from one size to the next; and, apart, JSON.parse of the answer in the
page, which the page pays whatever way the answer came.

Then the bridge nearly alone: a text file of the same sizes, picked in the open dialog and read
through the page's fs.readTextFile, whose work in the program (reading a file the system holds
in memory) is small beside its carriage; printed next to the time this script takes to read
the same file. Asserts nothing.

Usage (needs an X display of its own, which the harness starts, and WebKitWebDriver):
    /usr/bin/python3 bench/bridge_bench.py [build directory] [rounds]
Environment: SIZES (a comma-separated list of record counts) overrides the four sizes.
"""
import os
import random
import sqlite3
import statistics
import string
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "interface"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build"))
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 9
os.environ.setdefault("VANTORELL_BINARY", os.path.join(BUILD, "vantorell"))

import harness  # noqa: E402
import records_road as road  # noqa: E402

PASSWORD = "a bridge benchmark password"
SIZES = [int(n) for n in os.environ.get("SIZES", "1000,10000,30000,100000").split(",")]

# Rounds of the call alone, then one more whose answer is parsed (apart, so that the parse's
# garbage does not land in the timed calls).
TIME_LISTING = """async (key, rounds) => {
    const times = [];
    let bytes = 0;
    for (let i = 0; i < rounds; i += 1) {
        const start = performance.now();
        const answer = await window.platform.core.invoke('get_local_records_for_password', {passwordHash: key});
        times.push(performance.now() - start);
        bytes = answer.length;
    }
    const answer = await window.platform.core.invoke('get_local_records_for_password', {passwordHash: key});
    const start = performance.now();
    const count = JSON.parse(answer).records.length;
    return {times, bytes, count, parse: performance.now() - start};
}"""

TIME_FILE = """async (path, rounds) => {
    const times = [];
    let length = 0;
    for (let i = 0; i < rounds; i += 1) {
        const start = performance.now();
        const text = await window.platform.fs.readTextFile(path);
        times.push(performance.now() - start);
        length = text.length;
    }
    return {times, length};
}"""

TIME_BARE = """async (rounds) => {
    const times = [];
    for (let i = 0; i < rounds; i += 1) {
        const start = performance.now();
        await window.platform.core.invoke('select_random_characters', {text: 'a', length: 1});
        times.push(performance.now() - start);
    }
    return times;
}"""


def settle(answer):
    if not answer.get("ok"):
        raise SystemExit("bridge call failed: %r" % (answer,))
    return answer["value"]


def seed(store_path, key, count):
    """`count` records of the key, of the size real ones have, straight into the store."""
    rng = random.Random(count)
    rows = []
    for index in range(count):
        name = "%s %06d" % ("".join(rng.choice(string.ascii_letters) for _ in range(rng.randint(4, 14))), index)
        record = {"name": name, "userName": "user%d@example.org" % index,
                  "password": "".join(rng.choice(string.ascii_letters + string.digits) for _ in range(16)),
                  "url": "https://site%d.example.org/login" % index if index % 3 else "",
                  "tags": ["Work", "Tag %d" % (index % 20)] if index % 2 else "",
                  "notes": "Seeded record %d" % index,
                  "passwordHistory": [],
                  "vantorell": {"ownerId": "00000000-0000-4000-8000-%012d" % index}}
        rows.append((road.encrypt(key, record),))
    with sqlite3.connect(store_path) as connection:
        connection.execute("delete from data_records")
        connection.executemany("insert into data_records(data) values (?)", rows)


def backend_listing_ms(store, key):
    out = subprocess.run([os.path.join(BUILD, "records_bench"), "--list-file", store, key],
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[0])


def main():
    with open("/proc/loadavg") as f:
        print("load before: %s" % " ".join(f.read().split()[:3]))
    with harness.Session("bridge-bench") as session:
        session.driver.set_script_timeout(900)
        road.first_run(session)
        road.log_in(session, PASSWORD)
        key = session.script("return document.querySelector('view-switcher').stateManager.getValue('passwordHash')")
        bare = settle(session.evaluate(TIME_BARE, 50))
        print("a bare call (one-character answer): %.2f ms" % statistics.mean(bare[1:]))
        print("%8s %9s %12s %12s %12s %10s %12s" % ("records", "answer MB", "page call ms", "backend ms",
                                                   "bridge ms", "ms per MB", "JSON.parse ms"))
        parts = []
        for count in SIZES:
            seed(session.profile.store_path, key, count)
            page = settle(session.evaluate(TIME_LISTING, key, ROUNDS + 1))
            assert page["count"] == count, (page["count"], count)
            backend = backend_listing_ms(session.profile.store_path, key)
            megabytes = page["bytes"] / 1e6
            through = statistics.mean(page["times"][1:])
            parts.append((megabytes, through - backend))
            print("%8d %9.2f %12.1f %12.1f %12.1f %10.2f %12.1f" % (
                count, megabytes, through, backend, through - backend, (through - backend) / megabytes,
                page["parse"]))
            sys.stdout.flush()
        for (small, small_part), (large, large_part) in zip(parts, parts[1:]):
            print("from %.1f to %.1f MB: the bridge's part grows %.2f ms per MB" % (
                small, large, (large_part - small_part) / (large - small)))

        print("%9s %14s %16s %10s" % ("file MB", "readTextFile ms", "plain read ms", "ms per MB"))
        path = os.path.join(session.profile.root, "answer.json")
        for megabytes, _ in parts:
            if megabytes * 1e6 > 128 * 2**20:
                continue  # past what the page may read of a file
            line = '{"data":"%s","id":1,"tags":"","hasURL":false,"name":"a name"},' % ("0123456789abcdef" * 40)
            with open(path, "w") as f:
                f.write((line * (int(megabytes * 1e6) // len(line) + 1))[:int(megabytes * 1e6)])
            road.pick_in_dialog(session, "open", path)
            page = settle(session.evaluate(TIME_FILE, path, ROUNDS + 1))
            started = time.perf_counter()
            with open(path, "rb") as f:
                plain = len(f.read())
            plain_ms = (time.perf_counter() - started) * 1000
            assert page["length"] == plain, (page["length"], plain)
            through = statistics.mean(page["times"][1:])
            print("%9.2f %14.1f %16.1f %10.2f" % (plain / 1e6, through, plain_ms, through / (plain / 1e6)))
            sys.stdout.flush()
    with open("/proc/loadavg") as f:
        print("load after: %s" % " ".join(f.read().split()[:3]))


if __name__ == "__main__":
    main()
