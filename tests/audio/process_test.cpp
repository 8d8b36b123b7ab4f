// Whole processes against a private sound server: the guard's repair after a
// kill, a second installation, and the "--devices" listing of the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  bool routed(sound::Driver* d) { return sound::wait_field(d, "active", "1", 10000); }

  sound::Server server_;
  std::string config_;
  sound::Driver a_, b_;
  sound::Child player_;
};

// The guard child of a driver (found by its name and parent).
pid_t guard_of(pid_t parent) {
  const std::string want = "Bwall-waechter) S " + std::to_string(parent) + " ";
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const size_t open = stat.find(" (");
    if (open != std::string::npos && stat.compare(open + 2, want.size(), want) == 0)
      return static_cast<pid_t>(std::atoi(stat.c_str()));
  }
  return -1;
}

// Gone, or only a zombie that nobody has reaped yet.
bool process_gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
  return true;
}

// The server's events while a guard decides, between two marks (a mute
// toggle of the headphones, which nothing else here touches): how many
// clients connected in between. The server reports events in order, so once
// the last mark shows, everything before it has.
class ClientWatch {
 public:
  ClientWatch() {
    char tmpl[] = "/tmp/bw-watch.XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    file_ = tmpl;
    child_ = sound::spawn({"sh", "-c", "exec stdbuf -oL pactl subscribe > " + file_});
    mark_ = "on sink #" + std::to_string(sound::sink_index("headphones"));
    // The subscription may start late: marks until one shows, and every one
    // that was sent has shown.
    for (int i = 0; i < 10 && marks().empty(); ++i) mark();
    sound::wait_for([&] { return marks().size() == sent_; }, 3000);
    first_ = marks().size();
  }
  ~ClientWatch() {
    sound::kill_child(&child_);
    std::remove(file_.c_str());
  }
  // Clients that connected after the first mark and before the last one;
  // -1 when the last mark did not show.
  int new_clients() {
    mark();
    if (!sound::wait_for([&] { return marks().size() > first_; }, 3000) || first_ == 0) return -1;
    const std::vector<size_t> at = marks();
    const std::vector<std::string> l = lines();
    int n = 0;
    for (size_t i = at[first_ - 1] + 1; i < at[first_]; ++i) n += l[i].find("'new' on client") != std::string::npos;
    return n - 1;  // the last mark's own pactl
  }

 private:
  void mark() {
    sound::pactl("set-sink-mute headphones toggle");
    ++sent_;
    sound::wait_for([&] { return !marks().empty(); }, 500);
  }
  std::vector<std::string> lines() const {
    std::ifstream in(file_);
    std::vector<std::string> v;
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
  }
  // The lines of the marks.
  std::vector<size_t> marks() const {
    const std::vector<std::string> l = lines();
    std::vector<size_t> at;
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i].size() >= mark_.size() && l[i].compare(l[i].size() - mark_.size(), mark_.size(), mark_) == 0)
        at.push_back(i);
    return at;
  }
  std::string file_, mark_;
  size_t sent_ = 0, first_ = 0;
  sound::Child child_;
};

// ---- The guard ---------------------------------------------------------------

TEST_F(Process, GuardRepairsAfterSigkillWhileRouted) {
  player_ = sound::play("ForeignPlayer", 0.3, "speakers");
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  ASSERT_EQ(sound::default_sink(), "brimwall");
  // On PulseAudio the limiter runs in the server and shares a region with us.
  const std::string region =
      "/dev/shm/brimwall-limiter-" + std::to_string(geteuid()) + "-" + std::to_string(a_.pid);
  if (sound::kind() == "pulseaudio") {
    EXPECT_TRUE(std::filesystem::exists(region));
  }
  sound::kill_driver(&a_, SIGKILL);
  EXPECT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 5000));
  EXPECT_EQ(sound::default_sink(), "speakers");
  // The server moved the player back to the restored default.
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "speakers"; }, 5000));
  EXPECT_TRUE(sound::wait_for([&] { return !std::filesystem::exists(region); }, 5000)) << region;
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
  EXPECT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 5000));
  EXPECT_EQ(sound::default_sink(), "headphones");
}

// PipeWire's pulse server shows clients of its own in the event stream now
// and then (seen once in twenty runs on two cores when a client was killed):
// the guard's silence is counted on PulseAudio; on both the guard must end.
bool count_clients() { return sound::kind() == "pulseaudio"; }

