"""The page's platform operations in the real program: SQL on a store the backend made, the
clipboard, windows and the close rule, the file scope behind the real GTK dialogs, the default
window icon, menus and the tray icon."""
import json
import os
import re
import struct
import subprocess
import tempfile
import unittest
import zlib

import harness
from harness import Session, wait_until


def running_programs(profile):
    """Pids of the program running with this profile's home directory."""
    found = []
    target = harness.binary()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % entry) != os.path.realpath(target):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if ("HOME=%s" % profile.root).encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def png_rgba(data):
    """RGBA bytes of an 8-bit RGBA PNG whose rows all use filter 0 (as tools/make_icons.py writes)."""
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    assert all(raw[r * stride] == 0 for r in range(height))
    return width, height, b"".join(raw[r * stride + 1:(r + 1) * stride] for r in range(height))


def x_clipboard():
    out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=20)
    return out.stdout.decode("utf-8") if out.returncode == 0 else None


class SqlTest(unittest.TestCase):
    def test_round_trip_on_the_store_the_backend_made(self):
        with Session("sql") as s:
            made = s.invoke("initialize_application", {"salt": ""})
            self.assertTrue(made["ok"], made)
            database = json.loads(made["value"])["database"]
            result = s.evaluate("""async (url) => {
                const db = await window.platform.sql.load(url);
                const insert = 'insert into settings (key, value, sensitive) values ($1, $2, $3)';
                const first = await db.execute(insert, ['probe.first', 'a value', 0]);
                // "$2" before "$1": the values go by name, not by position.
                await db.execute('insert into settings (value, key, sensitive) values ($2, $1, $3)',
                                 ['probe.second', "x'); drop table settings; --", 1]);
                const rows = await db.select(
                    'select key, value, sensitive from settings where key like $1 order by key', ['probe.%']);
                let duplicate = null;
                try { await db.execute(insert, ['probe.first', 'again', 0]); }
                catch (error) { duplicate = {type: typeof error, text: error}; }
                await db.close();
                return {first, rows, duplicate};
            }""", "sqlite:" + database)
            self.assertTrue(result["ok"], result)
            value = result["value"]
            self.assertEqual(value["first"]["rowsAffected"], 1)
            self.assertIsInstance(value["first"]["lastInsertId"], int)
            self.assertEqual(value["rows"], [
                {"key": "probe.first", "value": "a value", "sensitive": 0},
                {"key": "probe.second", "value": "x'); drop table settings; --", "sensitive": 1},
            ])
            self.assertEqual(value["duplicate"]["type"], "string")
            self.assertIn("error returned from database: (code: 2067) UNIQUE constraint failed: settings.key",
                          value["duplicate"]["text"])

    def test_the_page_reaches_no_tokenizer_and_leaves_no_trap(self):
        """The FTS3 tokenizer statements would leak an address, register a pointer and call it
        (the program would die); the traps would outlive the session. Each call is refused,
        and the program goes on answering."""
        with Session("sql-rules") as s:
            made = s.invoke("initialize_application", {"salt": ""})
            self.assertTrue(made["ok"], made)
            database = json.loads(made["value"])["database"]
            statements = [
                "select fts3_tokenizer('simple')",
                "select fts3_tokenizer('evil', x'4141414141414141')",
                "create virtual table temp.boom using fts3(tokenize=evil)",
                "create trigger wipe after insert on data_records begin delete from data_records; end",
                "alter table data_records rename to hidden",
                "begin exclusive",
            ]
            result = s.evaluate("""async ([url, statements]) => {
                const db = await window.platform.sql.load(url);
                const answers = [];
                for (const query of statements) {
                    try { await db.select(query, []); answers.push('answered'); }
                    catch (error) { answers.push(String(error)); }
                }
                await db.close();
                return answers;
            }""", ["sqlite:" + database, statements])
            self.assertTrue(result["ok"], result)
            for statement, answer in zip(statements, result["value"]):
                self.assertIn("not authorized", answer, statement)
            alive = s.invoke("has_been_initialized")
            self.assertEqual((alive["ok"], alive["value"]), (True, True), alive)

    def test_load_never_creates_a_store(self):
        with Session("sql-missing") as s:
            missing = os.path.join(s.profile.root, "nothing-here.db")
            for url in ("sqlite:" + missing, "mysql://localhost/x"):
                result = s.evaluate("(url) => window.platform.sql.load(url)", url)
                self.assertFalse(result["ok"], result)
                self.assertEqual(result["type"], "string")
            self.assertFalse(os.path.exists(missing))


