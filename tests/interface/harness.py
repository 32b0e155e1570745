"""Drives the real program in a real window under the X display of the test run.

Two ways in:
  * `Session`: the program launched by WebKitWebDriver (started with `--automation`), for
    page-side checks: bridge calls through `invoke`/`call`, scripts, screenshots.
  * `DirectRun`: the program started as a user would start it, for window-level checks that the
    driver cannot make (title, size, a real close request from the window manager's side).

Each run gets fresh XDG config/data/cache directories (removed afterwards), so a test never sees
another test's store. Screenshots go to $VANTORELL_ARTIFACTS when it is set.

Each process that imports this module gets an X server of its own (Xvfb, 1600 x 1200, 24 bits),
which it ends on exit: the key presses that answer a real GTK dialog go to whichever window has
the focus on the display, so test files that run side by side must not share one.

Environment: VANTORELL_BINARY (path of the program; defaults to the build directory's).
"""
import atexit
import ctypes
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
OWN_ORIGIN = "vantorell://localhost"
SCREEN = "1600x1200x24"


def _end_with_parent():
    # The server goes when this process goes, even when it is killed (a test run's time-out).
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_own_display():
    """Starts an Xvfb on a display number it picks itself (-displayfd, so that servers started
    at the same moment never race for a number), points DISPLAY at it and ends it at exit."""
    if shutil.which("Xvfb") is None:
        raise RuntimeError("Xvfb is not installed")
    reader, writer = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(writer), "-screen", "0", SCREEN, "-nolisten", "tcp", "-noreset"],
        pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=_end_with_parent)
    os.close(writer)
    number = b""
    with os.fdopen(reader, "rb") as answer:
        # Xvfb writes the number once it accepts connections; end of file means it failed.
        while not number.endswith(b"\n"):
            chunk = answer.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        server.wait()
        raise RuntimeError("Xvfb did not start")

    def stop():
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    atexit.register(stop)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    # The server has no access control file: a cookie of another display must not be offered.
    os.environ.pop("XAUTHORITY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    return server


start_own_display()


def binary():
    path = os.environ.get("VANTORELL_BINARY")
    if not path:
        raise unittest.SkipTest("VANTORELL_BINARY is not set")
    return os.path.abspath(path)


def save_display_picture(name):
    """Saves the whole X display as VANTORELL_ARTIFACTS/<name>.png, when pictures are asked for."""
    folder = os.environ.get("VANTORELL_ARTIFACTS")
    if not folder or not shutil.which("import"):
        return
    os.makedirs(folder, exist_ok=True)
    try:
        subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    except subprocess.TimeoutExpired:
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve_loopback(test, handler):
    """Serves `handler` (an http.server handler class) on 127.0.0.1 for the rest of `test`;
    answers the base address."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    test.addCleanup(server.server_close)
    test.addCleanup(server.shutdown)
    return "http://127.0.0.1:%d" % server.server_address[1]


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a true value; fails the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Profile:
    """Fresh per-run home, config, data and cache directories, and the environment using them."""

    def __init__(self, name):
        self.root = tempfile.mkdtemp(prefix="vantorell-ui-%s-" % name)
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        for d in (self.config, self.data, self.cache):
            os.makedirs(d)
        env = dict(os.environ)
        # No session bus unless a test makes one: every start is a process of its own.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_RUNTIME_DIR": self.root,
            "NO_AT_BRIDGE": "1",
        })
        self.env = env

    @property
    def store_path(self):
        return os.path.join(self.config, "example.vantorell.vantorell", "db", "vantorell.db")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """The program under WebKitWebDriver. Use as a context manager.

    With `record_exit`, the driver starts the program through a small shell wrapper that notes
    the program's exit status (the driver, the program's parent, does not report it): see
    `exit_status`."""

    def __init__(self, name, profile=None, record_exit=False, output=None):
        self.name = name
        # A file that receives the standard output and error of the driver and of the program
        # it starts (the program inherits them); None throws them away.
        self.output = output
        self.profile = profile or Profile(name)
        self.port = free_port()
        self.driver_process = None
        self.driver = None
        self.record_exit = record_exit
        self.status_file = os.path.join(self.profile.root, "exit-status")
        self._program_pid = None

    def _start_driver(self):
        """Starts the driver on a free port. Test files run side by side: a port found free can be
        taken by another file's driver before ours binds it, and ours then ends at once while the
        port answers for the other one. So the port counts only while our driver still runs, and
        a driver that ended is started again on another port. Ours listens on the port itself
        once it has bound it."""
        for _ in range(5):
            sink = open(self.output, "ab") if self.output else subprocess.DEVNULL
            self.driver_process = subprocess.Popen(
                [DRIVER, "--host=127.0.0.1", "--port=%d" % self.port],
                env=self.profile.env, stdout=sink, stderr=subprocess.STDOUT if self.output else sink)
            if self.output:
                sink.close()
            pid = self.driver_process.pid
            wait_until(lambda: self.driver_process.poll() is not None or _listens(pid, self.port),
                       timeout=10, what="WebKitWebDriver")
            if self.driver_process.poll() is None and _accepts(self.port):
                return
            self.driver_process.wait()
            self.port = free_port()
        raise AssertionError("WebKitWebDriver did not start on a free port")

    def __enter__(self):
        self._start_driver()
        options = ArgOptions()
        options.set_capability("browserName", "vantorell")
        launched = binary()
        if self.record_exit:
            launched = os.path.join(self.profile.root, "run-and-note-status")
            with open(launched, "w") as f:
                f.write('#!/bin/sh\n"%s" "$@"\necho $? > "%s.part" && mv "%s.part" "%s"\n'
                        % (binary(), self.status_file, self.status_file, self.status_file))
            os.chmod(launched, 0o755)
        options.set_capability("webkitgtk:browserOptions", {"binary": launched, "args": ["--automation"]})
        url = "http://127.0.0.1:%d" % self.port
        self.driver = webdriver.Remote(command_executor=url, options=options)
        self.driver.set_script_timeout(30)
        self.wait_ready()
        if self.record_exit:
            self.program_pid()
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self.screenshot("failure")
        try:
            if self.driver:
                self.driver.quit()
        except Exception:
            pass
        if self.record_exit and self._program_pid and _alive(self._program_pid):
            # Behind the wrapper the driver's own clean-up may not reach the program.
            try:
                os.kill(self._program_pid, signal.SIGTERM)
            except OSError:
                pass
        if self.driver_process:
            self.driver_process.terminate()
            try:
                self.driver_process.wait(10)
            except subprocess.TimeoutExpired:
                self.driver_process.kill()
        self.profile.remove()
        return False

    def program_pid(self):
        """The program's process: the driver's descendant running our binary."""
        if self._program_pid is not None:
            return self._program_pid
        program = os.path.realpath(binary())

        def find(pid):
            for child in _children(pid):
                try:
                    if os.path.realpath("/proc/%d/exe" % child) == program:
                        return child
                except OSError:
                    pass
                found = find(child)
                if found:
                    return found
            return None
        self._program_pid = wait_until(lambda: find(self.driver_process.pid), timeout=10,
                                       what="the program's process")
        return self._program_pid

    def exit_status(self, timeout=20.0):
        """The program's exit status, once it has ended (only with `record_exit`)."""
        assert self.record_exit, "the session does not record the exit status"
        wait_until(lambda: os.path.exists(self.status_file), timeout=timeout, what="the program to end")
        with open(self.status_file) as f:
            return int(f.read())

    def x_windows(self):
        return XWindows(self.program_pid())

    def wait_ready(self):
        """Waits until the page has loaded and the platform object is in place."""
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && typeof window.platform === 'object'"),
            timeout=60, what="the page and its platform object")

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def _settle(self, expression, *args):
        # Resolves to {ok, value} or {ok: false, error, type, isError}: what the promise carried.
        source = """
            const done = arguments[arguments.length - 1];
            const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
            let promise;
            try { promise = (%s)(...args); } catch (e) { done({ok: false, error: String(e), type: 'thrown'}); return; }
            promise.then(
                (value) => done({ok: true, value: value === undefined ? null : value}),
                (error) => done({ok: false, error: typeof error === 'string' ? error : String(error),
                                 type: typeof error, isError: error instanceof Error}));
        """ % expression
        return self.driver.execute_async_script(source, *args)

    def invoke(self, name, args=None):
        """One application command through the page's bridge."""
        return self._settle("(name, args) => window.platform.core.invoke(name, args)", name,
                            {} if args is None else args)

    def call(self, group, operation, args=None):
        """One platform operation through the page's bridge."""
        return self._settle("(g, o, a) => window.platform.core.call(g, o, a)", group, operation,
                            {} if args is None else args)

    def evaluate(self, expression, *args):
        """Settles a promise-returning page expression, e.g. '() => fetch(\"/x\").then(r => r.status)'."""
        return self._settle(expression, *args)

    def screenshot(self, label):
        """A picture of the test's own X display, as the user sees it. Taken from the X server,
        not through the driver: the web view's snapshot waits for a frame that an unfocused
        window on a display without a window manager may never draw, and a driver call that
        never answers would hold the test to its time-out."""
        save_display_picture("%s-%s" % (self.name, label))