// No repair: in bypass (after "D") and after an orderly end ("Q").
TEST_F(Process, GuardTouchesNothingInBypassOrAfterANormalStop) {
  ASSERT_TRUE(sound::start_driver(&a_, {"--off"}));
  ASSERT_TRUE(sound::wait_field(&a_, "state", "1", 5000));
  {
    const pid_t guard = guard_of(a_.pid);
    ASSERT_GT(guard, 0);
    ClientWatch watch;
    sound::kill_driver(&a_, SIGKILL);
    EXPECT_TRUE(sound::wait_for([&] { return process_gone(guard); }, 3000));
    if (count_clients()) EXPECT_EQ(watch.new_clients(), 0) << "the guard connected in bypass";
  }
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  {
    const pid_t guard = guard_of(a_.pid);
    ASSERT_GT(guard, 0);
    ClientWatch watch;
    EXPECT_EQ(sound::quit(&a_), 0);
    EXPECT_TRUE(sound::wait_for([&] { return process_gone(guard); }, 3000));
    if (count_clients()) EXPECT_EQ(watch.new_clients(), 0) << "the guard connected after a normal stop";
  }
  EXPECT_EQ(sound::count_sinks("brimwall"), 0);
  EXPECT_EQ(sound::default_sink(), "speakers");
}

// ---- Mute ---------------------------------------------------------------------

// Mute silences the sound at the device while the limiter runs, and however
// the program ends (quit, switched off, killed) the device's own mute is what
// it was before: never left muted behind us.
TEST_F(Process, MuteIsNeverLeftOnTheDevice) {
  const char* ends[] = {"quit", "off", "kill"};
  for (const char* end : ends) {
    player_ = sound::play("ForeignPlayer", 0.3, "speakers");
    ASSERT_TRUE(sound::start_driver(&a_, {})) << end;
    ASSERT_TRUE(routed(&a_)) << end;
    ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000)) << end;
    sound::send(&a_, "mute 1");
    EXPECT_TRUE(sound::wait_field(&a_, "muted", "1", 5000)) << end;
    EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() < 1e-4; }, 5000))
        << end << ": still heard while muted";
    if (std::string(end) == "quit") {
      EXPECT_EQ(sound::quit(&a_), 0);
    } else if (std::string(end) == "off") {
      sound::send(&a_, "off");
      EXPECT_TRUE(sound::wait_field(&a_, "active", "0", 5000));
      EXPECT_TRUE(sound::wait_field(&a_, "muted", "0", 5000)) << "the status shows a mute in bypass";
    } else {
      sound::kill_driver(&a_, SIGKILL);
    }
    EXPECT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 5000)) << end;
    EXPECT_FALSE(sound::sink_muted("speakers")) << end;
    EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() > 0.25; }, 5000))
        << end << ": the player is not heard afterwards";
    sound::kill_driver(&a_, SIGKILL);
    sound::kill_child(&player_);
  }
}

// ---- The restore hint ----------------------------------------------------------

// 50 quick changes of the default from outside, the three sinks in turn,
// the last one the headphones: each of two identical runs follows the last
// real device the user chose, and gives the default back to it at quit.
TEST_F(Process, RapidDefaultChangesEndOnTheLastRealDeviceChosen) {
  const char* kTurns[] = {"speakers", "headphones", "brimwall"};
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(sound::start_driver(&a_, {})) << run;
    ASSERT_TRUE(routed(&a_)) << run;
    for (int i = 0; i < 50; ++i) sound::pactl(std::string("set-default-sink ") + kTurns[i % 3]);
    EXPECT_TRUE(sound::wait_field(&a_, "follow", "headphones", 8000)) << "run " << run << ": " << sound::status_line(&a_);
    // Settled: a moment later it still follows the headphones.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(sound::field(sound::status_line(&a_), "follow"), "headphones") << "run " << run;
    EXPECT_EQ(sound::quit(&a_), 0);
    EXPECT_EQ(sound::count_sinks("brimwall"), 0) << run;
    EXPECT_EQ(sound::default_sink(), "headphones") << "run " << run;
    sound::pactl("set-default-sink speakers");
    ASSERT_TRUE(sound::wait_for([] { return sound::default_sink() == "speakers"; }, 5000));
  }
}

// ---- A second installation ---------------------------------------------------------

