"""Known secrets through a whole session of the real program: the session password typed into
the log-in view, the key text it yields and a service key, carried through record creation,
update, export, remote calls against a loopback stand-in for the service (some of them failing)
and calls that fail on purpose. None of the three may appear on the program's standard output
or error, in an error text the page receives, or in the page console."""
import http.server
import json
import os
import re
import sqlite3
import subprocess
import tempfile
import time
import unittest

import harness
from harness import Session, free_port, serve_loopback, wait_until
from test_first_run import VISIBLE, page_script, wait_main_page, wait_sections

PASSWORD = "Hygiene-passw0rd-4e7d1c"
# Copies of the key text the program's own process may still hold after Log Out: those the web
# engine made in this process while passing messages and answers (its script heap, freed message
# buffers), which the program cannot reach; 13 to 16 were measured, 15 before the bridge and the
# dispatcher overwrote their own (runs vary by a few). A cache or a log of the key goes far past it.
MAX_PROGRAM_COPIES = 24
SERVICE_KEY = "svc-hygiene-key-93be51f0"

# Keeps every console line the page writes from now on, as well as writing it.
WRAP_CONSOLE = """
    if (window.__consoleLines) return;
    window.__consoleLines = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
        const original = console[level].bind(console);
        console[level] = (...args) => {
            window.__consoleLines.push(level + ': ' + args.map((a) => {
                try { return typeof a === 'string' ? a : (a instanceof Error ? a.stack || String(a) : JSON.stringify(a)); }
                catch (e) { return String(a); }
            }).join(' '));
            original(...args);
        };
    }
    window.addEventListener('error', (event) => window.__consoleLines.push('uncaught: ' + event.message));
    window.addEventListener('unhandledrejection', (event) => window.__consoleLines.push('unhandled: ' + String(event.reason)));
"""


def _comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


