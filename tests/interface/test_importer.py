"""The importer in the real program: a real Bitwarden export picked in the real GTK open dialog
and imported through the view into the store; the program's own snapshot of those records
imported again with renaming; and a damaged file of our own whose log shows alert and error lines
(the screenshot of the progress part)."""
import json
import os
import tempfile
import unittest

from selenium.common.exceptions import ElementNotInteractableException

import harness
from harness import Session, wait_until
import records_road as road

SESSION_PASSWORD = "correct horse battery staple"
SAMPLES = os.environ.get("VANTORELL_SAMPLES") or os.path.join(os.path.dirname(harness.REPO), "shared", "samples")
SAMPLE = os.path.join(SAMPLES, "bitwarden-json__pass-import__bitwarden.json")
# The sample's twelve login items (its two secure notes stay out); "ovh.com" is there twice.
SAMPLE_NAMES = ["aib", "dpbx@afoqwdr.tx", "dpbx@fner.ws", "dpbx@klivak.xb", "dpbx@mnyfymt.ws", "empty password",
                "https://news.ycombinator.com", "mastodon.social", "ovh.com", "ovh.com", "space title", "twitter.com"]

NEW_SUCCESSES = """
    return [...document.querySelectorAll('.sn-notify-success:not([data-seen-by-test]) .sn-notify-text')]
        .map((text) => text.textContent);
"""

LOG_LINES = """
    return [...document.querySelectorAll('#import_log .log-line')]
        .map((line) => [line.className, line.querySelector('p').textContent]);
"""


def answer_open_dialog(session, path):
    """Picks the file in the real open dialog; done once the view's path field holds it."""
    road.answer_open_dialog(session, path, lambda: road.value(session, "#importFilePath") == path)


