#!/usr/bin/env python3
"""The parts of packaging/files.py that can go wrong quietly: the help text
turned into roff, the value escapes of the menu entry, the release list, the
licence table, Installed-Size and the XML of the metainfo.

  files_test.py path/to/packaging/files.py
"""

import importlib.util
import os
import stat
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

spec = importlib.util.spec_from_file_location("files", sys.argv.pop(1))
files = importlib.util.module_from_spec(spec)
spec.loader.exec_module(files)

HELP = (
    "Brimwall 1.0.3 (Build 1042)\n"
    "\n"
    "  Brimwall                 Fenster oeffnen\n"
    "  Brimwall --devices       Ausgabegeraete auflisten\n"
    "\n"
    "  --device <kennung>          fuer diesen Lauf spielen\n"
    "  --no-takeover               Standardgeraet NICHT\n"
    "                              anfassen (Testlaeufe)\n"
    "\n"
    "  Startzustand fuer Aufnahmen:\n"
    "  --size <B>x<H>              Fenstergroesse\n"
    "  --theme dark|light          .Design \\ mit -Strich\n"
)


class ManPage(unittest.TestCase):
    def test_help_lines_become_entries(self):
        items = files.parse_help(HELP)
        self.assertEqual(items, [
            ("call", "", "Fenster oeffnen"),
            ("call", "--devices", "Ausgabegeraete auflisten"),
            ("option", "--device <kennung>", "fuer diesen Lauf spielen"),
            ("option", "--no-takeover", "Standardgeraet NICHT anfassen (Testlaeufe)"),
            ("heading", "", "Startzustand fuer Aufnahmen"),
            ("option", "--size <B>x<H>", "Fenstergroesse"),
            ("option", "--theme dark|light", ".Design \\ mit -Strich"),
        ])

    def test_roff_escapes(self):
        cases = [
            ("--device <kennung>", "\\fB\\-\\-device\\fR \\fIkennung\\fR"),
            ("--size <B>x<H>", "\\fB\\-\\-size\\fR \\fIB\\fRx\\fIH\\fR"),
            ("--theme dark|light", "\\fB\\-\\-theme\\fR \\fBdark\\fR|\\fBlight\\fR"),
            ("--off", "\\fB\\-\\-off\\fR"),
        ]
        for spec_, want in cases:
            self.assertEqual(files.roff_option(spec_), want, spec_)
        # A leading dot would be a roff request; backslashes and minus signs
        # are escaped so they print as themselves.
        self.assertEqual(files.roff_text(".Design \\ mit -Strich"), "\\&.Design \\e mit \\-Strich")
        self.assertEqual(files.roff_text("'quoted"), "\\&'quoted")
        page = files.manpage(HELP, "1.0.3", files.datetime.date(2026, 12, 19))
        self.assertIn("\n\\&.Design \\e mit \\-Strich\n", page)
        self.assertFalse([l for l in page.split("\n") if l.startswith(".Design")])

    def test_page_describes_the_window_files_and_the_way_back(self):
        page = files.manpage(HELP, "1.0.3", files.datetime.date(2026, 12, 19))
        for head in (".SH THE WINDOW", ".SH KEYS", ".SH FILES", ".SH PUTTING THE SOUND BACK BY HAND"):
            self.assertIn("\n" + head + "\n", page)
        # Every file the program keeps in its configuration directory.
        for name in ("settings.dat", "settings.dat.tmp", "settings.dat.bak",
                     "settings.dat.manipuliert", "settings.dat.newer", "Brimwall.log",
                     "Brimwall.lock", "crash_report.txt"):
            self.assertIn("\n.I " + name + "\n", page)
        for command in ("set\\-default\\-sink", "move\\-sink\\-input", "unload\\-module"):
            self.assertIn(command, page)

    def test_unexpected_help_stops(self):
        bad = [
            "no version line\n",
            HELP.rstrip("\n"),                               # no line feed at the end
            HELP + "Brimwall ohne Einrueckung\n",             # a line of no known shape
            "Brimwall 1.0.3 (Build 1042)\n\n  Brimwall   x\n",  # no option at all
        ]
        for text in bad:
            with self.assertRaises(files.Fail, msg=repr(text[-40:])):
                files.parse_help(text)


class DesktopValues(unittest.TestCase):
    def test_escapes(self):
        self.assertEqual(files.desktop_value("a\\b\nc\td"), "a\\\\b\\nc\\td")
        self.assertEqual(files.desktop_list(["x;y", "true peak"]), "x\\;y;true peak;")


