// Spectrum analyser against a plain DFT reference, band layout per rate, the
// two-signal transform, and the ballistics as a table of frames.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "analysis/analyzer.h"

namespace {

using analyzer::kBands;
using analyzer::kFftSize;

constexpr double kPi = 3.14159265358979323846;

double tilt_db(int band) { return 1.5 * std::log2(analyzer::band_freq(band) / 1000.0); }

std::vector<float> sine(double hz, double amplitude, double rate) {
  std::vector<float> x(kFftSize);
  for (int i = 0; i < kFftSize; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / rate));
  return x;
}

std::vector<float> noise(unsigned seed, float amplitude) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> x(kFftSize);
  for (float& v : x) v = d(gen);
  return x;
}

// Band levels computed the slow, obvious way: a direct DFT of the Hann-windowed
// block, then the band rules (sum of the bins whose centre lies inside the
// band; a band without any bin centre interpolates at its centre frequency).
std::vector<double> reference(const std::vector<float>& x, double rate) {
  std::vector<double> xw(kFftSize), c(kFftSize), s(kFftSize);
  for (int n = 0; n < kFftSize; ++n) {
    xw[n] = x[n] * (n == 0 ? 0.0 : 0.5 - 0.5 * std::cos(2.0 * kPi * n / (kFftSize - 1)));
    c[n] = std::cos(-2.0 * kPi * n / kFftSize);
    s[n] = std::sin(-2.0 * kPi * n / kFftSize);
  }
  std::vector<double> power(kFftSize / 2);
  for (int k = 0; k < kFftSize / 2; ++k) {
    double re = 0, im = 0;
    for (int n = 0; n < kFftSize; ++n) {
      const int phase = (k * n) % kFftSize;
      re += xw[n] * c[phase];
      im += xw[n] * s[phase];
    }
    power[k] = (re * re + im * im) / 1572864.0;
  }
  std::vector<double> out(kBands);
  const double bin = rate / kFftSize;
  const double edge = std::pow(2.0, 1.0 / 12.0);
  for (int i = 0; i < kBands; ++i) {
    const double fc = analyzer::band_freq(i);
    const double hi = fc * edge, lo = fc / edge;
    if (hi >= rate / 2) {
      out[i] = -140.0;
      continue;
    }
    double p = 0;
    int inside = 0;
    for (int k = 1; k < kFftSize / 2; ++k) {
      if (k * bin >= lo && k * bin <= hi) {
        p += power[k];
        ++inside;
      }
    }
    if (inside == 0) {
      const int m = static_cast<int>(fc / bin);
      const double frac = fc / bin - m;
      p = ((1 - frac) * power[m] + frac * power[m + 1]) * (hi - lo) / bin;
    }
    out[i] = 10.0 * std::log10(std::max(p, 1e-14)) + tilt_db(i);
  }
  return out;
}

// Levels near the floor are dominated by rounding; compare only real content.
void expect_levels_near(const float* got, const std::vector<double>& want, double tol_db) {
  for (int i = 0; i < kBands; ++i) {
    if (want[i] < -120.0 && got[i] < -120.0f) continue;
    EXPECT_NEAR(got[i], want[i], tol_db) << "band " << i;
  }
}

// ---------------------------------------------------------------------------
// Band layout

TEST(AnalyzerBands, ActiveBandsPerRate) {
  struct Case {
    float rate;
    int first_off;  // kBands when every band is active
  };
  // 20480 Hz has its upper edge at 21.7 kHz: inside 24 kHz, outside 16 kHz.
  for (const Case c : {Case{48000.0f, kBands}, Case{44100.0f, kBands}, Case{32000.0f, 58},
                       Case{NAN, 0}, Case{0.0f, 0}, Case{-48000.0f, 0}}) {
    const std::vector<float> silent(kFftSize, 0.0f);
    float out[kBands];
    analyzer::compute(silent.data(), c.rate, out);
    for (int i = 0; i < kBands; ++i) {
      if (i >= c.first_off)
        EXPECT_EQ(out[i], -140.0f) << "rate " << c.rate << " band " << i;
      else  // silence reads as the floor plus the band's tilt
        EXPECT_NEAR(out[i], -140.0 + tilt_db(i), 1e-4) << "rate " << c.rate << " band " << i;
    }
  }
}

