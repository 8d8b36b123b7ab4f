// The engine's small state machines, walked through their tables: the
// guard's pipe protocol (audio/guard.h) and the control loop's wake-ups
// (audio/engine.cpp).
#include <gtest/gtest.h>

#include <string>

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

TEST(GuardProtocol, StopWithoutStartAndTwiceDoesNothing) {
  guard::armed("speakers");  // no guard: dropped
  guard::stop();
  guard::stop();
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

}  // namespace
