// The leveller ("Auto level") on programme-like material of set loudness:
// a step up and a step down reach the target and pass no burst, a pause
// freezes the gain, the gain never steps, and switched off it is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/leveller.h"
#include "dsp/loudness.h"
#include "dsp/presets.h"
#include "dsp/rack.h"

namespace {

constexpr double kRate = 48000;
using Signal = std::vector<float>;

// Pink-ish noise with a 4 Hz syllable-like swell, `lufs` loud (to 0.05 LU),
// or silence for lufs <= -200.
Signal programme(double lufs, double seconds, uint64_t seed) {
  const long n = std::lround(seconds * kRate);
  Signal s(size_t(2 * n), 0.0f);
  if (lufs <= -200) return s;
  double lo = 0, mid = 0;
  for (long i = 0; i < n; ++i) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    const double w = double(seed >> 11) / double(1ull << 53) * 2 - 1;
    lo += 0.05 * (w - lo), mid += 0.3 * (w - mid);
    const double swell = 0.6 + 0.4 * std::sin(2 * 3.14159265358979 * 4 * double(i) / kRate);
    s[2 * i] = float(swell * (2 * lo + mid + 0.2 * w));
    s[2 * i + 1] = float(swell * (1.6 * lo + mid + 0.3 * w));
  }
  fx::LoudnessBlocks b;
  fx::loudness_init(&b, kRate);
  fx::LoudnessRing ring;
  fx::loudness_feed(&b, s.data(), int(n), &ring);
  std::vector<double> p(fx::LoudnessRing::kCap);
  const int k = fx::loudness_pop(&ring, p.data(), int(p.size()));
  double mean = 0;
  for (int i = 0; i < k; ++i) mean += p[size_t(i)] / k;
  const float g = float(std::pow(10.0, (lufs - fx::loudness_of(mean)) / 20));
  for (float& v : s) v *= g;
  return s;
}

struct Piece {
  double lufs, seconds;
};

Signal join(const std::vector<Piece>& pieces) {
  Signal all;
  uint64_t seed = 0x2545f4914f6cdd1dull;
  for (const Piece& p : pieces) {
    const Signal s = programme(p.lufs, p.seconds, seed += 0x9e3779b97f4a7c15ull);
    all.insert(all.end(), s.begin(), s.end());
  }
  return all;
}

// Runs the leveller in 480-frame fragments; returns the output.
Signal level(const Signal& in, bool on, double target) {
  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, on, target);
  Signal out = in;
  const long n = long(in.size() / 2);
  for (long i = 0; i < n; i += 480) fx::leveller_process(&v, out.data() + 2 * i, int(std::min<long>(480, n - i)));
  return out;
}

// Short-term and momentary loudness of the output after every 100 ms block.
struct Track {
  std::vector<double> momentary, short_term;
};

Track track(const Signal& s) {
  fx::LoudnessBlocks b;
  fx::loudness_init(&b, kRate);
  std::vector<double> p;
  const long n = long(s.size() / 2);
  for (long i = 0; i < n; i += 480)
    if (fx::loudness_feed(&b, s.data() + 2 * i, int(std::min<long>(480, n - i)), nullptr) > 0) p.push_back(b.last);
  Track t;
  auto window = [&](size_t k, size_t len) {
    if (k + 1 < len) return double(fx::kNoLoudness);
    double m = 0;
    for (size_t j = k + 1 - len; j <= k; ++j) m += p[j] / double(len);
    return fx::loudness_of(m);
  };
  for (size_t k = 0; k < p.size(); ++k) {
    t.momentary.push_back(window(k, 4));
    t.short_term.push_back(window(k, 30));
  }
  return t;
}

// Largest change of the applied gain from one frame to the next, in dB,
// where the input is loud enough for the ratio to be exact.
double largest_gain_step_db(const Signal& in, const Signal& out) {
  double worst = 0, last = NAN;
  for (size_t i = 0; i < in.size(); i += 2) {
    if (std::fabs(in[i]) < 1e-3) {
      last = NAN;
      continue;
    }
    const double g = 20 * std::log10(double(out[i]) / double(in[i]));
    if (!std::isnan(last)) worst = std::max(worst, std::fabs(g - last));
    last = g;
  }
  return worst;
}