TEST(AnalyzerBands, MatchesPlainDftIncludingInterpolatedLowBands) {
  // A sum of a 20 Hz tone (band 0, narrower than a bin at 48 kHz), a mid tone
  // and noise exercises interpolated bands, summed bands and the band edges.
  std::vector<float> x = noise(7, 0.05f);
  const std::vector<float> low = sine(20.0, 0.5, 48000.0), mid = sine(1500.0, 0.3, 48000.0);
  for (int i = 0; i < kFftSize; ++i) x[i] += low[i] + mid[i];
  for (float rate : {48000.0f, 32000.0f}) {
    float out[kBands];
    analyzer::compute(x.data(), rate, out);
    expect_levels_near(out, reference(x, rate), 1e-3);
  }
}

TEST(AnalyzerBands, SineLandsInItsBand) {
  struct Case {
    int band;
    double amplitude;
  };
  for (const Case c : {Case{34, 1.0}, Case{46, 0.5}, Case{54, 0.25}, Case{24, 0.1}}) {
    const double hz = analyzer::band_freq(c.band);
    const std::vector<float> x = sine(hz, c.amplitude, 48000.0);
    float out[kBands];
    analyzer::compute(x.data(), 48000.0f, out);
    // The whole main lobe lies inside the band: the band holds the sine's power.
    EXPECT_NEAR(out[c.band], 20.0 * std::log10(c.amplitude) + tilt_db(c.band), 0.2) << hz << " Hz";
    for (int i = 0; i < kBands; ++i) {
      if (i == c.band) continue;
      EXPECT_LT(out[i], out[c.band] - 20.0f) << hz << " Hz, band " << i;
    }
  }
}

TEST(AnalyzerBands, RateChangeRebuildsTheTable) {
  const std::vector<float> x = sine(analyzer::band_freq(60), 0.5, 48000.0);
  float a[kBands], b[kBands], c[kBands];
  analyzer::compute(x.data(), 48000.0f, a);
  analyzer::compute(x.data(), 32000.0f, b);
  analyzer::compute(x.data(), 48000.0f, c);
  EXPECT_GT(a[60], -20.0f);
  EXPECT_EQ(b[60], -140.0f);
  for (int i = 0; i < kBands; ++i) EXPECT_EQ(a[i], c[i]) << "band " << i;
}

// ---------------------------------------------------------------------------
// Two signals in one transform

TEST(AnalyzerCompute2, EqualsTwoSingleTransforms) {
  struct Case {
    std::vector<float> x, y;
  };
  const std::vector<float> silent(kFftSize, 0.0f);
  const Case cases[] = {
      {noise(1, 1.0f), noise(2, 0.1f)},
      {sine(1000.0, 1.0, 48000.0), silent},  // nothing of x may leak into y
      {silent, sine(80.0, 0.7, 48000.0)},
      {noise(3, 0.5f), noise(3, 0.5f)},  // identical signals
  };
  for (float rate : {48000.0f, 32000.0f}) {
    for (const Case& c : cases) {
      float ox[kBands], oy[kBands], rx[kBands], ry[kBands];
      analyzer::compute2(c.x.data(), c.y.data(), rate, ox, oy);
      analyzer::compute(c.x.data(), rate, rx);
      analyzer::compute(c.y.data(), rate, ry);
      for (int i = 0; i < kBands; ++i) {
        EXPECT_NEAR(ox[i], rx[i], 1e-3) << "x band " << i;
        EXPECT_NEAR(oy[i], ry[i], 1e-3) << "y band " << i;
      }
    }
  }
}

TEST(AnalyzerCompute2, ThreadsWithDifferentRatesDoNotDisturbEachOther) {
  const std::vector<float> x = noise(5, 0.5f), y = noise(6, 0.5f);
  float want48[kBands], want32[kBands];
  analyzer::compute(x.data(), 48000.0f, want48);
  analyzer::compute(x.data(), 32000.0f, want32);
  auto run = [&](float rate, const float* want, bool* ok) {
    float ox[kBands], oy[kBands];
    *ok = true;
    for (int n = 0; n < 50; ++n) {
      analyzer::compute2(x.data(), y.data(), rate, ox, oy);
      for (int i = 0; i < kBands; ++i) *ok = *ok && std::fabs(ox[i] - want[i]) < 1e-3f;
    }
  };
  bool ok48 = false, ok32 = false;
  std::thread a([&] { run(48000.0f, want48, &ok48); });
  std::thread b([&] { run(32000.0f, want32, &ok32); });
  a.join();
  b.join();
  EXPECT_TRUE(ok48);
  EXPECT_TRUE(ok32);
}

