// The loudness meter: its K-weighting against BS.1770-4's published
// coefficients, the EBU's formula-defined test signals (Tech 3341 for
// momentary, short-term and integrated loudness, Tech 3342 for the range)
// with their tolerances, and the same figures from libebur128 on the same
// varied material to 0.1 LU.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/loudness.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<float>;  // interleaved stereo

struct Part {
  double dbfs;     // peak level of the 1 kHz sine, both channels; <= -200: silence
  double seconds;
};

// A 1 kHz stereo sine whose level steps through `parts`; the phase runs on
// across the steps.
Signal sines(const std::vector<Part>& parts, double rate) {
  Signal s;
  long t = 0;
  for (const Part& p : parts) {
    const long n = std::lround(p.seconds * rate);
    const double a = p.dbfs <= -200 ? 0.0 : std::pow(10.0, p.dbfs / 20.0);
    for (long i = 0; i < n; ++i, ++t) {
      const float v = float(a * std::sin(2 * kPi * 1000.0 * double(t) / rate));
      s.push_back(v), s.push_back(v);
    }
  }
  return s;
}

// The meter's figures after the whole signal, and the momentary and
// short-term figure after every 100 ms block.
struct Measured {
  fx::LoudnessReading end;
  std::vector<float> momentary, short_term;
};

Measured measure(const Signal& s, double rate) {
  fx::LoudnessBlocks blocks;
  fx::loudness_init(&blocks, rate);
  fx::LoudnessRing ring;
  auto* meter = new fx::LoudnessMeter;  // large fixed histograms: not on the stack
  fx::loudness_clear(meter);
  Measured run;
  const long frames = long(s.size() / 2);
  for (long i = 0; i < frames; i += 480) {
    fx::loudness_feed(&blocks, s.data() + 2 * i, int(std::min<long>(480, frames - i)), &ring);
    double p[8];
    for (int n = fx::loudness_pop(&ring, p, 8), k = 0; k < n; ++k) {
      fx::loudness_add(meter, p[k]);
      const fx::LoudnessReading r = fx::loudness_read(*meter);
      run.momentary.push_back(r.momentary);
      run.short_term.push_back(r.short_term);
    }
  }
  run.end = fx::loudness_read(*meter);
  delete meter;
  return run;
}

// Loudness of a 1 kHz stereo sine pattern from the powers of its parts (the
// K-weighting is unity at 1 kHz to within the -0.691 dB of the definition).
double formula_lufs(const std::vector<Part>& parts) {
  double e = 0, t = 0;
  for (const Part& p : parts) {
    if (p.dbfs > -200) e += p.seconds * std::pow(10.0, p.dbfs / 10.0);
    t += p.seconds;
  }
  return 10 * std::log10(e / t);
}

