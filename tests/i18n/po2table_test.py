#!/usr/bin/env python3
"""The catalogue compiler against small broken catalogues.

Usage: po2table_test.py path/to/po2table.py

Each case writes a three-key template, an English and one other catalogue
into a temporary folder, runs the compiler in build and in check mode and
compares exit codes, messages and the generated table with the expectation.
"""

import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = None

LANGUAGES = "# code dir name\nen    ltr  English\nxx    rtl  Xish\n"

TEMPLATE = """msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"

msgctxt "alpha"
msgid "Alpha"
msgstr ""

#, c-format
msgctxt "beta"
msgid "Beta %s of %d"
msgstr ""

msgctxt "gamma"
msgid "Gamma"
msgstr ""
"""


def catalogue(code, entries, header=None):
    """entries: (key, english, translation[, flags]) in file order."""
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"']
    lines.append(header if header is not None else f'"Language: {code}\\n"')
    for e in entries:
        key, english, text = e[:3]
        lines.append("")
        if len(e) > 3:
            lines.append("#, " + e[3])
        lines += [f'msgctxt "{key}"', f'msgid "{english}"', f'msgstr "{text}"']
    return "\n".join(lines) + "\n"


ENGLISH = [("alpha", "Alpha", "Alpha"), ("beta", "Beta %s of %d", "Beta %s of %d", "c-format"),
           ("gamma", "Gamma", "Gamma")]
GOOD = [("alpha", "Alpha", 'Al\\"fa \\\\ ä'), ("beta", "Beta %s of %d", "Beeta %s / %d", "c-format"),
        ("gamma", "Gamma", "Gammo")]


def replace(entries, key, **changes):
    out = []
    for e in entries:
        if e[0] == key:
            e = list(e) + [None] * (4 - len(e))
            for field, value in changes.items():
                e[{"english": 1, "text": 2, "flags": 3}[field]] = value
            e = tuple(x for x in e if x is not None)
        out.append(e)
    return out


class Po2TableTest(unittest.TestCase):
    def run_case(self, xx=None, template=TEMPLATE, extra=None, raw_xx=None):
        """Returns (build rc, build stderr, generated text, check rc, check stderr)."""
        with tempfile.TemporaryDirectory() as d:
            files = {"languages.txt": LANGUAGES, "brimwall.pot": template,
                     "en.po": catalogue("en", ENGLISH)}
            if xx is not None:
                files["xx.po"] = xx
            files.update(extra or {})
            for name, text in files.items():
                with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                    f.write(text)
            if raw_xx is not None:
                with open(os.path.join(d, "xx.po"), "wb") as f:
                    f.write(raw_xx)
            out = os.path.join(d, "table.cpp")
            b = subprocess.run([sys.executable, GENERATOR, "--po-dir", d, "--out", out],
                               capture_output=True, text=True)
            generated = ""
            if os.path.exists(out):
                with open(out, encoding="utf-8") as f:
                    generated = f.read()
            c = subprocess.run([sys.executable, GENERATOR, "--po-dir", d, "--check"],
                               capture_output=True, text=True)
            return b.returncode, b.stderr, generated, c.returncode, c.stderr

    def test_complete_catalogues_compile_with_escaped_texts(self):
        rc, err, table, crc, cerr = self.run_case(catalogue("xx", GOOD))
        self.assertEqual((rc, err, crc), (0, "", 0), cerr)
        self.assertIn('"Al\\"fa \\\\ ä",  // alpha', table)
        self.assertIn('{"xx", "Xish", 1, kTexts1}', table)
        self.assertIn('{"en", "English", 0, kTexts0}', table)
        self.assertIn("const int kKeyCount = 3;", table)

    def test_structural_errors_fail_the_build(self):
        swapped = [GOOD[1], GOOD[0], GOOD[2]]
        cases = [
            ("unknown key", GOOD + [("delta", "Delta", "Delto")], "unknown key 'delta'"),
            ("key order", swapped, "out of order"),
            ("duplicate", GOOD + [GOOD[2]], "appears twice"),
            ("placeholder lost", replace(GOOD, "beta", text="Beeta %s"), "placeholders of 'beta'"),
            ("placeholders swapped", replace(GOOD, "beta", text="Beeta %d / %s"), "placeholders"),
            ("placeholder type", replace(GOOD, "beta", text="Beeta %s / %s"), "placeholders"),
            ("stray percent", replace(GOOD, "beta", text="100 % Beeta %s / %d"), "placeholders"),
            ("stale English", replace(GOOD, "gamma", english="Gamma!"), "differs from the English"),
        ]
        for name, entries, message in cases:
            with self.subTest(name):
                rc, err, table, crc, _ = self.run_case(catalogue("xx", entries))
                self.assertEqual((rc, crc), (1, 1), err)
                self.assertIn(message, err)
                self.assertEqual(table, "")

    def test_malformed_files_fail_the_build(self):
        unsorted = TEMPLATE.replace('"alpha"', '"zeta"')
        cases = [
            ("wrong language header", dict(xx=catalogue("xx", GOOD, header='"Language: yy\\n"')),
             "expected xx"),
            ("no language header", dict(xx=catalogue("xx", GOOD, header='""')), "no Language:"),
            ("invalid UTF-8", dict(raw_xx=catalogue("xx", GOOD).encode().replace(b"\xc3\xa4", b"\xe4")),
             "not valid UTF-8"),
            ("plural forms", dict(xx=catalogue("xx", GOOD).replace('msgstr "Gammo"', 'msgid_plural "x"\nmsgstr[0] "y"')),
             "plural forms"),
            ("unsorted template", dict(xx=catalogue("xx", GOOD), template=unsorted), "strcmp order"),
            ("catalogue of an unknown language", dict(xx=catalogue("xx", GOOD),
                                                      extra={"qq.po": catalogue("qq", GOOD)}),
             "not a language of languages.txt"),
        ]
        for name, kwargs, message in cases:
            with self.subTest(name):
                rc, err, _, crc, _ = self.run_case(**kwargs)
                self.assertEqual((rc, crc), (1, 1), err)
                self.assertIn(message, err)

    def test_gaps_fall_back_to_english_but_fail_the_check(self):
        cases = [
            ("missing catalogue", None, "catalogue missing"),
            ("missing entry", catalogue("xx", GOOD[:2]), "'gamma' is missing"),
            ("empty entry", catalogue("xx", replace(GOOD, "gamma", text="")), "'gamma' is not translated"),
            ("fuzzy entry", catalogue("xx", replace(GOOD, "gamma", flags="fuzzy")), "'gamma' is marked fuzzy"),
        ]
        for name, xx, message in cases:
            with self.subTest(name):
                rc, err, table, crc, cerr = self.run_case(xx)
                self.assertEqual(rc, 0, err)
                self.assertIn("warning: ", err)
                self.assertIn(message, err)
                xx_rows = table[table.index("// xx"):]
                self.assertIn('"Gamma",  // gamma', xx_rows)
                self.assertEqual(crc, 1)
                self.assertIn("error: ", cerr)
                self.assertIn(message, cerr)


if __name__ == "__main__":
    GENERATOR = sys.argv.pop(1)
    unittest.main()
