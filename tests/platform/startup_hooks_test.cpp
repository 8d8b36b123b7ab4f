// The platform hooks of the start-up as the real program runs them: the
// early crash report moves into the configuration directory, a stale
// AppImage autostart entry is repaired, and the log holds the repair before
// the version line.
#include <gtest/gtest.h>

#include "support/files.h"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

using testsupport::read_file;

TEST(StartupHooks, EarlyReportMovesAndAutostartIsRepaired) {
  char tmpl[] = "/tmp/bw-startup-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string t = tmpl;
  fs::create_directories(t + "/run");
  fs::create_directories(t + "/home/.config/autostart");
  std::ofstream(t + "/run/Brimwall_crash.txt") << "=== Brimwall crash report ===\n";
  std::ofstream(t + "/home/.config/autostart/Brimwall.desktop")
      << "[Desktop Entry]\nExec=\"" << t << "/old/Brimwall.AppImage\"\n";
  std::ofstream(t + "/new.AppImage") << "";

  // "--devices" runs the start-up up to the device listing and ends; the
  // server address leads nowhere, so no sound server is touched.
  const auto r = testsupport::run_program(
      BRIMWALL_EXE, {"--devices"},
      {"XDG_CONFIG_HOME=" + t + "/cfg", "XDG_RUNTIME_DIR=" + t + "/run", "HOME=" + t + "/home",
       "APPDIR=" + t, "APPIMAGE=" + t + "/new.AppImage", "PULSE_SERVER=unix:" + t + "/no-server"});
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.out << r.err;

  EXPECT_FALSE(fs::exists(t + "/run/Brimwall_crash.txt"));
  EXPECT_EQ(read_file(t + "/cfg/Brimwall/crash_report.txt"), "=== Brimwall crash report ===\n");
  EXPECT_NE(read_file(t + "/home/.config/autostart/Brimwall.desktop").find("\nExec=\"" + t + "/new.AppImage\"\n"),
            std::string::npos);
  const std::string log = read_file(t + "/cfg/Brimwall/Brimwall.log");
  const size_t repair = log.find("INFO  Autostart neu eingetragen, das Programm war nicht mehr da: " + t +
                                 "/old/Brimwall.AppImage\n");
  const size_t version = log.find("INFO  Brimwall 1.0.3 (Build 1042, appimage)\n");
  EXPECT_NE(repair, std::string::npos) << log;
  EXPECT_NE(version, std::string::npos) << log;
  EXPECT_LT(repair, version);
  fs::remove_all(t);
}

}  // namespace