class Releases(unittest.TestCase):
    def releases(self, text, program=None):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(text)
        try:
            return files.read_releases(f.name, program)
        finally:
            os.unlink(f.name)

    def fake_program(self, version_line):
        fd, path = tempfile.mkstemp()
        with os.fdopen(fd, "w") as f:
            f.write(f"#!/bin/sh\necho '{version_line}'\n")
        os.chmod(path, stat.S_IRWXU)
        self.addCleanup(os.unlink, path)
        return path

    def test_good_list(self):
        r = self.releases("# c\n1.1 2 2027-01-02\n  new\n  more\n\n1.0 1 2026-12-19\n  first\n")
        self.assertEqual([(x.version, x.build, x.notes) for x in r], [("1.1", "2", ["new", "more"]), ("1.0", "1", ["first"])])

    def test_bad_lists(self):
        bad = [
            "",                                            # no release
            "  a note first\n1.0 1 2026-12-19\n  x\n",     # note before a release
            "1.0 1 2026-12-19\n",                          # release without notes
            "1.0 1 19.12.2026\n  x\n",                     # not an ISO date
            "1.0 1 2026-02-30\n  x\n",                     # no such day
            "1.0 1 2026-01-01\n  x\n1.1 2 2026-02-01\n  y\n",  # oldest first
        ]
        for text in bad:
            with self.assertRaises(files.Fail, msg=repr(text)):
                self.releases(text)

    def test_newest_must_be_the_programs_version(self):
        text = "1.0.3 1042 2026-12-19\n  x\n"
        self.releases(text, self.fake_program("Brimwall 1.0.3 (Build 1042)"))
        for line in ("Brimwall 1.0.4 (Build 1042)", "Brimwall 1.0.3 (Build 1043)", "something else"):
            with self.assertRaises(files.Fail, msg=line):
                self.releases(text, self.fake_program(line))


class Licences(unittest.TestCase):
    def test_longest_prefix_and_unknown(self):
        rows = files.linked_licences(["libpangocairo-1.0.so.0", "libpango-1.0.so.0", "libSDL2-2.0.so.0"])
        self.assertEqual([r[0] for r in rows], ["pango (pangocairo)", "pango", "SDL2"])
        self.assertEqual(rows[2][2], "Zlib")
        with self.assertRaises(files.Fail):
            files.linked_licences(["libsodium.so.23", "libunheard.so.1"])


class InstalledSize(unittest.TestCase):
    def test_dpkg_measure(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "DEBIAN"))
            with open(os.path.join(root, "DEBIAN", "control"), "wb") as f:
                f.write(b"x" * 5000)  # not counted
            os.makedirs(os.path.join(root, "usr", "bin"))
            for name, size in (("empty", 0), ("one", 1), ("full", 1024), ("over", 1025)):
                with open(os.path.join(root, "usr", "bin", name), "wb") as f:
                    f.write(b"x" * size)
            os.link(os.path.join(root, "usr", "bin", "over"), os.path.join(root, "usr", "bin", "again"))
            os.symlink("one", os.path.join(root, "usr", "bin", "link"))
            # top + usr + bin, files 0 + 1 + 1 + 2 (the hard link once), link 1
            self.assertEqual(files.installed_size(root), 3 + 4 + 1)


class Metainfo(unittest.TestCase):
    def test_values_are_escaped_and_the_file_parses(self):
        template = os.path.join(os.path.dirname(files.__file__), "brimwall.metainfo.xml.in")
        rel = [files.Release("1.0.3", "1042", files.datetime.date(2026, 12, 19), ["a < b & c"])]
        values = {k: "v" for k in ("BRIMWALL_APP_ID", "BRIMWALL_LICENSE", "BRIMWALL_DEVELOPER",
                                   "BRIMWALL_DESKTOP_ID", "BRIMWALL_BUGTRACKER", "BRIMWALL_SCREENSHOT_URL")}
        values["BRIMWALL_HOMEPAGE"] = "https://h.example/?a=1&b=\"2\""
        root = ET.fromstring(files.metainfo(template, rel, values))
        self.assertEqual(root.find("url[@type='homepage']").text, values["BRIMWALL_HOMEPAGE"])
        self.assertEqual(root.find("releases/release/description/p").text, "a < b & c")
        del values["BRIMWALL_HOMEPAGE"]
        with self.assertRaises(files.Fail):
            files.metainfo(template, rel, values)


class Changelog(unittest.TestCase):
    def test_format(self):
        rel = [files.Release("1.0.3", "1042", files.datetime.date(2026, 12, 19), ["word " * 40])]
        text = files.changelog(rel, "A Person <a@b.example>")
        lines = text.split("\n")
        self.assertEqual(lines[0], "brimwall (1.0.3) stable; urgency=medium")
        self.assertTrue(all(len(l) <= 80 for l in lines))
        self.assertIn(" -- A Person <a@b.example>  Sat, 19 Dec 2026 12:00:00 +0000", lines)
        for bad in ("A Person", "<a@b.example>", "A Person <nobody>"):
            with self.assertRaises(files.Fail, msg=bad):
                files.changelog(rel, bad)


if __name__ == "__main__":
    unittest.main()