class ImporterTest(unittest.TestCase):
    def start(self, s, record):
        """First run, log-in, and one record in the vault before the import; answers the key text."""
        try:
            s.driver.set_window_size(1024, 900)
        except Exception:
            pass
        road.first_run(s)
        # Just after the hand-over from the first-run page the field can show before it takes
        # typing; a loaded machine makes that moment long.
        def logged_in():
            try:
                return road.log_in(s, SESSION_PASSWORD)
            except ElementNotInteractableException:
                return None
        key = wait_until(logged_in, timeout=60, interval=1.0, what="the log-in")["passwordHash"]
        made = road.create_records(s, [dict({"url": "", "tags": "", "notes": ""}, **record)])
        self.assertIs(made, True, made)
        # Back from another view, the list reloads and the page state holds the new record.
        s.script("document.querySelector('view-switcher').open('settings')")
        s.script("document.querySelector('view-switcher').close()")
        road.wait_rows(s, [record["name"]], "the record made before the import")
        return key

    def open_importer(self, s):
        road.main_menu_item(s, "Import Records")
        road.wait_visible(s, "#file_importer_form .submit-file-import", "the import form")

    def run_import(self, s, path, file_type, duplicates):
        """Sets the form, picks the file in the real dialog, imports; answers the bar's values seen."""
        s.script("""
            const [type, duplicates] = arguments;
            for (const [id, value] of [['fileType', type], ['duplicateRecords', duplicates]]) {
                const select = document.getElementById(id);
                select.value = value;
                select.dispatchEvent(new Event('change', {bubbles: true}));
            }""", file_type, duplicates)
        s.driver.find_element("css selector", "record-importer .open-file-button").click()
        answer_open_dialog(s, path)
        self.assertTrue(s.script("return !document.querySelector('.submit-file-import').disabled"))
        # Toasts of an earlier import may still be on screen or fading: mark them, so that only a
        # notification that comes after this click counts.
        s.script("for (const n of document.querySelectorAll('.sn-notify')) n.dataset.seenByTest = '1';")
        s.driver.find_element("css selector", "record-importer .submit-file-import").click()
        road.wait_visible(s, "#file_importer_progress", "the progress part")
        self.assertFalse(road.visible(s, "#file_importer_form"))

        seen = []

        def finished():
            bar = s.script("return document.getElementById('file_importer_progress_bar').value")
            if not seen or seen[-1] != bar:
                seen.append(bar)
            lines = s.script(LOG_LINES)
            return bar == 100 and lines and lines[-1][1] == "Import completed."
        wait_until(finished, timeout=240, interval=0.05, what="the bar at 100 and the log's last line")
        wait_until(lambda: s.script(NEW_SUCCESSES) == ["File records were imported successfully."],
                   what="the success notification")
        self.assertEqual(seen, sorted(seen), "the bar only moves forward")
        self.assertFalse(s.script("return document.querySelector('#file_importer_progress .close-file-import').disabled"))
        return s.script(LOG_LINES)

    def close_importer(self, s):
        s.driver.find_element("css selector", "#file_importer_progress .close-file-import").click()
        wait_until(lambda: road.state(s)["active"] == "application", what="the list after Close")

    def test_a_real_export_then_our_own_snapshot_renamed(self):
        if not os.path.exists(SAMPLE):
            # A developer's checkout may lack the folder beside it; a CI run must not pass without it.
            if os.environ.get("CI") == "true":
                self.fail("no sample file at %s (a CI run needs the sample folder)" % SAMPLE)
            self.skipTest("no sample folder at %s" % SAMPLES)
        with Session("importer") as s:
            # One record that the file also holds: with "Ignore" the file's copy stays out.
            key = self.start(s, {"name": "aib", "userName": "kept", "password": "the vault's own"})
            folder = tempfile.mkdtemp(dir=s.profile.root)

            self.open_importer(s)
            s.screenshot("form")
            lines = self.run_import(s, SAMPLE, "bitwarden", "ignore")
            # The reader's lines come first, then the executor's, which begin with the clash.
            self.assertEqual(lines[0], ["log-line info-log-line", "Found the aib entry."])
            self.assertEqual([line for line in lines if "alert" in line[0]][0],
                             ["log-line alert-log-line", "The aib entry already exists. Record will be ignored."])
            self.assertEqual(len([line for line in lines if line[1].startswith("Successfully imported")]), 11)
            self.assertEqual([line for line in lines if "error" in line[0]], [])
            self.close_importer(s)
            everything = s.script("return arguments[0].sort((a, b) => a.localeCompare(b))", SAMPLE_NAMES)
            road.wait_rows(s, everything, "the imported records in the list")

            # The stored records, listed and opened by the program's own commands: members as
            # the export gave them.
            listed = s.invoke("get_local_records_for_password", {"passwordHash": key})
            self.assertTrue(listed["ok"], listed)
            stored = {}
            for entry in json.loads(listed["value"])["records"]:
                opened = s.invoke("decrypt_record", {"passwordHash": key, "record": entry["data"]})
                self.assertTrue(opened["ok"], opened)
                record = json.loads(opened["value"])
                stored.setdefault(record["name"], []).append(record)
            self.assertEqual(stored["aib"][0]["userName"], "kept")
            fner = stored["dpbx@fner.ws"][0]
            self.assertEqual((fner["tags"], "url" in fner, fner["notes"]), (["Emails/WS"], False, "For financial purpose only!"))
            self.assertEqual(stored["dpbx@afoqwdr.tx"][0]["password"], "9KVHnx:.S_S;cF`=CE@e\\p{v6")
            self.assertEqual(stored["dpbx@afoqwdr.tx"][0]["url"], "https://afoqwdr.tx")
            self.assertIsNone(stored["empty password"][0]["password"])

            # Our own snapshot of all of them, imported again with "Rename": every record twice.
            snapshot = s.invoke("export_unlocked_snapshot", {"passwordHash": key})
            self.assertTrue(snapshot["ok"], snapshot)
            snapshot_path = os.path.join(folder, "vantorell-export.json")
            with open(snapshot_path, "w", encoding="utf-8") as f:
                json.dump(json.loads(snapshot["value"]), f, indent=2, ensure_ascii=False)
            self.open_importer(s)
            self.assertEqual(s.script(LOG_LINES), [])
            lines = self.run_import(s, snapshot_path, "vantorell_snapshot", "rename")
            self.assertEqual(len([line for line in lines if "alert" in line[0]]), 12)
            self.close_importer(s)
            names = road.row_names(s)
            self.assertEqual(len(names), 24)
            for name in everything:
                self.assertEqual(names.count(name + " (1)"), names.count(name), name)
            s.screenshot("list-after-rename")

    def test_the_log_shows_alerts_and_errors(self):
        with Session("importer-log") as s:
            self.start(s, {"name": "Mail", "userName": "me", "password": "pw"})

            # A damaged export of our own: a clash, notes with half a character (imported with
            # U+FFFD in its place and a warning) and notes past the record cap that the store refuses.
            path = os.path.join(tempfile.mkdtemp(dir=s.profile.root), "damaged.json")
            items = [
                {"id": "1", "type": 1, "name": "Mail", "notes": None, "login": {"uris": [], "username": "x", "password": "y"}},
                {"id": "2", "type": 1, "name": "Bank", "notes": "PIN 1234", "folderId": "f",
                 "login": {"uris": [{"uri": "https://bank.example"}], "username": "jane", "password": "s3cret"}},
                {"id": "3", "type": 1, "name": "Forum", "notes": "half a character: \ud800", "login": {"uris": [], "username": "j", "password": "p"}},
                {"id": "4", "type": 1, "name": "Huge", "notes": "n" * (1 << 20), "login": {"uris": [], "username": "j", "password": "h"}},
                {"id": "5", "type": 1, "name": "Shop", "notes": "", "login": {"uris": [], "username": "j", "password": "q"}},
            ]
            with open(path, "w", encoding="utf-8") as f:
                f.write(json.dumps({"folders": [{"id": "f", "name": "Money"}], "items": items}))
            self.open_importer(s)
            lines = self.run_import(s, path, "bitwarden", "ignore")
            # The reader's own lines first: one per item, then the count.
            reader_lines, lines = lines[:6], lines[6:]
            self.assertEqual([text for _, text in reader_lines],
                             ["Found the %s entry." % item["name"] for item in items] + ["Read 5 records from the '%s' file." % path])
            self.assertEqual([line[0] for line in lines], [
                "log-line alert-log-line", "log-line alert-log-line",
                "log-line info-log-line", "log-line info-log-line",
                "log-line info-log-line", "log-line info-log-line",
                "log-line info-log-line", "log-line error-log-line",
                "log-line info-log-line", "log-line info-log-line",
                "log-line info-log-line"])
            self.assertEqual(lines[1][1], "The Forum entry held a lone surrogate (text that is not valid Unicode); "
                                          "it was replaced by U+FFFD.")
            self.assertEqual(lines[7][1], "Failed to import the Huge entry. Cause: The record is too large to be "
                                          "stored: its text may hold at most 1 MiB (1,048,576 bytes).")
            colours = s.script("""return ['.alert-log-line', '.error-log-line', '.info-log-line'].map((selector) =>
                getComputedStyle(document.querySelector('#import_log ' + selector)).backgroundColor)""")
            self.assertEqual(colours, ["rgba(255, 195, 0, 0.3)", "rgba(255, 0, 0, 0.3)", "rgba(0, 0, 0, 0)"])
            # Let the toast fade in before the picture is taken.
            s.script("document.getElementById('import_log').scrollTop = 0")
            wait_until(lambda: s.script("""const toast = document.querySelector('.sn-notify');
                return toast && getComputedStyle(toast).opacity === '1'"""), what="the toast shown")
            s.screenshot("progress")
            self.close_importer(s)
            road.wait_rows(s, ["Bank", "Forum", "Mail", "Shop"], "the imported records")
