// The command line as a user meets it: the real program, its output and exit
// codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli.h"
#include "support/files.h"
#include "support/run_program.h"

namespace {

using testsupport::run_program;

std::string help_text() {
  return std::string("Brimwall 1.0.3 (Build 1042)\n\n") +
         "  Brimwall                 Fenster oeffnen\n"
         "  Brimwall --compact       in der Kompaktansicht oeffnen\n"
         "  Brimwall --devices       Ausgabegeraete auflisten\n"
         "  Brimwall --selftest      Limiter und Einstellungen nachrechnen\n"
         "  Brimwall --version       Fassung ausgeben\n"
         "  Brimwall --hidden        ohne Fenster starten, nur im Infobereich\n"
         "  Brimwall ctl <befehl>    die laufende Instanz steuern und enden: on, off,\n"
         "                           toggle, mute, unmute, preset <name>, show, quit,\n"
         "                           status (Ende 3: keine Instanz laeuft)\n\n"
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

// A user without any home directory (no usable XDG_CONFIG_HOME or HOME, no
// password entry): the start is refused with a message before anything
// starts, and nothing is made below the working directory. Running as a user
// without a password entry takes root.
TEST(CommandLine, NoHomeDirectoryAtAllRefusesTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as a user without a password entry";
  uid_t uid = 54321;
  while (getpwuid(uid)) ++uid;
  char tmpl[] = "/tmp/bw-nohome.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::string err = dir + "/err";
  const struct {
    const char* what;
    const char* xdg;
    const char* home;
  } cases[] = {{"unset", nullptr, nullptr}, {"relative", "cfg", "home"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = fork();
    if (pid == 0) {
      c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
      c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(99);
      execl(BRIMWALL_EXE, BRIMWALL_EXE, static_cast<char*>(nullptr));
      _exit(98);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("Brimwall: kein Konfigurationsordner"), std::string::npos) << said;
    EXPECT_NE(access((dir + "/.Brimwall").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/cfg").c_str(), F_OK), 0);
    EXPECT_NE(access((dir + "/home").c_str(), F_OK), 0);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A start option's value that would be ignored or do something else than
// asked: named with the choices on standard error, exit code 2, nothing
// started (no log, no settings). Good values pass the check: without a
// display such a start ends later, at the window.
TEST(CommandLine, BadStartOptionValuesAreRefusedWithTheChoices) {
  testsupport::TempDir home("bw-cli-values");
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + home.path(), "HOME=" + home.path(), "DISPLAY",
                                        "WAYLAND_DISPLAY", "PULSE_SERVER=unix:" + home.path() + "/no-server"};
  const struct {
    std::vector<std::string> args;
    const char* said;  // "": the values pass
  } cases[] = {
      {{"--preset", "bogus"}, "--preset bogus: unbekannte Voreinstellung — clean, gentle, transparent, loud, max,"},
      {{"--preset", ""}, "--preset : unbekannte Voreinstellung"},
      {{"--theme", "purple"}, "--theme purple: unbekanntes Design — dark oder light"},
      {{"--theme"}, "--theme ohne Wert: unbekanntes Design — dark oder light"},
      {{"--size", "10x10"}, "--size 10x10: ungueltige Fenstergroesse — <B>x<H> von 420x132 bis 16384x16384"},
      {{"--size", "800x600junk"}, "--size 800x600junk: ungueltige Fenstergroesse"},
      {{"--size", "0x600"}, "--size 0x600: ungueltige Fenstergroesse"},
      {{"--size", "99999x800"}, "--size 99999x800: ungueltige Fenstergroesse"},
      {{"--settings", "--size", "500x300"}, "--size 500x300: ungueltige Fenstergroesse — <B>x<H> von 590x400 bis"},
      {{"--size", "--compact"}, "--size --compact: ungueltige Fenstergroesse"},
      {{"--device"}, "--device ohne Wert: ungueltiger Geraetename — die Namen listet Brimwall --devices"},
      {{"--device", "a\nb"}, "--device a?b: ungueltiger Geraetename"},
      {{"--preset", "loud", "--theme", "light", "--size", "420x132", "--compact"}, ""},
      {{"--preset", "clean", "--device", "nosuchdevice", "--settings", "--collapsed", "--size", "590x210"}, ""},
  };
  for (const auto& c : cases) {
    std::string all;
    for (const auto& a : c.args) all += a + " ";
    SCOPED_TRACE(all);
    const auto r = run_program(BRIMWALL_EXE, c.args, env);
    EXPECT_EQ(r.out, "");
    if (*c.said) {
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err.rfind(std::string("Brimwall: ") + c.said, 0), 0u) << r.err;
      EXPECT_FALSE(std::filesystem::exists(home.path() + "/Brimwall/Brimwall.log")) << "started";
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find("Brimwall: kein Fenster moeglich"), std::string::npos) << r.err;
    }
  }
}

TEST(CommandLine, KnownTableHasTheFourteenStartOptions) {
  std::vector<std::string> known(std::begin(cli::kKnown), std::end(cli::kKnown));
  EXPECT_EQ(known, (std::vector<std::string>{"--compact", "--devices", "--device", "--no-takeover", "--off",
                                             "--size", "--theme", "--preset", "--collapsed", "--settings",
                                             "--apo-install", "--apo-uninstall", "--apo-status", "--hidden"}));
}

}  // namespace
