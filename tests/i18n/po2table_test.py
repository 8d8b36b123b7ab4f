#!/usr/bin/env python3
"""The catalogue compiler against small broken catalogues.

Usage: po2table_test.py path/to/po2table.py

Each case writes a three-key template, an English and one other catalogue
into a temporary folder, runs the compiler in build and in check mode and
compares exit codes, messages and the generated table with the expectation.
The wording cases do the same with a Cyrillic catalogue, a five-key template
whose English texts use terms, and a term list.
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


def run_generator(files):
    """Writes files (name -> text, bytes or None for none) into a temporary
    folder and runs the compiler there in build and in check mode.
    Returns (build rc, build stderr, generated text, check rc, check stderr)."""
    with tempfile.TemporaryDirectory() as d:
        for name, text in files.items():
            if text is None:
                continue
            mode, enc = ("wb", None) if isinstance(text, bytes) else ("w", "utf-8")
            with open(os.path.join(d, name), mode, encoding=enc) as f:
                f.write(text)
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


class Po2TableTest(unittest.TestCase):
    def run_case(self, xx=None, template=TEMPLATE, extra=None, raw_xx=None):
        """Returns (build rc, build stderr, generated text, check rc, check stderr)."""
        files = {"languages.txt": LANGUAGES, "brimwall.pot": template,
                 "en.po": catalogue("en", ENGLISH), "terms.txt": "# none\n"}
        if xx is not None:
            files["xx.po"] = xx
        files.update(extra or {})
        if raw_xx is not None:
            files["xx.po"] = raw_xx
        return run_generator(files)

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
            ("term list missing", dict(xx=catalogue("xx", GOOD), extra={"terms.txt": None}),
             "terms.txt"),
            ("unknown term", dict(xx=catalogue("xx", GOOD), extra={"terms.txt": "xx knee Knie\n"}),
             "unknown term 'knee'"),
            ("term of an unknown language", dict(xx=catalogue("xx", GOOD),
                                                 extra={"terms.txt": "qq preset Vorlage\n"}),
             "qq is not a language"),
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


# ---- wording: scripts, English left over, terms, channel letters ------------

W_LANGUAGES = "en ltr English\nyy ltr Игрек\n"
W_TEMPLATE = """msgid ""
msgstr ""

msgctxt "gang"
msgid "Couple L/R"
msgstr ""

msgctxt "knob_ceiling"
msgid "Ceiling"
msgstr ""

msgctxt "power_off"
msgid "Off"
msgstr ""

#, c-format
msgctxt "preset_full"
msgid "Up to %d presets"
msgstr ""

msgctxt "save_preset"
msgid "Save preset"
msgstr ""

msgctxt "unit_left"
msgid "Channel L"
msgstr ""

