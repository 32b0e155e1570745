"""A page whose web process keeps dying: after three deaths within a minute the window stops loading
it, says in the window itself that the page cannot be shown and how to exit, and Exit ends the
program."""
import os
import signal
import subprocess
import unittest

import harness
from test_window import alive, web_processes

NOT_AGAIN = "the page's web process crashed, 3 times within a minute; the page is not loaded again"


def started(pid):
    """True once the web process has loaded WebKit's injected bundle: it has finished its start,
    in which a death would take the program down with it (WebKit reads its process id then)."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "libwebkit2gtkinjectedbundle.so" in f.read()
    except OSError:
        return False


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class CrashLoop(unittest.TestCase):
    def test_three_deaths_within_a_minute_show_the_message_and_exit_ends_the_program(self):
        profile = harness.Profile("crash-loop")
        output = os.path.join(profile.root, "program.out")
        with harness.DirectRun("crash-loop", output=output, profile=profile) as run:
            window = run.main_window()
            run.wait_mapped(window)
            program = run.process.pid
            seen = []
            for death in range(3):
                # The page of each start is loading or loaded: the web process dies as a page that
                # dies at every load would (an abort; a SIGSEGV sent with kill is swallowed).
                [renderer] = harness.wait_until(lambda: [p for p in web_processes(program) if p not in seen] or None,
                                                timeout=30, what="web process %d" % (death + 1))
                seen.append(renderer)
                harness.wait_until(lambda: started(renderer), what="web process %d to start" % (death + 1))
                os.kill(renderer, signal.SIGABRT)
                harness.wait_until(lambda: not alive(renderer), what="the web process to end")
            harness.wait_until(lambda: NOT_AGAIN in read(output), what="the program to give up on the page")
            printed = read(output)
            self.assertEqual(printed.count("loading the start page again"), 2, printed)
            # Nothing loads the page any more: no web process is left, and the window stays.
            self.assertEqual(web_processes(program), [])
            self.assertTrue(run.is_mapped(window))
            run.screenshot("page-lost")  # the message and its Exit button in the window

            # The Exit button has the focus: Return presses it, as a user would.
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], check=True, timeout=20)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True, timeout=20)
            self.assertEqual(run.wait_exit(), 0)
            self.assertEqual(len(seen), 3)


if __name__ == "__main__":
    unittest.main()
