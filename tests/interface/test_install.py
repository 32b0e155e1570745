"""`cmake --install` of the build into a fresh prefix: the program, its desktop entry and its icons
in the XDG places, and the installed program's window carrying the class the entry names."""
import configparser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from unittest import mock

import harness
from harness import DirectRun

APP_ID = "example.vantorell.vantorell"
# hicolor folder -> the side of the picture in it
ICON_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def wm_class(window):
    """WM_CLASS of an X window as (instance, class)."""
    names = window.get_wm_class()
    return tuple(names) if names else None


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = os.environ.get("VANTORELL_BUILD_DIR")
        cmake = os.environ.get("VANTORELL_CMAKE") or shutil.which("cmake")
        if not build or not cmake:
            raise unittest.SkipTest("VANTORELL_BUILD_DIR is not set")
        cls.prefix = tempfile.mkdtemp(prefix="vantorell-install-")
        done = subprocess.run([cmake, "--install", build, "--prefix", cls.prefix],
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError("cmake --install failed:\n" + done.stdout + done.stderr)
        cls.installed = sorted(os.path.relpath(os.path.join(folder, name), cls.prefix)
                               for folder, _, names in os.walk(cls.prefix) for name in names)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def entry(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop"), encoding="utf-8")
        self.assertIn("Desktop Entry", parser)
        return parser["Desktop Entry"]

    def test_the_program_entry_and_icons_land_in_the_xdg_places(self):
        expected = ["bin/vantorell", "share/applications/%s.desktop" % APP_ID,
                    "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID]
        expected += ["share/icons/hicolor/%s/apps/%s.png" % (size, APP_ID) for size in ICON_SIZES]
        # The page channel, which the web process loads, under the library folder (lib or the
        # architecture's folder below it, as the prefix has it).
        modules = [path for path in self.installed if path.endswith("/vantorell/web-process/vantorell-page-channel.so")]
        self.assertEqual(len(modules), 1, self.installed)
        self.assertTrue(modules[0].startswith("lib/"), modules)
        expected += modules
        self.assertEqual(self.installed, sorted(expected))
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", "vantorell"), os.X_OK))
        for folder, side in ICON_SIZES.items():
            path = os.path.join(self.prefix, "share", "icons", "hicolor", folder, "apps", APP_ID + ".png")
            self.assertEqual(png_size(path), (side, side), folder)
        with open(os.path.join(self.prefix, "share", "icons", "hicolor", "scalable", "apps", APP_ID + ".svg"), "rb") as f:
            self.assertIn(b"<svg", f.read(4096))

    def test_the_desktop_entry_names_the_program_its_icon_and_categories(self):
        entry = self.entry()
        self.assertEqual(entry.get("Type"), "Application")
        self.assertEqual(entry.get("Name"), "Vantorell")
        self.assertEqual(entry.get("Exec"), "vantorell")
        self.assertEqual(entry.get("Icon"), APP_ID)
        self.assertEqual(entry.get("Terminal"), "false")
        self.assertEqual(entry.get("Categories"), "Utility;Security;")
        validator = shutil.which("desktop-file-validate")
        if validator:
            done = subprocess.run([validator, os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop")],
                                  capture_output=True, text=True, timeout=20)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_installed_program_shows_a_window_of_the_class_the_entry_names(self):
        entry = self.entry()
        program = os.path.join(self.prefix, "bin", "vantorell")
        with mock.patch.dict(os.environ, {"VANTORELL_BINARY": program}):
            with DirectRun("installed") as run:
                window = run.main_window()
                self.assertEqual(os.path.realpath("/proc/%d/exe" % run.process.pid), os.path.realpath(program))
                instance, klass = wm_class(window)
        self.assertEqual(klass, entry.get("StartupWMClass"))
        self.assertEqual(instance, "vantorell")


if __name__ == "__main__":
    unittest.main()
