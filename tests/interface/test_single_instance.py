"""A second start of the program shows the running instance's window instead of a second one."""
import subprocess
import unittest

import harness


class SingleInstance(unittest.TestCase):
    def test_second_start_shows_the_first_window_and_ends(self):
        with harness.SessionBus() as bus:
            profile = harness.Profile("single-instance")
            env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
            with harness.DirectRun("single-instance", profile=profile, env=env) as first:
                window = first.main_window()
                # Take the window off the screen as a hide would, then start the program again.
                subprocess.run(["xdotool", "windowunmap", "--sync", str(window.id)], check=True, timeout=20)
                self.assertFalse(first.is_mapped(window))
                second_env = dict(profile.env, **env)
                second = subprocess.run([harness.binary()], env=second_env, timeout=60,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.assertEqual(second.returncode, 0)
                first.wait_mapped(window)
                self.assertIsNone(first.process.poll(), "the first instance keeps running")
                self.assertEqual(len([w for w in first.windows() if first.is_mapped(w)]), 1)

    def test_automation_starts_are_never_merged(self):
        with harness.SessionBus() as bus:
            env = {"DBUS_SESSION_BUS_ADDRESS": bus.address}
            with harness.DirectRun("plain-a", env=env) as plain, \
                    harness.DirectRun("automation-b", args=["--automation"], env=env) as automated:
                plain.main_window()
                automated.main_window()
                self.assertIsNone(plain.process.poll())
                self.assertIsNone(automated.process.poll())


if __name__ == "__main__":
    unittest.main()
