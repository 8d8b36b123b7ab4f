#!/usr/bin/env python3
"""Turns the interface catalogues into the compiled-in text table.

Inputs (all in this folder):
  languages.txt   the languages in table order: code, ltr/rtl, native name
  brimwall.pot    the keys (msgctxt) in strcmp order with their English texts
  <code>.po       one catalogue per language, same entries, msgstr translated

Build mode (default) writes a C++ source with the tables of
platform/i18n_table.h. It stops with an error, and so fails the build, on
anything structurally wrong: an unknown, duplicated or misplaced key, an
English text that differs from the template, placeholders (%s, %d) that are
not the English ones in number and order, a malformed file or invalid UTF-8.
A language whose catalogue is missing, and single entries that are missing,
empty or marked fuzzy, fall back to the English text with a warning, so that
the program still builds while a translation is in progress.

The wording is checked in both modes and stops the build as well (see
[SECTION] Wording): a word that mixes two scripts (a Latin letter inside a
Cyrillic word looks right and breaks search and spelling), letters of a
script that is neither the language's own nor Latin, Latin-script words left
in a catalogue of another script other than the names of terms.txt, a term
that a language does not write with its one word from terms.txt wherever the
English text uses it, and channel captions or the coupling button without
the Latin letters L and R that the rack draws under its meters, a text of a
right-to-left language that opens with a Latin word (it would lay out left
to right), a meter label that reads as the power button's On or Off and a
Quit that reads as Close, and digits
other than 0-9 (the numbers the program fills in are written with those).

Check mode (--check) reads the same files and turns those warnings into
errors as well; the test suite runs it so that an incomplete language cannot
go unnoticed.

Index
  [SECTION] Reading     PO parser
  [SECTION] Checking    template, languages, catalogues
  [SECTION] Wording     scripts, English left over, terms, channel letters
  [SECTION] Writing     the C++ table
  [SECTION] Main
"""

import argparse
import os
import re
import sys
import unicodedata

# ---------------------------------------------------------------------------
# [SECTION] Reading
# ---------------------------------------------------------------------------


class Fail(Exception):
    """A structural error; the message names the file and line."""


_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r"}


def _unquote(text, where):
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise Fail(f"{where}: expected a quoted string")
    out = []
    i, body = 0, text[1:-1]
    while i < len(body):
        c = body[i]
        if c == '"':
            raise Fail(f"{where}: unescaped quote inside a string")
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in _ESCAPES:
                raise Fail(f"{where}: unsupported escape sequence")
            out.append(_ESCAPES[body[i + 1]])
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


class Entry:
    def __init__(self, line):
        self.line = line
        self.flags = set()
        self.fields = {}  # msgctxt / msgid / msgstr -> text
        self.last = None  # field that continuation lines extend


