// The whole program in its window: start-up, the sound through the limiter,
// a second start, the ways it ends, placement and the renderer fallbacks.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <thread>

#include "dsp/presets.h"
#include "support/gui.h"

namespace {

using gui::Image;

constexpr const char* kFirstFrame = "Erstes Bild nach";

// The limiter's ceiling with the standard preset, as a sample value.
double standard_ceiling() {
  const fx::Params p = fx::standard_params();
  return std::pow(10.0, fx::ceiling_db(p.knob[fx::kCeiling]) / 20.0) * fx::output_gain(p.knob[fx::kKnobOutput]);
}

class Window : public gui::Fixture {};

// ---- Start-up and the sound ------------------------------------------------------------

TEST_F(Window, OpensPlaysThroughTheLimiterAndEndsOnSigterm) {
  sound::Child player = sound::play("ForeignPlayer", 0.3);
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  EXPECT_TRUE(gui::viewable(wid));
  gui::Geometry g;
  ASSERT_TRUE(gui::geometry(wid, &g));
  EXPECT_EQ(g.w, 1180);
  EXPECT_EQ(g.h, 800);
  // Centred on the only display.
  EXPECT_EQ(g.x, (1920 - 1180) / 2);
  EXPECT_EQ(g.y, (1080 - 800) / 2);

  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  // 0.3 with the standard preset's gain lies far above the ceiling: the
  // device must get the ceiling, neither the raw 0.3 nor more.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const sound::Recording rec = sound::record("speakers.monitor", 1.0);
  ASSERT_FALSE(rec.samples.empty());
  const double ceiling = standard_ceiling();
  EXPECT_LE(rec.peak(), ceiling * 1.0012) << "over the ceiling";
  EXPECT_GE(rec.peak(), ceiling * 0.93) << "not limited to the ceiling";

  Image img;
  ASSERT_TRUE(shot(wid, "full", &img));
  EXPECT_EQ(img.w, 1180);
  // Painted: not one flat colour, and not the renderer's black clear.
  EXPECT_GT(img.colours(), 1u);
  EXPECT_GT(img.share_not(0xff000000, 4), 0.5) << "the window shows black";

  gui::signal_program(program_, SIGTERM);
  EXPECT_EQ(gui::wait_exit(&program_, 10000), 0);
  EXPECT_EQ(log_count(kFirstFrame), 1);
  EXPECT_EQ(log_count("Beendet"), 1);
  EXPECT_TRUE(restored());
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "speakers"; }, 2000));
  sound::kill_child(&player);
}

}  // namespace
