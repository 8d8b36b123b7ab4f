#!/usr/bin/env python3
"""Writes the files that install Brimwall as a desktop program.

  files.py desktop   --po-dir DIR --out brimwall.desktop
  files.py metainfo  --template IN --releases TXT --program EXE --out XML [--set KEY=VALUE ...]
  files.py manpage   --program EXE --releases TXT --out brimwall.1.gz
  files.py changelog --program EXE --releases TXT --maintainer "Name <mail>" --out changelog.gz
  files.py finish-deb --deb PACKAGE.deb [--strip PROG]
  files.py copyright --program EXE --releases TXT --template IN --license-file TXT --out copyright
                     [--readelf PROG] [--set KEY=VALUE ...]

Every file is written through a temporary file and renamed, so a failed run
leaves no half-written file that the build would take for finished. A
failure is a message on standard error and exit status 1.

Index
  [SECTION] Common       version of the program, releases, writing
  [SECTION] Desktop      menu entry with the catalogues' translations
  [SECTION] Metainfo     AppStream file with the releases
  [SECTION] Man page     from the program's help text
  [SECTION] Changelog    Debian changelog of a native package
  [SECTION] Copyright    the package's copyright file with the linked libraries
  [SECTION] Package      the built package finished as Debian's tools would
  [SECTION] Main
"""

import argparse
import datetime
import email.utils
import gzip
import io
import os
import re
import subprocess
import sys
import textwrap
from xml.sax.saxutils import escape as xml_escape

# ---------------------------------------------------------------------------
# [SECTION] Common
# ---------------------------------------------------------------------------


class Fail(Exception):
    pass


