// "--selftest", second half: the settings storage in a throw-away directory
// below /tmp, so the user's own settings are never read or written.
//
// Index
//   [SECTION] Helpers
//   [SECTION] Checks 19-29
#include <signal.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/con.h"
#include "app/selftest.h"
#include "dsp/presets.h"
#include "platform/paths.h"
#include "settings/savecrypt.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace selftest {

namespace {

// ---------------------------------------------------------------------------
// [SECTION] Helpers
// ---------------------------------------------------------------------------

constexpr const char* kNames[] = {
    "Abend am See", "Größe ÄÖÜ ß", "日本語の設定", "中文预设", "한국어 설정",
    "العربية", "עברית", "हिन्दी सेटिंग", "বাংলা", "ไทย",
    "Русский", "Ελληνικά", "Tiếng Việt", "Ş ğ ı İ", "e\xCC\x81 kombiniert",
};

// Counts the bytes that are not continuation bytes (10xxxxxx), which gives code points, not
// visible characters: an e with a combining accent counts as two.
size_t utf8_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The leading bits of the first byte give the length: 110 is two bytes, 1110 three, 11110
    // four. A stray continuation byte gives 0 and fails.
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // i is below s.size() here, so the subtraction cannot wrap. The test stops a sequence cut off
    // at the end from being read past it.
    if (len == 0 || len > s.size() - i) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

void write_file(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are written out
  // before a following load() opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes a settings text, sealed like a real file, as settings.dat.
void write_sealed_text(const std::string& text) { write_file(settings::file_path(), savecrypt::encrypt(text)); }

void remove_settings_files() {
  // load() can fall back to the backup, so a leftover from an earlier check could answer in place
  // of the file under test. The error_code form makes a missing file a normal case instead of an
  // exception.
  const std::string p = settings::file_path();
  std::error_code ec;
  for (const char* suffix : {"", ".tmp", ".bak", ".manipuliert"}) std::filesystem::remove(p + suffix, ec);
}

// Every knob finite and within 0..1, at most 100 presets: the record can be
// used as it is.
bool usable(const Settings& s) {
  auto ok = [](const fx::Params& p) {
    for (float k : p.knob)
      if (!(k >= 0.0f && k <= 1.0f)) return false;
    return true;
  };
  if (!ok(s.params) || s.user.size() > settings::kMaxUserPresets) return false;
  for (const UserPreset& u : s.user)
    if (!ok(u.params) || u.name.empty() || utf8_chars(u.name) > settings::kMaxNameChars) return false;
  return true;
}

std::string params_fields(int n, const char* value) {
  std::string s;
  // Joins n copies with commas and none at either end: 3 and "0.5" give "0.5,0.5,0.5". Callers
  // that put fields in front add their own comma.
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(value);
  return s;
}

// ---------------------------------------------------------------------------
// [SECTION] Checks 19-29
// ---------------------------------------------------------------------------

void check_scripts(int& failures) {
  Settings s;
  for (const char* name : kNames) s.user.push_back({name, fx::standard_params()});
  // Names a preset that is not in the list; load() must still return it unchanged.
  s.preset = "u:Limiter eigen";
  const bool saved = settings::save(s);
  const Settings back = settings::load();
  size_t same = 0;
  for (size_t i = 0; i < back.user.size() && i < s.user.size(); ++i)
    same += back.user[i].name == settings::clean_name(s.user[i].name);
  const size_t total = sizeof kNames / sizeof kNames[0];
  con::printf("Speichern/Laden: %zu Namen in fremden Schriften unveraendert zurueck", same);
  check(saved && same == total && back.user.size() == total && back.preset == s.preset, failures);
}

void check_long_name(int& failures) {
  std::string name;
  // Each character takes three bytes, so a cut at an arbitrary byte could leave half a character.
  // That is why the length and the validity are both checked.
  for (int i = 0; i < 500; ++i) name += "日";
  const std::string c = settings::clean_name(name);
  con::printf("Name aus 500 Zeichen: auf %zu Zeichen gekuerzt, gueltiges UTF-8", utf8_chars(c));
  check(utf8_chars(c) <= settings::kMaxNameChars && valid_utf8(c), failures);
}

void check_hidden_characters(int& failures) {
  // In order: a right-to-left override, two control characters, a lead byte without its
  // continuation, a four-byte sequence cut short and a zero-width space. The "(" and the "X" must
  // survive, so a broken sequence may not swallow what follows it. A hex escape takes in every hex
  // digit after it, so plain text behind one has to begin with another character.
  const std::string c = settings::clean_name(
      "Normal\xE2\x80\xAEgnp.exe\x01\x7F\xC3(\xF0\x9F\x98\xE2\x80\x8BX");
  con::printf("Steuer-, Richtungs- und kaputte Zeichen entfernt: \"%s\"", c.c_str());
  check(c == "Normalgnp.exe(X", failures);
}

void check_white_space(int& failures) {
  const bool ok = settings::clean_name("   \t  ").empty() && settings::clean_name("  a   b  ") == "a b";
  con::printf("Leerraum gestutzt und zusammengefasst");
  check(ok, failures);
}

void check_prepared_file(int& failures) {
  // 6 + 13 = 19 fields, the accepted number, so the line can be refused only for its values. 1e999
  // is beyond the range of a double, while 1e300 fits a double but no window position.
  const std::string head = "params=1,1,1,nan,-inf,1e999," + params_fields(13, "0.5") +
                           "\ngang=7\nwin_x=1e300\nwin_w=-nan\ntheme=<script>\n"
                           "language=deutsch-ueberlang\nmini_h=9e99999\n";
  std::string junk;
  for (int i = 0; i < 300; ++i) {
    static const char* const kBad[] = {"nan", "1e999", "-inf", "-1e400", "x", "", ",,,"};
    const std::string n = std::to_string(i);
    junk += "user" + n + "_name=Muell " + n + "\nuser" + n + "=" +
            params_fields(19, kBad[i % 7]) + "\n";
  }
  const Settings d;
  bool ok = true;
  // Once with the absurd count, once with one the loader would follow.
  for (const char* count : {"user=2147483647\n", "user=200\n"}) {
    remove_settings_files();
    write_sealed_text(head + count + junk);
    const Settings s = settings::load();
    // The parameters are compared as text with those of a default Settings, which shows that not
    // even the valid leading fields of the bad line were taken over.
    ok = ok && settings::text::params_line(s.params) == settings::text::params_line(d.params) &&
         s.gang && s.win_x == -1 && s.win_w == 0 && s.mini_h == 0 && s.user.empty() &&
         s.theme == "dark" && s.language.size() <= settings::kMaxLanguageBytes && usable(s);
  }
  con::printf("Praeparierte Datei (NaN, 1e999, Riesenzahlen, 300 Saetze mit Muell): nichts davon uebernommen");
  check(ok, failures);
}

void check_many_long_names(int& failures) {
  std::string tail;
  for (int i = 0; i < 500; ++i) tail += "ж";
  std::string text = "user=150\n";
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    // The number stands in front of the long tail, so the names still differ after being
    // shortened. At the end it would be cut off and they would all become equal.
    text += "user" + n + "_name=" + n + " " + tail + "\nuser" + n + "=" +
            settings::text::params_line(fx::standard_params()) + "\n";
  }
  remove_settings_files();
  write_sealed_text(text);
  const Settings s = settings::load();
  // An empty list would pass usable() and the comparison of pairs, so at least one preset is
  // demanded.
  bool ok = usable(s) && !s.user.empty();
  for (size_t i = 0; i < s.user.size(); ++i)
    for (size_t j = 0; j < i; ++j) ok = ok && s.user[i].name != s.user[j].name;
  con::printf("150 Saetze mit 500-Zeichen-Namen: %zu uebernommen, alle <= 32 Zeichen, keine doppelt",
              s.user.size());
  check(ok, failures);
}

void check_17_fields(int& failures) {
  remove_settings_files();
  // 3 + 14 = 17 fields. The values differ from the defaults so that a line taken over in part
  // would show.
  write_sealed_text("params=0,0,0," + params_fields(14, "0.1") + "\n");
  const Settings s = settings::load();
  con::printf("Satz mit 17 Feldern (weder 19 noch die alte Form 18): verworfen, Vorgabe gilt");
  check(settings::text::params_line(s.params) == settings::text::params_line(fx::standard_params()),
        failures);
}

void check_18_fields(int& failures) {
  remove_settings_files();
  // 3 + 15 = 18 fields: the last one, the output level, is absent and must become 1.0. 0.25 is
  // exact in binary, so the knobs can be compared with ==.
  write_sealed_text("params=0,0,1," + params_fields(15, "0.25") + "\n");
  const Settings s = settings::load();
  bool ok = s.params.knob[fx::kKnobOutput] == 1.0f;
  for (int i = 0; i < fx::kKnobOutput; ++i) ok = ok && s.params.knob[i] == 0.25f;
  con::printf("Alte Einstellungen (18 Felder, Build 1010): gelesen, Ausgang auf 0 dB");
  check(ok, failures);
}

void check_crash_while_saving(int& failures) {
  remove_settings_files();
  const std::string p = settings::file_path();
  Settings good;
  good.params.knob[fx::kMix] = 0.75f;
  Settings newer;
  newer.params.knob[fx::kMix] = 0.5f;
  // The order matters: the second save moves the first record into the backup.
  const bool saved = settings::save(good) && settings::save(newer);  // good is now the backup
  write_file(p + ".tmp", "halb geschrieb");
  const std::string sealed = savecrypt::encrypt(settings::text::serialize(newer));
  // Now the temporary file is half written, the main file is half as long as it should be, and
  // just the backup is whole. Getting 0.75 proves that the backup was read; 0.5 would mean the
  // truncated file was used.
  write_file(p, sealed.substr(0, sealed.size() / 2));
  const Settings s = settings::load();
  con::printf("Absturz beim Speichern: Sicherung geladen (Mix L %.2f)", s.params.knob[fx::kMix]);
  check(saved && s.params.knob[fx::kMix] == 0.75f, failures);
}

void check_damaged_files(int& failures) {
  remove_settings_files();
  Settings base;
  for (int i = 0; i < 5; ++i) base.user.push_back({"Satz " + std::to_string(i), fx::standard_params()});
  const std::string good = savecrypt::encrypt(settings::text::serialize(base));
  // A xorshift generator with a fixed seed: each run damages the files in the same way, so a
  // failure can be repeated. The state must not start at zero, since it would stay there.
  uint32_t x = 2463534242u;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  bool ok = true;
  for (int i = 0; i < 400; ++i) {
    std::string d;
    switch (i % 4) {
      case 0:  // flipped bits
        d = good;
        // One to three flips, as i % 3 is 0 to 2.
        for (int k = 0; k <= i % 3; ++k) d[next() % d.size()] ^= static_cast<char>(1u << (next() % 8));
        break;
      case 1:  // cut short
        // The length is at most size - 1, so something is missing each time, and 0 gives an empty
        // file.
        d = good.substr(0, next() % good.size());
        break;
      case 2:  // random bytes, sometimes behind a valid header
        d.resize(1 + next() % 2048);
        for (char& c : d) c = static_cast<char>(next());
        // i is 2 or 6 modulo 8 in this case, so every second random file starts with the first
        // five bytes of a good one and gets past a plain header test.
        if (i % 8 == 2) d.replace(0, 5, good, 0, 5);
        break;
      default:  // too large: 2 MiB, or a valid container with bytes after it
        // The 2 MiB file is written once, at i == 3; the later rounds of this case append 1 to 64
        // zero bytes to a good container.
        d = i == 3 ? std::string(2 * 1048576, 'Q') : good + std::string(1 + next() % 64, '\0');
        break;
    }
    write_file(settings::file_path(), d);
    // The contents may be defaults or salvaged data; what counts is that load() returns and the
    // record is within its limits.
    ok = ok && usable(settings::load());
  }
  remove_settings_files();
  con::printf("400 zerstoerte Dateien (Bitfehler, abgeschnitten, Zufall, 2 MiB): sauber abgefangen");
  check(ok, failures);
}

void check_seal(int& failures) {
  const std::string text = "Brimwall settings \x01\x02 ÄÖÜ";
  std::string sealed = savecrypt::encrypt(text);
  std::string back;
  const bool round_trip = savecrypt::decrypt(sealed, &back) == savecrypt::Result::Ok && back == text;
  // Flips a single bit in the last byte, after the round trip has been judged. decrypt() must
  // report the damage itself, not merely return another text.
  sealed.back() = static_cast<char>(sealed.back() ^ 1);
  const bool detected = savecrypt::decrypt(sealed, &back) == savecrypt::Result::Damaged;
  con::printf("Versiegeln: hin und zurueck %s, geaendertes Byte erkannt %s", round_trip ? "OK" : "FEHLER",
              detected ? "OK" : "FEHLER");
  check(round_trip && detected, failures);
}

}  // namespace

