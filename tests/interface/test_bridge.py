"""The page's bridge to the program, driven through WebDriver in the real window."""
import http.server
import os
import threading
import time
import unittest

from selenium.webdriver.common.by import By

import harness


# Posts one message to the program's handler as it is (a string as is, anything else as JSON text)
# and settles with the parsed reply.
RAW_POST = """(message) => window.webkit.messageHandlers.vantorell
    .postMessage(typeof message === 'string' ? message : JSON.stringify(message))
    .then((reply) => JSON.parse(reply))"""


# Posts a message whose member (`args` or `name`) is an array nested 100,000 levels deep, built in
# the page so that the test does not ship it through WebDriver.
DEEP_POST = """(member) => {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const text = member === 'args'
        ? '{"kind":"invoke","name":"select_random_characters","args":{"text":' + deep + ',"length":1}}'
        : '{"kind":"call","group":' + deep + ',"operation":"write_text","args":{}}';
    return window.webkit.messageHandlers.vantorell.postMessage(text).then((reply) => JSON.parse(reply));
}"""
DEEP_REFUSAL = ("Malformed call to the platform. Cause: "
                "the JSON text nests arrays and objects more than 128 levels deep")


class QuietHandler(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):
        QuietHandler.requests.append(self.path)
        body = b"<html><body>remote</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.Session("bridge").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)

    def test_window_opens_on_the_first_run_page(self):
        self.assertEqual(self.session.driver.current_url, harness.OWN_ORIGIN + "/index.html")
        self.session.screenshot("first-run")

    def test_commands_round_trip(self):
        answer = self.session.invoke("get_database_path")
        self.assertEqual(answer, {"ok": True, "value": self.session.profile.data + "/vantorell/vantorell.db"})
        answer = self.session.invoke("select_random_characters", {"text": "q", "length": 3})
        self.assertEqual(answer, {"ok": True, "value": "qqq"})
        self.assertEqual(self.session.invoke("update_exit_on_close", {"exitOnClose": False}),
                         {"ok": True, "value": None})

    def test_answers_arrive_exactly_as_sent(self):
        # Texts the page must get back unchanged, whatever form the bridge hands them over in:
        # a NUL, a leading byte-order mark, characters beyond the BMP, quotes and backslashes.
        for character in ["\u0000", "\ufeff", "\U0001F600", '"', "\\", "\u00e9", "\u2028"]:
            with self.subTest(character=repr(character)):
                answer = self.session.invoke("select_random_characters", {"text": character, "length": 5})
                self.assertEqual(answer, {"ok": True, "value": character * 5})
        # The longest answer the generator gives, in characters of four bytes (two UTF-16 units).
        big = self.session.evaluate(r"""() => window.platform.core.invoke('select_random_characters',
            {text: '\u{1F600}', length: 4096}).then((text) => [typeof text, text.length, /^(\u{1F600})+$/u.test(text)])""")
        self.assertEqual(big, {"ok": True, "value": ["string", 8192, True]})
        self.assertEqual(self.session.invoke("select_random_characters", {"text": "x", "length": 999999}),
                         {"ok": False, "type": "string", "isError": False,
                          "error": "A generated password can have at most 4096 characters; 999999 were asked for."})
        self.assertEqual(self.session.invoke("select_random_characters", {"text": "q", "length": 0}),
                         {"ok": True, "value": ""})
        self.assertEqual(self.session.invoke("has_been_initialized"), {"ok": True, "value": False})
        # Settles once, with the same value each time it is read.
        same = self.session.evaluate("""() => {
            const call = window.platform.core.invoke('select_random_characters', {text: 'z', length: 2});
            return Promise.all([call, call]).then(([a, b]) => [a, b, a === b]);
        }""")
        self.assertEqual(same, {"ok": True, "value": ["zz", "zz", True]})

    def test_rejections_are_plain_strings(self):
        cases = [
            ("Open_url", {"url": "https://example.invalid/"}, 'Unknown command "Open_url".'),
            ("open_url ", {"url": "https://example.invalid/"}, 'Unknown command "open_url ".'),
            ("openurl", {"url": "https://example.invalid/"}, 'Unknown command "openurl".'),
            ("delete_record", {}, 'Invalid argument "recordId" for command "delete_record": missing.'),
            ("delete_record", {"recordId": "5"},
             'Invalid argument "recordId" for command "delete_record": expected a number.'),
            ("update_exit_on_close", {"exitOnClose": "true"},
             'Invalid argument "exitOnClose" for command "update_exit_on_close": expected true or false.'),
            ("update_record", {"passwordHashHex": 1, "recordId": "x", "record": "{}"},
             'Invalid argument "passwordHashHex" for command "update_record": expected a string.'),
        ]
        for name, args, text in cases:
            with self.subTest(name=name, args=args):
                answer = self.session.invoke(name, args)
                self.assertEqual(answer, {"ok": False, "error": text, "type": "string", "isError": False})
        # The page's own error sentences read the text itself.
        message = self.session.evaluate(
            "() => window.platform.core.invoke('nope').catch((error) => `Failed. Cause: ${error}`)")
        self.assertEqual(message["value"], 'Failed. Cause: Unknown command "nope".')

    def test_platform_calls_are_checked_against_the_access_table(self):
        for group, operation in [("clipboard", "read_text"), ("window", "hide"), ("window", "set_title"),
                                 ("fs", "remove"), ("nothing", "at_all")]:
            with self.subTest(operation=group + "." + operation):
                answer = self.session.call(group, operation, {"label": "main", "title": "x", "path": "/tmp"})
                self.assertEqual(answer, {"ok": False, "error": "Not allowed: %s.%s" % (group, operation),
                                          "type": "string", "isError": False})

    def test_malformed_messages_are_rejected_and_the_program_keeps_answering(self):
        # Straight to the message handler, past the core script: members of the wrong type, bad JSON.
        malformed = "Malformed call to the platform."
        cases = [
            ("not json", malformed),
            ("[1, 2]", malformed),
            ({"kind": 7}, malformed),
            ({"kind": ["invoke"], "name": "get_database_path"}, malformed),
            ({"kind": "invoke", "name": 5}, malformed),
            ({"kind": "call", "group": 1, "operation": "write_text"}, "Not allowed: .write_text"),
            ({"kind": "call", "group": "clipboard", "operation": {"x": 1}}, "Not allowed: clipboard."),
        ]
        for message, text in cases:
            with self.subTest(message=message):
                answer = self.session.evaluate(RAW_POST, message)
                self.assertEqual(answer, {"ok": True, "value": {"ok": False, "error": text}})
        self.assertEqual(self.session.invoke("select_random_characters", {"text": "m", "length": 2}),
                         {"ok": True, "value": "mm"})

    def test_a_message_nested_too_deep_is_refused_before_it_is_read(self):
        # 100,000 levels deep once overflowed the main thread's stack while the arguments were copied.
        for where in ("args", "name"):
            with self.subTest(nested_in=where):
                answer = self.session.evaluate(DEEP_POST, where)
                self.assertEqual(answer, {"ok": True, "value": {"ok": False, "error": DEEP_REFUSAL}})
        self.assertEqual(self.session.invoke("select_random_characters", {"text": "d", "length": 2}),
                         {"ok": True, "value": "dd"})

    def test_assets_are_served_from_the_table_only(self):
        expected = harness.read_repo_file("web/index.html").decode("utf-8")
        served = self.session.evaluate("() => fetch('/index.html').then((r) => r.text())")
        self.assertEqual(served, {"ok": True, "value": expected})
        kinds = self.session.evaluate("""() => Promise.all(
            ['/index.html', '/main.js', '/css/start_page.css', '/nope.js', '/../web/index.html', '/web/index.html']
            .map((p) => fetch(p).then((r) => [r.status, (r.headers.get('content-type') || '').split(';')[0]])))""")
        self.assertEqual(kinds["value"], [[200, "text/html"], [200, "text/javascript"], [200, "text/css"],
                                          [404, "text/plain"], [404, "text/plain"], [404, "text/plain"]])

    def test_the_window_never_leaves_the_programs_pages(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            address = "http://127.0.0.1:%d/" % server.server_address[1]
            QuietHandler.requests.clear()
            self.session.script("window.location.href = arguments[0];", address)
            self.session.script("window.open(arguments[0], '_blank');", address + "popup")
            # Let any navigation that slipped through reach the server and the view.
            time.sleep(1.5)
            self.assertEqual(QuietHandler.requests, [])
            self.assertEqual(self.session.driver.current_url, harness.OWN_ORIGIN + "/index.html")
            self.assertEqual(len(self.session.driver.window_handles), 1)
            self.assertEqual(self.session.invoke("select_random_characters", {"text": "k", "length": 1}),
                             {"ok": True, "value": "k"})
        finally:
            server.shutdown()
            server.server_close()


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


class LinkClicks(unittest.TestCase):
    def test_a_clicked_link_goes_to_the_desktops_url_handler(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        profile = harness.Profile("link-clicks")
        # A stand-in for the desktop's launcher that notes each address it is given.
        bin_dir = os.path.join(profile.root, "bin")
        os.makedirs(bin_dir)
        opened = os.path.join(profile.root, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % opened)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        profile.env["PATH"] = bin_dir + os.pathsep + profile.env.get("PATH", "")
        try:
            address = "http://127.0.0.1:%d/" % server.server_address[1]
            QuietHandler.requests.clear()
            with harness.Session("link-clicks", profile=profile) as session:
                cases = [("same-window", address + "same", None), ("new-window", address + "new", "_blank")]
                for label, href, target in cases:
                    with self.subTest(link=label):
                        session.script("""
                            const a = document.createElement('a');
                            a.id = arguments[0]; a.href = arguments[1]; a.textContent = arguments[0];
                            if (arguments[2]) a.target = arguments[2];
                            document.body.prepend(a);""", label, href, target)
                        session.driver.find_element(By.ID, label).click()
                        harness.wait_until(lambda: href in read_text(opened), what="the launcher to get " + href)
                        self.assertEqual(session.driver.current_url, harness.OWN_ORIGIN + "/index.html")
                        self.assertEqual(len(session.driver.window_handles), 1)
                self.assertEqual(read_text(opened), address + "same\n" + address + "new\n")
                self.assertEqual(QuietHandler.requests, [], "the view itself never loaded the address")
        finally:
            server.shutdown()
            server.server_close()


class ForeignPage(unittest.TestCase):
    def test_a_page_of_another_origin_cannot_use_the_bridge(self):
        with harness.Session("foreign-page") as session:
            session.driver.get("about:blank")
            harness.wait_until(lambda: session.driver.current_url == "about:blank", what="about:blank")
            self.assertFalse(session.script("return typeof window.platform === 'object'"))
            # The message handler itself exists on every page: the program must refuse the call.
            answer = session.evaluate(RAW_POST, {"kind": "invoke", "name": "get_database_path", "args": {}})
            self.assertEqual(answer["value"], {"ok": False,
                                               "error": "Not allowed: this page may not call the program's commands"})
            answer = session.evaluate(RAW_POST, {"kind": "call", "group": "clipboard", "operation": "write_text",
                                                 "args": {"text": "x"}})
            self.assertEqual(answer["value"], {"ok": False, "error": "Not allowed: clipboard.write_text"})
            # A foreign page's malformed message is refused too; it must not bring the program down.
            answer = session.evaluate(RAW_POST, {"kind": 7})
            self.assertEqual(answer["value"], {"ok": False, "error": "Malformed call to the platform."})
            answer = session.evaluate(DEEP_POST, "args")
            self.assertEqual(answer["value"], {"ok": False, "error": DEEP_REFUSAL})
            self.assertEqual(session.script("return 1 + 1"), 2)


# Makes a subframe of each kind in the page and settles with their ids once each has a document.
MAKE_SUBFRAMES = """() => {
    const kinds = {
        'about-blank': (frame) => {},
        'srcdoc': (frame) => { frame.srcdoc = '<p>srcdoc</p>'; },
        'blob': (frame) => { frame.src = URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'})); },
        'data': (frame) => { frame.src = 'data:text/html,<p>data</p>'; },
    };
    return Promise.all(Object.entries(kinds).map(([id, make]) => new Promise((resolve) => {
        const frame = document.createElement('iframe');
        frame.id = id;
        make(frame);
        frame.addEventListener('load', () => resolve(id), {once: true});
        document.body.append(frame);
        // A frame whose address the program does not load keeps its first, empty document.
        setTimeout(() => resolve(id), 2000);
    })));
}"""

# Inside a frame: what the frame finds, and what its own posts of a command and of a platform call
# to the message handler (which every frame has) are answered.
FROM_A_FRAME = """
    const done = arguments[arguments.length - 1];
    const post = (message) => window.webkit.messageHandlers.vantorell.postMessage(JSON.stringify(message))
        .then((reply) => typeof reply === 'string' ? JSON.parse(reply) : reply, (error) => ({thrown: String(error)}));
    Promise.all([
        post({kind: 'invoke', name: 'get_database_path', args: {}}),
        post({kind: 'call', group: 'clipboard', operation: 'write_text', args: {text: 'from a frame'}}),
    ]).then(([invoked, called]) => done({
        platform: typeof window.platform, channel: typeof window.__vantorellChannel, invoked, called}));
"""


class Subframes(unittest.TestCase):
    def test_a_subframes_calls_are_refused(self):
        with harness.Session("subframes") as session:
            made = session.evaluate(MAKE_SUBFRAMES)
            self.assertTrue(made["ok"], made)
            for kind in made["value"]:
                with self.subTest(frame=kind):
                    session.driver.switch_to.frame(session.driver.find_element(By.ID, kind))
                    try:
                        seen = session.driver.execute_async_script(FROM_A_FRAME)
                    finally:
                        session.driver.switch_to.default_content()
                    self.assertEqual(seen, {
                        "platform": "undefined", "channel": "undefined",
                        "invoked": {"ok": False, "error": "Not allowed: this page may not call the program's commands"},
                        "called": {"ok": False, "error": "Not allowed: clipboard.write_text"}})
            # The main frame's own calls go on as before.
            self.assertEqual(session.invoke("select_random_characters", {"text": "f", "length": 2}),
                             {"ok": True, "value": "ff"})


if __name__ == "__main__":
    unittest.main()
