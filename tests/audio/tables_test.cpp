// The guard's pipe protocol, walked through the table of audio/guard.h.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
