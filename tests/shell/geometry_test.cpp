// Sizes, places and zones of the window, as tables over plain numbers.
#include <gtest/gtest.h>

#include "shell/internal.h"

namespace {

using shell::Size;

TEST(ModeSize, StoredSizeClampedToTheDisplayAndFittedToTheView) {
  const SDL_Rect hd{0, 0, 1920, 1080}, small{0, 0, 1366, 768}, tiny{0, 0, 800, 600};
  const struct {
    const char* what;
    bool compact, collapsed;
    int w, h;
    const SDL_Rect* area;
    Size want;
  } cases[] = {
      {"nothing stored", false, false, 0, 0, &hd, {1180, 800}},
      {"below the minimum width", false, false, 500, 800, &hd, {1180, 800}},
      {"folded, nothing stored", false, true, 0, 0, &hd, {1180, 420}},
      {"small screen: clamped to 1346 x 708, then 1180:800", false, false, 0, 0, &small, {1044, 708}},
      {"stored and fitting", false, false, 1475, 1000, &hd, {1475, 1000}},
      {"within 2 px of the aspect kept exactly", false, false, 1181, 801, &hd, {1181, 801}},
      {"off the aspect: fitted", false, false, 1500, 800, &hd, {1180, 800}},
      {"huge: the screen bounds it", false, false, 99999, 99999, &hd, {1505, 1020}},
      {"no readable display: no clamp", false, false, 2360, 1600, nullptr, {2360, 1600}},
      {"compact default", true, false, 0, 0, &hd, {420, 132}},
      {"compact too small", true, false, 419, 132, &hd, {420, 132}},
      {"compact stored", true, false, 840, 264, &hd, {840, 264}},
      {"compact without a display", true, false, 0, 0, nullptr, {420, 132}},
      {"screen narrower than the view", false, false, 0, 0, &tiny, {780, 529}},
  };
  for (const auto& c : cases) {
    const Size s = shell::mode_size(c.compact, c.collapsed, c.w, c.h, c.area);
    EXPECT_EQ(s.w, c.want.w) << c.what;
    EXPECT_EQ(s.h, c.want.h) << c.what;
  }
}

TEST(DefaultPlace, FullViewCentredCompactBottomRight) {
  const SDL_Rect second{1920, 0, 1280, 1024};
  EXPECT_EQ(shell::default_place(1180, 800, {0, 0, 1920, 1080}).x, 370);
  EXPECT_EQ(shell::default_place(1180, 800, {0, 0, 1920, 1080}).y, 140);
  EXPECT_EQ(shell::default_place(600, 400, second).x, 1920 + 340);  // 600 counts as full
  EXPECT_EQ(shell::default_place(420, 132, {0, 0, 1920, 1080}).x, 1920 - 420 - 24);
  EXPECT_EQ(shell::default_place(420, 132, {0, 0, 1920, 1080}).y, 1080 - 132 - 24);
  EXPECT_EQ(shell::default_place(599, 132, second).y, 1024 - 132 - 24);
}

TEST(AspectFit, TheSideThatMovedLessFollows) {
  const SDL_Rect hd{0, 0, 1920, 1080};
  const struct {
    const char* what;
    int w, h, prev_w, prev_h;
    const SDL_Rect* area;
    Size want;
  } cases[] = {
      {"bottom edge dragged: the width follows", 1180, 700, 1180, 800, &hd, {1033, 700}},
      {"right edge dragged: the height follows", 900, 800, 1180, 800, &hd, {900, 610}},
      {"corner, width more: the height follows", 1000, 780, 1180, 800, &hd, {1000, 678}},
      {"below the minimum: scaled up", 300, 800, 1180, 800, &hd, {590, 400}},
      {"larger than the display: scaled down", 1900, 800, 1180, 800, &hd, {1593, 1080}},
      {"unchanged", 1180, 800, 1180, 800, &hd, {1180, 800}},
      {"no display known", 2000, 800, 1180, 800, nullptr, {2000, 1356}},
  };
  for (const auto& c : cases) {
    const Size s = shell::aspect_fit(1180, 800, c.w, c.h, c.prev_w, c.prev_h, 590, 400, c.area);
    EXPECT_EQ(s.w, c.want.w) << c.what;
    EXPECT_EQ(s.h, c.want.h) << c.what;
  }
  // The compact strip keeps 420:132 and its minimum.
  const Size strip = shell::aspect_fit(420, 132, 420, 100, 420, 132, 420, 132, &hd);
  EXPECT_EQ(strip.w, 420);
  EXPECT_EQ(strip.h, 132);
}

TEST(Onto, AWindowPartlyOffTheAreaComesBackWhole) {
  const SDL_Rect area{0, 0, 1920, 1080}, second{1920, 0, 1280, 1024};
  const struct {
    const char* what;
    int x, y, w, h;
    SDL_Rect area;
    SDL_Point want;
  } cases[] = {
      {"inside", 100, 200, 420, 132, area, {100, 200}},
      {"19 px visible at the bottom", 1000, 1061, 420, 132, area, {1000, 948}},
      {"off the right edge", 1850, 500, 420, 132, area, {1500, 500}},
      {"above and left", -300, -50, 1180, 800, area, {0, 0}},
      {"larger than the area", 50, 50, 2500, 1200, area, {0, 0}},
      {"on the second display", 3000, 900, 420, 132, second, {2780, 892}},
  };
  for (const auto& c : cases) {
    const SDL_Point p = shell::onto(c.x, c.y, c.w, c.h, c.area);
    EXPECT_EQ(p.x, c.want.x) << c.what;
    EXPECT_EQ(p.y, c.want.y) << c.what;
  }
}

TEST(EdgeHit, ZonesOfTheFramelessStripInTheirOrder) {
  const int w = 420, h = 132, band = 32;
  const struct {
    int x, y;
    SDL_HitTestResult want;
    int cursor;  // resize cursor: 0 nw/se, 1 ne/sw, 2 w/e, 3 n/s, -1 none
  } cases[] = {
      // The title row moves the strip: no zone, not even at its edges.
      {0, 0, SDL_HITTEST_NORMAL, -1},
      {200, 0, SDL_HITTEST_NORMAL, -1},
      {200, 4, SDL_HITTEST_NORMAL, -1},
      {5, 20, SDL_HITTEST_NORMAL, -1},
      {w - 1, 31, SDL_HITTEST_NORMAL, -1},
      {5, 32, SDL_HITTEST_RESIZE_LEFT, 2},
      {5, 100, SDL_HITTEST_RESIZE_LEFT, 2},
      {5, 114, SDL_HITTEST_RESIZE_BOTTOMLEFT, 1},  // within 18 px of the bottom
      {9, 60, SDL_HITTEST_RESIZE_LEFT, 2},
      {10, 60, SDL_HITTEST_NORMAL, -1},
      {w - 10, 60, SDL_HITTEST_RESIZE_RIGHT, 2},
      {w - 11, 60, SDL_HITTEST_NORMAL, -1},
      {w - 1, h - 1, SDL_HITTEST_RESIZE_BOTTOMRIGHT, 0},
      {w - 18, h - 10, SDL_HITTEST_RESIZE_BOTTOMRIGHT, 0},
      {w - 5, h - 18, SDL_HITTEST_RESIZE_BOTTOMRIGHT, 0},
      {17, h - 10, SDL_HITTEST_RESIZE_BOTTOMLEFT, 1},
      {200, h - 10, SDL_HITTEST_RESIZE_BOTTOM, 3},
      {200, h - 11, SDL_HITTEST_NORMAL, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::edge_hit(c.x, c.y, w, h, band), c.want) << c.x << "," << c.y;
    EXPECT_EQ(shell::resize_zone(c.x, c.y, w, h, band), c.cursor) << c.x << "," << c.y;
  }
}

TEST(Clock, SixtyFourBitsAcrossTheWrapOfTheTickCounter) {
  uint32_t last = 0;
  uint64_t high = 0;
  const struct {
    uint32_t raw;
    uint64_t want;
  } steps[] = {
      {5, 5},
      {0xfffffff0u, 0xfffffff0u},
      {0xffffffffu, 0xffffffffu},
      {3, (uint64_t(1) << 32) | 3},
      {3, (uint64_t(1) << 32) | 3},  // the same value again is no wrap
      {0x80000000u, (uint64_t(1) << 32) | 0x80000000u},
      {1, (uint64_t(2) << 32) | 1},
  };
  for (const auto& s : steps) EXPECT_EQ(compat::extend_ticks(s.raw, &last, &high), s.want) << s.raw;
}

}  // namespace
