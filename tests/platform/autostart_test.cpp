// autostart: the entry's lines, command and icon per packaging kind, the
// Exec quoting and the repair of a moved AppImage.
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/logger.h"

namespace fs = std::filesystem;

namespace {

// Drives the autostart functions through the environment and checks what they leave in a scratch
// home. A case picks a packaging kind by setting its variable, autostart::set writes or removes
// the desktop entry, and command() and enabled() read it back. Messages are checked through the
// logger's memory tail. The variables are process-wide, so what one table row sets must be cleared
// or overwritten before the next.
const char* const kEnvVars[] = {"SNAP", "SNAP_NAME", "SNAP_REAL_HOME", "FLATPAK_ID", "APPIMAGE", "HOME"};

// Gives each test an empty HOME; entry_ is where the entry must appear in it.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine running the tests may set these itself, and they decide both the packaging kind
    // and where the entry goes.
    for (const char* v : kEnvVars) unsetenv(v);
    home_ = tmp_.path();
    ASSERT_FALSE(home_.empty());
    setenv("HOME", home_.c_str(), 1);
    entry_ = home_ + "/.config/autostart/Brimwall.desktop";
  }
  static std::string read(const std::string& path) { return testsupport::read_file(path); }
  static bool logged(const std::string& needle) {
    for (const std::string& l : logger::tail(500))
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  // The complete expected file, compared as a whole: an added, missing or reordered line fails.
  static std::string lines(const std::string& exec, const std::string& icon) {
    return "[Desktop Entry]\nType=Application\nName=Brimwall\n"
           "Comment=A limiter for the whole system\n"
           "Comment[de]=Ein Limiter f\xC3\xBCr das ganze System\n"
           "Exec=" + exec + "\nIcon=" + icon + "\nTerminal=false\n"
           "Categories=AudioVideo;Audio;Mixer;\nX-GNOME-Autostart-Delay=3\n"
           "X-GNOME-Autostart-enabled=true\n";
  }
  testsupport::TempDir tmp_{"bw-autostart-test"};
  std::string home_, entry_;
};

TEST_F(Autostart, Quoting) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"/opt/x/brimwall", "\"/opt/x/brimwall\""},
      {"/a b/c", "\"/a b/c\""},
      {"$`\"\\%", "\"\\\\$\\\\`\\\\\"\\\\\\\\%%\""},
  };
  for (const Case& c : cases) EXPECT_EQ(autostart::quoted(c.in), c.out) << c.in;
}

TEST_F(Autostart, EntryPerPackagingKind) {
  char exe[4096];
  // readlink adds no terminating zero, so the first row below builds its string from the returned
  // length n.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  struct Case {
    const char* var;
    const char* value;
    std::string exec, icon;
  };
  const Case cases[] = {
      {nullptr, nullptr, autostart::quoted(std::string(exe, static_cast<size_t>(n))), "brimwall"},
      {"SNAP_NAME", "brimwall-snap", "brimwall-snap", "/snap/brimwall-snap/current/meta/gui/icon.png"},
      {"FLATPAK_ID", "com.example.Brimwall", "flatpak run com.example.Brimwall", "com.example.Brimwall"},
      {"APPIMAGE", "/home/u/Apps/Brim $wall`%.AppImage",
       "\"/home/u/Apps/Brim \\\\$wall\\\\`%%.AppImage\"", "brimwall"},
  };
  for (const Case& c : cases) {
    // Leaves at most one kind's variable set per row; the null row is the plain build, whose
    // command is the path of the running executable.
    for (const char* v : {"SNAP_NAME", "FLATPAK_ID", "APPIMAGE"}) unsetenv(v);
    if (c.var) setenv(c.var, c.value, 1);
    EXPECT_FALSE(autostart::enabled());
    ASSERT_TRUE(autostart::set(true, ""));
    EXPECT_TRUE(logged("INFO  Autostart eingetragen"));
    EXPECT_TRUE(autostart::enabled());
    EXPECT_EQ(read(entry_), lines(c.exec, c.icon));
    EXPECT_EQ(autostart::command(), c.exec);
    ASSERT_TRUE(autostart::set(true, "--compact"));
    EXPECT_EQ(autostart::command(), c.exec + " --compact");
    ASSERT_TRUE(autostart::set(false, ""));
    EXPECT_FALSE(autostart::enabled());
    EXPECT_EQ(autostart::command(), "");
  }
}

TEST_F(Autostart, SnapUsesThePackageHome) {
  const std::string real = home_ + "/real";
  setenv("SNAP", "/snap/brimwall/12", 1);
  setenv("SNAP_NAME", "S", 1);
  setenv("SNAP_REAL_HOME", real.c_str(), 1);
  ASSERT_TRUE(autostart::set(true, ""));
  EXPECT_TRUE(fs::exists(entry_));
  EXPECT_FALSE(fs::exists(real + "/.config/autostart"));
  EXPECT_EQ(autostart::command(), "S");

  // Outside a Snap the real home wins over HOME.
  unsetenv("SNAP");
  // The entry written above still exists, but the lookup now goes to the real home, where nothing
  // has been written yet.
  EXPECT_FALSE(autostart::enabled());
  ASSERT_TRUE(autostart::set(true, ""));
  EXPECT_TRUE(fs::exists(real + "/.config/autostart/Brimwall.desktop"));
}