msgctxt "vu_out"
msgid "OUT"
msgstr ""
"""
W_ENGLISH = [("gang", "Couple L/R", "Couple L/R"), ("knob_ceiling", "Ceiling", "Ceiling"),
             ("power_off", "Off", "Off"), ("vu_out", "OUT", "OUT"),
             ("preset_full", "Up to %d presets", "Up to %d presets", "c-format"),
             ("save_preset", "Save preset", "Save preset"), ("unit_left", "Channel L", "Channel L")]
W_GOOD = [("gang", "Couple L/R", "Связать L/R"), ("knob_ceiling", "Ceiling", "Потолок"),
          ("power_off", "Off", "Выкл"), ("vu_out", "OUT", "ВЫХ"),
          ("preset_full", "Up to %d presets", "До %d пресетов", "c-format"),
          ("save_preset", "Save preset", "Сохранить пресет"), ("unit_left", "Channel L", "Канал L")]
W_ENGLISH, W_GOOD = sorted(W_ENGLISH), sorted(W_GOOD)  # template order
W_TERMS = """* latin Brimwall L R
en preset preset
en ceiling Ceiling
en channel channel
yy preset пресет
yy ceiling Потолок
yy channel канал | канала
"""


W_RTL = [("gang", "Couple L/R", "צימוד L/R"), ("knob_ceiling", "Ceiling", "תקרה"),
         ("power_off", "Off", "כבוי"), ("vu_out", "OUT", "יציאה"),
         ("preset_full", "Up to %d presets", "עד %d פריסטים", "c-format"),
         ("save_preset", "Save preset", "שמירת פריסט"), ("unit_left", "Channel L", "ערוץ L")]
W_RTL = sorted(W_RTL)
W_RTL_TERMS = W_TERMS.replace("yy", "zz").replace("пресет", "פריסט").replace("Потолок", "תקרה") \
    .replace("канал | канала", "ערוץ")


class WordingTest(unittest.TestCase):
    def run_yy(self, yy, terms=W_TERMS, code="yy", languages=W_LANGUAGES):
        """Returns (build rc, build stderr, check rc) for one catalogue besides English."""
        rc, err, _, crc, _ = run_generator({"languages.txt": languages, "brimwall.pot": W_TEMPLATE,
                                            "terms.txt": terms, "en.po": catalogue("en", W_ENGLISH),
                                            f"{code}.po": catalogue(code, yy)})
        return rc, err, crc

    def test_sound_wording_passes(self):
        cases = [
            ("as written", W_GOOD),
            ("a name glued to a native prefix", replace(W_GOOD, "save_preset", text="Сохранить пресет вBrimwall")),
            ("a placeholder glued to a native suffix", replace(W_GOOD, "preset_full", text="До %dшт пресетов")),
            ("a term in capitals", replace(W_GOOD, "unit_left", text="L-КАНАЛА")),
        ]
        for name, yy in cases:
            with self.subTest(name):
                rc, err, crc = self.run_yy(yy)
                self.assertEqual((rc, err, crc), (0, "", 0))

    def test_wording_faults_fail_the_build(self):
        cases = [
            ("Latin letter inside a Cyrillic word", replace(W_GOOD, "save_preset", text="Сохранить прeсет"),
             "'прeсет' mixes scripts (п U+043F CYRILLIC, р U+0440 CYRILLIC, e U+0065 LATIN"),
            ("English left in a Cyrillic catalogue", replace(W_GOOD, "knob_ceiling", text="Потолок (ceiling)"),
             "Latin-script 'ceiling' left in a CYRILLIC catalogue"),
            ("letters of a third script", replace(W_GOOD, "preset_full", text="До %d пресетов ΑΒ"),
             "'ΑΒ' is written in GREEK, not in the language's CYRILLIC or Latin"),
            ("another word for the term", replace(W_GOOD, "save_preset", text="Сохранить настройку"),
             "'save_preset': the term 'preset' must read 'пресет' (terms.txt)"),
            ("channel named by a native letter", replace(W_GOOD, "unit_left", text="Канал Л"),
             "'unit_left': must name the channels with the Latin 'L'"),
            ("channel letter glued to a word", replace(W_GOOD, "unit_left", text="КаналL"),
             "'unit_left': must name the channels with the Latin 'L'"),
            ("coupling with native letters", replace(W_GOOD, "gang", text="Связать Л/П"),
             "'gang': must name the channels with the Latin 'L/R'"),
            ("a meter label that reads as the power button's Off",
             replace(W_GOOD, "vu_out", text="ВЫКЛ"), "'vu_out' and 'power_off' both read 'Выкл'"),
            ("digits of another script", replace(W_GOOD, "preset_full", text="До %d пресетов из ١٠٠"),
             "the digit '١' (U+0661)"),
        ]
        for name, yy, message in cases:
            with self.subTest(name):
                rc, err, crc = self.run_yy(yy)
                self.assertEqual((rc, crc), (1, 1), err)
                self.assertIn(message, err)
                self.assertIn("wording fault", err)

    def test_right_to_left_texts_open_with_a_word_of_their_script(self):
        cases = [
            ("as written", W_RTL, None),
            ("a number first", replace(W_RTL, "preset_full", text="%d פריסטים לכל היותר"), None),
            ("a Latin word first", replace(W_RTL, "gang", text="L/R צימוד"),
             "'gang': opens with a left-to-right word in a right-to-left language"),
        ]
        for name, zz, message in cases:
            with self.subTest(name):
                rc, err, crc = self.run_yy(zz, W_RTL_TERMS, "zz", "en ltr English\nzz rtl עברית\n")
                if message is None:
                    self.assertEqual((rc, err, crc), (0, "", 0))
                else:
                    self.assertEqual((rc, crc), (1, 1), err)
                    self.assertIn(message, err)

    def test_a_language_without_its_term_fails(self):
        terms = W_TERMS.replace("yy channel канал | канала\n", "")
        rc, err, crc = self.run_yy(W_GOOD, terms)
        self.assertEqual((rc, crc), (1, 1), err)
        self.assertIn("'unit_left': terms.txt gives no yy word for the term 'channel'", err)


if __name__ == "__main__":
    GENERATOR = sys.argv.pop(1)
    unittest.main()
