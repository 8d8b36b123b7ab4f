// Whole processes against a private sound server: the guard's repair after a
// kill, a second installation, and the "--devices" listing of the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <sstream>
#include <thread>

#include "support/run_program.h"
#include "support/sound.h"

namespace {

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sound::start(&server_)) << "no private sound server";
    // The drivers' configuration directory (their logs go there).
    char tmpl[] = "/tmp/bw-config.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    config_ = tmpl;
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    for (auto* d : {&a_, &b_}) sound::kill_driver(d, SIGKILL);
    sound::kill_child(&player_);
    sound::stop(&server_);
    sound::run("rm -rf " + config_);
  }
  bool routed(sound::Driver* d) { return sound::wait_field(d, "active", "1", 5000); }

  sound::Server server_;
  std::string config_;
  sound::Driver a_, b_;
  sound::Child player_;
};

// "pactl subscribe" for a while: how many clients connected meanwhile.
class ClientWatch {
 public:
  ClientWatch() {
    char tmpl[] = "/tmp/bw-watch.XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    file_ = tmpl;
    child_ = sound::spawn({"sh", "-c", "exec pactl subscribe > " + file_});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~ClientWatch() { std::remove(file_.c_str()); }
  int new_clients() {
    sound::kill_child(&child_);
    std::ifstream in(file_);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("'new' on client") != std::string::npos;
    return n;
  }

 private:
  std::string file_;
  sound::Child child_;
};

// ---- The guard ---------------------------------------------------------------

TEST_F(Process, GuardRepairsAfterSigkillWhileRouted) {
  player_ = sound::play("ForeignPlayer", 0.3, "speakers");
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  ASSERT_EQ(sound::default_sink(), "brimwall");
  sound::kill_driver(&a_, SIGKILL);
  EXPECT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 1000));
  EXPECT_EQ(sound::default_sink(), "speakers");
  // The server moved the player back to the restored default.
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "speakers"; }, 1000));
}

TEST_F(Process, GuardSurvivesCtrlCAndRepairs) {
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  kill(-a_.pid, SIGINT);  // the terminal's interrupt reaches the whole group
  EXPECT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 1500));
  EXPECT_EQ(sound::default_sink(), "speakers");
}

TEST_F(Process, GuardLeavesAMovedDefaultAloneButRemovesTheSink) {
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  kill(a_.pid, SIGSTOP);  // frozen: it cannot take the default back any more
  sound::pactl("set-default-sink headphones");
  sound::kill_driver(&a_, SIGKILL);
  EXPECT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 1000));
  EXPECT_EQ(sound::default_sink(), "headphones");
}

// No repair: in bypass (after "D") and after an orderly end ("Q").
TEST_F(Process, GuardTouchesNothingInBypassOrAfterANormalStop) {
  ASSERT_TRUE(sound::start_driver(&a_, {"--off"}));
  ASSERT_TRUE(sound::wait_field(&a_, "state", "1", 5000));
  {
    ClientWatch watch;
    sound::kill_driver(&a_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(watch.new_clients(), 0) << "the guard connected in bypass";
  }
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  {
    ClientWatch watch;
    EXPECT_EQ(sound::quit(&a_), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(watch.new_clients(), 0) << "the guard connected after a normal stop";
  }
  EXPECT_EQ(sound::count_sinks("brimwall"), 0);
  EXPECT_EQ(sound::default_sink(), "speakers");
}

// ---- A second installation ---------------------------------------------------------

TEST_F(Process, SecondInstallationStaysPassiveUntilTheFirstQuits) {
  player_ = sound::play("ForeignPlayer", 0.3, "speakers");
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  ASSERT_TRUE(sound::start_driver(&b_, {}));
  EXPECT_TRUE(sound::wait_field(&b_, "state", "3", 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(sound::field(sound::status_line(&b_), "state"), "3");
  EXPECT_EQ(sound::field(sound::status_line(&a_), "active"), "1");
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_EQ(sound::quit(&a_), 0);
  EXPECT_TRUE(sound::wait_field(&b_, "active", "1", 6000));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_EQ(sound::default_sink(), "brimwall");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 2000));
}

// ---- "--devices" ----------------------------------------------------------------------

std::string listing(const char* followed) {
  char line[256];
  std::string out;
  for (const char* d : {"speakers", "headphones"}) {
    const std::string desc = std::string(d) == "speakers" ? "Speakers" : "Headphones";
    std::snprintf(line, sizeof line, "%s %-60s %s\n", std::string(d) == followed ? "*" : " ", d, desc.c_str());
    out += line;
  }
  return out;
}

TEST_F(Process, DevicesListsTheDevicesAndTheFollowedOne) {
  const auto r = testsupport::run_program(BRIMWALL_EXE, {"--devices"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, listing("speakers"));
  sound::pactl("set-default-sink headphones");
  EXPECT_EQ(testsupport::run_program(BRIMWALL_EXE, {"--devices"}).out, listing("headphones"));
}

TEST_F(Process, DevicesBesideARunningInstallationLeavesItsRoutingAlone) {
  sound::pactl("set-default-sink headphones");
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  const uint32_t sink = sound::sink_index("brimwall");
  const auto r = testsupport::run_program(BRIMWALL_EXE, {"--devices"});
  EXPECT_EQ(r.exit_code, 0);
  // Our sink is the default now; the marked device is the one the running
  // installation plays to.
  EXPECT_EQ(r.out, listing("headphones"));
  EXPECT_EQ(sound::sink_index("brimwall"), sink);
  EXPECT_EQ(sound::default_sink(), "brimwall");
  EXPECT_EQ(sound::sink_of("Brimwall"), "headphones");
  EXPECT_EQ(sound::field(sound::status_line(&a_), "active"), "1");
}

TEST(ProcessWithoutServer, DevicesSaysNoServer) {
  setenv("PULSE_SERVER", "unix:/nonexistent/bw-no-server", 1);
  const auto r = testsupport::run_program(BRIMWALL_EXE, {"--devices"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Kein Tonserver erreichbar.\n");
}

}  // namespace
