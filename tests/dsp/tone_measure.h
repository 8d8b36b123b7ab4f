#pragma once
// Distortion measures of a limited tone, shared by the tests and the
// comparison benchmarks: THD+N of a sine and SMPTE intermodulation of a
// low and a high tone, on interleaved stereo, the worse channel counting;
// and the pumping of a gain curve.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace tone {

constexpr double kPi = 3.14159265358979323846;

// Least-squares fit of a sine of frequency f (Hz) and DC to each channel of
// s over frames [from, to); THD+N = residual power over the fitted tone's
// power, in dB.
inline double thdn_db(const std::vector<float>& s, double rate, double f, long from, long to) {
  double worst = -400;
  for (int c = 0; c < 2; ++c) {
    double m[3][3] = {}, v[3] = {};
    for (long i = from; i < to; ++i) {
      const double t = double(i) / rate, b[3] = {std::sin(2 * kPi * f * t), std::cos(2 * kPi * f * t), 1.0};
      const double y = s[2 * i + c];
      for (int p = 0; p < 3; ++p) {
        v[p] += b[p] * y;
        for (int q = 0; q < 3; ++q) m[p][q] += b[p] * b[q];
      }
    }
    // The 3 x 3 normal equations by Gauss-Jordan elimination.
    for (int p = 0; p < 3; ++p) {
      const double piv = m[p][p];
      for (int q = 0; q < 3; ++q) m[p][q] /= piv;
      v[p] /= piv;
      for (int r = 0; r < 3; ++r)
        if (r != p) {
          const double k = m[r][p];
          for (int q = 0; q < 3; ++q) m[r][q] -= k * m[p][q];
          v[r] -= k * v[p];
        }
    }
    double res = 0, fit = 0;
    for (long i = from; i < to; ++i) {
      const double t = double(i) / rate;
      const double y = v[0] * std::sin(2 * kPi * f * t) + v[1] * std::cos(2 * kPi * f * t);
      const double e = s[2 * i + c] - y - v[2];
      res += e * e, fit += y * y;
    }
    worst = std::max(worst, 10 * std::log10(std::max(res, 1e-300) / fit));
  }
  return worst;
}

// Amplitude of the line at f (a whole number of Hz) in channel c over
// exactly one second from frame `from`: 1 Hz bins, so every line of an
// intermodulation test of whole frequencies falls on one.
inline double line(const std::vector<float>& s, int c, int rate, double f, long from) {
  std::complex<double> acc = 0;
  for (long i = 0; i < rate; ++i) acc += double(s[2 * (from + i) + c]) * std::polar(1.0, -2 * kPi * f * i / rate);
  return 2 * std::abs(acc) / rate;
}

// SMPTE intermodulation (%) of a low tone f1 and a high tone f2 over one
// second from `from`: the sidebands f2 +- n f1 (n = 1..4) as RMS over the
// f2 line.
inline double imd_percent(const std::vector<float>& s, int rate, double f1, double f2, long from) {
  double worst = 0;
  for (int c = 0; c < 2; ++c) {
    double side = 0;
    for (int k = 1; k <= 4; ++k) {
      const double lo = line(s, c, rate, f2 - f1 * k, from), hi = line(s, c, rate, f2 + f1 * k, from);
      side += lo * lo + hi * hi;
    }
    worst = std::max(worst, 100 * std::sqrt(side) / line(s, c, rate, f2, from));
  }
  return worst;
}

// Second-order Butterworth sections for the pumping band.
struct Biquad {
  double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  static Biquad make(bool high, double f, double fs) {
    const double w = 2 * kPi * f / fs, al = std::sin(w) / std::sqrt(2.0), cw = std::cos(w), a0 = 1 + al;
    Biquad q{};
    q.b0 = q.b2 = (high ? (1 + cw) : (1 - cw)) / 2 / a0;
    q.b1 = (high ? -(1 + cw) : (1 - cw)) / a0;
    q.a1 = -2 * cw / a0;
    q.a2 = (1 - al) / a0;
    return q;
  }
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// Pumping: RMS (dB) of the 2-20 Hz band of the gain curve in dB, g = <out, x>
// / <x, x> over 1 ms frames of both channels, x the input as the limiter saw
// it and `out` its output `lat` frames later; after the first second.
inline double pumping_db(const std::vector<float>& x, const std::vector<float>& out, int rate, int lat) {
  const int fr = int(std::lround(rate / 1000.0));
  const long frames = long(x.size() / 2);
  const double fs = double(rate) / fr;
  Biquad hp1 = Biquad::make(true, 2, fs), hp2 = Biquad::make(true, 2, fs);
  Biquad lp1 = Biquad::make(false, 20, fs), lp2 = Biquad::make(false, 20, fs);
  double g_db = 0, sum = 0;
  long counted = 0, k = 0;
  for (long f0 = 0; f0 + fr + lat <= frames; f0 += fr, ++k) {
    double xy = 0, xx = 0;
    for (long i = f0; i < f0 + fr; ++i)
      for (int c = 0; c < 2; ++c) xy += double(x[2 * i + c]) * out[2 * (i + lat) + c], xx += double(x[2 * i + c]) * x[2 * i + c];
    if (xx > 1e-10) g_db = 20 * std::log10(std::max(xy / xx, 1e-6));
    const double b = lp2.run(lp1.run(hp2.run(hp1.run(g_db))));
    if (k >= long(fs)) sum += b * b, ++counted;  // after the first second
  }
  return counted ? std::sqrt(sum / counted) : 0.0;
}

}  // namespace tone
