"""Answers and messages of the page's bridge at their sizes, in the real window: a listing of
200 MiB arrives whole, a file read as bytes arrives as the same bytes, and a text larger than one
message's bound is written whole."""
import hashlib
import json
import os
import sqlite3
import subprocess
import tempfile
import unittest

import harness
import records_road as road

PASSWORD = "a large answers password"

# SHA-256 of a text as UTF-8, in the page.
DIGEST = """
    const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
    const digest = async (bytes) => hex(await crypto.subtle.digest('SHA-256', bytes));
"""

LISTING = DIGEST + """
    const answer = await window.platform.core.invoke('get_local_records_for_password', {passwordHash: arguments[0]});
    const whole = await digest(new TextEncoder().encode(answer));
    return {type: typeof answer, length: answer.length, whole, count: JSON.parse(answer).records.length};
"""


def run_async(session, body, *args):
    """Runs `body` as the body of an async function of the arguments and settles with its value."""
    return session.driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "const run = new (async () => {}).constructor(%s);" % json.dumps(body) +
        "run(...Array.prototype.slice.call(arguments, 0, arguments.length - 1))"
        ".then(done, (error) => done({failed: String(error)}));", *args)


class LargeAnswer(unittest.TestCase):
    def test_an_answer_of_200_mib_arrives_whole(self):
        with harness.Session("large-answer") as s:
            s.driver.set_script_timeout(300)
            road.first_run(s)
            key = s.invoke("hash_password", {"password": PASSWORD})["value"]
            # 100 records of about 1 MiB each: as stored text (hex) each list entry holds twice that.
            records = [{"name": "Big %03d" % i, "url": "", "userName": "", "password": "",
                        "notes": os.urandom(530_000).hex(), "tags": ["big"]} for i in range(100)]
            with sqlite3.connect(s.profile.store_path) as store:
                store.executemany("insert into data_records(data) values (?)",
                                  [(road.encrypt(key, record),) for record in records])
                rows = store.execute("select id, data from data_records order by id").fetchall()
            entries = ['{"data":"%s","id":%d,"tags":["big"],"hasURL":false,"name":"Big %03d"}' % (data, row_id, i)
                       for i, (row_id, data) in enumerate(rows)]
            expected = ('{"records":[' + ",".join(entries) + "]}").encode("ascii")
            self.assertGreater(len(expected), 200 * 2**20)

            got = run_async(s, LISTING, key)
            self.assertEqual(got, {"type": "string", "length": len(expected),
                                   "whole": hashlib.sha256(expected).hexdigest(), "count": 100})


def pick(session, dialog, path):
    """Opens the page's open or save dialog on `path` and takes it with Return, as the user's
    choice; answers what the page got."""
    session.script("window.__picked = undefined; window.platform.dialog.%s(%s)"
                   ".then((p) => { window.__picked = p; }, (e) => { window.__picked = String(e); });"
                   % (dialog, json.dumps({"defaultPath": path})))
    pid = str(session.program_pid())

    def shown():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--name",
                                "^(Open File|Save File)$"], capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    window = harness.wait_until(shown, what="the file dialog")
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=20)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=20)

    # The location entry may take the first Return for its completion: again, to the dialog
    # itself, while it is still up.
    def answered():
        if session.script("return window.__picked !== undefined"):
            return True
        if shown() == window:
            subprocess.run(["xdotool", "key", "--window", window, "Return"], timeout=20)
        return False
    harness.wait_until(answered, interval=0.5, what="the dialog's answer")
    return session.script("return window.__picked")


class PageFiles(unittest.TestCase):
    def test_a_file_read_as_bytes_arrives_as_the_same_bytes(self):
        with harness.Session("page-bytes") as s:
            folder = tempfile.mkdtemp(dir=s.profile.root)
            # Within one reply and in a memory file of its own: every byte value, in every place.
            for name, size in (("small.bin", 256 * 3), ("large.bin", 3 * 2**20 + 7)):
                with self.subTest(size=size):
                    data = bytes((i * 7 + i // 251) & 0xFF for i in range(size))
                    path = os.path.join(folder, name)
                    with open(path, "wb") as f:
                        f.write(data)
                    self.assertEqual(pick(s, "open", path), path)
                    got = run_async(s, DIGEST + """
                        const bytes = await window.platform.fs.readFile(arguments[0]);
                        return {kind: Object.prototype.toString.call(bytes), length: bytes.length,
                                first: Array.from(bytes.slice(0, 4)), whole: await digest(bytes)};
                    """, path)
                    self.assertEqual(got, {"kind": "[object Uint8Array]", "length": size, "first": list(data[:4]),
                                           "whole": hashlib.sha256(data).hexdigest()})

    def test_a_text_longer_than_one_message_is_written_whole(self):
        # Larger than a message's bound, and some three times that as the one message it once
        # was: quotes and a backslash (two bytes each in a message), a control character (six),
        # letters of two and three bytes, and a surrogate pair across the end of the first piece
        # (512 Ki characters).
        make = r"""
            const piece = 512 * 1024;
            const text = 'a'.repeat(piece - 1) + '\u{1F600}' + '"\u0001\\\u00e9\u2028'.repeat(1000000) + 'end';
        """
        with harness.Session("page-long-write") as s:
            folder = tempfile.mkdtemp(dir=s.profile.root)
            path = os.path.join(folder, "vantorell-export.json")
            self.assertEqual(pick(s, "save", path), path)
            got = run_async(s, DIGEST + make + """
                await window.platform.fs.writeTextFile(arguments[0], text);
                return {length: text.length, whole: await digest(new TextEncoder().encode(text))};
            """, path)
            with open(path, "rb") as f:
                written = f.read()
            self.assertGreater(len(written), 4 * 2**20)
            self.assertEqual(got["length"], 512 * 1024 + 1 + 5 * 1000000 + 3)
            self.assertEqual(hashlib.sha256(written).hexdigest(), got["whole"])


if __name__ == "__main__":
    unittest.main()
