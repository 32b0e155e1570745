"""Window-level behaviour of the program started as a user starts it: title, size, close requests."""
import os
import signal
import subprocess
import unittest

from selenium.common.exceptions import WebDriverException

import harness


def alive(pid):
    """True while the process exists and has not ended (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def has_laid_out_text(pid):
    """True once the web process has laid text out: it has the system's fonts mapped (a process
    that is still starting has not, and the window may still show the last one's picture)."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "/usr/share/fonts/" in f.read()
    except OSError:
        return False


def web_processes(program):
    return [pid for pid in harness._children(program) if process_name(pid).startswith("WebKitWebProces")]


class Window(unittest.TestCase):
    def test_a_web_process_that_dies_is_replaced_and_the_start_page_loaded_again(self):
        # The web engine's own handler swallows a SIGSEGV sent with kill (it is no fault), so the
        # crash is an abort, which WebKit reports the same way. The driver ends its session on a
        # page crash, so the program runs on its own here; the page's side (the log-in view and
        # the notice) is the page tests' and the screenshot's.
        import records_road as road
        profile = harness.Profile("window-renderer")
        remove = profile.remove
        profile.remove = lambda: None  # the store made here serves the direct run below
        with harness.Session("window-renderer-store", profile=profile) as s:
            road.first_run(s)
        profile.remove = remove
        output = os.path.join(profile.root, "program.out")
        with harness.DirectRun("window-renderer", output=output, profile=profile) as run:
            run.wait_mapped(run.main_window())
            program = run.process.pid
            for round in range(2):
                def showing():
                    found = web_processes(program)
                    if len(found) == 1 and has_laid_out_text(found[0]) and run.painted(run.main_window()):
                        return found
                    return None
                [renderer] = harness.wait_until(showing, what="the page shown by one web process")
                os.kill(renderer, signal.SIGABRT)
                harness.wait_until(lambda: not alive(renderer), what="the web process to end")
                again = harness.wait_until(lambda: [p for p in web_processes(program) if p != renderer] or None,
                                           timeout=30, what="a new web process")
                self.assertEqual(len(again), 1)
                self.assertIsNone(run.process.poll(), "the program lives on")
            crashed = "the page's web process crashed; loading the start page again"

            def printed():
                with open(output, encoding="utf-8", errors="replace") as f:
                    return f.read()
            harness.wait_until(lambda: printed().count(crashed) >= 2, what="the second crash's line")
            harness.wait_until(lambda: run.painted(run.main_window()), what="the start page again")
            run.screenshot("after-renderer-death")  # the log-in view with the notice
            self.assertEqual(printed().count(crashed), 2, printed())

    def test_opens_titled_and_sized_and_a_close_on_the_first_run_page_ends_it(self):
        with harness.DirectRun("window-first-run") as run:
            window = run.main_window()
            run.wait_mapped(window)
            self.assertEqual(run.title(window), "vantorell")
            geometry = window.get_geometry()
            self.assertEqual((geometry.width, geometry.height), (1024, 900))
            run.screenshot("shown")
            run.request_close(window)
            self.assertEqual(run.wait_exit(), 0)

    def test_the_title_stays_the_product_name(self):
        # Pages set document titles of their own; the window's title stays the product name.
        with harness.Session("window-title") as session:
            x = session.x_windows()
            try:
                window = x.main_window()
                for page in ("/index.html", "/application.html"):
                    with self.subTest(page=page):
                        if session.driver.current_url != harness.OWN_ORIGIN + page:
                            session.script("window.location.href = arguments[0];", page)
                            harness.wait_until(lambda: session.driver.current_url == harness.OWN_ORIGIN + page,
                                               what=page)
                            session.wait_ready()
                        session.script("document.title = 'something else';")
                        self.assertEqual(session.driver.title, "something else")
                        # A bridge call's round trip lets the view pass any title change on first.
                        self.assertEqual(session.invoke("get_database_path")["ok"], True)
                        self.assertEqual(x.title(window), "vantorell")
            finally:
                x.close_display()

    def test_a_close_hides_the_window_until_the_page_asks_for_exit(self):
        with harness.Session("window-flag", record_exit=True) as session:
            session.script("window.location.href = '/application.html';")
            harness.wait_until(lambda: session.driver.current_url == harness.OWN_ORIGIN + "/application.html",
                               what="the main page")
            session.wait_ready()
            pid = session.program_pid()
            x = session.x_windows()
            try:
                window = x.main_window()
                x.request_close(window)
                x.wait_mapped(window, mapped=False)
                self.assertTrue(alive(pid))
                # The page still runs in the hidden window.
                self.assertEqual(session.invoke("update_exit_on_close", {"exitOnClose": True})["ok"], True)
                self.assertEqual(session.invoke("update_exit_on_close", {"exitOnClose": False})["ok"], True)
                self.assertEqual(session.invoke("update_exit_on_close", {"exitOnClose": "true"})["ok"], False)
                x.request_close(window)
                x.handled(window)  # the close request has been handled: it must have changed nothing
                self.assertTrue(alive(pid))
                self.assertIn(window.id, [w.id for w in x.windows()])
                self.assertEqual(session.invoke("update_exit_on_close", {"exitOnClose": True}),
                                 {"ok": True, "value": None})
                x.request_close(window)
                self.assertEqual(session.exit_status(), 0)
            finally:
                x.close_display()

    def test_terminate_ends_the_program(self):
        # From the first-run page, which closes on a close request; the flag plays no part here.
        with harness.Session("window-terminate", record_exit=True) as session:
            try:
                session.driver.execute_script("window.platform.core.invoke('terminate_application');")
            except WebDriverException:
                pass  # the program may end before the driver hears back
            self.assertEqual(session.exit_status(), 0)

    def test_terminate_ends_the_program_while_the_window_is_hidden(self):
        with harness.Session("window-terminate-hidden", record_exit=True) as session:
            session.script("window.location.href = '/application.html';")
            harness.wait_until(lambda: session.driver.current_url == harness.OWN_ORIGIN + "/application.html",
                               what="the main page")
            session.wait_ready()
            x = session.x_windows()
            try:
                window = x.main_window()
                x.request_close(window)
                x.wait_mapped(window, mapped=False)
                try:
                    session.driver.execute_script("window.platform.core.invoke('terminate_application');")
                except WebDriverException:
                    pass
                self.assertEqual(session.exit_status(), 0)
            finally:
                x.close_display()

    def test_arguments_other_than_automation_are_ignored(self):
        with harness.DirectRun("window-arguments", args=["--bogus", "value"]) as run:
            window = run.main_window()
            run.wait_mapped(window)
            self.assertEqual(run.title(window), "vantorell")
            run.request_close(window)
            self.assertEqual(run.wait_exit(), 0)

    def test_a_start_without_a_display_fails_with_status_101(self):
        profile = harness.Profile("window-no-display")
        try:
            env = dict(profile.env)
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            result = subprocess.run([harness.binary()], env=env, timeout=60, capture_output=True, text=True)
            self.assertEqual(result.returncode, 101)
            self.assertIn("failed to start the application", result.stderr)
        finally:
            profile.remove()


if __name__ == "__main__":
    unittest.main()