class ClipboardTest(unittest.TestCase):
    def test_write_and_clear_reach_the_x_clipboard_and_reading_is_refused(self):
        with Session("clipboard") as s:
            text = "Kopie \u00e4\u20ac \"quoted\" <b>not markup</b>"
            self.assertTrue(s.evaluate("(t) => window.platform.clipboard.writeText(t)", text)["ok"])
            wait_until(lambda: x_clipboard() == text, timeout=20, what="the text on the X clipboard")

            read = s.evaluate("() => window.platform.clipboard.readText()")
            self.assertEqual((read["ok"], read["error"]), (False, "Not allowed: clipboard.read_text"))

            self.assertTrue(s.evaluate("() => window.platform.clipboard.clear()")["ok"])
            wait_until(lambda: x_clipboard() == "", timeout=20, what="an empty X clipboard")


class WindowTest(unittest.TestCase):
    @staticmethod
    def mapped(s):
        """Whether the program's window "vantorell" is on the screen (asked of X: the driver
        cannot run scripts in a hidden window)."""
        pids = running_programs(s.profile)
        if not pids:
            return False
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pids[0]), "--name", "^vantorell$"],
                               capture_output=True, text=True, timeout=20).stdout.split()
        return bool(found)

    def test_list_show_and_refusals(self):
        with Session("windows") as s:
            labels = s.evaluate("async () => (await window.platform.window.getAllWindows()).map(w => w.label)")
            self.assertEqual(labels, {"ok": True, "value": ["main"]})
            for method, refusal in (("hide()", "Not allowed: window.hide"),
                                    ("setTitle('other')", "Not allowed: window.set_title")):
                answer = s.evaluate("() => window.platform.window.getCurrentWindow().%s" % method)
                self.assertEqual((answer["ok"], answer.get("error")), (False, refusal))
            current = "() => window.platform.window.getCurrentWindow()"
            self.assertEqual(s.evaluate(current + ".title()"), {"ok": True, "value": "vantorell"})
            self.assertEqual(s.evaluate(current + ".show()"), {"ok": True, "value": None})
            self.assertEqual(s.evaluate(current + ".isVisible()"), {"ok": True, "value": True})
            self.assertTrue(self.mapped(s))


