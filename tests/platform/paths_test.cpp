// paths: configuration directory rules, packaging kind and desktop language.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kEnvVars[] = {"XDG_CONFIG_HOME", "HOME", "SNAP", "FLATPAK_ID", "APPDIR",
                                "QRNC_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Each test starts from an environment without any variable paths reads.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kEnvVars) unsetenv(v);
    tmp_ = dir_.path();
    ASSERT_FALSE(tmp_.empty());
  }
  void TearDown() override { paths::set_config_dir_for_selftest(""); }
  testsupport::TempDir dir_{"bw-paths-test"};
  std::string tmp_;
};

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST_F(PathsTest, XdgConfigHomeIsCreatedWithAllAncestors) {
  std::string xdg = tmp_ + "/a/b";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  setenv("HOME", "/nonexistent-home", 1);
  EXPECT_EQ(paths::config_dir(), xdg + "/Brimwall");
  EXPECT_TRUE(is_dir(xdg + "/Brimwall"));
  struct stat st {};
  ASSERT_EQ(::stat((xdg + "/Brimwall").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Only absolute values count: a relative one would depend on the working
// directory. Without a usable HOME the password entry's home directory is
// taken.
TEST_F(PathsTest, ConfigDirectoryFollowsAbsoluteVariablesThenThePasswordEntry) {
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string entry = std::string(pw->pw_dir) + "/.config/Brimwall";
  const std::string xdg = tmp_ + "/xdg", home = tmp_ + "/home";
  const struct {
    const char* what;
    const char* xdg;   // null: unset
    const char* home;  // null: unset
    std::string want;
  } cases[] = {
      {"XDG_CONFIG_HOME", xdg.c_str(), home.c_str(), xdg + "/Brimwall"},
      {"empty XDG_CONFIG_HOME", "", home.c_str(), home + "/.config/Brimwall"},
      {"relative XDG_CONFIG_HOME", "rel/xdg", home.c_str(), home + "/.config/Brimwall"},
      {"dot XDG_CONFIG_HOME", ".", home.c_str(), home + "/.config/Brimwall"},
      {"no HOME", nullptr, nullptr, entry},
      {"empty HOME", "", "", entry},
      {"relative HOME", "rel/xdg", "rel/home", entry},
  };
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(tmp_.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    if (c.want == entry) {
      EXPECT_EQ(paths::config_dir(), entry);
    } else {
      EXPECT_EQ(paths::config_dir(), c.want);
      EXPECT_TRUE(is_dir(c.want));
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ + "/rel")) << "a folder below the working directory";
  EXPECT_FALSE(fs::exists(tmp_ + "/.Brimwall"));
  ASSERT_EQ(chdir(old), 0);
}

TEST_F(PathsTest, UncreatableDirectoryIsStillReturned) {
  std::string file = tmp_ + "/plainfile";
  ASSERT_TRUE(fclose(fopen(file.c_str(), "w")) == 0);
  setenv("XDG_CONFIG_HOME", file.c_str(), 1);
  EXPECT_EQ(paths::config_dir(), file + "/Brimwall");
}

TEST_F(PathsTest, SelftestOverrideWinsAndCreatesNothing) {
  setenv("XDG_CONFIG_HOME", (tmp_ + "/xdg").c_str(), 1);
  paths::set_config_dir_for_selftest(tmp_ + "/override");
  EXPECT_EQ(paths::config_dir(), tmp_ + "/override");
  EXPECT_FALSE(fs::exists(tmp_ + "/override"));
  EXPECT_FALSE(fs::exists(tmp_ + "/xdg"));
  paths::set_config_dir_for_selftest("");
  EXPECT_EQ(paths::config_dir(), tmp_ + "/xdg/Brimwall");
}

TEST_F(PathsTest, PackageKindAndSandbox) {
  struct Case {
    const char* snap;
    const char* flatpak;
    const char* appdir;
    const char* kind;
    bool sandboxed;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "plain", false},
      {"/snap/x", "org.x", "/app", "snap", true},
      {"", "org.x", "/app", "flatpak", true},
      {"", "", "/app", "appimage", false},
      {"", "", "", "plain", false},
  };
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("SNAP", c.snap);
    set("FLATPAK_ID", c.flatpak);
    set("APPDIR", c.appdir);
    EXPECT_STREQ(paths::package_kind(), c.kind);
    EXPECT_EQ(paths::is_sandboxed(), c.sandboxed) << c.kind;
  }
}

TEST_F(PathsTest, SystemLanguage) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "en"},
      {{{"LANGUAGE", "de:en"}}, "de"},
      {{{"LANG", "C.UTF-8"}}, "en"},
      {{{"LANG", "POSIX"}}, "en"},
      {{{"LC_ALL", "sr_RS@latin"}}, "sr_RS"},
      {{{"QRNC_LANG", "fr"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", "pt_BR.UTF-8"}}, "pt_BR"},
      {{{"LANGUAGE", "x:de"}, {"LANG", "it_IT"}}, "it_IT"},  // one-letter entry skipped
      {{{"LANG", ".UTF-8"}}, "en"},
  };
  for (const Case& c : cases) {
    for (const char* v : kEnvVars) unsetenv(v);
    for (auto& [k, v] : c.env) setenv(k, v, 1);
    EXPECT_EQ(paths::system_language(), c.expected);
  }
}

TEST_F(PathsTest, DisplayIsUnchanged) {
  EXPECT_EQ(paths::display("/home/u/.config/Brimwall/x y"), "/home/u/.config/Brimwall/x y");
}

}  // namespace
