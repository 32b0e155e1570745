"""`cmake --install` of the build into a fresh prefix: the program, its desktop entry, metainfo and
icons in the XDG places, its manual page, copyright file and changelog, and the installed
program's window carrying the class the entry names."""
import configparser
import fnmatch
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
from unittest import mock

import harness
from harness import DirectRun

APP_ID = "example.vantorell.vantorell"
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOC = "share/doc/vantorell"
# Licences whose text a Debian system has in /usr/share/common-licenses.
COMMON_LICENCES = {"Apache-2.0", "CC0-1.0", "GPL-2", "GPL-3", "LGPL-2.1", "LGPL-3", "MPL-2.0"}
# hicolor folder -> the side of the picture in it
ICON_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def paragraphs(text):
    """The paragraphs of a Debian control-style file, each as {field: value} (continuation lines
    joined with newlines)."""
    found = []
    for block in re.split(r"\n[ \t]*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        found.append(fields)
    return found


def licence_names(expression):
    return {name for name in re.split(r"\s+(?:and|or)\s+|[(),]", expression.split("\n")[0]) if name.strip()}


def built_in_sources():
    """The source files the program embeds or compiles from node_modules: the asset list's, and the
    Argon2 C sources."""
    sources = []
    with open(os.path.join(REPO, "cmake", "open-source-assets.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 2 and line[1].startswith("node_modules/"):
                sources.append(line[1])
    sources += ["node_modules/argon2/argon2/src/core.c", "node_modules/argon2/argon2/src/blake2/blake2b.c"]
    return sources


def project_version(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", f.read(), re.M).group(1)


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
        cls.version = project_version(build)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def entry(self):
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(os.path.join(self.prefix, "share", "applications", APP_ID + ".desktop"), encoding="utf-8")
        self.assertIn("Desktop Entry", parser)
        return parser["Desktop Entry"]

    def read(self, relative):
        path = os.path.join(self.prefix, relative)
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", encoding="utf-8") as f:
            return f.read()

    def test_the_program_entry_and_icons_land_in_the_xdg_places(self):
        expected = ["bin/vantorell", "share/applications/%s.desktop" % APP_ID,
                    "share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
                    "share/metainfo/%s.metainfo.xml" % APP_ID, "share/man/man1/vantorell.1.gz",
                    DOC + "/copyright", DOC + "/changelog.gz"]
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

    def test_the_copyright_file_names_every_component_built_in_with_its_licence(self):
        found = paragraphs(self.read(DOC + "/copyright"))
        header, rest = found[0], found[1:]
        self.assertEqual(header.get("Format"), "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        files = [p for p in rest if "Files" in p]
        texts = {p["License"].split("\n")[0]: p["License"] for p in rest if "Files" not in p and "License" in p}
        for paragraph in files:
            self.assertTrue(paragraph.get("Copyright"), paragraph)
            for name in licence_names(paragraph["License"]):
                # A stand-alone paragraph with the text, or a pointer to Debian's copy of it.
                with self.subTest(licence=name):
                    self.assertTrue(name in texts or name in COMMON_LICENCES, paragraph["Files"])
                    if name in COMMON_LICENCES and name in texts:
                        self.assertIn("/usr/share/common-licenses/" + name, texts[name])
                    elif name in texts:
                        self.assertGreater(len(texts[name].splitlines()), 10, name)
        self.assertEqual(files[0]["Files"], "*")
        self.assertEqual(files[0]["License"], "Expat")
        with open(os.path.join(REPO, "LICENSE"), encoding="utf-8") as f:
            licence = f.read()
        self.assertTrue(licence.startswith("MIT License"))
        self.assertIn(" ".join(texts["Expat"].split()[1:8]), " ".join(licence.split()))

        def owner(source):
            # As in the format, the last paragraph whose pattern matches the file holds.
            matching = [p for p in files if any(fnmatch.fnmatchcase(source, pattern)
                                               for pattern in p["Files"].split())]
            return matching[-1]
        for source in built_in_sources():
            with self.subTest(source=source):
                self.assertNotEqual(owner(source)["Files"], "*", "no paragraph of its own")
        for header in ("/usr/include/nlohmann/json.hpp", "/usr/include/simdjson.h"):
            with self.subTest(source=header):
                self.assertNotEqual(owner(header)["Files"], "*", "no paragraph of its own")
        by_source = {source: owner(source)["License"] for source in built_in_sources()}
        self.assertIn("OFL-1.1", by_source["node_modules/@fortawesome/fontawesome-free/webfonts/fa-solid-900.woff2"])
        self.assertIn("CC-BY-4.0", by_source["node_modules/@fortawesome/fontawesome-free/js/all.min.js"])

    def test_the_changelog_is_debians_with_the_programs_version(self):
        changelog = self.read(DOC + "/changelog.gz")
        self.assertRegex(changelog.splitlines()[0], r"^vantorell \(%s\) \w[\w-]*; urgency=\w+$" % re.escape(self.version))
        self.assertRegex(changelog, r"\n -- [^<\n]+ <[^>\n]+>  \w{3}, \d{1,2} \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\n")
        with open(os.path.join(self.prefix, DOC, "changelog.gz"), "rb") as f:
            head = f.read(10)
        self.assertEqual(head[4:8], b"\0\0\0\0", "gzip without a time stamp")

    def test_the_manual_page_says_what_the_program_is_its_files_and_no_options(self):
        page = self.read("share/man/man1/vantorell.1.gz")
        self.assertRegex(page, r"^\.TH VANTORELL 1 ")
        sections = dict(re.findall(r"^\.SH (\S+)\n(.*?)(?=^\.SH |\Z)", page, re.M | re.S))
        self.assertIn("password vault", sections["NAME"])
        self.assertTrue(sections["OPTIONS"].startswith("None."))
        for path in ("$XDG_CONFIG_HOME/%s/db/vantorell.db" % APP_ID, "$XDG_DATA_HOME/vantorell/",
                     "$XDG_CACHE_HOME/vantorell/"):
            self.assertIn(path, sections["FILES"].replace("\\-", "-"))
        man = shutil.which("man")
        if man:
            done = subprocess.run([man, "--warnings", "-l", os.path.join(self.prefix, "share/man/man1/vantorell.1.gz")],
                                  capture_output=True, text=True, timeout=60, env=dict(os.environ, MANWIDTH="80"))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "")

    def test_the_metainfo_names_the_entry_and_this_release_and_validates(self):
        relative = "share/metainfo/%s.metainfo.xml" % APP_ID
        metainfo = self.read(relative)
        self.assertIn("<id>%s</id>" % APP_ID, metainfo)
        self.assertIn('<launchable type="desktop-id">%s.desktop</launchable>' % APP_ID, metainfo)
        self.assertIn('<release version="%s"' % self.version, metainfo)
        validator = shutil.which("appstreamcli")
        if validator:
            # No network here: the check that the home page answers is left out.
            done = subprocess.run([validator, "validate", "--no-net", "--pedantic", os.path.join(self.prefix, relative)],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertNotRegex(done.stdout, r"(?m)^[EW]:", done.stdout)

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