class FileScopeTest(unittest.TestCase):
    def settle_dialog(self, s, start, keys):
        """Starts a dialog from the page, answers the real GTK dialog with keystrokes, and
        returns what the page's promise settled with."""
        s.script("window.__dialog = undefined; (%s)().then(v => window.__dialog = {ok: true, value: v},"
                 " e => window.__dialog = {ok: false, error: e}); return null;" % start)
        pid = running_programs(s.profile)[0]

        def dialog():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                                    "^(Open File|Save File)$"], capture_output=True, text=True).stdout.split()
            return found[0] if found else None

        window = wait_until(dialog, what="the file dialog")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=20)
        for step in keys:
            subprocess.run(["xdotool"] + step, check=True, timeout=20)

        # The location entry may take the first Return for its completion, and without a window
        # manager a first key can land before the dialog has the focus: send the last key again,
        # to the dialog itself, while it is still up, so that no key reaches the page behind it.
        def answered():
            result = s.script("return window.__dialog || null;")
            if result is None and dialog() == window and keys[-1][0] == "key":
                subprocess.run(["xdotool", "key", "--window", window] + keys[-1][1:], timeout=20)
            return result

        return wait_until(answered, interval=0.5, what="the dialog's answer")

    def test_only_the_picked_files_are_admitted(self):
        with Session("files") as s:
            folder = tempfile.mkdtemp(dir=s.profile.root)
            picked_out = os.path.join(folder, "vantorell-export.json")
            picked_in = os.path.join(folder, "import.json")
            other = os.path.join(folder, "other.json")
            with open(picked_in, "w") as f:
                f.write('{"items": ["\u00e4"]}')

            # Nothing picked yet: no path is admitted and nothing is touched.
            for call in ("window.platform.fs.writeTextFile(%s, 'x')" % json.dumps(other),
                         "window.platform.fs.readTextFile(%s)" % json.dumps(picked_in)):
                answer = s.evaluate("() => %s" % call)
                self.assertFalse(answer["ok"], answer)
                self.assertIn("Not allowed: path", answer["error"])
            self.assertFalse(os.path.exists(other))

            # The dialogs open on the file to pick; Return takes it, as the user's choice.
            saved = self.settle_dialog(
                s, "() => window.platform.dialog.save({defaultPath: %s,"
                   " filters: [{name: 'JSON', extensions: ['json']}]})" % json.dumps(picked_out),
                [["key", "Return"]])
            self.assertEqual(saved, {"ok": True, "value": picked_out})
            wrote = s.evaluate("(p) => window.platform.fs.writeTextFile(p, '{\"formatVersion\": 1}')", picked_out)
            self.assertTrue(wrote["ok"], wrote)
            with open(picked_out) as f:
                self.assertEqual(f.read(), '{"formatVersion": 1}')
            for path in (other, picked_in):
                self.assertFalse(s.evaluate("(p) => window.platform.fs.writeTextFile(p, 'x')", path)["ok"])
            self.assertFalse(os.path.exists(other))

            opened = self.settle_dialog(
                s, "() => window.platform.dialog.open({multiple: false, directory: false, defaultPath: %s,"
                   " filters: [{name: 'Import File', extensions: ['json']}]})" % json.dumps(picked_in),
                [["key", "Return"]])
            self.assertEqual(opened, {"ok": True, "value": picked_in})
            read = s.evaluate("(p) => window.platform.fs.readTextFile(p)", picked_in)
            self.assertEqual(read, {"ok": True, "value": '{"items": ["\u00e4"]}'})
            # The save dialog's file is for writing only.
            self.assertFalse(s.evaluate("(p) => window.platform.fs.readTextFile(p)", picked_out)["ok"])

            cancelled = self.settle_dialog(s, "() => window.platform.dialog.open({})", [["key", "Escape"]])
            self.assertEqual(cancelled, {"ok": True, "value": None})
            # A cancelled open dialog changes nothing: the earlier pick stays readable, since
            # the importer still shows it and offers to import it.
            self.assertEqual(s.evaluate("(p) => window.platform.fs.readTextFile(p)", picked_in),
                             {"ok": True, "value": '{"items": ["\u00e4"]}'})


    def test_a_picked_file_swapped_for_a_link_is_refused(self):
        """After the pick, the picked file is swapped for a link to the program's environment, to
        another file, or for another file renamed over it: every read and write is refused and
        nothing is read or written through it; the picked file put back is read again."""
        with Session("files-swapped") as s:
            folder = tempfile.mkdtemp(dir=s.profile.root)
            picked_in = os.path.join(folder, "import.csv")
            picked_out = os.path.join(folder, "vantorell-export.json")
            secret = os.path.join(folder, "secret.txt")
            kept = os.path.join(folder, "kept.csv")
            with open(picked_in, "w") as f:
                f.write("name,password\nmail,hunter2\n")
            with open(secret, "w") as f:
                f.write("SECRET")
            opened = self.settle_dialog(
                s, "() => window.platform.dialog.open({defaultPath: %s})" % json.dumps(picked_in),
                [["key", "Return"]])
            self.assertEqual(opened, {"ok": True, "value": picked_in})
            saved = self.settle_dialog(
                s, "() => window.platform.dialog.save({defaultPath: %s})" % json.dumps(picked_out),
                [["key", "Return"]])
            self.assertEqual(saved, {"ok": True, "value": picked_out})
            reads = """async (path) => {
                const answers = [];
                for (const read of [
                    () => window.platform.fs.readTextFile(path),
                    async () => Array.from(await window.platform.fs.readFile(path)).length,
                    async () => { const lines = [];
                                  for await (const line of await window.platform.fs.readTextFileLines(path))
                                      lines.push(line);
                                  return lines; }]) {
                    try { answers.push({ok: true, value: await read()}); }
                    catch (error) { answers.push({ok: false, error: String(error)}); }
                }
                return answers;
            }"""
            before = s.evaluate(reads, picked_in)
            self.assertTrue(before["ok"], before)
            self.assertEqual([a["ok"] for a in before["value"]], [True, True, True], before)

            os.rename(picked_in, kept)
            link_text = "the path now leads through a symbolic link, so it is not the file that was picked"
            other_text = "it is no longer the file that was picked"
            for target, refusal in (("/proc/self/environ", link_text), ("/proc/self/maps", link_text),
                                    (folder, link_text), (secret, link_text), (None, other_text)):
                with self.subTest(target=target):
                    if os.path.lexists(picked_in):
                        os.remove(picked_in)
                    if target is None:
                        with open(picked_in + ".new", "w") as f:
                            f.write("name,password\nother,file\n")
                        os.rename(picked_in + ".new", picked_in)
                    else:
                        os.symlink(target, picked_in)
                    answers = s.evaluate(reads, picked_in)
                    self.assertTrue(answers["ok"], answers)
                    for answer in answers["value"]:
                        self.assertEqual(answer, {"ok": False, "error": 'failed to open "%s": %s' % (picked_in, refusal)})

            # The export's file swapped for a link to another file: nothing written there.
            os.symlink(secret, picked_out)
            wrote = s.evaluate("(p) => window.platform.fs.writeTextFile(p, 'EXPORT')", picked_out)
            self.assertEqual((wrote["ok"], wrote["error"]), (False, 'failed to open "%s": %s' % (picked_out, link_text)))
            with open(secret) as f:
                self.assertEqual(f.read(), "SECRET")

            # The picked file itself, put back, is read again.
            os.remove(picked_in)
            os.rename(kept, picked_in)
            after = s.evaluate("(p) => window.platform.fs.readTextFile(p)", picked_in)
            self.assertEqual(after, {"ok": True, "value": "name,password\nmail,hunter2\n"})