def parse_po(path):
    """Returns the entries of a PO file in file order (header included)."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise Fail(f"{path}: {e.strerror}")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Fail(f"{path}: not valid UTF-8 (byte {e.start})")
    if text.startswith("\ufeff"):
        raise Fail(f"{path}:1: byte order mark; save the file as UTF-8 without BOM")

    entries = []
    cur = None

    def finish():
        nonlocal cur
        if cur is not None and cur.fields:
            if "msgid" not in cur.fields or "msgstr" not in cur.fields:
                raise Fail(f"{path}:{cur.line}: entry without msgid or msgstr")
            entries.append(cur)
        cur = None

    for n, line in enumerate(text.split("\n"), 1):
        where = f"{path}:{n}"
        s = line.strip()
        if not s:
            finish()
            continue
        if s.startswith("#"):
            if cur is not None and "msgstr" in cur.fields:
                finish()
            if s.startswith("#,"):
                if cur is None:
                    cur = Entry(n)
                cur.flags.update(f.strip() for f in s[2:].split(",") if f.strip())
            continue  # translator, reference and obsolete (#~) comments
        if s.startswith('"'):
            if cur is None or cur.last is None:
                raise Fail(f"{where}: string continuation outside an entry")
            cur.fields[cur.last] += _unquote(s, where)
            continue
        keyword, _, rest = s.partition(" ")
        if keyword in ("msgid_plural",) or keyword.startswith("msgstr["):
            raise Fail(f"{where}: plural forms are not used by these texts")
        if keyword not in ("msgctxt", "msgid", "msgstr"):
            raise Fail(f"{where}: unknown keyword {keyword!r}")
        if cur is not None and "msgstr" in cur.fields:
            finish()
        if cur is None:
            cur = Entry(n)
        if keyword in cur.fields:
            raise Fail(f"{where}: {keyword} given twice in one entry")
        order = {"msgctxt": 0, "msgid": 1, "msgstr": 2}
        if any(order[k] > order[keyword] for k in cur.fields):
            raise Fail(f"{where}: {keyword} out of place (msgctxt, msgid, msgstr)")
        cur.fields[keyword] = _unquote(rest.strip(), where)
        cur.last = keyword
    finish()
    return entries


# ---------------------------------------------------------------------------
# [SECTION] Checking
# ---------------------------------------------------------------------------

# A printf conversion as snprintf reads it; "%%" is a literal percent sign.
_CONVERSION = re.compile(r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|j|z|t)?[diouxXeEfFgGaAcspn])")


def placeholders(text):
    """The conversions of text in order, or None if a % starts none."""
    found = []
    i = 0
    while True:
        i = text.find("%", i)
        if i < 0:
            return found
        m = _CONVERSION.match(text, i)
        if not m:
            return None
        if m.group(0) != "%%":
            found.append(m.group(0))
        i = m.end()


def read_languages(path):
    rows = []
    seen = set()
    code_re = re.compile(r"^[a-z]{2,3}(_[A-Z]{2})?$")
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            s = line.strip()
            if not s or s.startswith("#"):
                continue
            parts = s.split(None, 2)
            if len(parts) != 3 or parts[1] not in ("ltr", "rtl") or not code_re.match(parts[0]):
                raise Fail(f"{path}:{n}: expected 'code ltr|rtl native name'")
            if parts[0] in seen:
                raise Fail(f"{path}:{n}: language {parts[0]} listed twice")
            seen.add(parts[0])
            rows.append((parts[0], parts[1] == "rtl", parts[2]))
    if not any(code == "en" for code, _, _ in rows):
        raise Fail(f"{path}: English (en), the fallback language, is missing")
    return rows


def read_template(path):
    """Returns [(key, english, is_format)] in key order."""
    keys = []
    for e in parse_po(path):
        if "msgctxt" not in e.fields:
            if e.fields["msgid"] == "":
                continue  # header
            raise Fail(f"{path}:{e.line}: entry without msgctxt (the key)")
        key, english = e.fields["msgctxt"], e.fields["msgid"]
        if not re.match(r"^[a-z0-9_]+$", key):
            raise Fail(f"{path}:{e.line}: key {key!r} is not lower-case ASCII")
        if keys and key.encode() <= keys[-1][0].encode():
            # The lookup is a binary search with strcmp: byte order, no repeats.
            raise Fail(f"{path}:{e.line}: key {key!r} does not follow {keys[-1][0]!r} in strcmp order")
        if not english:
            raise Fail(f"{path}:{e.line}: key {key!r} has no English text")
        ph = placeholders(english)
        if ph is None:
            raise Fail(f"{path}:{e.line}: a stray % in the English text of {key!r}")
        if bool(ph) != ("c-format" in e.flags):
            raise Fail(f"{path}:{e.line}: {key!r} must be marked c-format exactly when it has placeholders")
        keys.append((key, english, bool(ph)))
    if not keys:
        raise Fail(f"{path}: no entries")
    return keys


def read_catalogue(path, code, template, problems):
    """Returns {key: text} of the usable translations of one language.

    Structural errors raise Fail; gaps (missing, empty, fuzzy) are appended to
    problems and left out, so that the English text takes their place."""
    index = {key: i for i, (key, _, _) in enumerate(template)}
    entries = parse_po(path)
    if not entries or "msgctxt" in entries[0].fields or entries[0].fields["msgid"] != "":
        raise Fail(f"{path}:1: the catalogue must open with its header entry")
    m = re.search(r"^Language:\s*(\S+)\s*$", entries[0].fields["msgstr"], re.M)
    if not m:
        raise Fail(f"{path}:{entries[0].line}: the header has no Language: line")
    if m.group(1) != code:
        raise Fail(f"{path}:{entries[0].line}: header says Language: {m.group(1)}, expected {code}")

    texts = {}
    reported = set()  # keys with an entry that could not be used
    seen = set()
    last = -1
    for e in entries[1:]:
        where = f"{path}:{e.line}"
        if "msgctxt" not in e.fields:
            raise Fail(f"{where}: entry without msgctxt (the key)")
        key = e.fields["msgctxt"]
        if key not in index:
            raise Fail(f"{where}: unknown key {key!r}")
        i = index[key]
        if key in seen:
            raise Fail(f"{where}: key {key!r} appears twice")
        seen.add(key)
        if i < last:
            raise Fail(f"{where}: key {key!r} is out of order (keep the order of brimwall.pot)")
        last = i
        english = template[i][1]
        if e.fields["msgid"] != english:
            raise Fail(f"{where}: msgid of {key!r} differs from the English text of brimwall.pot")
        text = e.fields["msgstr"]
        if "fuzzy" in e.flags:
            problems.append(f"{where}: {key!r} is marked fuzzy")
            reported.add(key)
            continue
        if not text.strip():
            problems.append(f"{where}: {key!r} is not translated")
            reported.add(key)
            continue
        if placeholders(text) != placeholders(english):
            raise Fail(f"{where}: placeholders of {key!r} differ from the English {placeholders(english)}")
        texts[key] = text
    for key, _, _ in template:
        if key not in texts and key not in reported:
            problems.append(f"{path}: {key!r} is missing")
    return texts


# ---------------------------------------------------------------------------
# [SECTION] Wording
# ---------------------------------------------------------------------------

# Scripts that are written together inside one word count as one: Japanese
# mixes kanji and kana, Korean may mix hangul and hanja.
_CJK = {"CJK", "HIRAGANA", "KATAKANA", "KATAKANA-HIRAGANA", "HANGUL", "IDEOGRAPHIC", "BOPOMOFO"}
# Marks and modifier letters without a script of their own (the Yoruba tone
# marks, the Uzbek U+02BB) belong to the letters around them.
_NEUTRAL = {"COMBINING", "MODIFIER"}
_JOINERS = {"\u200c", "\u200d"}  # zero-width (non-)joiner, part of Persian and Indic words


def script(ch):
    """The script of a letter or mark by its Unicode name, None for others."""
    if unicodedata.category(ch)[0] not in "LM":
        return None
    first = unicodedata.name(ch, "?").split(" ")[0]
    if first in _NEUTRAL:
        return None
    return "CJK" if first in _CJK else first


def words(text):
    """The words of text: runs of letters, marks and joiners. Placeholders
    are cut out first, so that the s of a glued %s is no letter."""
    text = _CONVERSION.sub(" ", text)
    out, cur = [], []
    for ch in text:
        if unicodedata.category(ch)[0] in "LM" or ch in _JOINERS:
            cur.append(ch)
        elif cur:
            out.append("".join(cur))
            cur = []
    if cur:
        out.append("".join(cur))
    return out


def scripts_of(text):
    return {sc for sc in map(script, text) if sc}


# The English words of the terms of terms.txt; a term's texts are those whose
# English text contains the word.
TERMS = {
    "preset": r"\bpresets?\b",
    "ceiling": r"\bceiling\b",
    "attack": r"\battack\b",
    "release": r"\brelease\b",
    "true-peak": r"\btrue peak\b",
    "bypass": r"\bbypass\b",
    "channel": r"\bchannel\b",
}

# The rack draws Latin L and R under its meters and in the spectrum titles;
# the captions that name the channels must use the same letters.
CHANNEL_LETTERS = {"unit_left": "L", "unit_right": "R", "gang": "L/R"}


# Texts that must not read the same: a meter label that equals the power
# button's On or Off reads as a state (Dutch UIT beside the power button's
# Uit), and Quit must not say the same as Close.
DISTINCT = [("vu_in", "power_on"), ("vu_in", "power_off"), ("vu_out", "power_on"),
            ("vu_out", "power_off"), ("menu_quit", "close")]


def read_terms(path, codes):
    """Returns ({code: {term: [forms]}}, {code or '*': {Latin names}})."""
    terms, latin = {}, {}
    try:
        f = open(path, encoding="utf-8")
    except OSError as e:
        raise Fail(f"{path}: {e.strerror}")
    with f:
        for n, line in enumerate(f, 1):
            s = line.strip()
            if not s or s.startswith("#"):
                continue
            parts = s.split(None, 2)
            if len(parts) != 3:
                raise Fail(f"{path}:{n}: expected 'code term word' or 'code latin names'")
            code, term, rest = parts
            if code != "*" and code not in codes:
                raise Fail(f"{path}:{n}: {code} is not a language of languages.txt")
            if term == "latin":
                latin.setdefault(code, set()).update(rest.split())
                continue
            if term not in TERMS or code == "*":
                raise Fail(f"{path}:{n}: unknown term {term!r} (known: {', '.join(TERMS)}, latin)")
            if term in terms.setdefault(code, {}):
                raise Fail(f"{path}:{n}: {code} {term} given twice")
            forms = [w.strip() for w in rest.split("|") if w.strip()]
            terms[code][term] = forms
    return terms, latin


def has_token(text, token):
    """token stands in text with no letter or digit glued to either side."""
    for m in re.finditer(re.escape(token), text):
        before = text[m.start() - 1] if m.start() else " "
        after = text[m.end()] if m.end() < len(text) else " "
        if not (before.isalnum() or after.isalnum()):
            return True
    return False


_RTL_SCRIPTS = {"ARABIC", "HEBREW"}


def first_script(text):
    """The script of the first letter of text, a %s counting as Latin (it is
    filled with a name such as Brimwall); None without letters."""
    for m in re.finditer(r"%s|.", _CONVERSION.sub(lambda c: "%s" if c.group(0).endswith("s") else " ",
                                                      text), re.S):
        if m.group(0) == "%s":
            return "LATIN"
        sc = script(m.group(0))
        if sc:
            return sc
    return None


def check_wording(path, code, native, rtl, texts, template, terms, latin):
    """Returns the wording faults of one language's texts (key -> text)."""
    faults = []
    own = scripts_of(native)
    names = latin.get("*", set()) | latin.get(code, set())
    foreign_ok = own | {"LATIN"}
    for key, english, _ in template:
        text = texts.get(key)
        if text is None:
            continue  # a gap, reported as such
        where = f"{path}: {key!r}"
        for ch in text:
            if unicodedata.category(ch) == "Nd" and not "0" <= ch <= "9":
                faults.append(f"{where}: the digit {ch!r} (U+{ord(ch):04X}); every number the "
                              f"program fills in is written with 0-9, so the texts are too")
                break
        for w in words(text):
            sc = scripts_of(w)
            if len(sc) > 1:
                rest = w
                for name in sorted(names, key=len, reverse=True):
                    rest = rest.replace(name, " ")
                if len(scripts_of(rest)) > 1 or not all(len(scripts_of(p)) <= 1 for p in rest.split()):
                    mixed = ", ".join(f"{c} U+{ord(c):04X} {script(c)}" for c in w if script(c))
                    faults.append(f"{where}: the word {w!r} mixes scripts ({mixed})")
                    continue
            if sc - foreign_ok:
                faults.append(f"{where}: {w!r} is written in {'/'.join(sorted(sc - foreign_ok))}, "
                              f"not in the language's {'/'.join(sorted(own))} or Latin")
            elif "LATIN" not in own and sc == {"LATIN"} and w not in names:
                faults.append(f"{where}: Latin-script {w!r} left in a {'/'.join(sorted(own))} "
                              f"catalogue (translate it, or list it in terms.txt if it is a name)")
        for term, pattern in TERMS.items():
            if not re.search(pattern, english, re.I):
                continue
            forms = terms.get(code, {}).get(term)
            if forms is None:
                faults.append(f"{where}: terms.txt gives no {code} word for the term {term!r}")
                continue
            folded = text.casefold()
            if not any(f.casefold() in folded for f in forms):
                faults.append(f"{where}: the term {term!r} must read {' or '.join(map(repr, forms))} "
                              f"(terms.txt), the text has {text!r}")
        # The shaper takes a paragraph's direction from its first letter; a
        # right-to-left line that opens with a Latin word is laid out left
        # to right, its words in the wrong order for the reader.
        if rtl and scripts_of(text) & _RTL_SCRIPTS and first_script(text) not in _RTL_SCRIPTS:
            faults.append(f"{where}: opens with a left-to-right word in a right-to-left language "
                          f"and would lay out left to right; begin with a word of the language")
        letter = CHANNEL_LETTERS.get(key)
        if letter and not has_token(text, letter):
            faults.append(f"{where}: must name the channels with the Latin {letter!r} that the rack "
                          f"draws, the text has {text!r}")
    def bare(key):
        return " ".join(_CONVERSION.sub(" ", texts[key]).split()).casefold()

    for a, b in DISTINCT:
        if a in texts and b in texts and bare(a) == bare(b):
            faults.append(f"{path}: {a!r} and {b!r} both read {texts[b]!r}; they must differ")
    return faults


