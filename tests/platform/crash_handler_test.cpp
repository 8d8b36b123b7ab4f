// crash_handler: a child that installs the handler and dies leaves a report
// with the required lines; the next start moves and finds it.
#include "platform/crash_handler.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the crash handler end to end: a forked child installs it and dies, and the parent reads
// what the handler left. install() takes the early report path from the environment, so SetUp
// points XDG_RUNTIME_DIR at a scratch directory first. set_report_path then moves a waiting early
// report to the final path, where pending_report reads it and clear_report deletes it. Tests also
// call install() in their own process and put the signal handlers back to default at the end.
class CrashHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
    fs::create_directory(dir_ + "/run");
    fs::create_directory(dir_ + "/config");
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    unsetenv("TMPDIR");
    early_ = dir_ + "/run/Brimwall_crash.txt";
    final_ = dir_ + "/config/crash_report.txt";
  }

  static std::string read(const std::string& path) { return testsupport::read_file(path); }
  static void write(const std::string& path, const std::string& bytes) { testsupport::write_file(path, bytes); }

  // Forks a child that installs the handler, records the log path and dies
  // in the given way; returns the signal that ended it.
  template <class Die>
  int crash_child(Die die, const char* report_path = nullptr) {
    // The fatal signal hits only the child, which inherits the environment and so writes to the
    // same early path the parent checks.
    pid_t pid = fork();
    if (pid == 0) {
      crash_handler::install();
      crash_handler::set_log_path("/home/u/.config/Brimwall/Brimwall.log");
      if (report_path) crash_handler::set_report_path(report_path);
      die();
      // Reached only if die() returns. _exit skips the test framework's exit work in the child,
      // and the parent then gets -1, which matches no signal.
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  testsupport::TempDir tmp_{"bw-crash-test"};
  std::string dir_, early_, final_;
};

// A real memory fault: a write into a page without access rights (not a
// null pointer, which the undefined-behaviour sanitizer would stop first).
void write_to_protected_page() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::atomic<int*> p{static_cast<int*>(page)};
  *p.load() = 1;
}

TEST_F(CrashHandler, ReportHasTheRequiredLinesAndIsFoundAtTheNextStart) {
  struct Case {
    const char* name;
    int signal;
    void (*die)();
    const char* line;
  };
  const Case cases[] = {
      {"write to a protected page", SIGSEGV, write_to_protected_page,
       "Signal: SIGSEGV (Segmentation fault)"},
      {"abort", SIGABRT, [] { abort(); }, "Signal: SIGABRT (Abort)"},
      {"raise SIGFPE", SIGFPE, [] { raise(SIGFPE); }, "Signal: SIGFPE (Floating point exception)"},
      {"raise SIGTRAP", SIGTRAP, [] { raise(SIGTRAP); },
       "Signal: SIGTRAP (Trap - usually a fatal GLib/GTK error)"},
  };
  setenv("SNAP_REVISION", "42", 1);
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long long before = static_cast<long long>(time(nullptr));
    // The handler must let the process die of the original signal after writing its report; a
    // plain exit would give -1 here.
    ASSERT_EQ(crash_child(c.die), c.signal);
    struct stat st {};
    ASSERT_EQ(stat(early_.c_str(), &st), 0);
    // Only the owner may read or write the report; the mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next start: the early report moves into the configuration directory.
    crash_handler::install();
    // This call does the move; install() has only chosen the early path again.
    crash_handler::set_report_path(final_);
    EXPECT_FALSE(fs::exists(early_));
    std::string text;
    ASSERT_TRUE(crash_handler::pending_report(&text));
    EXPECT_EQ(crash_handler::report_path(), final_);
    EXPECT_TRUE(fs::exists(final_));  // left in place

    // Compared byte for byte, so the order of these lines is fixed and the version text must
    // follow the program's version.
    const std::string head = "=== Brimwall crash report ===\nVersion: 1.0.3 (Build 1042)\n"
                             "Snap revision: 42\n" + std::string(c.line) + "\nTime (unix): ";
    EXPECT_EQ(text.substr(0, head.size()), head);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\nTime \\(unix\\): (-?[0-9]+)\n")));
    const long long t = std::stoll(m[1]);
    EXPECT_GE(t, before);
    EXPECT_LE(t, before + 60);
    // The backtrace needs at least one non-empty line; its content is left open because frames
    // differ between builds and machines.
    EXPECT_TRUE(std::regex_search(text, std::regex("\nSystem: Linux \\S+ \\S+\nDesktop: KDE\n"
                                                   "Session: wayland\n\nBacktrace:\n.+\n")));
    const std::string tail = "\nLog (written up to the crash):\n  "
                             "/home/u/.config/Brimwall/Brimwall.log\n=== end of report ===\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    crash_handler::clear_report();
    EXPECT_FALSE(fs::exists(final_));
    EXPECT_FALSE(crash_handler::pending_report(&text));
  }
  unsetenv("SNAP_REVISION");
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("XDG_SESSION_TYPE");
  // install() above replaced this process's own handlers; without the reset a later fault in the
  // test program would be handled as a Brimwall crash.
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(s, SIG_DFL);
}

