"""Known secrets through a whole session of the real program: the session password typed into
the log-in view, the key text it yields and a service key, carried through record creation,
update, export, remote calls against a loopback stand-in for the service (some of them failing)
and calls that fail on purpose. None of the three may appear on the program's standard output
or error, in an error text the page receives, or in the page console."""
import http.server
import json
import os
import re
import tempfile
import unittest

from harness import Session, free_port, serve_loopback, wait_until
from test_first_run import VISIBLE, page_script, wait_main_page, wait_sections

PASSWORD = "Hygiene-passw0rd-4e7d1c"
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


class SecretHygiene(unittest.TestCase):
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