def run_program(exe, *args):
    """Standard output of the program; its console texts are plain ASCII or UTF-8."""
    try:
        r = subprocess.run([exe, *args], capture_output=True, timeout=60,
                           env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"})
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Fail(f"{exe} {' '.join(args)}: {e}")
    if r.returncode != 0:
        raise Fail(f"{exe} {' '.join(args)}: exit status {r.returncode}")
    return r.stdout.decode("utf-8")


_VERSION_LINE = re.compile(r"^Brimwall (\S+) \(Build (\S+)\)$")


def program_version(exe):
    """(version, build) from the program's own version line."""
    line = run_program(exe, "--version").rstrip("\n")
    m = _VERSION_LINE.match(line)
    if not m:
        raise Fail(f"{exe} --version: unexpected answer {line!r}")
    return m.group(1), m.group(2)


class Release:
    def __init__(self, version, build, date, notes):
        self.version, self.build, self.date, self.notes = version, build, date, notes


def read_releases(path, exe=None):
    """The releases of the file, newest first; with exe, the newest must be
    the version and build the program prints."""
    releases = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            if line[0] in " \t":
                if not releases:
                    raise Fail(f"{path}:{n}: a note before the first release line")
                releases[-1].notes.append(" ".join(line.split()))
                continue
            parts = line.split()
            if len(parts) != 3 or not re.match(r"^\d{4}-\d\d-\d\d$", parts[2]):
                raise Fail(f"{path}:{n}: expected 'version build YYYY-MM-DD'")
            try:
                date = datetime.date.fromisoformat(parts[2])
            except ValueError:
                raise Fail(f"{path}:{n}: {parts[2]} is not a date")
            if releases and date > releases[-1].date:
                raise Fail(f"{path}:{n}: releases must be listed newest first")
            releases.append(Release(parts[0], parts[1], date, []))
    if not releases:
        raise Fail(f"{path}: no release")
    for r in releases:
        if not r.notes:
            raise Fail(f"{path}: release {r.version} has no notes")
    if exe:
        version, build = program_version(exe)
        if (releases[0].version, releases[0].build) != (version, build):
            raise Fail(f"{path}: the newest release is {releases[0].version} (build {releases[0].build}), "
                       f"the program is {version} (build {build}); add a release entry")
    return releases


def settings(pairs):
    out = {}
    for p in pairs or []:
        key, sep, value = p.partition("=")
        if not sep or not re.match(r"^[A-Z0-9_]+$", key):
            raise Fail(f"--set {p!r}: expected KEY=VALUE")
        out[key] = value
    return out


def substitute(text, values, where):
    """Replaces @KEY@; an unknown or unfilled key is an error, not an empty text."""
    def one(m):
        key = m.group(1)
        if key not in values or values[key] == "":
            raise Fail(f"{where}: no value for @{key}@")
        return values[key]
    return re.sub(r"@([A-Z0-9_]+)@", one, text)


def write(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def gzipped(text):
    """gzip -9n: no name and no time stamp in the header, so the same text
    always gives the same bytes."""
    buf = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=buf, mtime=0) as z:
        z.write(text.encode("utf-8"))
    return buf.getvalue()


# ---------------------------------------------------------------------------
# [SECTION] Desktop
# ---------------------------------------------------------------------------
# Comment is the about panel's tagline ("about_tagline"), so the menu says
# what the window says. Keywords: the English search words, and per language
# the translations of the interface texts that are search words themselves;
# the words without a catalogue text (limiter, loudness, the sound servers'
# names) stay in every language's list, so an English search still finds the
# program. Name is the product's name; GenericName has no catalogue text and
# stays English. A language lacking a text gets no localized line for it.

KEYWORD_KEYS = ("true_peak", "history", "spectrum")  # "True peak", "Gain reduction", "Spectrum"
KEYWORDS_PLAIN_HEAD = ("limiter", "loudness")
KEYWORDS_PLAIN_TAIL = ("PulseAudio", "PipeWire")

DESKTOP_HEAD = [
    "[Desktop Entry]",
    "Type=Application",
    "Name=Brimwall",
    "GenericName=Audio Limiter",
]
DESKTOP_TAIL = [
    "Exec=brimwall",
    "Icon=brimwall",
    "Terminal=false",
    "Categories=AudioVideo;Audio;Mixer;",
    # The window's WM class (X11 res_class, Wayland app_id) is the program's
    # file name, which the window library uses unless told otherwise.
    "StartupWMClass=brimwall",
    # One instance with one window (a second start brings it forward): the
    # desktop offers no "New Window" (the key's standard name SingleMainWindow
    # is newer than Debian 12's desktop-file-validate).
    "X-GNOME-SingleWindow=true",
]


def desktop_value(text):
    """A localestring value of the desktop-entry format (one line)."""
    return (text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
            .replace("\r", "\\r"))


def desktop_list(words):
    """A list value: every item ends with ";", a ";" inside an item is escaped."""
    return "".join(desktop_value(w).replace(";", "\\;") + ";" for w in words)


def desktop_entry(po_dir):
    sys.path.insert(0, os.path.abspath(po_dir))
    import po2table  # lives beside the catalogues

    try:
        languages = po2table.read_languages(os.path.join(po_dir, "languages.txt"))
        template = po2table.read_template(os.path.join(po_dir, "brimwall.pot"))
        english = {key: text for key, text, _ in template}
        for key in ("about_tagline",) + KEYWORD_KEYS:
            if key not in english:
                raise Fail(f"{po_dir}/brimwall.pot: the menu entry needs the text {key!r}")
        comments = ["Comment=" + desktop_value(english["about_tagline"])]
        keywords = ["Keywords=" + desktop_list(
            list(KEYWORDS_PLAIN_HEAD) + [english[k].lower() for k in KEYWORD_KEYS] + list(KEYWORDS_PLAIN_TAIL))]
        for code, _, _ in languages:
            path = os.path.join(po_dir, code + ".po")
            if code == "en" or not os.path.exists(path):
                continue
            texts = po2table.read_catalogue(path, code, template, [])
            # Catalogue codes (ll, ll_CC) are desktop-entry locales as they are.
            tagline = texts.get("about_tagline")
            if tagline and tagline != english["about_tagline"]:
                comments.append(f"Comment[{code}]=" + desktop_value(tagline))
            words = [texts[k] for k in KEYWORD_KEYS if texts.get(k) and texts[k] != english[k]]
            if words:
                keywords.append(f"Keywords[{code}]=" + desktop_list(
                    words + list(KEYWORDS_PLAIN_HEAD + KEYWORDS_PLAIN_TAIL)))
    except po2table.Fail as e:
        raise Fail(str(e))
    return "\n".join(DESKTOP_HEAD + comments + keywords + DESKTOP_TAIL) + "\n"


# ---------------------------------------------------------------------------
# [SECTION] Metainfo
# ---------------------------------------------------------------------------


def metainfo(template_path, releases, values):
    with open(template_path, encoding="utf-8") as f:
        text = f.read()
    # The template's own note on top is not part of the installed file.
    text = re.sub(r"<!-- Filled in by .*?-->\n", "", text, count=1)
    rows = []
    for r in releases:
        rows.append(f'    <release version="{xml_escape(r.version)}" date="{r.date.isoformat()}">')
        rows.append("      <description>")
        rows.extend(f"        <p>{xml_escape(p)}</p>" for p in r.notes)
        rows.append("      </description>")
        rows.append("    </release>")
    values = {k: xml_escape(v, {'"': "&quot;"}) for k, v in values.items()}
    values["RELEASES"] = "\n".join(rows).strip()
    return substitute(text, values, template_path)


# ---------------------------------------------------------------------------
# [SECTION] Man page
# ---------------------------------------------------------------------------
# The help text is the program's own (German, as all its console texts). Its
# shape: the version line; blocks separated by empty lines; in a block,
# "  Brimwall [--option|word <arg>]   text" (a way to call it), "  --option [<arg>]   text"
# (an option), a line indented to the text column continuing the text before
# it, or any other line indented by two (a heading for the options below).
# Anything else stops the build: a changed help text must not turn into a
# garbled page unnoticed.

_HELP_CALL = re.compile(r"^  Brimwall((?: \S+){0,2})\s{2,}(\S.*)$")
_HELP_OPTION = re.compile(r"^  (--\S+(?: \S+)?)\s{2,}(\S.*)$")
_HELP_MORE = re.compile(r"^\s{10,}(\S.*)$")
_HELP_HEADING = re.compile(r"^  (\S.*)$")


def roff_text(text):
    """Text for a roff line: backslashes and minus signs escaped, no line
    that a leading dot or apostrophe would turn into a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text[:1] in (".", "'"):
        text = "\\&" + text
    return text


def roff_option(spec):
    """"--device <kennung>" -> the option in bold, a <placeholder> in italics,
    literal values ("dark|light") in bold between roman bars."""
    name, _, arg = spec.partition(" ")
    out = "\\fB" + roff_text(name) + "\\fR"
    if not arg:
        return out
    if "<" in arg:
        parts = re.split(r"<([^<>]+)>", arg)  # odd indices are placeholders
        arg = "".join(("\\fI" + roff_text(p) + "\\fR") if i % 2 else roff_text(p)
                      for i, p in enumerate(parts))
    else:
        arg = "|".join("\\fB" + roff_text(p) + "\\fR" for p in arg.split("|"))
    return out + " " + arg


def parse_help(help_text):
    """[(kind, head, text)] with kind "call", "option" or "heading"."""
    lines = help_text.split("\n")
    if not lines or not _VERSION_LINE.match(lines[0]) or lines[-1] != "":
        raise Fail("help text: expected the version line first and a line feed at the end")
    items = []
    for n, line in enumerate(lines[1:-1], 2):
        if not line:
            if items and items[-1][0] != "gap":
                items.append(("gap", "", ""))
            continue
        m = _HELP_CALL.match(line)
        if m:
            items.append(("call", m.group(1).strip(), m.group(2)))
            continue
        m = _HELP_OPTION.match(line)
        if m:
            items.append(("option", m.group(1), m.group(2)))
            continue
        m = _HELP_MORE.match(line)
        if m and items and items[-1][0] in ("call", "option"):
            kind, head, text = items[-1]
            items[-1] = (kind, head, text + " " + m.group(1))
            continue
        m = _HELP_HEADING.match(line)
        if m:
            items.append(("heading", "", m.group(1).rstrip(":")))
            continue
        raise Fail(f"help text line {n}: cannot place {line!r}")
    if not any(kind == "option" for kind, _, _ in items):
        raise Fail("help text: no option found")
    return [i for i in items if i[0] != "gap"]


def manpage(help_text, version, date, app_id="the application id"):
    items = parse_help(help_text)
    out = [
        '.TH BRIMWALL 1 "%s" "Brimwall %s" "User Commands"' % (date.isoformat(), roff_text(version)),
        ".SH NAME",
        "brimwall \\- look\\-ahead limiter for the whole sound of the desktop",
        ".SH SYNOPSIS",
        ".B brimwall",
        "[\\fIOPTION\\fR]...",
        ".SH DESCRIPTION",
        "Brimwall loads a virtual output device (\\(lqbrimwall\\(rq) into the user's sound server",
        "(PulseAudio, or PipeWire's pulse server), makes it the default device, sends the",
        "playback of every other program through its look\\-ahead limiter and plays the",
        "result to the real device. While the window is open the sound passes through;",
        "when the program ends, or dies, the routing is put back.",
        ".PP",
        "The program's console texts are German; they are quoted below as the program",
        "prints them with",
        ".BR \\-\\-help .",
    ]
    section = None
    for kind, head, text in items:
        want = "USAGE" if kind == "call" else "OPTIONS"
        if want != section:
            out.append(".SH " + want)
            section = want
        if kind == "heading":
            out.append(".SS " + roff_text(text))
        elif kind == "call":
            out.append(".TP")
            out.append("\\fBbrimwall\\fR" + (" " + roff_option(head) if head else ""))
            out.append(roff_text(text))
        else:
            out.append(".TP")
            out.append(roff_option(head))
            out.append(roff_text(text))
    out += WINDOW_SECTIONS
    out += [
        ".SH EXIT STATUS",
        "0 on success; 1 when \\fB\\-\\-devices\\fR reaches no sound server or \\fB\\-\\-selftest\\fR",
        "finds a fault; 2 for an unknown option.",
        ".PP",
        "\\fBbrimwall ctl\\fR: 0 done (\\fBstatus\\fR: an instance runs); 1 the instance refused",
        "(an unknown preset, whose message names the valid ones) or could not be asked;",
        "2 no such verb or a missing name; 3 no instance runs.",
        ".SH DESKTOP SHORTCUTS",
        "Each verb acts on the running instance and ends, so it can be bound to a key",
        "in the desktop's keyboard settings (a custom shortcut whose command is the verb):",
        ".PP",
        ".nf",
        ".RS",
        "brimwall ctl toggle        limiter on or off",
        "brimwall ctl mute          sound off (\\fBunmute\\fR: back on)",
        "brimwall ctl preset night  choose a preset by its short name or own name",
        "brimwall ctl show          bring the window",
        ".RE",
        ".fi",
        ".PP",
        "The verbs reach the instance through the session bus under the name",
        "\\fB%s\\fR (properties Active, Muted, Preset, OutputDevice," % roff_text(app_id),
        "Status; methods SetActive, SetMuted, SetPreset, Show, Quit). Without a session",
        "bus they reach it as a second start does: \\fBshow\\fR and \\fBquit\\fR as signals, the",
        "others as a request file in the configuration directory with SIGUSR2.",
        ".SH ENVIRONMENT",
        ".TP",
        ".B QRNC_LANG",
        "Interface language (a code such as de or pt_BR); wins over LANGUAGE, LC_ALL,",
        "LC_MESSAGES and LANG.",
        ".TP",
        ".BR XDG_CONFIG_HOME \", \" HOME",
        "Where the configuration directory lies.",
        ".SH FILES",
        "The configuration directory is",
        ".I $XDG_CONFIG_HOME/Brimwall",
        "(by default",
        ".IR ~/.config/Brimwall ).",
        ".TP",
        ".I settings.dat",
        "Settings, user presets and window placement, sealed: the file is encrypted",
        "and carries a check value, so an edit by hand is found and not loaded.",
        ".TP",
        ".I settings.dat.tmp",
        "The next version while it is being written; renamed over",
        ".I settings.dat",
        "when complete.",
        ".TP",
        ".I settings.dat.bak",
        "The previous version; loaded when",
        ".I settings.dat",
        "is missing or damaged.",
        ".TP",
        ".I settings.dat.manipuliert",
        "A damaged or edited settings file, set aside so that nothing of it is lost;",
        "the program starts from the backup or from the defaults.",
        ".TP",
        ".I settings.dat.newer",
        "A settings file of a newer version of the program, kept unchanged beside",
        "the one this version writes.",
        ".TP",
        ".I Brimwall.log",
        "Log of the current run (German), written anew at each start.",
        ".TP",
        ".I Brimwall.lock",
        "Keeps a second start from running beside the first one; a second start",
        "brings the running window to the front instead.",
        ".TP",
        ".I crash_report.txt",
        "Written when the program crashes; the window offers to send it by mail at",
        "the next start (nothing is sent without the user's mail program).",
        ".TP",
        ".I ~/.config/autostart/Brimwall.desktop",
        "The login autostart entry, when switched on in the settings.",
        ".SH PUTTING THE SOUND BACK BY HAND",
        "When the program ends, or dies, it puts the routing back itself (a guard",
        "process watches it). Should the sound ever stay on the virtual device, for",
        "example after the machine lost power, these commands of the sound server's",
        "tools undo it; they work for PulseAudio and for PipeWire's pulse server:",
        ".TP",
        ".B pactl list short sinks",
        "lists the devices; the real one is any but \\(lqbrimwall\\(rq.",
        ".TP",
        ".BI \"pactl set\\-default\\-sink \" device",
        "makes the real device the default again.",
        ".TP",
        ".BI \"pactl move\\-sink\\-input \" \"stream device\"",
        "moves a playing stream (the first column of",
        ".BR \"pactl list short sink\\-inputs\" )",
        "to it.",
        ".TP",
        ".BI \"pactl unload\\-module \" index",
        "removes the virtual device: the index is the first column of the line of",
        ".B \"pactl list short modules\"",
        "that holds \\(lqsink_name=brimwall\\(rq. Streams still on it move to the",
        "default device.",
    ]
    return "\n".join(out) + "\n"


# What a person meets in the window, and the keys. Kept beside the help-text
# sections so that the page is one file; the texts the window shows are
# quoted in English.
WINDOW_SECTIONS = [
    ".SH THE WINDOW",
    "The full view is a rack of three units. The upper unit shows, for each",
    "channel, the spectrum of the input and the output with the parts the limiter",
    "took away (\\(lqLimited\\(rq) and those that the gain raised (\\(lqRaised\\(rq),",
    "the gain reduction of the last seconds under it, and between them the meter",
    "bridge: input, gain reduction and output per channel, with the highest",
    "values since the last reset in the strip above them (a click on the strip",
    "resets them).",
    ".PP",
    "Below are the units \\(lqChannel L\\(rq and \\(lqChannel R\\(rq with the",
    "knobs Gain, Ceiling (the highest level the output may reach), Attack,",
    "Release, Knee, SC high\\-pass (keeps the bass from driving the limiter) and",
    "Mix, each with a Bypass switch, and the master unit with the stereo link,",
    "the output fader and meters, True peak (limits the peaks between samples",
    "too) and Couple L/R (both channels turn together). A double click on a knob",
    "resets it; Shift with a drag or the wheel turns it ten times finer.",
    ".PP",
    "The header holds the preset box (ten built\\-in presets, each with a line",
    "about it beside the list, and up to 100 of the user's own; a deleted one",
    "can be brought back with \\(lqUndo\\(rq in the note that follows), the",
    "save button, the power button, mute, the compact view and the settings;",
    "the footer the output device, the programs and the status. The",
    "handle under the upper unit folds the channel units away. The compact view",
    "is a small strip with the output and gain reduction meters, power and",
    "mute, that can stay above other windows.",
    ".PP",
    "\\(lqPrograms\\(rq in the footer lists the programs playing now and where",
    "their sound goes: through the limiter, straight to the device, on a device",
    "of their own choosing, or a stream that cannot be moved. The switch of a",
    "row keeps that program out of the limiter (it then plays straight to the",
    "device, and the status line names it) or lets it through again; the choice",
    "holds for every stream of that program and is kept. The settings list the",
    "programs kept out, each with a mark that forgets it.",
    ".PP",
    "The output device's list marks each device with the preset tied to it. Its",
    "switch \\(lqUse this preset on this device\\(rq ties the current preset and",
    "output level to the device the sound reaches now, and on a card with ports",
    "(headphones jack, speakers) to the port in use: whenever the sound comes to",
    "that device or port again (a device chosen, the system default changed,",
    "headphones plugged in), its preset glides in. A device with nothing tied",
    "keeps the settings as they are; a deleted user preset unties.",
    ".PP",
    "Each control names itself, its value and its shortcut in a tooltip when the",
    "pointer rests on it or the keyboard moves to it.",
    ".SH KEYS",
    "Every control can be reached and changed from the keyboard. A ring shows",
    "the control that has the keyboard focus.",
    ".TP",
    ".BR Tab \", \" Shift+Tab",
    "next and previous control of the view, in reading order (mirrored in",
    "right\\-to\\-left languages).",
    ".TP",
    ".BR Up \", \" Down \", \" Left \", \" Right",
    "on a knob or the fader: one step, as one wheel notch; with Shift, a tenth",
    "of a step. Right raises the value, Left lowers it (mirrored in",
    "right\\-to\\-left languages). In a list: the next or previous entry.",
    ".TP",
    ".BR \"Page Up\" \", \" \"Page Down\"",
    "ten steps.",
    ".TP",
    ".BR Home \", \" End",
    "the lowest and the highest value; in a list the first and the last entry.",
    ".TP",
    ".BR Delete \", \" Backspace",
    "reset the knob, as a double click does.",
    ".TP",
    ".B Return",
    "on a knob or the fader: a field to type the value, with its unit, in the",
    "language's number format; Return takes it, Escape leaves it. On a button",
    "or switch: press it; on a list box: open the list; in a list: choose.",
    ".TP",
    ".B Space",
    "press the button or switch, or open the list box.",
    ".TP",
    ".B Escape",
    "close the list, the field, the dialog or the settings.",
    ".TP",
    ".B Ctrl+B",
    "limiter on or off (power).",
    ".TP",
    ".B Ctrl+M",
    "mute or unmute the output.",
    ".TP",
    ".B Ctrl+Shift+M",
    "compact view and back.",
    ".TP",
    ".B Ctrl+S",
    "save the settings as a preset.",
    ".TP",
    ".B Ctrl+,",
    "settings.",
    ".TP",
    ".B Ctrl+Z",
    "bring back the user preset deleted last, while its note shows.",
    ".TP",
    ".B Ctrl+Q",
    "quit.",
    ".PP",
    "No shortcut acts while a text field has the focus.",
]


# ---------------------------------------------------------------------------
# [SECTION] Changelog
# ---------------------------------------------------------------------------


def changelog(releases, maintainer):
    if not re.match(r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$", maintainer):
        raise Fail(f"maintainer {maintainer!r}: expected 'Name <address>'")
    out = []
    for r in releases:
        out.append(f"brimwall ({r.version}) stable; urgency=medium")
        out.append("")
        for note in r.notes:
            out.extend(textwrap.wrap(note, 78, initial_indent="  * ", subsequent_indent="    "))
        when = datetime.datetime.combine(r.date, datetime.time(12, 0), datetime.timezone.utc)
        out.append("")
        out.append(f" -- {maintainer}  {email.utils.format_datetime(when)}")
        out.append("")
    return "\n".join(out)


# ---------------------------------------------------------------------------
# [SECTION] Copyright
# ---------------------------------------------------------------------------
# The libraries the program is linked with (its ELF NEEDED entries), each
# with its licence as Debian's own copyright files give it. A library that is
# not in this table stops the build, so that a new dependency cannot reach
# the package without its licence being named.

LIBRARIES = [
    # soname prefix, name, licence
    ("libSDL2-2.0.so", "SDL2", "Zlib"),
    ("libcairo.so", "cairo", "LGPL-2.1 or MPL-1.1"),
    ("libpangocairo-1.0.so", "pango (pangocairo)", "LGPL-2.1+"),
    ("libpangoft2-1.0.so", "pango (pangoft2)", "LGPL-2.1+"),
    ("libpango-1.0.so", "pango", "LGPL-2.1+"),
    ("libgobject-2.0.so", "GLib (GObject)", "LGPL-2.1+"),
    ("libglib-2.0.so", "GLib", "LGPL-2.1+"),
    ("libgio-2.0.so", "GLib (GIO)", "LGPL-2.1+"),
    ("libharfbuzz.so", "HarfBuzz", "MIT"),
    ("libfontconfig.so", "Fontconfig", "HPND-sell-variant"),
    ("libfreetype.so", "FreeType", "FTL or GPL-2+"),
    ("libX11.so", "Xlib", "X11"),
    ("libpulse.so", "PulseAudio client library", "LGPL-2.1+"),
    ("libpulse-simple.so", "PulseAudio simple client library", "LGPL-2.1+"),
    ("libpipewire-0.3.so", "PipeWire client library", "MIT"),
    ("libsodium.so", "libsodium", "ISC"),
    ("libstdc++.so", "GNU C++ library", "GPL-3+ with GCC Runtime Library Exception"),
    ("libgcc_s.so", "GCC support library", "GPL-3+ with GCC Runtime Library Exception"),
    ("libc.so", "GNU C library", "LGPL-2.1+"),
    ("libm.so", "GNU C library (maths)", "LGPL-2.1+"),
    ("libpthread.so", "GNU C library (threads)", "LGPL-2.1+"),
    ("libdl.so", "GNU C library (dynamic loading)", "LGPL-2.1+"),
]


def needed_libraries(exe, readelf):
    try:
        r = subprocess.run([readelf, "-d", "-W", exe], capture_output=True, text=True, timeout=60)
    except OSError as e:
        raise Fail(f"{readelf}: {e}")
    if r.returncode != 0:
        raise Fail(f"{readelf} -d {exe}: {r.stderr.strip()}")
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", r.stdout)


def linked_licences(needed):
    rows = []
    for soname in needed:
        # Longest prefix first: libpango-1.0 must not take libpangocairo.
        match = None
        for prefix, name, licence in LIBRARIES:
            if soname.startswith(prefix) and (match is None or len(prefix) > len(match[0])):
                match = (prefix, name, licence)
        if match is None:
            raise Fail(f"the program links {soname}, whose licence packaging/files.py does not name; "
                       "add it to LIBRARIES")
        rows.append((match[1], soname, match[2]))
    return rows


def dep5_text(text):
    """A multi-line field body: every line indented by one space, an empty
    line written as " ."."""
    lines = text.strip("\n").split("\n")
    return "\n".join(" " + l if l.strip() else " ." for l in lines)


def copyright_file(template_path, needed, values, license_path, releases):
    rows = linked_licences(needed)
    width = max(len(f"{name} ({soname})") for name, soname, _ in rows)
    values = dict(values)
    # The years of the releases, as Debian asks for them in the notice.
    first, last = releases[-1].date.year, releases[0].date.year
    years = str(last) if first == last else f"{first}-{last}"
    values["BRIMWALL_COPYRIGHT"] = years + " " + values.get("BRIMWALL_COPYRIGHT", "")
    with open(license_path, encoding="utf-8") as f:
        values["BRIMWALL_LICENSE_TEXT"] = dep5_text(f.read())
    values["LINKED_LIBRARIES"] = "\n".join(
        f"  {(name + ' (' + soname + ')').ljust(width)}  {licence}" for name, soname, licence in rows)
    with open(template_path, encoding="utf-8") as f:
        text = f.read()
    text = "".join(l for l in text.splitlines(True) if not l.startswith("#"))
    return substitute(text, values, template_path)


# ---------------------------------------------------------------------------
# [SECTION] Package
# ---------------------------------------------------------------------------
# What Debian's own tools do and CPack does not: the package is unpacked,
# its programs lose the .comment and .note sections that a plain strip keeps
# (as dh_strip does), md5sums is written anew for the changed files, the
# control file gets dpkg's Installed-Size, and dpkg-deb puts the package
# together again, checking the control file. CPack estimates Installed-Size
# from the disk blocks of its staging folder; dpkg (dpkg-gencontrol) counts
# each file's size rounded up to whole KiB and 1 KiB for every other object,
# folders included.


def installed_size(root):
    """dpkg's Installed-Size (KiB) of an unpacked package tree; the control
    folder DEBIAN is not counted, hard links only once."""
    total = 1  # the tree's own top folder; symbolic links count as files
    seen = set()
    for folder, dirs, names in os.walk(root):
        if folder == root and "DEBIAN" in dirs:
            dirs.remove("DEBIAN")
        total += len(dirs)
        for name in names:
            st = os.lstat(os.path.join(folder, name))
            if (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            total += (st.st_size + 1023) // 1024
    return total


def strip_sections(tree, strip):
    """Removes .comment and .note from the ELF files of the tree; returns
    whether any was changed."""
    changed = False
    for folder, dirs, names in os.walk(tree):
        if folder == tree and "DEBIAN" in dirs:
            dirs.remove("DEBIAN")
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
            r = subprocess.run([strip, "--remove-section=.comment", "--remove-section=.note", path],
                               capture_output=True, text=True)
            if r.returncode != 0:
                raise Fail(f"{strip} {path}: {r.stderr.strip()}")
            changed = True
    return changed


def write_md5sums(tree):
    import hashlib

    lines = []
    for folder, dirs, names in os.walk(tree):
        if folder == tree and "DEBIAN" in dirs:
            dirs.remove("DEBIAN")
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                digest = hashlib.md5(f.read()).hexdigest()
            lines.append(f"{digest}  {os.path.relpath(path, tree)}")
    md5sums = os.path.join(tree, "DEBIAN", "md5sums")
    with open(md5sums, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(md5sums, 0o644)


def drop_ldconfig_scripts(debian):
    """cpack gives a package with a shared object below /usr/lib maintainer
    scripts that only run ldconfig. The package's one shared object is the
    LADSPA plugin in /usr/lib/ladspa, which the linker's cache never holds,
    so they go (as dh_makeshlibs would not write them)."""
    for name in ("postinst", "postrm"):
        path = os.path.join(debian, name)
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            lines = [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]
        if all(l in ("set -e", "fi", "ldconfig") or l.startswith('if [ "$1" = ') for l in lines):
            os.remove(path)


def finish_deb(deb, strip):
    import tempfile

    with tempfile.TemporaryDirectory(prefix="bw-deb.") as tmp:
        tree = os.path.join(tmp, "tree")
        r = subprocess.run(["dpkg-deb", "--raw-extract", deb, tree], capture_output=True, text=True)
        if r.returncode != 0:
            raise Fail(f"dpkg-deb --raw-extract {deb}: {r.stderr.strip()}")
        if strip_sections(tree, strip):
            write_md5sums(tree)
        drop_ldconfig_scripts(os.path.join(tree, "DEBIAN"))
        control = os.path.join(tree, "DEBIAN", "control")
        with open(control, encoding="utf-8") as f:
            text = f.read()
        size = installed_size(tree)
        text, n = re.subn(r"(?m)^Installed-Size: .*$", f"Installed-Size: {size}", text)
        if n == 0:
            text = text.rstrip("\n") + f"\nInstalled-Size: {size}\n"
        with open(control, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(control, 0o644)
        out = os.path.join(tmp, "out.deb")
        r = subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", tree, out],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Fail(f"dpkg-deb --build: {r.stderr.strip() or r.stdout.strip()}")
        os.replace(out, deb)
    return size


# ---------------------------------------------------------------------------
# [SECTION] Main
# ---------------------------------------------------------------------------


# The options of each subcommand; "--set" may be given many times.
COMMANDS = {
    "desktop": ("po-dir", "out"),
    "metainfo": ("template", "releases", "program", "out", "set"),
    "manpage": ("program", "releases", "out", "set"),
    "changelog": ("program", "releases", "maintainer", "out"),
    "finish-deb": ("deb", "strip"),
    "copyright": ("program", "releases", "template", "license-file", "readelf", "out", "set"),
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="what", required=True)
    for name, options in COMMANDS.items():
        p = sub.add_parser(name)
        for o in options:
            if o == "set":
                p.add_argument("--set", action="append")
            elif o in ("readelf", "strip"):
                p.add_argument("--" + o, default=o)
            else:
                p.add_argument("--" + o, required=True)
    args = ap.parse_args()

    try:
        if args.what == "desktop":
            write(args.out, desktop_entry(args.po_dir))
        elif args.what == "metainfo":
            releases = read_releases(args.releases, args.program)
            write(args.out, metainfo(args.template, releases, settings(args.set)))
        elif args.what == "manpage":
            releases = read_releases(args.releases, args.program)
            app_id = settings(args.set).get("BRIMWALL_APP_ID", "the application id")
            text = manpage(run_program(args.program, "--help"), releases[0].version, releases[0].date, app_id)
            write(args.out, gzipped(text) if args.out.endswith(".gz") else text)
        elif args.what == "changelog":
            releases = read_releases(args.releases, args.program)
            text = changelog(releases, args.maintainer)
            write(args.out, gzipped(text) if args.out.endswith(".gz") else text)
        elif args.what == "finish-deb":
            print(f"{args.deb}: Installed-Size {finish_deb(args.deb, args.strip)} KiB")
        elif args.what == "copyright":
            needed = needed_libraries(args.program, args.readelf)
            write(args.out, copyright_file(args.template, needed, settings(args.set), args.license_file,
                                                 read_releases(args.releases, args.program)))
    except (Fail, OSError) as e:
        print(f"files.py {args.what}: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
