#include "app/cli.h"

#include <cstdio>
#include <cstring>

#include "dsp/presets.h"

#include "app/con.h"
#include "app/selftest.h"

namespace cli {

const char* const kKnown[14] = {
    "--compact", "--devices",  "--device",      "--no-takeover",   "--off",        "--size",   "--theme",
    "--preset",  "--collapsed", "--settings", "--apo-install", "--apo-uninstall", "--apo-status", "--hidden",
};

bool has(const std::vector<std::string>& args, const char* name) {
  for (const auto& a : args)
    if (a == name) return true;
  return false;
}

std::string arg_value(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return {};
}

void print_version() { con::printf("Brimwall %s (Build %s)\n", kVersion, kBuild); }

void print_help() {
  con::printf(
      "Brimwall %s (Build %s)\n"
      "\n"
      "  Brimwall                 Fenster oeffnen\n"
      "  Brimwall --compact       in der Kompaktansicht oeffnen\n"
      "  Brimwall --devices       Ausgabegeraete auflisten\n"
      "  Brimwall --selftest      Limiter und Einstellungen nachrechnen\n"
      "  Brimwall --version       Fassung ausgeben\n"
      "  Brimwall --hidden        ohne Fenster starten, nur im Infobereich\n"
      "  Brimwall ctl <befehl>    die laufende Instanz steuern und enden: on, off,\n"
      "                           toggle, mute, unmute, preset <name>, show, quit,\n"
      "                           status (Ende 3: keine Instanz laeuft)\n"
      "\n"
      "  --device <kennung>          fuer diesen Lauf auf dieses Geraet spielen\n"
      "  --no-takeover               Standardgeraet und fremde Tonstroeme NICHT\n"
      "                              anfassen (Testlaeufe)\n"
      "  --off                       mit ausgeschaltetem Limiter starten\n"
      "\n"
      "  Startzustand fuer Aufnahmen (Store-Bilder; wird wie eine Einstellung gemerkt):\n"
      "  --size <B>x<H>              Fenstergroesse\n"
      "  --theme dark|light          Design\n"
      "  --preset <name>             Voreinstellung, z. B. gentle, loud, max, night,\n"
      "                              voice; clean = beide Kanaele im Bypass\n"
      "  --collapsed                 Regler eingeklappt\n"
      "  --settings                  mit geoeffneten Einstellungen (samt \"Ueber\")\n",
      kVersion, kBuild);
}

namespace {

// The smallest and largest window a start may ask for.
constexpr int kMinW = 420, kMinH = 132;            // the compact strip
constexpr int kMinFullW = 590, kMinFullH = 400, kMinFoldedH = 210;
constexpr int kMaxSide = 16384;

std::string preset_names() {
  std::string names = "clean";
  for (const fx::Preset& p : fx::presets()) {
    std::string key = p.key;
    for (const char* prefix : {"lpreset_", "preset_"})
      if (key.rfind(prefix, 0) == 0) key.erase(0, std::strlen(prefix));
    names += ", " + key;
  }
  return names;
}

bool preset_known(const std::string& v) {
  return v == "clean" || fx::find_preset("lpreset_" + v) >= 0 || fx::find_preset("preset_" + v) >= 0;
}

// "<B>x<H>" and nothing else, within the window's limits for the view the
// start asks for ("--settings" opens the full view; otherwise the stored view
// is not known yet, and the compact strip's limit is the lower one).
bool size_ok(const std::string& v, const std::vector<std::string>& args, std::string* range) {
  const bool full = has(args, "--settings");
  const int min_w = full ? kMinFullW : kMinW;
  const int min_h = full ? (has(args, "--collapsed") ? kMinFoldedH : kMinFullH) : kMinH;
  *range = std::to_string(min_w) + "x" + std::to_string(min_h) + " bis " + std::to_string(kMaxSide) + "x" +
           std::to_string(kMaxSide);
  int w = 0, h = 0, end = 0;
  if (std::sscanf(v.c_str(), "%dx%d%n", &w, &h, &end) != 2 || size_t(end) != v.size()) return false;
  return w >= min_w && h >= min_h && w <= kMaxSide && h <= kMaxSide;
}

bool device_ok(const std::string& v) {
  if (v.empty() || v.size() > 256) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// The values of the start options, checked before anything starts: a value
// that would change nothing or something else than asked is named with the
// choices on standard error, exit code 2. A device that is not there now may
// come back (a USB device); the engine plays to the default meanwhile and
// says so.
std::optional<int> check_values(const std::vector<std::string>& args) {
  static const char* const kValued[] = {"--size", "--theme", "--preset", "--device"};
  for (const char* name : kValued) {
    if (!has(args, name)) continue;
    bool given = false;  // followed by a value (arg_value's "" cannot tell)
    for (size_t i = 0; i + 1 < args.size() && !given; ++i) given = args[i] == name;
    const std::string v = arg_value(args, name);
    const std::string opt = name;
    std::string range, problem;
    if (opt == "--theme" && v != "dark" && v != "light") problem = "unbekanntes Design — dark oder light";
    if (opt == "--preset" && !preset_known(v)) problem = "unbekannte Voreinstellung — " + preset_names();
    if (opt == "--size" && !size_ok(v, args, &range)) problem = "ungueltige Fenstergroesse — <B>x<H> von " + range;
    if (opt == "--device" && !device_ok(v))
      problem = "ungueltiger Geraetename — die Namen listet Brimwall --devices";
    if (problem.empty()) continue;
    std::string shown = v;  // a control byte would start a line of its own on the terminal
    for (char& ch : shown)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    con::error("Brimwall: " + opt + (given ? " " + shown : " ohne Wert") + ": " + problem + "\n");
    return 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> answer_one_shot(const std::vector<std::string>& args) {
  if (has(args, "--version")) {
    print_version();
    return 0;
  }
  if (has(args, "--help") || has(args, "-h")) {
    print_help();
    return 0;
  }
  if (has(args, "--selftest")) return selftest::run();
  for (const auto& a : args) {
    if (a.rfind("--", 0) != 0) continue;
    bool known = false;
    for (const char* k : kKnown) known = known || a == k;
    if (!known) {
      con::printf("Unbekannter Schalter: %s\n\n", a.c_str());
      print_help();
      return 2;
    }
  }
  return check_values(args);
}

}  // namespace cli