TEST_F(Process, SecondInstallationStaysPassiveUntilTheFirstQuits) {
  player_ = sound::play("ForeignPlayer", 0.3, "speakers");
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  ASSERT_TRUE(sound::start_driver(&b_, {}));
  EXPECT_TRUE(sound::wait_field(&b_, "state", "3", 5000));
  // It stays so over its next retry (every 2 s).
  EXPECT_TRUE(sound::holds([&] { return sound::field(sound::status_line(&b_), "state") == "3"; }, 2500));
  EXPECT_EQ(sound::field(sound::status_line(&a_), "active"), "1");
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_EQ(sound::quit(&a_), 0);
  EXPECT_TRUE(sound::wait_field(&b_, "active", "1", 6000));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_EQ(sound::default_sink(), "brimwall");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
}

// ---- The playback queue ----------------------------------------------------------------

// The length of the engine's playback queue in the server, ms (-1 unknown).
double own_queue_ms() {
  std::istringstream in(sound::pactl("list sink-inputs"));
  double queue = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Sink Input #", 0) == 0) queue = -1;
    if (line.find("Buffer Latency:") != std::string::npos) queue = std::atof(line.c_str() + line.find(':') + 1) / 1000;
    if (line.find("application.name = \"Brimwall\"") != std::string::npos) return queue;
  }
  return -1;
}

// The median of a few readings (the queue moves by a fragment as blocks come
// and go).
double median_queue_ms() {
  std::vector<double> v;
  for (int i = 0; i < 9; ++i) {
    v.push_back(own_queue_ms());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A stall of the engine costs a gap, not delay: the capture's backlog that
// comes after it does not stay in the playback queue (it did, up to 300 ms).
TEST_F(Process, AStallLeavesNoBacklogInThePlaybackQueue) {
  if (sound::kind() != "pulseaudio") GTEST_SKIP() << "the pulse protocol's playback queue (PipeWire: native streams)";
  setenv("QRNC_LADSPA_PLUGIN", "", 1);  // our own streams, as without the plugin
  player_ = sound::play("ForeignPlayer", 0.3);
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  ASSERT_TRUE(sound::wait_for([] { return own_queue_ms() >= 0; }, 5000));
  const double before = median_queue_ms();
  for (int i = 0; i < 2; ++i) {
    kill(a_.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(a_.pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  sound::send(&a_, "stats");
  char line[256] = "";
  ASSERT_TRUE(a_.out && fgets(line, sizeof line, a_.out));
  EXPECT_GE(std::atoi(sound::field(line, "underflows").c_str()), 1) << line;  // the stalls were felt
  // The queue's slack above the pre-buffer (two fragments) and one fragment
  // in flight at most; the backlog of the two stalls alone is 400 ms.
  const double after = median_queue_ms();
  EXPECT_LE(after, before + 40) << "before " << before << " ms";
  EXPECT_EQ(sound::field(sound::status_line(&a_), "active"), "1");
}

// With the limiter inside the server, a stall of the program is no stall of
// the sound: the tone at the device goes on through two 200 ms stops.
TEST_F(Process, AStallOfTheProgramLeavesTheLimiterInTheServerPlaying) {
  if (sound::kind() != "pulseaudio") GTEST_SKIP() << "PulseAudio's LADSPA sink";
  player_ = sound::play("ForeignPlayer", 0.3);
  ASSERT_TRUE(sound::start_driver(&a_, {}));
  ASSERT_TRUE(routed(&a_));
  ASSERT_NE(sound::pactl("list short sinks").find("brimwall\tmodule-ladspa-sink"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // past the take-over's glide
  sound::Recording rec;
  std::thread recorder([&] { rec = sound::record("speakers.monitor", 1.6); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 2; ++i) {
    kill(a_.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(a_.pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  recorder.join();
  ASSERT_GT(rec.samples.size(), 2u * 48000);
  // Every 5 ms of the recording holds the tone (a 1 kHz sine peaks in each).
  const double level = rec.peak();
  ASSERT_GT(level, 0.1);
  size_t quiet = 0;
  for (size_t w = 0; w + 480 <= rec.samples.size(); w += 480) {
    float p = 0;
    for (size_t i = w; i < w + 480; i += 2) p = std::max(p, std::fabs(rec.samples[i]));
    if (p < 0.5 * level) ++quiet;
  }
  EXPECT_EQ(quiet, 0u);
  EXPECT_EQ(sound::field(sound::status_line(&a_), "active"), "1");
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
  ASSERT_TRUE(sound::set_default_sink("headphones"));
  EXPECT_EQ(testsupport::run_program(BRIMWALL_EXE, {"--devices"}).out, listing("headphones"));
}

TEST_F(Process, DevicesBesideARunningInstallationLeavesItsRoutingAlone) {
  ASSERT_TRUE(sound::set_default_sink("headphones"));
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
