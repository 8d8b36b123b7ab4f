#include "app/cli.h"

#include <cstring>

#include "app/con.h"
#include "app/selftest.h"

namespace cli {

const char* const kKnown[13] = {
    "--compact", "--devices", "--device",   "--no-takeover", "--off",         "--size",       "--theme",
    "--preset",  "--collapsed", "--settings", "--apo-install", "--apo-uninstall", "--apo-status",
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
  return std::nullopt;
}

}  // namespace cli
