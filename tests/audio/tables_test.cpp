// The engine's small state machines, walked through their tables: the
// guard's pipe protocol (audio/guard.h) and the control loop's wake-ups
// (audio/engine.cpp).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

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

}  // namespace