TEST(Leveller, StepsUpAndDownReachTheTargetWithoutABurst) {
  const double target = -16;
  // Quiet (+12 dB needed: the end of the range), loud (-8 dB), quiet again.
  const Signal in = join({{-28, 12}, {-8, 12}, {-28, 12}});
  Signal out = in;
  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, true, target);
  // The gain's travel over the settled second halves of the parts: a
  // leveller that pumps with the programme's syllables moves here.
  double lo[3] = {99, 99, 99}, hi[3] = {-99, -99, -99};
  for (long i = 0; i < long(in.size() / 2); i += 480) {
    fx::leveller_process(&v, out.data() + 2 * i, 480);
    const double sec = double(i + 480) / kRate;
    const int part = std::min(2, int(sec / 12));
    if (std::fmod(sec, 12.0) > 6) lo[part] = std::min(lo[part], v.gain_db), hi[part] = std::max(hi[part], v.gain_db);
  }
  for (int p = 0; p < 3; ++p) EXPECT_LT(hi[p] - lo[p], 0.5) << "part " << p;
  EXPECT_NEAR(lo[1], -8.0, 0.5);
  const Track t = track(out);
  double worst_settled = 0, worst_over = -100;
  for (size_t k = 0; k < t.short_term.size(); ++k) {
    const double sec = 0.1 * double(k + 1);
    const double into = std::fmod(sec, 12.0);
    // Settled: 5 s into each part (the first starts from 0 dB and rises; a
    // quiet part after a loud one waits 600 ms under the gate, then rises).
    if (into >= 5.0 && (sec > 12 || into >= 6.0)) worst_settled = std::max(worst_settled, std::fabs(t.short_term[k] - target));
    worst_over = std::max(worst_over, t.momentary[k] - target);
  }
  std::printf("settled short-term within %.2f LU of the target; largest 400 ms window %.2f LU over it\n",
              worst_settled, worst_over);
  EXPECT_LT(worst_settled, 2.0);
  EXPECT_LT(worst_over, 3.0);
  EXPECT_LT(largest_gain_step_db(in, out), 0.05);
}

// A clap or a door in the programme, 15 ms 16 dB louder than it: the fast
// fall meets it as it would a louder programme (it cannot wait to tell),
// but once it is over the gain is back within half a second (less the
// click's own share of the level followed). It waited out the fall's hold
// and rose at the slow pace: 12 dB under half a second later, back after
// nearly two, a hole after every clap.
TEST(Leveller, AClickLeavesNoHoleAfterIt) {
  Signal in = join({{-30, 10}});
  const long at = long(8 * kRate);
  for (long i = at; i < at + long(0.015 * kRate); ++i) in[2 * i] *= 6.3f, in[2 * i + 1] *= 6.3f;
  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, true, -16);
  Signal out = in;
  double before = 0, lowest = 99;
  for (long i = 0; i < long(in.size() / 2); i += 480) {
    fx::leveller_process(&v, out.data() + 2 * i, 480);
    if (i + 480 == at) before = v.level_db;
    if (i + 480 > at + long(0.5 * kRate)) lowest = std::min(lowest, v.level_db);
  }
  EXPECT_GT(before, 12.0);
  EXPECT_GT(lowest, before - 1.5);
  EXPECT_LT(largest_gain_step_db(in, out), 0.05);
}

TEST(Leveller, APauseFreezesTheGainAndEndsWithoutABurst) {
  const double target = -16;
  // Speech-like programme at -24, then 6 s of silence, then the same again;
  // and the same with a -65 and a -45 LUFS room noise in the pause.
  for (double pause : {-300.0, -65.0, -45.0}) {
    SCOPED_TRACE(pause);
    const Signal in = join({{-24, 10}, {pause, 6}, {-24, 10}});
    fx::Leveller v;
    fx::leveller_init(&v, kRate);
    fx::leveller_set(&v, true, target);
    Signal out = in;
    double before = 0, end_of_pause = 0;
    for (long i = 0; i < long(in.size() / 2); i += 480) {
      fx::leveller_process(&v, out.data() + 2 * i, 480);
      if (i + 480 == long(10 * kRate)) before = v.gain_db;
      if (i + 480 == long(16 * kRate)) end_of_pause = v.gain_db;
    }
    EXPECT_NEAR(before, 8.0, 1.0);
    EXPECT_NEAR(end_of_pause, before, 0.5);
    const Track t = track(out);
    for (size_t k = 160; k < 175; ++k) EXPECT_LT(t.momentary[k], target + 3.0) << "at " << 0.1 * double(k + 1) << " s";
  }
}

// Speech 22 LU under the music before it, with pauses between its phrases:
// the relative gate holds every block of it back, yet it is a programme of
// its own and is followed (it was frozen at the music's gain for good), and
// soon: the short-term loudness of its first 3 s is already near the target.
// What is followed is the short-term loudness with the pauses, which a
// listener hears (aiming its words alone at the target left it 1.4 LU under).
TEST(Leveller, AQuieterProgrammeAfterALoudOneIsFollowedDespiteItsPauses) {
  std::vector<Piece> pieces = {{-8, 10}};
  for (int k = 0; k < 8; ++k) pieces.push_back({-30, 0.9}), pieces.push_back({-300, 0.35});
  const Signal in = join(pieces);
  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, true, -16);
  Signal out = in;
  double at_music_end = 0;
  for (long i = 0; i < long(in.size() / 2); i += 480) {
    fx::leveller_process(&v, out.data() + 2 * i, 480);
    if (i + 480 == long(10 * kRate)) at_music_end = v.gain_db;
  }
  EXPECT_NEAR(at_music_end, -8.0, 0.5);
  const Track t = track(out);
  EXPECT_NEAR(t.short_term[129], -16.0, 2.0);   // 3 s into the speech
  EXPECT_NEAR(t.short_term.back(), -16.0, 1.0);  // 10 s into it
  EXPECT_LT(largest_gain_step_db(in, out), 0.05);
}

