#pragma once
// Material that is hard on a true-peak limiter, shared by the tests and the
// benchmarks: squares (naive and band-limited), tones close to the Nyquist
// frequency, impulse doublets, hard-panned and anti-phase mixes and dense
// music with crashes, at any rate. Every generator returns interleaved
// stereo whose largest sample is exactly 1 (the caller scales it), so that a
// case is described by its drive over the ceiling.
//
// Also the 16-fold, 96-tap reconstruction that the program's self-test uses
// as its yardstick for inter-sample peaks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hard {

constexpr double kPi = 3.14159265358979323846;

using Signal = std::vector<float>;

enum class Kind { SquareNaive, SquareBandLimited, NearNyquist, Doublets, PannedAntiPhase, DenseMusic };

inline const char* name(Kind k) {
  switch (k) {
    case Kind::SquareNaive: return "naive square";
    case Kind::SquareBandLimited: return "band-limited square";
    case Kind::NearNyquist: return "near-Nyquist tones";
    case Kind::Doublets: return "impulse doublets";
    case Kind::PannedAntiPhase: return "hard-panned and anti-phase";
    case Kind::DenseMusic: return "dense music with crashes";
  }
  return "?";
}

constexpr Kind kKinds[] = {Kind::SquareNaive, Kind::SquareBandLimited, Kind::NearNyquist,
                           Kind::Doublets,    Kind::PannedAntiPhase,   Kind::DenseMusic};

// A small generator of its own, so that the material is the same everywhere.
struct Lcg {
  uint32_t x;
  double next() {  // -1 .. 1
    x = x * 1664525u + 1013904223u;
    return double(x >> 8) * (2.0 / 16777216.0) - 1.0;
  }
};

// Band-limited square of frequency f at phase ph (radians): odd harmonics
// below 0.48 of the rate.
inline double bl_square(double f, double t, double rate, double ph = 0) {
  double v = 0;
  for (int h = 1; h * f < 0.48 * rate; h += 2) v += std::sin(h * (2 * kPi * f * t + ph)) / h;
  return v * 4 / kPi;
}

// Band-limited sawtooth, the same way.
inline double bl_saw(double f, double t, double rate) {
  double v = 0;
  for (int h = 1; h * f < 0.48 * rate; ++h) v += std::sin(h * 2 * kPi * f * t) / h * (h % 2 ? 1 : -1);
  return v * 2 / kPi;
}

inline void normalise(Signal& s) {
  double p = 0;
  for (float v : s) p = std::max(p, double(std::fabs(v)));
  if (p > 0)
    for (float& v : s) v = float(v / p);
}