// ---------------------------------------------------------------------------
// Helpers

TEST(AnalyzerHelpers, FrequenciesLabelsAndDecibels) {
  EXPECT_FLOAT_EQ(analyzer::band_freq(0), 20.0f);
  EXPECT_FLOAT_EQ(analyzer::band_freq(6), 40.0f);
  EXPECT_NEAR(analyzer::band_freq(60), 20480.0f, 0.01f);

  struct Label {
    int band;
    const char* text;
  };
  for (const Label l : {Label{0, "20"}, Label{8, "50"}, Label{14, "100"}, Label{20, "200"},
                        Label{28, "500"}, Label{34, "1k"}, Label{40, "2k"}, Label{48, "5k"},
                        Label{54, "10k"}, Label{60, "20k"}, Label{1, ""}, Label{59, ""},
                        Label{-1, ""}, Label{61, ""}})
    EXPECT_STREQ(analyzer::band_label(l.band), l.text) << "band " << l.band;

  EXPECT_EQ(analyzer::to_db(0.0f), -140.0f);
  EXPECT_EQ(analyzer::to_db(1.0f), 0.0f);
  EXPECT_NEAR(analyzer::to_db(0.5f), -6.0206f, 1e-4);
  EXPECT_EQ(analyzer::to_db(1e-7f), -140.0f);
  EXPECT_EQ(analyzer::to_db(-1.0f), -140.0f);
  EXPECT_EQ(analyzer::to_db(NAN), -140.0f);
}

// ---------------------------------------------------------------------------
// Ballistics

TEST(AnalyzerBallistics, RiseFallAndHoldFrameByFrame) {
  // One frame per row, applied to every band; the state after each row.
  // dt values are exact binary fractions so the hold time crosses zero cleanly.
  struct Frame {
    float input;  // NAN: decay() instead of update()
    float dt;
    float level, peak, hold;
  };
  const Frame frames[] = {
      {0.0f, 1.0f / 64, -38.25f, -38.25f, 0.9f},  // a = 0.47: part of the way up
      {0.0f, 1.0f / 16, 0.0f, 0.0f, 0.9f},        // a >= 1: straight to the input
      {-72.0f, 0.25f, -7.5f, 0.0f, 0.65f},        // falls 30 dB/s, peak held
      {-10.0f, 0.5f, -10.0f, 0.0f, 0.15f},        // never falls below the input
      {-10.0f, 0.25f, -10.0f, 0.0f, -0.1f},       // hold runs out
      {-10.0f, 0.5f, -10.0f, -7.5f, -0.1f},       // then the peak falls 15 dB/s
      {-100.0f, 2.0f, -70.0f, -37.5f, -0.1f},     // inputs below -72 count as -72
      {NAN, 4.0f, -72.0f, -72.0f, -0.1f},         // decay: never below the floor
  };
  analyzer::Ballistics b;
  for (int i = 0; i < kBands; ++i) {
    ASSERT_EQ(b.level[i], -72.0f);
    ASSERT_EQ(b.peak[i], -72.0f);
    ASSERT_EQ(b.hold[i], 0.0f);
  }
  int row = 0;
  for (const Frame& f : frames) {
    if (std::isnan(f.input)) {
      b.decay(f.dt);
    } else {
      float in[kBands];
      for (float& v : in) v = f.input;
      b.update(in, f.dt);
    }
    for (int i = 0; i < kBands; ++i) {
      EXPECT_NEAR(b.level[i], f.level, 1e-4) << "row " << row << " band " << i;
      EXPECT_NEAR(b.peak[i], f.peak, 1e-4) << "row " << row << " band " << i;
      EXPECT_NEAR(b.hold[i], f.hold, 1e-4) << "row " << row << " band " << i;
    }
    ++row;
  }
}

TEST(AnalyzerBallistics, BandsMoveIndependentlyAndNanReadsAsFloor) {
  analyzer::Ballistics b;
  float in[kBands];
  for (int i = 0; i < kBands; ++i) in[i] = -72.0f;
  in[3] = -12.0f;
  in[4] = NAN;
  b.update(in, 0.05f);
  EXPECT_EQ(b.level[3], -12.0f);
  EXPECT_EQ(b.level[4], -72.0f);
  EXPECT_EQ(b.level[2], -72.0f);
  in[4] = -30.0f;
  b.update(in, 0.05f);
  EXPECT_EQ(b.level[4], -30.0f);
}

}  // namespace
