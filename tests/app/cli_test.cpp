// The command line as a user meets it: the real program, its output and exit
// codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "support/run_program.h"

namespace {

using testsupport::run_program;

std::string help_text() {
  return std::string("Brimwall 1.0.3 (Build 1042)\n\n") +
         "  Brimwall                 Fenster oeffnen\n"
         "  Brimwall --compact       in der Kompaktansicht oeffnen\n"
         "  Brimwall --devices       Ausgabegeraete auflisten\n"
         "  Brimwall --selftest      Limiter und Einstellungen nachrechnen\n"
         "  Brimwall --version       Fassung ausgeben\n\n"
         "  --device <kennung>          fuer diesen Lauf auf dieses Geraet spielen\n"
         "  --no-takeover               Standardgeraet und fremde Tonstroeme NICHT\n"
         "                              anfassen (Testlaeufe)\n"
         "  --off                       mit ausgeschaltetem Limiter starten\n\n"
         "  Startzustand fuer Aufnahmen (Store-Bilder; wird wie eine Einstellung gemerkt):\n"
         "  --size <B>x<H>              Fenstergroesse\n"
         "  --theme dark|light          Design\n"
         "  --preset <name>             Voreinstellung, z. B. gentle, loud, max, night,\n"
         "                              voice; clean = beide Kanaele im Bypass\n"
         "  --collapsed                 Regler eingeklappt\n"
         "  --settings                  mit geoeffneten Einstellungen (samt \"Ueber\")\n";
}

TEST(ArgValue, TakesTheArgumentAfterTheFirstOccurrence) {
  struct Case {
    std::vector<std::string> args;
    std::string name, want;
  } cases[] = {
      {{"--size", "800x600"}, "--size", "800x600"},
      {{"--size"}, "--size", ""},                                // last argument: no value
      {{"--size", "--compact"}, "--size", "--compact"},          // taken unchanged
      {{"--size", "1x1", "--size", "2x2"}, "--size", "1x1"},     // first occurrence wins
      {{"--theme", "light"}, "--size", ""},                      // absent
      {{"x", "--device", "speakers"}, "--device", "speakers"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::arg_value(c.args, c.name), c.want) << c.name;
}

TEST(CommandLine, OneShotCommandsAndExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{"--version"}, 0, "Brimwall 1.0.3 (Build 1042)\n"},
      {{"--help", "--version"}, 0, "Brimwall 1.0.3 (Build 1042)\n"},  // version is examined first
      {{"--help"}, 0, help_text()},
      {{"-h"}, 0, help_text()},
      {{"--selftest", "--help"}, 0, help_text()},
      {{"--bogus"}, 2, "Unbekannter Schalter: --bogus\n\n" + help_text()},
      {{"-x", "--nope", "--worse"}, 2, "Unbekannter Schalter: --nope\n\n" + help_text()},
  };
  for (const auto& c : cases) {
    auto r = run_program(BRIMWALL_EXE, c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << "nothing goes to standard error";
  }
}

TEST(CommandLine, KnownTableHasTheThirteenStartOptions) {
  std::vector<std::string> known(std::begin(cli::kKnown), std::end(cli::kKnown));
  EXPECT_EQ(known, (std::vector<std::string>{"--compact", "--devices", "--device", "--no-takeover", "--off",
                                             "--size", "--theme", "--preset", "--collapsed", "--settings",
                                             "--apo-install", "--apo-uninstall", "--apo-status"}));
}

}  // namespace
