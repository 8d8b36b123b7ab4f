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

Check mode (--check) reads the same files and turns those warnings into
errors as well; the test suite runs it so that an incomplete language cannot
go unnoticed.

Index
  [SECTION] Reading     PO parser
  [SECTION] Checking    template, languages, catalogues
  [SECTION] Writing     the C++ table
  [SECTION] Main
"""

import argparse
import os
import re
import sys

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
        tables = {}
        gaps = []
        for code, _, _ in languages:
            path = os.path.join(args.po_dir, code + ".po")
            problems = []
            if os.path.exists(path):
                texts = read_catalogue(path, code, template, problems)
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