// Words of one loudness with one word 6 LU louder among them: the gain dips
// within the loud word, taking a good part of its excess off its loudest
// 400 ms (not all: the word's first tenth of a second passes before the dip
// is deep), and the dip goes again after it, leaving the slow gain as it was.
TEST(Leveller, ALoudWordDipsAndTheDipGoes) {
  std::vector<Piece> pieces;
  for (int k = 0; k < 12; ++k) pieces.push_back({k == 8 ? -24.0 : -30.0, 0.6}), pieces.push_back({-300, 0.25});
  const Signal in = join(pieces);
  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, true, -16);
  Signal out = in;
  const double word_s = 8 * 0.85;
  double before = 0, deepest = 0, after = 0;
  for (long i = 0; i < long(in.size() / 2); i += 480) {
    fx::leveller_process(&v, out.data() + 2 * i, 480);
    const double sec = double(i + 480) / kRate;
    if (std::fabs(sec - word_s) < 0.005) before = v.gain_db;
    if (sec > word_s && sec < word_s + 0.6) deepest = std::min(deepest, v.dip_db);
    if (std::fabs(sec - (word_s + 0.6 + 1.2)) < 0.005) after = v.dip_db;
  }
  EXPECT_GT(before, 10.0);
  EXPECT_LT(deepest, -2.0);
  EXPECT_GT(after, -0.3);
  const Track t = track(out);
  double loudest = -100;
  for (size_t k = size_t(word_s * 10); k < size_t((word_s + 1) * 10); ++k) loudest = std::max(loudest, t.momentary[k]);
  EXPECT_LT(loudest, -24.0 + before - 2.0);  // undipped, the word's 400 ms were -24 LUFS + before
  EXPECT_LT(largest_gain_step_db(in, out), 0.05);
}

// A steady programme louder than the range can bring to the target (-2
// LUFS at -24: 22 dB down, the range ends at 12) rests at the range's end;
// it stands out of nothing, so no dip takes more (one did: 3.5 dB more).
TEST(Leveller, ASteadyProgrammeBeyondTheRangeRestsAtItsEndWithoutADip) {
  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, true, -24);
  Signal s = join({{-2, 6}});
  for (long i = 0; i < long(s.size() / 2); i += 480) fx::leveller_process(&v, s.data() + 2 * i, 480);
  EXPECT_NEAR(v.gain_db, fx::kLevellerMinDb, 0.05);
  EXPECT_GT(v.dip_db, -0.05);
}

TEST(Leveller, OffIsExactAndSwitchingOffGlides) {
  const Signal in = join({{-30, 4}});
  const Signal off = level(in, false, -16);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), off.begin()));

  fx::Leveller v;
  fx::leveller_init(&v, kRate);
  fx::leveller_set(&v, true, -16);
  Signal out = join({{-30, 8}});
  const Signal src = out;
  const long n = long(out.size() / 2);
  for (long i = 0; i < n; i += 480) {
    if (i == n / 2) {
      EXPECT_GT(v.gain_db, 10.0);
      fx::leveller_set(&v, false, -16);
    }
    fx::leveller_process(&v, out.data() + 2 * i, 480);
  }
  EXPECT_NEAR(v.gain_db, 0.0, 0.5);
  EXPECT_LT(largest_gain_step_db(src, out), 0.05);
}

// In the limiter: switched on, it levels the input before the limiter, and
// the output's loudness reaches the interface through take_loudness; a
// non-finite block leaves it working afterwards.
TEST(Leveller, InTheRackTheOutputReachesTheTarget) {
  fx::Rack rack;
  rack.set_format(float(kRate));
  rack.set_params(fx::params_of({0, -1, 2, 150, 0, 0, 1, 1, true}));  // "Protection only"
  rack.set_leveller(true, -20);
  Signal s = join({{-30, 8}});
  s[2 * 4800] = NAN;
  fx::LoudnessMeter* meter = new fx::LoudnessMeter;
  for (long i = 0; i < long(s.size() / 2); i += 480) {
    rack.process(s.data() + 2 * i, 480);
    double p[4];
    for (int n = rack.take_loudness(p, 4), k = 0; k < n; ++k) fx::loudness_add(meter, p[k]);
  }
  EXPECT_EQ(rack.resets(), 1u);
  EXPECT_NEAR(fx::loudness_read(*meter).short_term, -20.0, 1.0);
  delete meter;
}

}  // namespace