def _children(pid):
    found = []
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                found.extend(int(c) for c in f.read().split())
        except OSError:
            continue
    return found


def _alive(pid):
    """True while the process exists and has not ended (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _listens(pid, port):
    """True when process `pid` itself holds a socket listening on the loopback port `port`."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                lines = f.readlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) > 9 and fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add("socket:[%s]" % fields[9])
    if not inodes:
        return False
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in inodes:
                return True
        except OSError:
            continue
    return False


def _accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class XWindows:
    """The top-level X windows of one process, found through _NET_WM_PID."""

    def __init__(self, pid):
        from Xlib import display as xdisplay
        self.pid = pid
        self.display = xdisplay.Display()

    def close_display(self):
        self.display.close()

    def _atom(self, name):
        return self.display.intern_atom(name)

    def windows(self):
        """Top-level windows of this process that carry a title (GTK's leader window has none)."""
        root = self.display.screen().root
        found = []
        pid_atom = self._atom("_NET_WM_PID")
        for child in root.query_tree().children:
            try:
                pid = child.get_full_property(pid_atom, 0)
                if not pid or pid.value[0] != self.pid:
                    continue
                if self.title(child) is None:
                    continue
                found.append(child)
            except Exception:
                continue
        return found

    def main_window(self, timeout=20.0):
        """The program's shown window (GTK's hidden 10 x 10 leader window carries the same title;
        a window may also be replaced while GTK realises it, so only a viewable one counts)."""
        def shown():
            for window in self.windows():
                try:
                    g = window.get_geometry()
                    if (g.width > 10 or g.height > 10) and self.is_mapped(window):
                        return window
                except Exception:
                    continue
            return None
        return wait_until(shown, timeout=timeout, what="the program's window")

    def title(self, window):
        prop = window.get_full_property(self._atom("_NET_WM_NAME"), self._atom("UTF8_STRING"))
        if prop is not None:
            value = prop.value
            return value.decode("utf-8") if isinstance(value, bytes) else value
        name = window.get_wm_name()
        return name if name else None

    def is_mapped(self, window):
        from Xlib import X, error
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.BadWindow:
            return False

    def wait_mapped(self, window, mapped=True, timeout=20.0):
        wait_until(lambda: self.is_mapped(window) == mapped, timeout=timeout,
                   what="the window to be %s" % ("shown" if mapped else "hidden"))

    def painted(self, window):
        """True once the middle of the window shows more than a plain background: a page has been
        drawn there (the frame and the toolkit's own parts lie at the edges)."""
        from Xlib import X, error
        try:
            g = window.get_geometry()
            image = window.get_image(g.width // 4, g.height // 4, g.width // 2, g.height // 2, X.ZPixmap, 0xFFFFFFFF)
        except error.XError:
            return False
        data = image.data if isinstance(image.data, bytes) else bytes(image.data)
        step = 4 * 97  # every 97th pixel of the 32-bit rows is enough to see text and controls
        return len({data[i:i + 3] for i in range(0, len(data) - 3, step)}) > 8

    def handled(self, window, timeout=20.0):
        """Returns once the program has handled every event sent to `window` before this call: GTK
        answers a _NET_WM_PING on the root window when it reaches it, and it reads a window's
        events in the order they came."""
        from Xlib import X
        from Xlib.protocol import event
        root = self.display.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        protocols, ping = self._atom("WM_PROTOCOLS"), self._atom("_NET_WM_PING")
        self._pings = getattr(self, "_pings", 0) + 1
        stamp = self._pings
        message = event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [ping, stamp, window.id, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()

        def answered():
            while self.display.pending_events():
                e = self.display.next_event()
                if (e.type == X.ClientMessage and e.client_type == protocols and e.data[1][0] == ping
                        and e.data[1][1] == stamp):
                    return True
            return False
        wait_until(answered, timeout=timeout, what="the program to handle the window's events")

    def request_close(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
        from Xlib import X
        from Xlib.protocol import event
        message = event.ClientMessage(
            window=window, client_type=self._atom("WM_PROTOCOLS"),
            data=(32, [self._atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.display.flush()


class DirectRun:
    """The program started directly, with its top-level X window found through _NET_WM_PID."""

    def __init__(self, name, args=(), profile=None, env=None, output=None):
        self.name = name
        self.profile = profile or Profile(name)
        self.args = list(args)
        self.extra_env = env or {}
        self.output = output  # a file path for the program's standard output and error
        self.process = None

    def __enter__(self):
        env = dict(self.profile.env)
        env.update(self.extra_env)
        sink = open(self.output, "wb") if self.output else subprocess.DEVNULL
        try:
            self.process = subprocess.Popen([binary()] + self.args, env=env, stdout=sink, stderr=sink)
        finally:
            if self.output:
                sink.close()
        self.x = XWindows(self.process.pid)
        return self

    def __getattr__(self, name):
        # Window helpers (main_window, title, request_close, ...) come from XWindows.
        if name != "x" and "x" in self.__dict__:
            return getattr(self.__dict__["x"], name)
        raise AttributeError(name)

    def __exit__(self, kind, value, trace):
        if kind is not None:
            self.screenshot("failure")
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if getattr(self, "x", None):
            self.x.close_display()
        self.profile.remove()
        return False

    def wait_exit(self, timeout=20.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def screenshot(self, label):
        save_display_picture("%s-%s" % (self.name, label))


class SessionBus:
    """A private D-Bus session bus for one test; `env` is this process's environment using it."""

    def __enter__(self):
        self.process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise AssertionError("dbus-daemon gave no address")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)
        self.process.stdout.close()
        return False


def read_repo_file(relative):
    with open(os.path.join(REPO, relative), "rb") as f:
        return f.read()


def as_json(value):
    return json.dumps(value, sort_keys=True)