class MessageDialogTest(unittest.TestCase):
    def test_ask_confirm_and_message_answer_from_the_real_dialog(self):
        cases = [
            ("ask", "Return", True), ("ask", "Escape", False),
            ("confirm", "Return", True), ("confirm", "Escape", False),
            ("message", "Return", None),
        ]
        with Session("message-dialogs") as s:
            pid = running_programs(s.profile)[0]
            for operation, key, expected in cases:
                with self.subTest(operation=operation, key=key):
                    title = "Probe %s %s" % (operation, key)
                    s.script("window.__answer = undefined; window.platform.dialog.%s('Delete <b>this</b>?', "
                             "{title: arguments[0], kind: 'warning'}).then(v => window.__answer = {ok: true, value: v},"
                             " e => window.__answer = {ok: false, error: e}); return null;" % operation, title)
                    dialog = wait_until(lambda: subprocess.run(
                        ["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^%s$" % title],
                        capture_output=True, text=True).stdout.split(), what="the message dialog")[0]
                    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True, timeout=20)
                    subprocess.run(["xdotool", "key", key], check=True, timeout=20)
                    answer = wait_until(lambda: s.script("return window.__answer || null;"), what="the answer")
                    self.assertEqual(answer, {"ok": True, "value": expected})


class AppMenuTrayTest(unittest.TestCase):
    def test_identity_and_the_default_window_icon(self):
        with Session("app") as s:
            answer = s.evaluate("""async () => {
                const app = window.platform.app;
                const icon = await app.defaultWindowIcon();
                return {name: await app.getName(), version: await app.getVersion(),
                        identifier: await app.getIdentifier(), size: await icon.size(),
                        rgba: Array.from(await icon.rgba())};
            }""")
            self.assertTrue(answer["ok"], answer)
            value = answer["value"]
            self.assertEqual((value["name"], value["version"], value["identifier"]),
                             ("vantorell", "1.2.0", "example.vantorell.vantorell"))
            self.assertEqual(value["size"], {"width": 32, "height": 32})
            rgba = bytes(value["rgba"])
            self.assertEqual(len(rgba), 4096)
            self.assertTrue(all(alpha == 255 for alpha in rgba[3::4]))
            # The bundle's 32 x 32 icon is the same picture.
            self.assertEqual(png_rgba(harness.read_repo_file("icons/32x32.png")), (32, 32, rgba))

    def test_tray_without_a_tray_host_settles_and_the_program_keeps_running(self):
        with Session("tray") as s:
            answer = s.evaluate("""async () => {
                const menu = await window.platform.menu.Menu.new({items: [
                    {id: 'show', text: 'Open', action: () => {}},
                    {id: 'exit', text: 'Exit', action: () => {}}]});
                const icon = await window.platform.app.defaultWindowIcon();
                let tray = null, error = null;
                try {
                    tray = await window.platform.tray.TrayIcon.new({icon, menu, menuOnLeftClick: true});
                } catch (e) { error = e; }
                return {items: await menu.items(), tray: tray && {rid: tray.rid, id: tray.id}, error};
            }""")
            self.assertTrue(answer["ok"], answer)
            self.assertEqual(answer["value"]["items"], [{"id": "show", "text": "Open", "enabled": True},
                                                        {"id": "exit", "text": "Exit", "enabled": True}])
            self.assertTrue(answer["value"]["tray"] or isinstance(answer["value"]["error"], str), answer)
            self.assertEqual(s.evaluate("() => window.platform.app.getName()"), {"ok": True, "value": "vantorell"})
            self.assertTrue(running_programs(s.profile))