// seconds of material of the given kind at the given rate.
inline Signal make(Kind kind, double rate, double seconds) {
  const int frames = int(std::lround(seconds * rate));
  Signal s(2 * size_t(frames));
  Lcg g{12345};
  switch (kind) {
    case Kind::SquareNaive:
      // Sample values of exactly +-1 with the edges at every sub-sample
      // phase; left and right at different pitches.
      for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        s[2 * i] = std::sin(2 * kPi * 1234.5 * t) >= 0 ? 1.0f : -1.0f;
        s[2 * i + 1] = std::sin(2 * kPi * 3001.7 * t + 0.3) >= 0 ? 1.0f : -1.0f;
      }
      break;
    case Kind::SquareBandLimited:
      for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        s[2 * i] = float(bl_square(523.25, t, rate));
        s[2 * i + 1] = float(bl_square(1760.3, t, rate, 0.7));
      }
      break;
    case Kind::NearNyquist:
      // Left a steady tone at 0.4535 of the rate (20 kHz at 44.1 kHz),
      // right two tones beating below it; both with the phase that hides
      // the crests between the samples.
      for (int i = 0; i < frames; ++i) {
        const double n = i;
        s[2 * i] = float(std::sin(2 * kPi * 0.4535 * n + kPi / 4));
        s[2 * i + 1] = float(0.5 * std::sin(2 * kPi * 0.44 * n + 0.4) + 0.5 * std::sin(2 * kPi * 0.4595 * n + 1.9));
      }
      break;
    case Kind::Doublets:
      // Pairs of full-scale samples (same sign: the crest between them is
      // 2 sinc(1/2) = 1.27 times higher; opposite sign; three in a row) on
      // faint noise, every 600 frames.
      for (int i = 0; i < frames; ++i) {
        const double nz = 0.02 * g.next();
        double l = nz, r = -nz;
        const int k = i % 600, which = (i / 600) % 3;
        if (k < (which == 2 ? 3 : 2)) {
          l = which == 1 && k == 1 ? -1.0 : 1.0;
          r = -l;
        }
        s[2 * i] = float(l);
        s[2 * i + 1] = float(r);
      }
      break;
    case Kind::PannedAntiPhase:
      // First half: the same band-limited chord in both channels, right
      // inverted. Second half: hard left, the right channel near silent.
      for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const double chord = 0.5 * bl_square(220, t, rate) + 0.35 * bl_saw(330.2, t, rate) + 0.15 * g.next();
        if (i < frames / 2) {
          s[2 * i] = float(chord);
          s[2 * i + 1] = float(-chord);
        } else {
          s[2 * i] = float(chord);
          s[2 * i + 1] = float(0.001 * g.next());
        }
      }
      break;
    case Kind::DenseMusic: {
      // Kick, saw bass, a saw chord, a snare and crash cymbals (bright
      // noise with a slow decay) all at once, in a 120 bpm bar.
      double hp_l = 0, hp_r = 0, prev_l = 0, prev_r = 0;
      const int beat = int(rate / 2);
      for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        const int b = i % beat;
        const double tb = b / rate;
        const double kick = std::exp(-tb * 18) * std::sin(2 * kPi * (45 * tb + 60 * (1 - std::exp(-tb * 30)) / 30));
        const double bass = 0.5 * bl_saw(55, t, rate);
        const double chord = 0.2 * (bl_saw(261.6, t, rate) + bl_saw(329.6, t, rate) + bl_saw(392.0, t, rate));
        const double nl = g.next(), nr = g.next();
        // First-order high-pass of white noise: the energy sits near the top.
        hp_l = 0.9 * (hp_l + nl - prev_l);
        hp_r = 0.9 * (hp_r + nr - prev_r);
        prev_l = nl;
        prev_r = nr;
        const int bar = i % (4 * beat);
        const double crash = std::exp(-(bar / rate) * 2.5) * 1.2;
        const double snare = (i / beat) % 2 ? std::exp(-tb * 25) * 0.8 : 0.0;
        s[2 * i] = float(kick + bass + chord + crash * hp_l + snare * nl);
        s[2 * i + 1] = float(kick + bass - 0.7 * chord + crash * hp_r + snare * nr);
      }
      break;
    }
  }
  normalise(s);
  return s;
}

// The 16-fold reconstruction of both channels from frame `from` (at least 48)
// to 48 frames before the end: 16 phases j/16, 96 taps over -47..48, each
// sinc(t - j/16) (0.5 + 0.5 cos(pi (t - j/16) / 48)). Largest absolute value.
inline double reference_true_peak(const Signal& s, long from) {
  constexpr int kPhases = 16, kBack = 47, kAhead = 48, kTaps = kBack + kAhead + 1;
  static const std::vector<double> taps = [] {
    std::vector<double> t(kPhases * kTaps);
    for (int j = 0; j < kPhases; ++j)
      for (int k = -kBack; k <= kAhead; ++k) {
        const double x = k - j / double(kPhases);
        const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        t[j * kTaps + k + kBack] = sinc * (0.5 + 0.5 * std::cos(kPi * x / 48));
      }
    return t;
  }();
  const long frames = long(s.size() / 2);
  double p = 0;
  std::vector<double> ch(frames);
  for (int c = 0; c < 2; ++c) {
    for (long i = 0; i < frames; ++i) ch[i] = s[2 * i + c];
    for (long n = std::max(from, 48L); n < frames - 48; ++n)
      for (int j = 0; j < kPhases; ++j) {
        const double* t = taps.data() + j * kTaps;
        const double* x = ch.data() + n - kBack;
        double acc = 0;
        for (int k = 0; k < kTaps; ++k) acc += x[k] * t[k];
        p = std::max(p, std::fabs(acc));
      }
  }
  return p;
}

inline double sample_peak(const Signal& s, long from) {
  double p = 0;
  for (size_t i = 2 * size_t(from); i < s.size(); ++i) p = std::max(p, double(std::fabs(s[i])));
  return p;
}

inline double to_db(double a) { return 20 * std::log10(std::max(a, 1e-12)); }

}  // namespace hard