class Service(http.server.BaseHTTPRequestHandler):
    """A record service in memory; collections whose name starts with the failing prefix answer 500."""
    records = {}
    next_id = [1]
    fail_everything = [False]

    def answer(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", 0)))

    def handle_any(self):
        body = self.body()
        if Service.fail_everything[0]:
            return self.answer(500, {"error": "failing on purpose"})
        parts = self.path.strip("/").split("/")
        if parts[:2] == ["api", "terms"]:
            return self.answer(200, {})
        if parts[:2] != ["api", "records"] or len(parts) < 3:
            return self.answer(404, {"error": "no such path"})
        collection = Service.records.setdefault(parts[2], [])
        if self.command == "GET":
            return self.answer(200, {"records": collection})
        if self.command == "POST":
            record = json.loads(body)
            entry = {"id": Service.next_id[0], "data": record.get("data", "")}
            Service.next_id[0] += 1
            collection.append(entry)
            return self.answer(201, {"id": entry["id"]})
        record_id = int(parts[3])
        for entry in collection:
            if entry["id"] == record_id:
                if self.command == "PUT":
                    entry["data"] = json.loads(body).get("data", "")
                else:
                    collection.remove(entry)
                return self.answer(200, {})
        return self.answer(404, {"error": "no such record"})

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def log_message(self, *args):
        pass


RECORD_PASSWORD = "Rec0rd-secret-7f3a9c2e"

# Where the session stands, without the key text itself travelling back through the driver.
SESSION_STATE = """
    const switcher = document.querySelector('view-switcher');
    const state = switcher.stateManager;
    return {active: switcher.activeViewName, loaded: state.exists('records'),
            keyed: state.exists('passwordHash') && /^[0-9a-f]{64}$/.test(state.getValue('passwordHash', ''))};
"""


PAGE = os.sysconf("SC_PAGE_SIZE")


def readable_regions(pid):
    """The process's writable or anonymous memory, where copies made at run time live, as
    (start, end, resident bytes)."""
    region = None
    with open("/proc/%d/smaps" % pid) as smaps:
        for line in smaps:
            fields = line.split()
            if len(fields) >= 5 and "-" in fields[0] and not fields[0].endswith(":"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                perms, path = fields[1], (fields[5] if len(fields) > 5 else "")
                wanted = (perms.startswith("r") and path not in ("[vvar]", "[vsyscall]", "[vvar_vclock]")
                          and ("w" in perms or not path or path.startswith("[")))
                region = (start, end) if wanted else None
            elif fields and fields[0] == "Rss:" and region:
                yield region[0], region[1], int(fields[1]) * 1024
                region = None


def resident_runs(pid, start, end):
    """Runs of pages of [start, end) that are in memory or swapped: the engines reserve
    gigabytes of address space and touch little of it."""
    with open("/proc/%d/pagemap" % pid, "rb", 0) as pagemap:
        first = start // PAGE
        count = (end - start) // PAGE
        step = 1 << 20
        for offset in range(0, count, step):
            pagemap.seek((first + offset) * 8)
            entries = pagemap.read(min(step, count - offset) * 8)
            flags = entries[7::8]  # bit 63 present, bit 62 swapped
            for run in re.finditer(rb"[\x40-\xff]+", flags):
                yield start + (offset + run.start()) * PAGE, start + (offset + run.end()) * PAGE


def count_in_memory(pid, needles):
    """How often each needle (a list of byte forms) occurs in the process's memory."""
    counts = {name: 0 for name in needles}
    with open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for start, end, resident in readable_regions(pid):
            if resident == 0:
                continue
            runs = [(start, end)] if resident * 2 >= end - start else resident_runs(pid, start, end)
            for run_start, run_end in runs:
                try:
                    mem.seek(run_start)
                    block = mem.read(run_end - run_start)
                except (OSError, ValueError, OverflowError):
                    continue
                for name, forms in needles.items():
                    counts[name] += sum(block.count(form) for form in forms)
    return counts


def secret_forms(text):
    return [text.encode("ascii"), text.encode("utf-16-le")]


def type_into(session, selector, text):
    """Types into a field as a user does. The typed text passes through the driver (and so through
    the program's automation session): its counts include those copies; the key text never does."""
    def typed():
        try:
            field = session.driver.find_element("css selector", selector)
            field.clear()
            field.send_keys(text)
            return session.script("return document.querySelector(arguments[0]).value", selector) == text
        except Exception:
            return False
    wait_until(typed, what="the text typed into %s" % selector)


class SecretHygiene(unittest.TestCase):
    def test_memory_after_log_out(self):
        """Counts the copies of the key text, the session password and a record's password left in
        the program's memory and in its web process after a session ends with Log Out."""
        import records_road as road
        with Session("secret-memory") as s:
            road.first_run(s)
            type_into(s, road.PASSWORD_FIELD, PASSWORD)
            s.driver.find_element("css selector", "#submit_password_button").click()

            def through():
                current = s.script(SESSION_STATE)
                if current["active"] == "application" and current["loaded"]:
                    return current
                if road.visible(s, "log-in-view .terms-of-service-modal .modal-card"):
                    try:
                        box = s.driver.find_element("css selector", "log-in-view .terms-of-service-modal input[name=termsAccepted]")
                        if not box.is_selected():
                            box.click()
                        s.driver.find_element("css selector", "log-in-view .terms-of-service-modal .submit-button").click()
                    except Exception:
                        pass
                return None
            self.assertTrue(wait_until(through, timeout=60, what="the record list")["keyed"])

            # A record made through the page's record access (as the form does), then opened for
            # editing (decrypted) and closed.
            made = s.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                import('/js/record_api.js').then(async ({RecordAPI}) => {
                    const state = document.querySelector('view-switcher').stateManager;
                    const api = new RecordAPI({mode: state.getValue('mode'), passwordHash: state.getValue('passwordHash')});
                    await api.create({name: 'Bank', userName: 'jane', password: arguments[0], url: '', notes: '', tags: ''});
                    done(true);
                }, (error) => done(String(error)));
            """, RECORD_PASSWORD)
            self.assertIs(made, True, made)
            s.script("document.querySelector('view-switcher').open('settings')")
            s.script("document.querySelector('view-switcher').close()")
            wait_until(lambda: road.row_names(s) == ["Bank"], timeout=60, what="the created record")
            road.choose_row_item(s, "Bank", "Edit")
            road.wait_visible(s, "record-form .submit-record-update", "the update form")
            wait_until(lambda: s.script("return document.querySelector('record-form [name=password]').value.length")
                       == len(RECORD_PASSWORD), what="the decrypted record in the form")
            s.script("document.querySelector('view-switcher').close()")
            wait_until(lambda: s.script(SESSION_STATE)["active"] == "application", what="the list again")

            # The key text, derived here from the store's salt as the program derives it.
            salt = road.setting(s.profile.store_path, "encryption.salt")
            salt_text = bytes.fromhex(salt).decode()
            key = subprocess.run(["argon2", salt_text, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-r"],
                                 input=(salt_text + "-" + PASSWORD).encode(), capture_output=True).stdout.decode().strip()
            self.assertRegex(key, r"^[0-9a-f]{64}$")
            nonce = road.setting(s.profile.store_path, "encryption.nonce")
            opened = []
            with sqlite3.connect(s.profile.store_path) as store:
                for (data,) in store.execute("select data from data_records"):
                    try:
                        opened.append(road.decrypt(key, nonce, data)["password"])
                    except Exception:
                        pass  # a decoy
            self.assertEqual(opened, [RECORD_PASSWORD], "the key text computed here opens the record")


            road.main_menu_item(s, "Log Out")
            road.wait_visible(s, road.PASSWORD_FIELD, "the log-in view")
            self.assertFalse(s.script(SESSION_STATE)["keyed"])
            time.sleep(2)

            needles = {"key text": secret_forms(key), "session password": secret_forms(PASSWORD),
                       "record password": secret_forms(RECORD_PASSWORD)}
            program = s.program_pid()
            [web] = [pid for pid in harness._children(program) if _comm(pid).startswith("WebKitWebProces")]
            in_program = count_in_memory(program, needles)
            in_web = count_in_memory(web, needles)
            with open("/proc/%d/limits" % program) as limits:
                core = [line.split()[4:6] for line in limits if line.startswith("Max core file size")]
            self.assertEqual(core, [["0", "0"]], "no core file, not even after a raised soft limit")
            print("\ncopies after Log Out, program / web process: " +
                  ", ".join("%s %d / %d" % (name, in_program[name], in_web[name]) for name in needles))
            self.assertLessEqual(in_program["key text"], MAX_PROGRAM_COPIES, in_program)


    def test_no_secret_reaches_output_error_texts_or_console(self):
        output = tempfile.NamedTemporaryFile(prefix="vantorell-hygiene-", suffix=".out", delete=False).name
        self.addCleanup(os.remove, output)
        service_url = serve_loopback(self, Service)
        errors = []
        calls = []

        with Session("secret-hygiene", output=output) as s:
            def invoke(name, args=None, expect_ok=None):
                outcome = s.invoke(name, args or {})
                calls.append(name)
                if not outcome["ok"]:
                    errors.append("%s: %s" % (name, outcome["error"]))
                if expect_ok is not None:
                    self.assertEqual(outcome["ok"], expect_ok, "%s: %s" % (name, outcome))
                return outcome.get("value")

            wait_sections(s, ["2"], "the welcome step")
            s.driver.find_element("css selector", ".initialize-app-button").click()
            wait_main_page(s)
            s.script(WRAP_CONSOLE)

            # The log-in as a user makes it, with the terms accepted.
            field = s.driver.find_element("css selector", "log-in-view input[name=sessionPassword]")
            field.send_keys(PASSWORD)
            s.driver.find_element("css selector", "#submit_password_button").click()
            wait_until(lambda: page_script(s, VISIBLE, "log-in-view .terms-of-service-modal .modal-card"),
                       what="the terms dialog")
            s.driver.find_element("css selector", "log-in-view .terms-of-service-modal input[name=termsAccepted]").click()
            s.driver.find_element("css selector", "log-in-view .terms-of-service-modal .submit-button").click()
            key = wait_until(lambda: s.script(
                "const m = document.querySelector('view-switcher').stateManager;"
                "return m.exists('passwordHash') ? m.getValue('passwordHash', null) : null"),
                what="the session's key text")
            self.assertRegex(key, r"^[0-9a-f]{64}$")
            s.script(WRAP_CONSOLE)  # in case the log-in loaded a page anew

            # Local records: create, list, update, decrypt, export; then the same calls gone wrong.
            record = json.dumps({"name": "bank", "password": "record-pw", "url": "https://bank.example"})
            created = json.loads(invoke("store_record", {"passwordHashHex": key, "record": record}, True))
            invoke("get_local_records_for_password", {"passwordHash": key}, True)
            updated = json.loads(invoke("update_record", {"passwordHashHex": key, "recordId": created["id"],
                                                          "record": record.replace("bank", "bank 2")}, True))
            invoke("decrypt_record", {"passwordHash": key, "record": updated["data"]}, True)
            invoke("export_unlocked_snapshot", {"passwordHash": key}, True)
            for name, args in [
                ("store_record", {"passwordHashHex": key + "zz", "record": record}),
                ("store_record", {"passwordHashHex": key[:-2], "record": record}),
                ("store_record", {"passwordHashHex": key, "record": "{not json"}),
                ("update_record", {"passwordHashHex": key + "0", "recordId": created["id"], "record": record}),
                ("decrypt_record", {"passwordHash": key[::-1], "record": updated["data"]}),
                ("decrypt_record", {"passwordHash": key, "record": "{broken"}),
                ("get_local_records_for_password", {"passwordHash": key + "x"}),
                ("export_unlocked_snapshot", {"passwordHash": "not " + key}),
                ("hash_password", {"password": 5}),
                ("store_record", {"passwordHashHex": 7, "record": record}),
            ]:
                invoke(name, args)

            # Remote: the service key set, records created, listed, updated and deleted; then a
            # failing service and one that is not there.
            invoke("update_remote_service_settings", {"serviceKey": SERVICE_KEY, "serviceUrl": service_url}, True)
            invoke("terms_accepted", {}, True)
            made = json.loads(invoke("store_remote_record", {"passwordHash": key, "record": record}, True))
            listed = json.loads(invoke("get_remote_records_for_password", {"passwordHash": key}, True))
            self.assertEqual(len(listed), 1)
            # The page edits the record as it decrypted it, owner member included.
            owned = invoke("decrypt_record", {"passwordHash": key, "record": listed[0]["data"]}, True)
            invoke("update_remote_record", {"passwordHash": key, "recordId": made["id"], "record": owned}, True)
            invoke("export_unlocked_snapshot", {"passwordHash": key}, True)
            remote_entry = json.dumps({"id": made["id"], "data": listed[0]["data"]})
            invoke("delete_remote_record", {"passwordHash": key, "record": remote_entry, "recordId": made["id"]}, True)
            Service.fail_everything[0] = True
            try:
                for name, args in [
                    ("store_remote_record", {"passwordHash": key, "record": record}),
                    ("get_remote_records_for_password", {"passwordHash": key}),
                    ("update_remote_record", {"passwordHash": key, "recordId": made["id"], "record": owned}),
                    ("delete_remote_record", {"passwordHash": key, "record": remote_entry, "recordId": made["id"]}),
                    ("export_unlocked_snapshot", {"passwordHash": key}),
                ]:
                    invoke(name, args, False)
            finally:
                Service.fail_everything[0] = False
            invoke("update_remote_service_settings",
                   {"serviceKey": SERVICE_KEY, "serviceUrl": "http://127.0.0.1:%d" % free_port()}, True)
            invoke("store_remote_record", {"passwordHash": key, "record": record}, False)
            invoke("update_remote_service_settings", {"serviceKey": SERVICE_KEY, "serviceUrl": "ftp://files.example"})
            invoke("get_remote_records_for_password", {"passwordHash": key}, False)
            invoke("update_remote_service_settings", {"serviceKey": SERVICE_KEY + "\n", "serviceUrl": service_url})
            invoke("get_remote_records_for_password", {"passwordHash": key})

            console = s.script("return window.__consoleLines || []")
            s.screenshot("after-session")

        with open(output, "rb") as f:
            printed = f.read().decode("utf-8", "replace")
        print("\n%d calls, %d error texts, %d console lines, %d bytes of program output"
              % (len(calls), len(errors), len(console), len(printed)))
        self.assertGreaterEqual(len(errors), 15, errors)
        # The store's creation reports its steps on standard output: proof that it is captured.
        self.assertIn("Running SQL", printed)
        secrets = {"session password": PASSWORD, "key text": key, "service key": SERVICE_KEY}
        for what, secret in secrets.items():
            pattern = re.compile(re.escape(secret), re.IGNORECASE)
            self.assertIsNone(pattern.search(printed), "the %s on the program's output" % what)
            for text in errors:
                # A diagnostic may quote the argument it refused; the secret must not be in it.
                self.assertIsNone(pattern.search(text), "the %s in an error text: %s" % (what, text))
            for line in console:
                self.assertIsNone(pattern.search(line), "the %s in the console: %s" % (what, line))


if __name__ == "__main__":
    unittest.main()
