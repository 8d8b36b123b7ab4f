// The settings half of "--selftest": every check passes, the throw-away
// directory is gone afterwards and the user's configuration is not touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/selftest.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> selftest_dirs() {
  std::set<std::string> dirs;
  for (const auto& e : fs::directory_iterator("/tmp"))
    if (e.path().filename().string().rfind("bwall-selftest-", 0) == 0) dirs.insert(e.path());
  return dirs;
}

// True when no throw-away directory beyond those in before is left. A
// self-test of another process running beside this one removes its own
// directory within seconds; a leaked one stays.
bool none_left_behind(const std::set<std::string>& before) {
  for (int i = 0; i < 100; ++i) {
    bool extra = false;
    for (const std::string& d : selftest_dirs()) extra = extra || !before.count(d);
    if (!extra) return true;
    usleep(100000);
  }
  return false;
}

// Runs the checks with standard output captured in a file.
std::string run_checks(int* failures) {
  char tmpl[] = "/tmp/bw-selftest-out-XXXXXX";
  int fd = mkstemp(tmpl);
  int saved = dup(1);
  dup2(fd, 1);
  selftest::settings_checks(*failures);
  dup2(saved, 1);
  close(saved);
  close(fd);
  std::ifstream in(tmpl);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(tmpl);
  return ss.str();
}

TEST(SelftestSettings, AllChecksPassAndNothingIsLeftBehind) {
  char home[] = "/tmp/bw-selftest-home-XXXXXX";
  ASSERT_NE(mkdtemp(home), nullptr);
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/xdg").c_str(), 1);
  const std::set<std::string> before = selftest_dirs();
  for (int round = 0; round < 2; ++round) {
    int failures = 0;
    const std::string out = run_checks(&failures);
    EXPECT_EQ(failures, 0) << out;
    std::istringstream lines(out);
    std::string line;
    int ok = 0;
    while (std::getline(lines, line)) {
      EXPECT_EQ(line.substr(line.size() - 4), "  OK") << line;
      ++ok;
    }
    EXPECT_EQ(ok, 11);
    EXPECT_NE(out.find("Steuer-, Richtungs- und kaputte Zeichen entfernt: \"Normalgnp.exe(X\"  OK\n"),
              std::string::npos);
    EXPECT_NE(out.find("Absturz beim Speichern: Sicherung geladen (Mix L 0.75)  OK\n"), std::string::npos);
    EXPECT_TRUE(none_left_behind(before));
  }
  EXPECT_TRUE(fs::is_empty(home));  // the user's configuration was never created
  EXPECT_EQ(paths::config_dir(), std::string(home) + "/xdg/Brimwall");  // override reset
  fs::remove_all(home);
}

// A reader that stops early (a pager, "| head") must not stop the checks
// before the throw-away directory is removed.
TEST(SelftestSettings, ClosedOutputLeavesNothingBehind) {
  const std::set<std::string> before = selftest_dirs();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    int failures = 0;
    selftest::settings_checks(failures);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    _exit(now.sa_handler == SIG_DFL ? 0 : 3);  // the disposition is given back
  }
  close(fds[0]);
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(none_left_behind(before));
}

}  // namespace