# ---------------------------------------------------------------------------
# [SECTION] Writing
# ---------------------------------------------------------------------------


def c_string(text):
    """A C++ string literal holding the UTF-8 bytes of text."""
    out = ['"']
    for ch in text:
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def name_key(name):
    """The order a reader expects in a list of language names: accents and
    case do not count (Čeština with the C, Íslenska with the I, isiZulu with
    the I); scripts follow one another in the order of their code points, so
    every Latin name comes first and each other script keeps its names
    together."""
    bare = "".join(ch for ch in unicodedata.normalize("NFD", name)
                   if unicodedata.category(ch) != "Mn")
    # Composed again, so that a Hangul syllable sorts as itself, not as jamo.
    return (unicodedata.normalize("NFC", bare).casefold(), name)


def write_table(path, languages, template, tables):
    lines = [
        "// Generated by platform/po/po2table.py from platform/po/*.po; do not edit.",
        '#include "platform/i18n_table.h"',
        "",
        "namespace i18n::table {",
        "namespace {",
        "",
    ]
    for n, (code, _, _) in enumerate(languages):
        lines.append(f"// {code}")
        lines.append(f"const char* const kTexts{n}[] = {{")
        for key, _, _ in template:
            lines.append(f"    {c_string(tables[code][key])},  // {key}")
        lines.append("};")
        lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append(f"const int kKeyCount = {len(template)};")
    lines.append("const char* const kKeys[] = {")
    lines.extend(f"    {c_string(key)}," for key, _, _ in template)
    lines.append("};")
    lines.append("")
    lines.append(f"const int kLanguageCount = {len(languages)};")
    lines.append("const Row kLanguages[] = {")
    for n, (code, rtl, name) in enumerate(languages):
        lines.append(f"    {{{c_string(code)}, {c_string(name)}, {1 if rtl else 0}, kTexts{n}}},")
    lines.append("};")
    lines.append("")
    by_name = sorted(range(len(languages)), key=lambda n: name_key(languages[n][2]))
    lines.append("const int kByName[] = {")
    lines.extend(f"    {n},  // {languages[n][0]}" for n in by_name)
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace i18n::table")
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)