class SessionBus(harness.SessionBus):
    """The private session bus, with calls on it through gdbus."""

    def call(self, *args, check=True):
        out = subprocess.run(["gdbus", "call", "--session"] + list(args), env=self.env, capture_output=True,
                             text=True, timeout=20)
        if check and out.returncode != 0:
            raise AssertionError(out.stderr)
        return out.stdout if out.returncode == 0 else None

    def name_of(self, pid):
        names = self.call("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                          "--method", "org.freedesktop.DBus.ListNames")
        for name in re.findall(r"'(:1\.\d+)'", names):
            owner = self.call("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                              "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name, check=False)
            if owner and "uint32 %d," % pid in owner:
                return name
        return None

    def menu_items(self, name, path):
        """Label -> item id of an exported dbusmenu, or None while it is not there."""
        layout = self.call("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.GetLayout",
                           "--", "0", "-1", "[]", check=False)
        if not layout:
            return None
        return dict((label, int(item)) for item, label in re.findall(r"<\((\d+), \{'label': <'([^']*)'>", layout))

    def click(self, name, path, item):
        self.call("--dest", name, "--object-path", path, "--method", "com.canonical.dbusmenu.Event",
                  "--", str(item), "clicked", "<0>", "0")


def tray_menu_path(tray_id):
    return "/org/ayatana/NotificationItem/example_vantorell_vantorell_%s/Menu" % tray_id


class TrayMenuOverDbusTest(unittest.TestCase):
    """With a session bus the indicator exports its menu (com.canonical.dbusmenu), so a test can
    choose an item the way a tray host does."""

    def test_choosing_an_item_runs_the_page_action(self):
        with SessionBus() as bus:
            profile = harness.Profile("tray-dbus")
            profile.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            with Session("tray-dbus", profile) as s:
                made = s.evaluate("""async () => {
                    window.__chosen = [];
                    const menu = await window.platform.menu.Menu.new({items: [
                        {id: 'show', text: 'Open', action: (id) => window.__chosen.push('open:' + id)},
                        {id: 'exit', text: 'Exit', action: (id) => window.__chosen.push('exit:' + id)}]});
                    const icon = await window.platform.app.defaultWindowIcon();
                    const tray = await window.platform.tray.TrayIcon.new({id: 'probe', icon, menu, menuOnLeftClick: true});
                    return tray.id;
                }""")
                self.assertEqual(made, {"ok": True, "value": "probe"})
                name = wait_until(lambda: bus.name_of(running_programs(profile)[0]), what="the program on the bus")
                items = wait_until(lambda: bus.menu_items(name, tray_menu_path("probe")), what="the tray menu")
                self.assertEqual(sorted(items), ["Exit", "Open"])
                bus.click(name, tray_menu_path("probe"), items["Exit"])
                chosen = wait_until(lambda: s.script("return window.__chosen.length ? window.__chosen : null;"),
                                    what="the menu action")
                self.assertEqual(chosen, ["exit:exit"])

    def test_main_page_tray_reopens_the_hidden_window_and_exits(self):
        # The main page as a user starts it: its tray menu's "Open" shows the window that a close
        # request hid, and its "Exit" closes it for real, ending the program with status 0.
        with SessionBus() as bus:
            profile = harness.Profile("tray-main")
            profile.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            os.makedirs(os.path.dirname(profile.store_path))
            open(profile.store_path, "wb").close()  # a store file: index.html hands over to the main page
            with harness.DirectRun("tray-main", profile=profile) as run:
                window = run.main_window()
                run.wait_mapped(window)
                name = wait_until(lambda: bus.name_of(run.process.pid), what="the program on the bus")
                path = tray_menu_path("tray_1")
                items = wait_until(lambda: bus.menu_items(name, path), what="the main page's tray menu")
                self.assertEqual(sorted(items), ["Exit", "Open"])

                run.request_close(window)
                run.wait_mapped(window, mapped=False)
                self.assertIsNone(run.process.poll())
                bus.click(name, path, items["Open"])
                run.wait_mapped(window)

                bus.click(name, path, items["Exit"])
                self.assertEqual(run.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