TEST_F(CrashHandler, OptionalLinesAndUnknownLogAreOmittedOrMarked) {
  unsetenv("SNAP_REVISION");
  // Set but empty must count like unset: no Desktop line.
  setenv("XDG_CURRENT_DESKTOP", "", 1);
  unsetenv("XDG_SESSION_TYPE");
  pid_t pid = fork();
  if (pid == 0) {
    // No set_log_path here, unlike in crash_child, hence the (unknown) in the log section.
    crash_handler::install();
    abort();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string text = read(early_);
  EXPECT_EQ(text.find("Snap revision"), std::string::npos);
  EXPECT_EQ(text.find("Desktop:"), std::string::npos);
  EXPECT_EQ(text.find("Session:"), std::string::npos);
  EXPECT_NE(text.find("\nLog (written up to the crash):\n  (unknown)\n=== end of report ===\n"),
            std::string::npos);
}

TEST_F(CrashHandler, EarlyReportDirectory) {
  struct Case {
    const char* runtime;
    const char* tmpdir;
    std::string expected;
  };
  // XDG_RUNTIME_DIR comes before TMPDIR, and /tmp is the last resort. In the table null unsets a
  // variable and "" sets it empty; both are passed over.
  const Case cases[] = {
      {nullptr, "", "/tmp/Brimwall_crash.txt"},
      {"", nullptr, "/tmp/Brimwall_crash.txt"},
      {nullptr, "/var/tmp", "/var/tmp/Brimwall_crash.txt"},
      {"/run/user/1000", "/var/tmp", "/run/user/1000/Brimwall_crash.txt"},
  };
  for (const Case& c : cases) {
    c.runtime ? setenv("XDG_RUNTIME_DIR", c.runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
    c.tmpdir ? setenv("TMPDIR", c.tmpdir, 1) : unsetenv("TMPDIR");
    crash_handler::install();
    EXPECT_EQ(crash_handler::report_path(), c.expected);
  }
  // Leave the handlers of this process at their defaults again.
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(s, SIG_DFL);
}

TEST_F(CrashHandler, ReportPathMovesOnlyOwnRegularFiles) {
  crash_handler::install();
  write(early_, "report");
  crash_handler::set_report_path(early_);  // same path: nothing moves
  EXPECT_EQ(read(early_), "report");

  // A link planted at the early path is not taken over.
  fs::remove(early_);
  write(dir_ + "/secret", "not a report");
  fs::create_symlink(dir_ + "/secret", early_);
  crash_handler::set_report_path(final_);
  // exists() follows links, so a link moved to final_ would be noticed here, as would a copy of
  // its target.
  EXPECT_FALSE(fs::exists(final_));
  EXPECT_TRUE(fs::is_symlink(early_));

  // Nor does the handler write through a link at the report path.
  ASSERT_EQ(crash_child([] { abort(); }), SIGABRT);
  EXPECT_EQ(read(dir_ + "/secret"), "not a report");
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(s, SIG_DFL);
}

TEST_F(CrashHandler, EarlyReportMovesAcrossFileSystems) {
  // A rename cannot cross file systems, so the report has to be copied and the source deleted.
  // /dev/shm is normally a mount of its own, apart from the temporary directory.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  char tmpl[] = "/dev/shm/bw-crash-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string run = tmpl;
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  crash_handler::install();
  write(run + "/Brimwall_crash.txt", "early report\n");
  crash_handler::set_report_path(final_);
  std::string text;
  EXPECT_TRUE(crash_handler::pending_report(&text));
  EXPECT_EQ(text, "early report\n");
  EXPECT_FALSE(fs::exists(run + "/Brimwall_crash.txt"));
  // This directory lies outside tmp_, so the test removes it itself.
  fs::remove_all(run);
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(s, SIG_DFL);
}

TEST_F(CrashHandler, PendingReportSizes) {
  crash_handler::install();
  crash_handler::set_report_path(final_);
  std::string text = "unchanged";
  EXPECT_FALSE(crash_handler::pending_report(&text));  // missing
  write(final_, "");
  EXPECT_FALSE(crash_handler::pending_report(&text));  // empty
  EXPECT_EQ(text, "unchanged");
  // 1048576 bytes are far over the cap, so the text must come back cut: 262144 to 266239 bytes
  // pass, which lets the read overshoot by less than one 4096-byte block.
  write(final_, std::string(1 << 20, 'r'));
  ASSERT_TRUE(crash_handler::pending_report(&text));
  EXPECT_GT(text.size(), 262143u);
  EXPECT_LE(text.size(), 262143u + 4096u);
  // Null asks only whether there is a report.
  EXPECT_TRUE(crash_handler::pending_report(nullptr));
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(s, SIG_DFL);
}

}  // namespace