TEST(Loudness, KWeightingAt48kHzIsThePublishedFilter) {
  fx::LoudnessBlocks b;
  fx::loudness_init(&b, 48000);
  const double shelf[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                           0.73248077421585};
  const double high_pass[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  for (int k = 0; k < 5; ++k) {
    EXPECT_NEAR(b.coef[0][k], shelf[k], 1e-9) << "shelf " << k;
    EXPECT_NEAR(b.coef[1][k], high_pass[k], 1e-9) << "high-pass " << k;
  }
  EXPECT_EQ(b.block, 4800);
}

// Tech 3341's cases defined by sines (1 to 5, 9 and 12; 6 needs five
// channels, 7 and 8 are recorded programme), at 48 and 44.1 kHz.
TEST(Loudness, EbuMeterCasesWithinTheirTolerance) {
  struct Case {
    const char* name;
    std::vector<Part> parts;    // or, when empty, `period` repeated `repeats` times
    std::vector<Part> period;
    int repeats;
    double integrated;          // expected I; NAN: not a case of I
    double momentary_from_s;    // M expected constant from this time on (< 0: not checked)
    double short_term_from_s;   // S likewise
  };
  const std::vector<Case> cases = {
      {"3341 case 1", {{-23, 20}}, {}, 0, -23, 0.4, 3.0},
      {"3341 case 2", {{-33, 20}}, {}, 0, -33, 0.4, 3.0},
      {"3341 case 3", {{-36, 10}, {-23, 60}, {-36, 10}}, {}, 0, -23, -1, -1},
      {"3341 case 4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, {}, 0, -23, -1, -1},
      {"3341 case 5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, {}, 0, -23, -1, -1},
      {"3341 case 9", {}, {{-20, 1.34}, {-30, 1.66}}, 5, NAN, -1, 3.0},
      {"3341 case 12", {}, {{-20, 0.18}, {-30, 0.22}}, 50, NAN, 0.4, -1},
  };
  for (double rate : {48000.0, 44100.0}) {
    for (Case c : cases) {
      for (int k = 0; k < c.repeats; ++k) c.parts.insert(c.parts.end(), c.period.begin(), c.period.end());
      const Measured run = measure(sines(c.parts, rate), rate);
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(int(rate)) + " Hz");
      if (!std::isnan(c.integrated)) {
        EXPECT_NEAR(run.end.integrated, c.integrated, 0.1);
      }
      // A constant window reads the pattern's power: a whole period, or the steady tone.
      const double steady = formula_lufs(c.period.empty() ? c.parts : c.period);
      for (size_t k = 0; k < run.momentary.size(); ++k) {
        const double t = 0.1 * double(k + 1);
        if (c.momentary_from_s >= 0 && t >= c.momentary_from_s + 1e-9) {
          ASSERT_NEAR(run.momentary[k], steady, 0.1) << "momentary at " << t << " s";
        }
        if (c.short_term_from_s >= 0 && t >= c.short_term_from_s + 1e-9) {
          ASSERT_NEAR(run.short_term[k], steady, 0.1) << "short-term at " << t << " s";
        }
      }
    }
  }
}

// Tech 3342's cases defined by sines: tolerance 1 LU.
TEST(Loudness, EbuRangeCasesWithinTheirTolerance) {
  struct Case {
    std::vector<Part> parts;
    double range;
  };
  const std::vector<Case> cases = {
      {{{-20, 20}, {-30, 20}}, 10},
      {{{-20, 20}, {-15, 20}}, 5},
      {{{-40, 20}, {-20, 20}}, 20},
      {{{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15},
  };
  for (const Case& c : cases) {
    const Measured run = measure(sines(c.parts, 48000), 48000);
    EXPECT_NEAR(run.end.range, c.range, 1.0) << "expected " << c.range << " LU";
  }
}

// Programme-like material: noise of two tints whose level steps between
// -45 and -10 dBFS, a pause of digital silence, channels unequal.
Signal material(double rate, double seconds) {
  Signal s;
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto rnd = [&] {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return double(seed >> 11) / double(1ull << 53) * 2 - 1;
  };
  const double levels[] = {-18, -10, -30, -45, -200, -22, -14, -35, -26};
  const long n = std::lround(seconds * rate);
  double lo = 0, hi = 0;
  for (long i = 0; i < n; ++i) {
    const int step = int((double(i) / rate) / 1.7) % 9;
    const double a = levels[step] <= -200 ? 0 : std::pow(10.0, levels[step] / 20);
    lo += 0.02 * (rnd() - lo);       // dull: most of its power under 200 Hz
    hi = rnd() - 0.9 * hi;           // bright
    s.push_back(float(a * (3 * lo + 0.3 * hi)));
    s.push_back(float(a * 0.7 * (2 * lo + 0.6 * hi)));
  }
  return s;
}

TEST(Loudness, SameFiguresAsLibebur128OnVariedMaterial) {
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(std::to_string(int(rate)) + " Hz");
    const Signal s = material(rate, 70);
    const Measured run = measure(s, rate);
    ebur128_state* st = ebur128_init(2, (unsigned long)rate,
                                     EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    ASSERT_NE(st, nullptr);
    const long block = std::lround(rate / 10);
    double worst_m = 0, worst_s = 0;
    for (size_t k = 0; k < run.momentary.size(); ++k) {
      ebur128_add_frames_float(st, s.data() + 2 * long(k) * block, size_t(block));
      double m = 0, sh = 0;
      ebur128_loudness_momentary(st, &m);
      ebur128_loudness_shortterm(st, &sh);
      // Both read -inf or a figure; compare where the window is loud enough to matter.
      if (k >= 3 && m > -70) worst_m = std::max(worst_m, std::fabs(run.momentary[k] - m));
      if (k >= 29 && sh > -70) worst_s = std::max(worst_s, std::fabs(run.short_term[k] - sh));
    }
    double i = 0, lra = 0;
    ebur128_loudness_global(st, &i);
    ebur128_loudness_range(st, &lra);
    ebur128_destroy(&st);
    EXPECT_LT(worst_m, 0.1);
    EXPECT_LT(worst_s, 0.1);
    EXPECT_NEAR(run.end.integrated, i, 0.1);
    EXPECT_NEAR(run.end.range, lra, 0.1);
    std::printf("%.0f Hz: I %.3f (libebur128 %.3f)  LRA %.3f (%.3f)  worst M %.4f  S %.4f LU\n", rate,
                run.end.integrated, i, run.end.range, lra, worst_m, worst_s);
  }
}

// The ring never blocks the audio side: a reader that falls behind loses
// blocks, counted, and reads the newest ones it kept in order.
TEST(Loudness, RingCountsWhatAStalledReaderLoses) {
  fx::LoudnessBlocks b;
  fx::loudness_init(&b, 48000);
  fx::LoudnessRing ring;
  const Signal s = sines({{-20, 1}}, 48000);
  long blocks = 0;
  for (int rep = 0; rep < 110; ++rep) blocks += fx::loudness_feed(&b, s.data(), 48000, &ring);
  EXPECT_EQ(blocks, 1100);
  EXPECT_EQ(ring.lost.load(), uint64_t(1100 - fx::LoudnessRing::kCap));
  std::vector<double> out(2000);
  EXPECT_EQ(fx::loudness_pop(&ring, out.data(), 2000), int(fx::LoudnessRing::kCap));
  EXPECT_NEAR(fx::loudness_of(out[fx::LoudnessRing::kCap - 1]), -20.0, 0.05);
  EXPECT_EQ(fx::loudness_pop(&ring, out.data(), 2000), 0);
}

}  // namespace
