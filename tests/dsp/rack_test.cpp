// fx::Rack where the self-test is silent: the meter and scope hand-off,
// parameter glide, attack changes, other sample rates, bypass, the
// non-finite guard, and the vector kernels against plain references.
#include <gtest/gtest.h>
#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/presets.h"
#include "dsp/rack.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<float>;

fx::Params setting(double gain_db, double ceiling_db, double attack_ms, double release_ms, double mix = 1,
                   bool tp = false) {
  return fx::params_of({gain_db, ceiling_db, attack_ms, release_ms, 0, 0, mix, 1, tp});
}

Signal sine(double amp, double hz, int frames, double rate = 48000) {
  Signal s(2 * frames);
  for (int i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = float(amp * std::sin(2 * kPi * hz * i / rate));
  return s;
}

Signal noise(int frames, double amp, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  Signal s(2 * frames);
  for (float& v : s) v = float(amp) * u(gen);
  return s;
}

void process(fx::Rack& rack, Signal& s, int block = 480) {
  const int frames = int(s.size() / 2);
  for (int done = 0; done < frames; done += block) rack.process(s.data() + 2 * done, std::min(block, frames - done));
}

double peak(const Signal& s, size_t from_frame = 0) {
  double p = 0;
  for (size_t i = 2 * from_frame; i < s.size(); ++i) p = std::max(p, double(std::fabs(s[i])));
  return p;
}

double db(double a) { return 20 * std::log10(a); }

// ---------------------------------------------------------------------------
TEST(RackHandOff, MetersMeasureTheBlocksSinceTheLastCall) {
  fx::Rack rack;
  fx::Meters m;
  rack.take_meters(&m);
  EXPECT_FALSE(m.valid);

  // A 0.5 sine below the ceiling: no reduction, RMS of a sine.
  rack.set_params(setting(0, -1, 2, 150));
  Signal s = sine(0.5, 1000, 48000);
  process(rack, s);
  rack.take_meters(&m);
  ASSERT_TRUE(m.valid);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(m.in_peak[c], 0.5f, 1e-4f);
    EXPECT_NEAR(m.peak[c], 0.5f, 1e-4f);
    EXPECT_NEAR(m.out_peak[c], 0.5f, 1e-4f);
    EXPECT_NEAR(m.in_rms[c], 0.5f / std::sqrt(2.0f), 1e-4f);
    // The output lags by the latency, which is silence at the start.
    EXPECT_NEAR(m.out_rms[c], 0.5f / std::sqrt(2.0f) * std::sqrt(1 - 618 / 48000.0f), 1e-3f);
    EXPECT_EQ(m.gr_db[c], 0.0f);
  }

  // Nothing processed since: invalid and cleared.
  rack.take_meters(&m);
  EXPECT_FALSE(m.valid);
  EXPECT_EQ(m.in_peak[0], 0.0f);
  EXPECT_EQ(m.in_rms[1], 0.0f);

  // Driven 12 dB into a -6 dBFS ceiling with the output at half position.
  fx::Rack driven;
  fx::Params p = setting(12, -6, 2, 150);
  p.knob[fx::kKnobOutput] = 0.5f;
  driven.set_params(p);
  s = sine(0.5, 1000, 48000);
  process(driven, s);
  driven.take_meters(&m);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(db(m.peak[c]), -6.0, 0.1);
    EXPECT_FLOAT_EQ(m.out_peak[c], m.peak[c] * 0.25f);
    EXPECT_NEAR(m.gr_db[c], 12.0f, 0.5f);
    EXPECT_NEAR(m.out_rms[c], m.peak[c] / std::sqrt(2.0f), 0.02f);
  }
}

TEST(RackHandOff, ScopeIsTakenOncePerBlockInTimeOrder) {
  fx::Rack rack;
  rack.set_params(setting(0, -1, 2, 150));
  fx::Scope scope;
  EXPECT_FALSE(rack.take_scope(&scope));

  const int frames = 9600;  // more than a ring, so the copy has to unwrap it
  Signal in = noise(frames, 0.3f, 5);
  Signal out = in;
  process(rack, out);
  ASSERT_TRUE(rack.take_scope(&scope));
  EXPECT_TRUE(scope.fresh);
  EXPECT_FALSE(rack.take_scope(&scope));
  EXPECT_FALSE(rack.take_scope(&scope));

  const int lat = rack.latency();
  for (int k = 0; k < fx::kScopeLen; ++k) {
    const int frame = frames - fx::kScopeLen + k;
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(scope.output[c * fx::kScopeLen + k], out[2 * frame + c]) << k;
      ASSERT_EQ(scope.input[c * fx::kScopeLen + k], in[2 * (frame - lat) + c]) << k;
    }
  }

  Signal more = noise(480, 0.3f, 6);
  rack.process(more.data(), 480);
  EXPECT_TRUE(rack.take_scope(&scope));
}

