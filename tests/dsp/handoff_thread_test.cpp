// The meter, scope and loudness hand-off between the audio thread and the
// interface thread, run concurrently (also under ThreadSanitizer): every
// meter reading and every scope snapshot the interface gets is consistent,
// and every 100 ms loudness block arrives once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "dsp/presets.h"
#include "dsp/rack.h"

namespace {

TEST(RackThreads, InterfaceReadsWhileTheAudioThreadProcesses) {
  fx::Rack rack;
  fx::Params p = fx::standard_params();
  p.knob[fx::kGain] = p.knob[fx::kKnobsPerChannel + fx::kGain] = 0;  // 0 dB: the output is the delayed input
  rack.set_params(p);
  constexpr int kBlocks = 400, kFrames = 480;
  std::atomic<bool> done{false};

  std::thread audio([&] {
    std::vector<float> buf(2 * kFrames);
    for (int b = 0; b < kBlocks; ++b) {
      // A constant 0.25 on both channels: every scope value is 0 or 0.25.
      std::fill(buf.begin(), buf.end(), 0.25f);
      rack.process(buf.data(), kFrames);
    }
    done = true;
  });

  long long measured = 0;
  int scopes = 0;
  fx::Meters m;
  fx::Scope scope;
  int loudness_blocks = 0;
  double powers[8];
  auto take_loudness = [&] {
    for (int n = rack.take_loudness(powers, 8), k = 0; k < n; ++k, ++loudness_blocks)
      EXPECT_TRUE(std::isfinite(powers[k]) && powers[k] >= 0);
  };
  while (!done) {
    // Like the interface, read now and then: a reader that never lets go of
    // the meter mutex would (by design) keep the audio side's try-lock from
    // ever handing a block over.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    rack.take_meters(&m);
    if (m.valid) {
      ++measured;
      EXPECT_FLOAT_EQ(m.in_peak[0], 0.25f);
      EXPECT_NEAR(m.in_rms[1], 0.25f, 1e-6f);
    }
    take_loudness();
    if (rack.take_scope(&scope)) {
      ++scopes;
      // Time order: once the delayed input has arrived it stays.
      for (int c = 0; c < 2; ++c) {
        bool arrived = false;
        for (int k = 0; k < fx::kScopeLen; ++k) {
          const float v = scope.input[c * fx::kScopeLen + k];
          ASSERT_TRUE(v == 0.0f || v == 0.25f) << v;
          ASSERT_FALSE(arrived && v == 0.0f) << k;
          arrived = arrived || v == 0.25f;
        }
      }
    }
  }
  audio.join();
  rack.take_meters(&m);  // whatever the last blocks left
  EXPECT_GT(measured + (m.valid ? 1 : 0), 0);
  EXPECT_GE(scopes + (rack.take_scope(&scope) ? 1 : 0), 1);
  EXPECT_EQ(rack.resets(), 0u);
  take_loudness();
  EXPECT_EQ(loudness_blocks, kBlocks * kFrames / 4800);
}

}  // namespace