TEST_F(Autostart, NoHomeAndUnwritableEntry) {
  // An unchanged count shows that nothing was logged, as long as the tail holds fewer than 500
  // lines.
  const size_t before = logger::tail(500).size();
  unsetenv("HOME");
  EXPECT_FALSE(autostart::set(true, ""));
  EXPECT_FALSE(autostart::set(false, ""));
  EXPECT_FALSE(autostart::enabled());
  EXPECT_EQ(autostart::command(), "");
  EXPECT_EQ(logger::tail(500).size(), before);  // no message

  setenv("HOME", home_.c_str(), 1);
  fs::create_directories(entry_);  // a directory in the way: not writable even for root
  EXPECT_FALSE(autostart::set(true, ""));
  EXPECT_TRUE(logged("FEHLER Autostart nicht schreibbar: " + entry_));
  EXPECT_TRUE(logged("INFO  Autostart NICHT eingetragen"));
  fs::remove(entry_);
  EXPECT_TRUE(autostart::set(false, ""));  // nothing to remove: still fine
  EXPECT_TRUE(logged("INFO  Autostart entfernt"));
}

TEST_F(Autostart, MigrateRewritesAMovedAppImageOnly) {
  const std::string now = home_ + "/Neu/Brimwall.AppImage";
  fs::create_directories(home_ + "/Neu");
  std::ofstream(now) << "x";
  struct Case {
    std::string old_path;
    bool rewritten;
  };
  // A rewrite needs three things: the old path names a directory, nothing exists there, and it
  // looks like an AppImage, by its extension in upper or lower case or by a /tmp/.mount_ path. The
  // first row carries the characters that quoting escapes, so migrate must undo the quoting
  // exactly to report the path.
  const Case cases[] = {
      {home_ + "/Alt/Brim $wall \"`%\\.AppImage", true},
      {"/tmp/.mount_Brimw1a2b3/AppRun", true},
      {home_ + "/Alt/brimwall.APPIMAGE", true},
      {now, false},                      // still there
      {home_ + "/Alt/brimwall", false},  // does not look like an AppImage
      {"Brimwall.AppImage", false},      // no directory in it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_path);
    // Writes the entry as the old AppImage; switching APPIMAGE to the new path below then plays
    // the moved file.
    setenv("APPIMAGE", c.old_path.c_str(), 1);
    ASSERT_TRUE(autostart::set(true, ""));
    const std::string written = autostart::command();
    const size_t lines_before = logger::tail(500).size();
    setenv("APPIMAGE", now.c_str(), 1);
    autostart::migrate();
    EXPECT_EQ(autostart::command(), c.rewritten ? autostart::quoted(now) : written);
    const std::vector<std::string> t = logger::tail(500);
    const std::string note = "INFO  Autostart neu eingetragen, das Programm war nicht mehr da: " + c.old_path;
    EXPECT_EQ(t.size() > lines_before && t.back().find(note) != std::string::npos, c.rewritten);
  }
  // Not an AppImage build: nothing happens.
  setenv("APPIMAGE", (home_ + "/gone.AppImage").c_str(), 1);
  ASSERT_TRUE(autostart::set(true, ""));
  unsetenv("APPIMAGE");
  autostart::migrate();
  EXPECT_EQ(autostart::command(), autostart::quoted(home_ + "/gone.AppImage"));
}

TEST_F(Autostart, MigrateReadsHandWrittenEntries) {
  fs::create_directories(home_ + "/.config/autostart");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // command() reads it. The first Exec line counts. \s stands for a space, so the program is
  // /opt/old, which does not look like an AppImage and stays.
  std::ofstream(entry_) << "[Desktop Entry]\nExec=/opt/old\\sdir/b.AppImage --x\nExec=ignored\n";
  setenv("APPIMAGE", (home_ + "/b.AppImage").c_str(), 1);
  EXPECT_EQ(autostart::command(), "/opt/old\\sdir/b.AppImage --x");
  autostart::migrate();  // unquoted: the first argument ends at the (unescaped) space
  EXPECT_EQ(autostart::command(), "/opt/old\\sdir/b.AppImage --x");
  // %% reads back as one %, so the missing program is reported with a single %.
  std::ofstream(entry_) << "[Desktop Entry]\nExec=/opt/old/b%%.AppImage --x\n";
  autostart::migrate();
  EXPECT_TRUE(logged("nicht mehr da: /opt/old/b%.AppImage"));
}

}  // namespace
