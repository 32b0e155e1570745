"""Answers and messages of the page's bridge at their sizes, in the real window: a listing of
200 MiB arrives whole, a file read as bytes arrives as the same bytes, and a text larger than one
message's bound is written whole."""
import hashlib
import json
import os
import sqlite3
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
                    self.assertEqual(road.pick_in_dialog(s, "open", path), path)
                    got = run_async(s, DIGEST + """
                        const bytes = await window.platform.fs.readFile(arguments[0]);
                        return {kind: Object.prototype.toString.call(bytes), length: bytes.length,
                                first: Array.from(bytes.slice(0, 4)), whole: await digest(bytes)};
                    """, path)
                    self.assertEqual(got, {"kind": "[object Uint8Array]", "length": size, "first": list(data[:4]),
                                           "whole": hashlib.sha256(data).hexdigest()})

    def test_a_text_read_arrives_as_the_same_text(self):
        # Larger than one reply holds, with a leading byte-order mark, a control character, letters
        # of two, three and four bytes, and an invalid byte, which the page reads as U+FFFD.
        text = "\ufeff" + "a\u0001\u00e9\u20ac\U0001F600\"\\\n" * 20000
        raw = text.encode("utf-8") + b"\xff" + b"end"
        with harness.Session("page-text") as s:
            path = os.path.join(tempfile.mkdtemp(dir=s.profile.root), "import.txt")
            with open(path, "wb") as f:
                f.write(raw)
            self.assertEqual(road.pick_in_dialog(s, "open", path), path)
            got = run_async(s, DIGEST + """
                const text = await window.platform.fs.readTextFile(arguments[0]);
                return {length: text.length, whole: await digest(new TextEncoder().encode(text))};
            """, path)
            expected = (text + "\ufffd" + "end").encode("utf-8")
            self.assertGreater(len(raw), 64 * 1024)
            self.assertEqual(got, {"length": len((text + "\ufffdend").encode("utf-16-le")) // 2,
                                   "whole": hashlib.sha256(expected).hexdigest()})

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
            self.assertEqual(road.pick_in_dialog(s, "save", path), path)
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
