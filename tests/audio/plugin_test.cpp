// The limiter inside the server, without the server: the plugin loaded as
// the server's LADSPA sink loads it, and the program's side of the shared
// region (audio/filter.h) as the engine uses it. What the plugin plays is
// what our own limiter plays; the wishes reach it (parameters, mute, a fresh
// start with the take-over glide); meters, scope and loudness come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "audio/filter.h"
#include "dsp/path.h"
#include "dsp/presets.h"
#include "ladspa/bridge.h"
#include "support/plugin_host.h"

namespace {

namespace filter = audio::detail::filter;
constexpr double kFreq = 997.0;  // not a whole number of samples a cycle
constexpr unsigned long kMax = 96000;  // the longest block played here

class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(filter::open_region());
    before_ = filter::activations();
    ASSERT_TRUE(host_.open(BW_LADSPA_PLUGIN, kMax)) << dlerror();
  }
  // The region is this process's for all its tests (the engine maps it once).
  static void TearDownTestSuite() { filter::remove_region(); }

  // `frames` of the tone (amplitude `amp`) through the plugin; the left output.
  std::vector<float> play(unsigned long frames, double amp) {
    for (unsigned long i = 0; i < frames; ++i, ++t_) {
      const float v = static_cast<float>(amp * std::sin(2 * M_PI * kFreq * static_cast<double>(t_) / 48000.0));
      host_.in[0][i] = host_.in[1][i] = v;
    }
    host_.run(frames);
    return {host_.out[0].begin(), host_.out[0].begin() + static_cast<long>(frames)};
  }
  static float peak(const std::vector<float>& x) {
    float p = 0;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
  }

  plugintest::Host host_;
  uint32_t before_ = 0;
  uint64_t t_ = 0;
};

TEST_F(Plugin, PlaysWhatOurOwnLimiterPlaysAndHandsBackWhatTheWindowShows) {
  EXPECT_EQ(filter::activations(), before_ + 1);  // it took the region
  fx::Rack rack;
  rack.set_format(48000.0f);
  fx::PathState path{fx::standard_params()};
  const fx::Params p = fx::standard_params();
  // Blocks of the server's sizes, one larger than the plugin's own pass.
  const unsigned long sizes[] = {480, 1024, 2999, 7, 480};
  double worst = 0;
  bool first = true;
  for (int round = 0; round < 20; ++round) {
    for (unsigned long n : sizes) {
      const std::vector<float> got = play(n, 0.3);
      std::vector<float> want(2 * n);
      for (unsigned long i = 0; i < n; ++i) want[2 * i] = want[2 * i + 1] = host_.in[0][i];
      fx::path_run(&path, &rack, first ? &p : nullptr, false, want.data(), static_cast<int>(n));
      first = false;
      for (unsigned long i = 0; i < n; ++i) worst = std::max(worst, double(std::fabs(got[i] - want[2 * i])));
    }
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(filter::applied_version(), 1u);

  fx::Meters m;
  filter::take_meters(&m);
  fx::Meters ref;
  rack.take_meters(&ref);
  EXPECT_TRUE(m.valid);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(m.out_peak[c], ref.out_peak[c], 1e-6);
    EXPECT_NEAR(m.in_rms[c], ref.in_rms[c], 1e-4);
    EXPECT_NEAR(m.gr_db[c], ref.gr_db[c], 1e-4);
  }
  fx::Meters none;
  filter::take_meters(&none);
  EXPECT_FALSE(none.valid);  // each block is handed over once

  fx::Scope scope;
  ASSERT_TRUE(filter::take_scope(&scope));
  EXPECT_FALSE(filter::take_scope(&scope));  // until the next picture
  EXPECT_NEAR(*std::max_element(scope.input, scope.input + fx::kScopeLen), 0.3, 0.01);
  double powers[64];
  EXPECT_GE(filter::take_loudness(powers, 64), 20);  // 2.2 s of sound, 100 ms blocks
}

TEST_F(Plugin, WishesReachItAtTheNextBlock) {
  play(4800, 0.05);
  const float open = peak(play(4800, 0.05));

  // A lower ceiling, as the window sends it.
  fx::Params low = fx::standard_params();
  for (int c = 0; c < 2; ++c) low.knob[c * fx::kKnobsPerChannel + fx::kCeiling] = 0.0f;
  const double ceiling = std::pow(10.0, fx::ceiling_db(0.0f) / 20.0);
  filter::send_params(low, 7);
  play(480, 0.05);
  EXPECT_EQ(filter::applied_version(), 7u);
  play(9600, 0.05);
  EXPECT_LE(peak(play(4800, 0.05)), ceiling * (1 + 1e-6));
  filter::send_params(fx::standard_params(), 8);
  play(9600, 0.05);
  EXPECT_NEAR(peak(play(4800, 0.05)), open, open * 0.01);

  // Mute: silence after the 10 ms ramp, and back.
  filter::send_mute(true);
  play(480, 0.05);
  EXPECT_EQ(peak(play(480, 0.05)), 0.0f);
  filter::send_mute(false);
  play(480, 0.05);
  EXPECT_NEAR(peak(play(480, 0.05)), open, open * 0.01);

  // A fresh start: the gain glides in from 0 dB again.
  filter::restart();
  play(2400, 0.05);
  const float gliding = peak(play(480, 0.05));
  EXPECT_LT(gliding, open * 0.5);
  play(96000, 0.05);
  EXPECT_NEAR(peak(play(4800, 0.05)), open, open * 0.01);
}

}  // namespace
