// The engine's small state machines and rules, walked through their tables:
// the guard's pipe protocol (audio/guard.h), the control loop's wake-ups
// (audio/engine.cpp) and which reading of the default device counts
// (audio/default_device.cpp).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "audio/default_device.h"
#include "audio/engine_internal.h"
#include "audio/guard.h"

namespace {

struct Row {
  const char* chunk;  // what one read brings
  bool armed;
  const char* restore;
  bool quit;
};

// Each row is fed after the ones above it.
const Row kRows[] = {
    {"A speakers\n", true, "speakers", false},
    {"D\n", false, "speakers", false},
    {"A hea", false, "speakers", false},  // a partial line waits...
    {"dphones\n", true, "headphones", false},  // ...for the rest
    {"X\nAspeakers\nD \n", true, "headphones", false},  // other lines change nothing
    {"A usb\nD\nA hdmi\n", true, "hdmi", false},  // several lines in one read
    {"Q\n", true, "hdmi", true},
    {"A speakers\n", true, "speakers", true},  // "Q" stays: no repair at the end
};

TEST(GuardProtocol, WalksTheTable) {
  guard::ChildState st;
  int i = 0;
  for (const Row& r : kRows) {
    guard::child_feed(&st, r.chunk, std::char_traits<char>::length(r.chunk));
    EXPECT_EQ(st.armed, r.armed) << "row " << i;
    EXPECT_EQ(st.restore, r.restore) << "row " << i;
    EXPECT_EQ(st.quit, r.quit) << "row " << i;
    ++i;
  }
  EXPECT_TRUE(st.line.empty());
}

// The open descriptors of this process.
std::set<int> open_fds() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename()));
  return fds;
}

TEST(GuardProtocol, StopWithoutStartAndTwiceDoesNothing) {
  // Without a guard nothing is written and no descriptor is touched.
  const std::set<int> before = open_fds();
  guard::armed("speakers");
  guard::stop();
  guard::stop();
  EXPECT_EQ(open_fds(), before);

  // With one: "Q" and the closed pipe end the child at once, without a
  // repair (there is no server to repair here); a second stop does nothing.
  guard::start();
  guard::armed("speakers");
  guard::stop();
  guard::stop();
  int status = -1;
  pid_t child = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((child = waitpid(-1, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(child, 0) << "the guard did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(open_fds(), before);
}

// ---- Control-loop wake-ups ------------------------------------------------------

using audio::detail::Wake;
using audio::detail::WakeState;

using S = audio::State;

struct WakeRow {
  WakeState at;
  Wake action;
  const char* why;
};

const WakeRow kWakeRows[] = {
    {{true, true, true, true, S::Running}, Wake::kLeave, "quit wins over everything"},
    {{false, true, false, false, S::Running}, Wake::kCycle, "a wish or a server event"},
    {{false, true, true, false, S::OtherInstance}, Wake::kCycle, "dirty, whatever the deadline"},
    {{false, false, false, true, S::Running}, Wake::kWait, "before the deadline even a lost context waits"},
    {{false, false, false, false, S::OtherInstance}, Wake::kWait, "passive, before the deadline"},
    {{false, false, true, true, S::Running}, Wake::kCycle, "deadline: context lost"},
    {{false, false, true, false, S::Connecting}, Wake::kCycle, "deadline: never connected"},
    {{false, false, true, false, S::NoServer}, Wake::kCycle, "deadline: no server"},
    {{false, false, true, false, S::OtherInstance}, Wake::kCycle, "deadline: passive, look again"},
    {{false, false, true, false, S::Running}, Wake::kSleep, "deadline: connected and settled"},
};

TEST(ControlLoopWakeUps, WalksTheTable) {
  for (const WakeRow& r : kWakeRows) EXPECT_EQ(audio::detail::on_wake(r.at), r.action) << r.why;
}

// ---- Which reading of the default counts ------------------------------------------

using audio::detail::Look;
using audio::detail::Server;

struct DefaultRow {
  Server server;
  Look look;
  bool metadata;  // the metadata's value counts
  bool ask_new;   // a new connection is asked
  const char* why;
};

const DefaultRow kDefaultRows[] = {
    {Server::PulseAudio, Look::Reading, false, false, "PulseAudio: a reading is its pulse view"},
    {Server::PulseAudio, Look::NewDefault, false, false, "PulseAudio: a new default is followed as read"},
    {Server::PulseAudio, Look::OwnShown, false, true, "PulseAudio: ours shown before our change read back"},
    {Server::PulseAudio, Look::NoReadBack, false, true, "PulseAudio: our change did not read back"},
    {Server::PulseAudio, Look::Settled, false, false, "PulseAudio: nothing to look at while settled"},
    // A new connection can itself stop the views of others on PipeWire: with
    // the watch's value none is made.
    {Server::PipeWireWatched, Look::Reading, true, false, "watched: the metadata"},
    {Server::PipeWireWatched, Look::NewDefault, true, false, "watched: a new default"},
    {Server::PipeWireWatched, Look::OwnShown, true, false, "watched: ours shown"},
    {Server::PipeWireWatched, Look::NoReadBack, true, false, "watched: no read-back"},
    {Server::PipeWireWatched, Look::Settled, true, false, "watched: settled"},
    {Server::PipeWireUnwatched, Look::Reading, false, false, "unwatched: a reading is its pulse view"},
    {Server::PipeWireUnwatched, Look::NewDefault, false, true, "unwatched: a new default is checked first"},
    {Server::PipeWireUnwatched, Look::OwnShown, false, true, "unwatched: ours shown"},
    {Server::PipeWireUnwatched, Look::NoReadBack, false, true, "unwatched: no read-back"},
    {Server::PipeWireUnwatched, Look::Settled, false, true, "unwatched: the settled loop compares views"},
};

TEST(DefaultDevice, WalksTheRuleTable) {
  for (const DefaultRow& r : kDefaultRows) {
    const audio::detail::DefaultRule rule = audio::detail::default_rule(r.server, r.look);
    EXPECT_EQ(rule.metadata, r.metadata) << r.why;
    EXPECT_EQ(rule.ask_new, r.ask_new) << r.why;
  }
}

struct StaleRow {
  Look look;
  const char* name;   // the default in question
  const char* fresh;  // what a new connection is shown
  bool stale;
  const char* why;
};

const StaleRow kStaleRows[] = {
    {Look::NewDefault, "headphones", "headphones", false, "the new default is real: followed"},
    {Look::NewDefault, "headphones", "speakers", true, "a default only this connection sees"},
    {Look::OwnShown, "brimwall", "brimwall", false, "ours, as a new connection sees it"},
    {Look::OwnShown, "brimwall", "speakers", true, "ours only on this connection"},
    {Look::NoReadBack, "brimwall", "brimwall", true, "the change shows elsewhere, not here"},
    {Look::NoReadBack, "brimwall", "speakers", false, "the change shows nowhere: not this view's fault"},
    {Look::Settled, "speakers", "speakers", false, "both views agree"},
    {Look::Settled, "speakers", "", true, "a new connection sees no default"},
    {Look::Reading, "speakers", "headphones", false, "a reading asks no one"},
};

TEST(DefaultDevice, WalksWhatANewConnectionsAnswerTells) {
  for (const StaleRow& r : kStaleRows) EXPECT_EQ(audio::detail::view_stale(r.look, r.name, r.fresh), r.stale) << r.why;
}

}  // namespace