// Redirects the configuration directory, runs the checks there and then undoes everything in turn.
// The redirect has to come before the first check, because the helpers write to and delete
// whatever settings::file_path() names.
void settings_checks(int& failures) {
  // While the throw-away directory exists, a reader that goes away early
  // (a pager, "| head") must not end the process before it is removed: the
  // console then drops its output, and the checks run to the end.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &before);

  // mkdtemp() replaces the six X in place, so this must be a writable array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/bwall-selftest-XXXXXX";
  if (!mkdtemp(tmpl)) {
    con::printf("Wegwerf-Ordner nicht anlegbar");
    // Counts as one failure and returns before any check, since without the directory they would
    // work on the real settings. The signal handling is restored on this path too.
    check(false, failures);
    sigaction(SIGPIPE, &before, nullptr);
    return;
  }
  const std::string dir = tmpl;
  paths::set_config_dir_for_selftest(dir);

  // Runs first, in the still empty directory. The later checks that place a settings file
  // themselves clear out old ones beforehand, so they do not depend on what this one leaves.
  check_scripts(failures);
  check_long_name(failures);
  check_hidden_characters(failures);
  check_white_space(failures);
  check_prepared_file(failures);
  check_many_long_names(failures);
  check_17_fields(failures);
  check_18_fields(failures);
  check_crash_while_saving(failures);
  check_damaged_files(failures);
  check_seal(failures);

  // Removed through the file-system library: the directory name never passes
  // through a shell.
  std::error_code ec;
  // With the error_code a failed removal does not throw, so the two restoring calls below are
  // still reached.
  std::filesystem::remove_all(dir, ec);
  paths::set_config_dir_for_selftest("");
  sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace selftest
