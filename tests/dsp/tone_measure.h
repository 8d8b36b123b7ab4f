#pragma once
// Distortion measures of a limited tone, shared by the tests and the
// comparison benchmark: THD+N of a sine and SMPTE intermodulation of a
// low and a high tone, on interleaved stereo, the worse channel counting.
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

}  // namespace tone