# ---------------------------------------------------------------------------
# [SECTION] Main
# ---------------------------------------------------------------------------


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--po-dir", default=os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--out", help="C++ source to write (build mode)")
    ap.add_argument("--check", action="store_true", help="treat gaps in any language as errors")
    args = ap.parse_args()
    if not args.check and not args.out:
        ap.error("give --out (build) or --check")

    try:
        languages = read_languages(os.path.join(args.po_dir, "languages.txt"))
        template = read_template(os.path.join(args.po_dir, "brimwall.pot"))
        english = {key: text for key, text, _ in template}
        terms, latin = read_terms(os.path.join(args.po_dir, "terms.txt"),
                                  {code for code, _, _ in languages})
        tables = {}
        gaps = []
        faults = []
        for code, rtl, native in languages:
            path = os.path.join(args.po_dir, code + ".po")
            problems = []
            if os.path.exists(path):
                texts = read_catalogue(path, code, template, problems)
                faults.extend(check_wording(path, code, native, rtl, texts, template, terms, latin))
            else:
                texts = {}
                problems.append(f"{path}: catalogue missing, {code} shows the English texts")
            tables[code] = {key: texts.get(key, english[key]) for key, _, _ in template}
            gaps.extend(problems)
        known = {code for code, _, _ in languages}
        for name in sorted(os.listdir(args.po_dir)):
            if name.endswith(".po") and name[:-3] not in known:
                raise Fail(f"{os.path.join(args.po_dir, name)}: not a language of languages.txt")
    except Fail as e:
        print(f"po2table: error: {e}", file=sys.stderr)
        return 1

    for p in faults:
        print(f"po2table: error: {p}", file=sys.stderr)
    if faults:
        print(f"po2table: {len(faults)} wording fault(s) in the catalogues", file=sys.stderr)
        return 1
    kind = "error" if args.check else "warning"
    for p in gaps:
        print(f"po2table: {kind}: {p}", file=sys.stderr)
    if args.check:
        if gaps:
            print(f"po2table: {len(gaps)} gap(s) in the catalogues", file=sys.stderr)
            return 1
        print(f"po2table: {len(languages)} languages x {len(template)} texts complete")
        return 0
    write_table(args.out, languages, template, tables)
    return 0


if __name__ == "__main__":
    sys.exit(main())
