// The engine's small state machines and rules, walked through their tables:
// the guard's pipe protocol (audio/guard.h), the control loop's wake-ups
// (audio/engine.cpp), which reading of the default device counts
// (audio/default_device.cpp) and the route's choice on one reading
// (audio/routing.cpp; the readings are built by hand, no server).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// ---- The route's choice on one reading ---------------------------------------------

struct RouteRow {
  const char* def;                 // the reading's default
  std::vector<const char*> sinks;  // the reading's sinks, in server order
  const char* sister_on;           // the sink a sister's stream plays into; "" none
  const char* follow;              // the device followed so far
  const char* hint;                // the restore hint
  bool counts;                     // the default's owner let the default count
  const char* want;                // the user's explicit output; "" none
  const char* follow_after;
  const char* device;
  const char* pick;
  bool unavailable;
  const char* why;
};

const std::vector<const char*> kSinks = {"brimwall", "speakers", "headphones", "ferrowtone"};

const RouteRow kRouteRows[] = {
    {"headphones", kSinks, "", "speakers", "", true, "", "headphones", "headphones", "", false,
     "a real default is followed"},
    {"headphones", kSinks, "", "speakers", "", false, "", "speakers", "speakers", "", false,
     "a default its owner did not let count is not followed"},
    {"brimwall", kSinks, "", "speakers", "", true, "", "speakers", "speakers", "", false,
     "our sink as the default leaves the followed device"},
    {"ferrowtone", kSinks, "", "speakers", "", true, "", "speakers", "speakers", "", false,
     "an upstream sister's sink as the default leaves it too"},
    {"brimwall", kSinks, "headphones", "unplugged", "speakers", true, "", "headphones", "headphones", "", false,
     "a device gone: the sink a sister plays into comes first"},
    {"brimwall", kSinks, "", "", "headphones", true, "", "headphones", "headphones", "", false,
     "then the restore hint"},
    {"brimwall", kSinks, "", "", "ferrowtone", true, "", "speakers", "speakers", "", false,
     "a hint that is no real device: the first real sink"},
    {"brimwall", {"brimwall", "ferrowtone"}, "", "speakers", "speakers", true, "", "", "", "", false,
     "no real device at all: nothing"},
    {"speakers", kSinks, "", "speakers", "", true, "headphones", "speakers", "headphones", "headphones", false,
     "a usable explicit output is the device; the default is still followed"},
    {"speakers", kSinks, "", "speakers", "", true, "brimwall", "speakers", "speakers", "", true,
     "our own sink as the output is unusable"},
    {"speakers", kSinks, "", "speakers", "", true, "ferrowtone", "speakers", "speakers", "", true,
     "an upstream sister's sink as the output is unusable"},
    {"speakers", kSinks, "", "speakers", "", true, "unplugged", "speakers", "speakers", "", true,
     "a missing output is unusable"},
};

audio::detail::Snapshot route_reading(const RouteRow& r) {
  audio::detail::Snapshot snap;
  snap.complete = true;
  snap.default_sink = r.def;
  uint32_t idx = 1;
  for (const char* name : r.sinks) {
    audio::detail::SinkInfo s;
    s.index = idx++;
    s.name = name;
    snap.sinks.push_back(s);
  }
  if (*r.sister_on) {
    audio::detail::InputInfo in;
    in.index = 40;
    in.sink = snap.sink(r.sister_on)->index;
    in.client = 7;
    in.sister = true;
    in.sister_sink = "ferrowtone";
    snap.inputs.push_back(in);
  }
  return snap;
}

TEST(RouteChoice, WalksTheTable) {
  for (const RouteRow& row : kRouteRows) {
    const audio::detail::Route r =
        audio::detail::choose_route(route_reading(row), row.want, row.follow, row.hint, row.counts);
    EXPECT_EQ(r.follow, row.follow_after) << row.why;
    EXPECT_EQ(r.device, row.device) << row.why;
    EXPECT_EQ(r.output, row.device) << row.why;  // outside a chain
    EXPECT_EQ(r.pick, row.pick) << row.why;
    EXPECT_EQ(r.unavailable, row.unavailable) << row.why;
  }
}

}  // namespace