// ---------------------------------------------------------------------------
// A DC input shows the gain directly: out / in is the total gain.
TEST(RackGlide, ParameterChangesGlideWithoutSteps) {
  struct Case {
    const char* what;
    fx::Params from, to;
  } cases[] = {
      {"gain 0 -> +12 dB below the ceiling", setting(0, -1, 2, 150), setting(12, -1, 2, 150)},
      {"ceiling -1 -> -12 dBFS", setting(6, -1, 2, 150), setting(6, -12, 2, 150)},
      {"output level", setting(6, -12, 2, 150), [] {
         fx::Params p = setting(6, -12, 2, 150);
         p.knob[fx::kKnobOutput] = 0.5f;
         return p;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Rack rack;
    rack.set_params(c.from);
    Signal s(2 * 48000, 0.2f);
    process(rack, s);
    const double before = s.back();
    rack.set_params(c.to);
    Signal t(2 * 48000, 0.2f);
    process(rack, t);
    double step = 0;
    for (size_t i = 2; i < t.size(); ++i) step = std::max(step, double(std::fabs(t[i] - t[i - 2])));
    step = std::max(step, double(std::fabs(t[0] - before)));
    EXPECT_LT(step, 0.002) << "largest step between frames";
    EXPECT_GT(std::fabs(t.back() - before), 0.05) << "the change arrived";
  }
}

TEST(RackGlide, AttackChangesDoNotMakeTheGainJump) {
  fx::Rack rack;
  const float in = 0.5f;
  std::vector<float> out;
  for (int block = 0; block < 300; ++block) {
    // The level slowly rises and falls so that the gain keeps moving.
    const double attack = (block % 3 == 0) ? 0.1 : (block % 3 == 1 ? 10 : 3);
    rack.set_params(setting(12, -6, attack, 50));
    Signal s(2 * 480);
    for (int i = 0; i < 480; ++i) {
      const double level = in * (0.75 + 0.25 * std::sin(2 * kPi * (block * 480 + i) / 48000.0));
      s[2 * i] = s[2 * i + 1] = float(level);
    }
    rack.process(s.data(), 480);
    for (int i = 0; i < 480; ++i) out.push_back(s[2 * i]);
  }
  double step = 0;
  for (size_t i = 48000; i < out.size(); ++i) step = std::max(step, double(std::fabs(out[i] - out[i - 1])));
  // The gain still moves with the level (up to 0.002 per frame here); a
  // restart of the envelope from a stale ring would jump by far more.
  EXPECT_LT(step, 0.005);
  double top = 0;
  for (float v : out) top = std::max(top, double(v));
  EXPECT_LT(top, std::pow(10, -6 / 20.0) * 1.0001);
}

// ---------------------------------------------------------------------------
TEST(RackFormat, LatencyFollowsTheRateOnly) {
  struct Case {
    float rate;
    int latency;
  } cases[] = {{48000, 618}, {44100, 575}, {96000, 1146}, {8000, 178}};
  for (const auto& c : cases) {
    fx::Rack rack;
    rack.set_format(c.rate);
    EXPECT_EQ(rack.latency(), c.latency) << c.rate;
    for (double attack : {0.1, 10.0}) {
      rack.set_params(setting(0, -1, attack, 150, 1, true));
      Signal s = sine(0.3, 1000, 960, c.rate);
      process(rack, s);
      EXPECT_EQ(rack.latency(), c.latency) << c.rate;
    }
  }
  fx::Rack rack;
  for (float bad : {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN()}) {
    rack.set_format(bad);
    EXPECT_EQ(rack.latency(), 618) << bad;
  }
}

TEST(RackFormat, At44100TheCeilingAndTheDelayHold) {
  for (bool tp : {false, true}) {
    fx::Rack rack;
    rack.set_format(44100);
    rack.set_params(setting(12, -3, 2, 150, 1, tp));
    Signal s = sine(0.5, 1000, 44100, 44100);
    process(rack, s, 441);
    EXPECT_NEAR(db(peak(s, 13230)), -3.0, 0.1) << tp;
  }
  fx::Rack rack;
  rack.set_format(44100);
  rack.set_params(fx::clean_params());
  Signal in = noise(44100, 0.9f, 3), out = in;
  process(rack, out, 441);
  for (size_t k = 2 * 575; k < out.size(); ++k) ASSERT_EQ(out[k], in[k - 2 * 575]) << k;
}

// ---------------------------------------------------------------------------
TEST(RackBypass, ABypassedChannelIsTheDelayedInputBitForBit) {
  fx::Params p = setting(24, -12, 1, 50, 1, true);  // hard limiting on the other channel
  p.bypass_r = true;
  fx::Rack rack;
  rack.set_params(p);
  Signal in = noise(48000, 0.98f, 9), out = in;
  process(rack, out, 333);  // odd block sizes on purpose
  const int lat = rack.latency();
  for (int i = lat; i < 48000; ++i) ASSERT_EQ(out[2 * i + 1], in[2 * (i - lat) + 1]) << i;
  double left = 0;
  for (int i = 0; i < 48000; ++i) left = std::max(left, double(std::fabs(out[2 * i])));
  EXPECT_LT(db(left), -12 + 0.001);  // the left channel is limited
}

TEST(RackBypass, SwitchingBypassFadesInsteadOfClicking) {
  fx::Rack rack;
  rack.set_params(setting(12, -12, 2, 150));
  Signal s(2 * 48000, 0.2f);  // DC: 0.2 processed sits at -12 dBFS = 0.251, dry 0.2
  process(rack, s);
  fx::Params p = setting(12, -12, 2, 150);
  p.bypass_l = p.bypass_r = true;
  rack.set_params(p);
  Signal t(2 * 48000, 0.2f);
  process(rack, t);
  double step = 0;
  for (size_t i = 2; i < t.size(); ++i) step = std::max(step, double(std::fabs(t[i] - t[i - 2])));
  EXPECT_LT(step, 0.005);
  EXPECT_EQ(t.back(), 0.2f);  // fully bypassed in the end
}

// ---------------------------------------------------------------------------
TEST(RackGuard, NonFiniteBlocksAreSilencedAndForgotten) {
  struct Case {
    const char* what;
    float bad;
    bool tp;
  } cases[] = {
      {"NaN, sample peak", std::numeric_limits<float>::quiet_NaN(), false},
      {"NaN, true peak", std::numeric_limits<float>::quiet_NaN(), true},
      {"infinity, sample peak", std::numeric_limits<float>::infinity(), false},
      {"-infinity, true peak", -std::numeric_limits<float>::infinity(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Rack rack;
    rack.set_params(setting(6, -1, 2, 150, 1, c.tp));
    Signal s = sine(0.5, 1000, 48000);
    s[2 * 1000] = c.bad;
    process(rack, s);
    EXPECT_EQ(rack.resets(), 1u);
    int silent_blocks = 0;
    for (int b = 0; b < 100; ++b) {
      bool silent = true;
      for (int i = 0; i < 960; ++i) {
        ASSERT_TRUE(std::isfinite(s[960 * b + i]));
        silent = silent && s[960 * b + i] == 0.0f;
      }
      silent_blocks += silent;
    }
    // The first latency of output is silence anyway; then exactly one block
    // (the one that turned non-finite) and the latency after the restart.
    EXPECT_GE(silent_blocks, 2);
    EXPECT_LE(silent_blocks, 5);
    EXPECT_GT(peak(s, 24000), 0.4);
    fx::Meters m;
    rack.take_meters(&m);
    for (int ch = 0; ch < 2; ++ch) {
      EXPECT_TRUE(std::isfinite(m.in_rms[ch]) && std::isfinite(m.out_rms[ch]) && std::isfinite(m.gr_db[ch]));
    }
    fx::Scope scope;
    ASSERT_TRUE(rack.take_scope(&scope));
    for (float v : scope.input) ASSERT_TRUE(std::isfinite(v));
  }
}

TEST(RackGuard, TheGuardStageCountsTheBlocksItWorks) {
  fx::Rack rack;
  rack.set_params(setting(24, -2, 2, 150, 0.2));
  Signal s = noise(48000, 0.5f, 1);
  process(rack, s);
  EXPECT_GT(rack.guard_blocks(), 10u);
  EXPECT_LT(db(peak(s)), -2 + 0.001);

  fx::Rack calm;
  calm.set_params(setting(0, -1, 2, 150));
  Signal q = sine(0.1, 1000, 48000);
  process(calm, q);
  EXPECT_EQ(calm.guard_blocks(), 0u);
}

TEST(RackReset, ResetAndNewFormatStartFromSilence) {
  fx::Rack rack;
  rack.set_params(setting(0, -1, 2, 150));
  Signal s = noise(4800, 0.5f, 2);
  process(rack, s);
  rack.reset();
  Signal t = noise(4800, 0.5f, 3), tin = t;
  process(rack, t);
  for (int i = 0; i < 2 * rack.latency(); ++i) ASSERT_EQ(t[i], 0.0f) << i;
  for (size_t k = 2 * 618; k < t.size(); ++k) ASSERT_NEAR(t[k], tin[k - 2 * 618], 1e-6f);
}

// ---------------------------------------------------------------------------
// The vector kernels against their plain references, at awkward sizes.
TEST(Kernels, TrueTablesAreNormalisedAndSymmetric) {
  using namespace fx::kernels;
  double sum = 0;
  for (int k = 0; k < kMidPairs; ++k) sum += 2 * mid_taps()[k];
  EXPECT_NEAR(sum, 1.0, 1e-15);
  const double* sub = sub_taps();
  for (int p = 0; p < kSubPhases; ++p) {
    double rs = 0;
    for (int u = 0; u < kSubTaps; ++u) rs += sub[p * kSubTaps + u];
    EXPECT_NEAR(rs, 1.0, 1e-15) << p;
  }
  // The point at 1/2 lies half-way between its neighbours (points 7 and 8),
  // and the point at 3/4 mirrors the one at 1/4.
  for (int u = 0; u < kSubTaps; ++u) {
    EXPECT_NEAR(sub[1 * kSubTaps + u], sub[1 * kSubTaps + kSubTaps - 1 - u], 1e-15) << u;
    EXPECT_NEAR(sub[2 * kSubTaps + u], sub[0 * kSubTaps + kSubTaps - 1 - u], 1e-15) << u;
  }
}

// The detector on tones up to 0.47 of the rate: the level of every interval
// (from its sample to 7/8 of the way to the next, which is the next
// interval's own) lies between its true crest, less what eight points per
// interval can miss of it, and a little above.
TEST(Kernels, TheTruePeakDetectorFindsTheCrestsOfTones) {
  using namespace fx::kernels;
  for (double f : {0.01, 0.1, 0.25, 0.4, 0.45, 0.47})
    for (double ph : {0.0, 0.3, 1.1, 2.9}) {
      const int n = 32;
      std::vector<float> hist(kHistory + n + kTpLanes), mid(kMidHistory + n + kTpLanes), level(n + kTpLanes);
      for (size_t i = 0; i < hist.size(); ++i) hist[i] = float(std::sin(2 * kPi * f * double(i) + ph));
      // The older midpoints as a previous call would have left them.
      std::vector<float> before(kHistory + kMidHistory + kTpLanes);
      for (size_t i = 0; i < before.size(); ++i) before[i] = float(std::sin(2 * kPi * f * (double(i) - kMidHistory) + ph));
      std::vector<float> scratch(kMidHistory + kMidHistory + kTpLanes), junk(kMidHistory + kTpLanes);
      true_peak_reference(before.data(), scratch.data(), kMidHistory, junk.data());
      std::copy(scratch.begin() + kMidHistory, scratch.begin() + 2 * kMidHistory, mid.begin());
      true_peak_reference(hist.data(), mid.data(), n, level.data());
      for (int i = 0; i < n; ++i) {
        const double centre = kHistory + i - kCentre;  // index of the detection sample
        double crest = 0;
        for (int q = 0; q <= 875; ++q) crest = std::max(crest, std::fabs(std::sin(2 * kPi * f * (centre + q / 1000.0) + ph)));
        // Eight points per interval can miss cos(pi f / 8) of a crest.
        EXPECT_GE(level[i], crest * std::cos(kPi * f / 8) * 0.9985) << f << " " << ph << " " << i;
        EXPECT_LE(level[i], crest * 1.0035) << f << " " << ph << " " << i;
      }
    }
}

std::vector<fx::kernels::Variant> all_variants() {
  fx::kernels::Variant v[8];
  const int n = fx::kernels::variants(v, 8);
  return {v, v + n};
}

TEST(Kernels, EveryDetectorMatchesTheReference) {
  std::mt19937 gen(42);
  std::normal_distribution<double> n(0, 0.5);
  for (const auto& var : all_variants()) {
    SCOPED_TRACE(var.name);
    for (int m : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 25, 31, 32, 33, 100, 480, 481}) {
      using namespace fx::kernels;
      std::vector<float> hist(kHistory + m + kTpLanes);
      for (float& v : hist) v = float(n(gen));
      std::vector<float> want(m + kTpLanes), got(m + kTpLanes);
      std::vector<float> mid_want(kMidHistory + m + kTpLanes);
      for (float& v : mid_want) v = float(n(gen));
      std::vector<float> mid_got = mid_want;
      true_peak_reference(hist.data(), mid_want.data(), m, want.data());
      var.true_peak(hist.data(), mid_got.data(), m, got.data());
      // Single-precision sums of some 40 terms against double ones.
      for (int i = 0; i < kMidHistory + m; ++i) EXPECT_NEAR(mid_got[i], mid_want[i], 2e-6) << m << "/" << i;
      for (int i = 0; i < m; ++i) {
        EXPECT_NEAR(got[i], want[i], 4e-6) << m << "/" << i;
        EXPECT_GE(want[i], std::fabs(hist[kHistory + i - kCentre]));  // never below the sample itself
      }
    }
  }
}

TEST(Kernels, EveryDbConversionMatchesLibm) {
  std::vector<double> dbs, levels;
  for (double d = 0; d > -400; d -= 0.0137) dbs.push_back(d);
  for (double d : {-1e-300, -6000.0, -1e9, -std::numeric_limits<double>::infinity()}) dbs.push_back(d);
  for (double l = 1e-12; l < 100; l *= 1.0137) levels.push_back(l);
  for (double l : {1.0, 0.5, 2.0, 1.4142135623730951, 0.7071067811865476, 1e-310, 0.0}) levels.push_back(l);
  const int nd = int(dbs.size()), nl = int(levels.size());
  dbs.resize(nd + fx::kernels::kLanes, 0.0);
  levels.resize(nl + fx::kernels::kLanes, 1.0);
  for (const auto& var : all_variants()) {
    SCOPED_TRACE(var.name);
    std::vector<double> got(nd + fx::kernels::kLanes);
    var.gain_of_db(dbs.data(), nd, got.data());
    EXPECT_EQ(got[0], 1.0);  // 0 dB is unity, exactly
    for (int i = 0; i < nd; ++i) {
      const double want = std::pow(10.0, dbs[i] / 20);
      // Audible gains to 1e-14; far below anything audible (-400 dB and less)
      // the exponent scaling may cost a few more ulps, which is harmless.
      if (want > 1e-306)
        ASSERT_NEAR(got[i], want, want * (want > 1e-20 ? 1e-14 : 1e-12)) << dbs[i];
      else
        ASSERT_LE(got[i], 4e-308) << dbs[i];  // held at the smallest normal range
    }
    std::vector<double> db(nl + fx::kernels::kLanes);
    var.db_of_level(levels.data(), nl, db.data());
    for (int i = 0; i < nl; ++i) {
      const double want = 20 * std::log10(std::max(levels[i], 2.2250738585072014e-308));
      ASSERT_NEAR(db[i], want, 1e-12 * std::max(1.0, std::fabs(want))) << levels[i];
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The limiter runs on a thread that is not its own: the floating-point mode
// it needs for denormals is given back after each block, whatever it was.
TEST(RackThreads, GivesTheCallersFloatingPointModeBack) {
  fx::Rack rack;
  Signal s = sine(0.5, 1000, 960);
  const unsigned int before = _mm_getcsr();
  const unsigned int denormals_off = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;
  for (const unsigned int mode : {before & ~denormals_off, before | denormals_off}) {
    _mm_setcsr(mode);
    rack.process(s.data(), 960);
    EXPECT_EQ(_mm_getcsr(), mode);
  }
  _mm_setcsr(before);
}
#endif

}  // namespace
