// Spectrum analyser: Hann window, 4096-point radix-2 FFT, 61 sixth-octave
// bands; and the meter ballistics of the spectrum display.
//
// Index
//   [SECTION] Plan        window, twiddles, bit reversal (shared, built once)
//   [SECTION] Scratch     per-thread buffers and band table
//   [SECTION] Band table  band edges for one sample rate
//   [SECTION] Transform   FFT passes and band levels
//   [SECTION] Public      compute, compute2, band_freq, band_label, to_db
//   [SECTION] Ballistics  update, decay
//
// Rules a reader must keep:
//   - Nothing allocates after a thread's first call; the scratch memory of a
//     thread is created on its first call and freed when the thread ends.
//   - The shared plan is immutable after its thread-safe construction. The
//     band table depends on the rate and is therefore kept per thread, so
//     callers on different threads (or with different rates) never race.
#include "analysis/analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace analyzer {
namespace {

constexpr int kBins = kFftSize / 2;  // bins 0 ... 2047 are analysed
constexpr int kLog2Size = 12;
constexpr double kPi = 3.14159265358979323846;
// Sum of the squared Hann window (1536) times kFftSize / 4: with it the bins
// of a full-scale sine add up to a power of 1 (0 dB).
constexpr double kPowerScale = 1572864.0;
constexpr double kPowerNorm = 1.0 / kPowerScale;  // multiplied: a division per bin costs
constexpr double kPowerFloor = 1e-14;  // -140 dB
constexpr float kSilentDb = -140.0f;   // silence, and every band above the Nyquist frequency
constexpr double kHalfBand = 1.0594630943592953;  // 2^(1/12): band edge / centre

// ---------------------------------------------------------------------------
// [SECTION] Plan
// ---------------------------------------------------------------------------

struct Plan {
  double window[kFftSize];
  double cos_t[kBins];  // cos(-2π·i/4096)
  double sin_t[kBins];  // sin(-2π·i/4096)
  // The same twiddles laid out per pass: the pass with half size h reads
  // entries h ... 2h-1 in order, which lets its inner loop run on contiguous
  // memory (and be vectorised) instead of striding through cos_t/sin_t.
  double pass_cos[kFftSize];
  double pass_sin[kFftSize];
  uint16_t rev[kFftSize];
  double window_rev[kFftSize];  // window[rev[i]]: read in order while permuting
};

const Plan& plan() {
  static const std::unique_ptr<const Plan> p = [] {
    auto q = std::make_unique<Plan>();
    q->window[0] = 0.0;
    for (int i = 1; i < kFftSize; ++i)
      q->window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (kFftSize - 1));
    for (int i = 0; i < kBins; ++i) {
      q->cos_t[i] = std::cos(-2.0 * kPi * i / kFftSize);
      q->sin_t[i] = std::sin(-2.0 * kPi * i / kFftSize);
    }
    q->pass_cos[0] = q->cos_t[0];
    q->pass_sin[0] = q->sin_t[0];
    for (int half = 1; half < kFftSize; half *= 2) {
      const int step = kBins / half;
      for (int j = 0; j < half; ++j) {
        q->pass_cos[half + j] = q->cos_t[j * step];
        q->pass_sin[half + j] = q->sin_t[j * step];
      }
    }
    for (int i = 0; i < kFftSize; ++i) {
      int r = 0;
      for (int b = 0; b < kLog2Size; ++b) r |= ((i >> b) & 1) << (kLog2Size - 1 - b);
      q->rev[i] = static_cast<uint16_t>(r);
    }
    for (int i = 0; i < kFftSize; ++i) q->window_rev[i] = q->window[q->rev[i]];
    return std::unique_ptr<const Plan>(std::move(q));
  }();
  return *p;
}

// ---------------------------------------------------------------------------
// [SECTION] Scratch
// ---------------------------------------------------------------------------

struct Band {
  bool off = true;      // upper edge at or above the Nyquist frequency
  bool interp = false;  // narrower than a bin: interpolate between m and m+1
  int first = 0, last = -1;  // bins summed when neither off nor interp
  int m = 0;
  double frac = 0.0;
  double width = 0.0;  // band width in bins
  double tilt = 0.0;   // dB
};

struct Scratch {
  double re[kFftSize];
  double im[kFftSize];
  double p1[kBins];
  double p2[kBins];
  float rate = -1.0f;  // rate the band table was built for
  Band bands[kBands];
};

thread_local std::unique_ptr<Scratch> t_scratch;

Scratch& scratch() {
  if (!t_scratch) t_scratch = std::make_unique<Scratch>();
  return *t_scratch;
}

// ---------------------------------------------------------------------------
// [SECTION] Band table
// ---------------------------------------------------------------------------

void build_bands(Scratch& s, float rate) {
  s.rate = rate;
  const double nyquist = 0.5 * rate;
  const double f = rate / static_cast<double>(kFftSize);  // bin width, Hz
  for (int i = 0; i < kBands; ++i) {
    Band& b = s.bands[i];
    b = Band{};
    const double fc = band_freq(i);
    b.tilt = 1.5 * std::log2(fc / 1000.0);
    const double e = fc * kHalfBand;
    const double h = fc / kHalfBand;
    // Written as "not below" so that a NaN rate switches every band off
    // instead of feeding NaN into the bin arithmetic.
    if (!(e < nyquist)) continue;
    b.off = false;
    const double g = std::floor(e / f);
    const double l = std::ceil(h / f);
    if (g < l) {
      b.interp = true;
      b.m = std::clamp(static_cast<int>(std::floor(fc / f)), 1, kBins - 2);
      b.frac = std::clamp(fc / f - b.m, 0.0, 1.0);
      b.width = (e - h) / f;
    } else {
      b.first = std::max(1, static_cast<int>(l));
      b.last = std::min(static_cast<int>(g), kBins - 1);
    }
  }
}

void ensure_bands(Scratch& s, float rate) {
  // A NaN rate never equals the stored one, so it rebuilds every time.
  if (!(rate == s.rate)) build_bands(s, rate);
}

// ---------------------------------------------------------------------------
// [SECTION] Transform
// ---------------------------------------------------------------------------

// Two consecutive radix-2 passes (half sizes h and 2h) over one block of 4h
// points, fused so that each point is loaded and stored once for both: the
// same butterflies with the same twiddles as two separate passes, in the same
// order per point, hence bit-identical results. The four quarters of a block
// never overlap, hence the restrict qualifiers.
void two_passes(double* __restrict r0, double* __restrict i0, double* __restrict r1,
                double* __restrict i1, double* __restrict r2, double* __restrict i2,
                double* __restrict r3, double* __restrict i3, const Plan& p, int h) {
  const double* __restrict c1 = p.pass_cos + h;  // twiddles of the pass with half h
  const double* __restrict s1 = p.pass_sin + h;
  const double* __restrict c2 = p.pass_cos + 2 * h;  // ... and of the pass with half 2h
  const double* __restrict s2 = p.pass_sin + 2 * h;
  for (int j = 0; j < h; ++j) {
    // Pass h: (0,1) and (2,3) with twiddle c1/s1[j].
    double tr = r1[j] * c1[j] - i1[j] * s1[j];
    double ti = r1[j] * s1[j] + i1[j] * c1[j];
    double ar = r0[j] + tr, ai = i0[j] + ti;
    double br = r0[j] - tr, bi = i0[j] - ti;
    tr = r3[j] * c1[j] - i3[j] * s1[j];
    ti = r3[j] * s1[j] + i3[j] * c1[j];
    double cr = r2[j] + tr, ci = i2[j] + ti;
    double dr = r2[j] - tr, di = i2[j] - ti;
    // Pass 2h: (0,2) with twiddle c2/s2[j], (1,3) with c2/s2[j + h].
    tr = cr * c2[j] - ci * s2[j];
    ti = cr * s2[j] + ci * c2[j];
    r0[j] = ar + tr;
    i0[j] = ai + ti;
    r2[j] = ar - tr;
    i2[j] = ai - ti;
    tr = dr * c2[j + h] - di * s2[j + h];
    ti = dr * s2[j + h] + di * c2[j + h];
    r1[j] = br + tr;
    i1[j] = bi + ti;
    r3[j] = br - tr;
    i3[j] = bi - ti;
  }
}

// Radix-2 decimation-in-time FFT of size kFftSize, in place on input that
// is already in bit-reversed order (the callers permute while they window,
// which reads the input in gathered order instead of swapping scattered
// pairs afterwards): 12 passes of butterflies.
void fft_permuted(double* re, double* im) {
  const Plan& p = plan();
  // The first two passes have the twiddles 1 and -i only; done together.
  for (int k = 0; k < kFftSize; k += 4) {
    const double r0 = re[k] + re[k + 1], i0 = im[k] + im[k + 1];
    const double r1 = re[k] - re[k + 1], i1 = im[k] - im[k + 1];
    const double r2 = re[k + 2] + re[k + 3], i2 = im[k + 2] + im[k + 3];
    const double r3 = re[k + 2] - re[k + 3], i3 = im[k + 2] - im[k + 3];
    re[k] = r0 + r2;
    im[k] = i0 + i2;
    re[k + 2] = r0 - r2;
    im[k + 2] = i0 - i2;
    // (r3, i3) · (-i) = (i3, -r3)
    re[k + 1] = r1 + i3;
    im[k + 1] = i1 - r3;
    re[k + 3] = r1 - i3;
    im[k + 3] = i1 + r3;
  }
  // The remaining ten passes (half 4 ... 2048) in fused pairs.
  for (int h = 4; h < kFftSize; h *= 4) {
    for (int k = 0; k < kFftSize; k += 4 * h)
      two_passes(re + k, im + k, re + k + h, im + k + h, re + k + 2 * h, im + k + 2 * h,
                 re + k + 3 * h, im + k + 3 * h, p, h);
  }
}

float band_db(const Band& b, const double* power) {
  if (b.off) return kSilentDb;
  double p = 0.0;
  if (b.interp) {
    p = ((1.0 - b.frac) * power[b.m] + b.frac * power[b.m + 1]) * b.width;
  } else {
    for (int k = b.first; k <= b.last; ++k) p += power[k];
  }
  // Written so that a NaN power (NaN samples) reads as the floor.
  const double q = p > kPowerFloor ? p : kPowerFloor;
  return static_cast<float>(10.0 * std::log10(q) + b.tilt);
}

float bands_out(const Scratch& s, const double* power, float* out) {
  for (int i = 0; i < kBands; ++i) out[i] = band_db(s.bands[i], power);
  return out[kBands - 1];
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Public
// ---------------------------------------------------------------------------

float compute(const float* x, float rate, float* out) {
  const Plan& p = plan();
  Scratch& s = scratch();
  ensure_bands(s, rate);
  for (int i = 0; i < kFftSize; ++i) {
    s.re[i] = x[p.rev[i]] * p.window_rev[i];
    s.im[i] = 0.0;
  }
  fft_permuted(s.re, s.im);
  for (int k = 0; k < kBins; ++k)
    s.p1[k] = (s.re[k] * s.re[k] + s.im[k] * s.im[k]) * kPowerNorm;
  return bands_out(s, s.p1, out);
}

// The transform of z = x + i·y splits into the two real spectra through its
// conjugate symmetry: X[k] = (Z[k] + conj Z[N-k]) / 2, Y[k] = (Z[k] - conj Z[N-k]) / 2i.
void compute2(const float* x, const float* y, float rate, float* out_x, float* out_y) {
  const Plan& p = plan();
  Scratch& s = scratch();
  ensure_bands(s, rate);
  for (int i = 0; i < kFftSize; ++i) {
    const int r = p.rev[i];
    s.re[i] = x[r] * p.window_rev[i];
    s.im[i] = y[r] * p.window_rev[i];
  }
  fft_permuted(s.re, s.im);
  for (int k = 0; k < kBins; ++k) {
    const int n = (kFftSize - k) & (kFftSize - 1);
    const double a = s.re[k], b = s.im[k], c = s.re[n], d = s.im[n];
    const double xr = (a + c) * 0.5, xi = (b - d) * 0.5;
    const double yr = (b + d) * 0.5, yi = (c - a) * 0.5;
    s.p1[k] = (xr * xr + xi * xi) * kPowerNorm;
    s.p2[k] = (yr * yr + yi * yi) * kPowerNorm;
  }
  bands_out(s, s.p1, out_x);
  bands_out(s, s.p2, out_y);
}

float band_freq(int i) {
  return 20.0f * std::pow(2.0f, static_cast<float>(i) / 6.0f);
}

const char* band_label(int i) {
  struct Label {
    int band;
    const char* text;
  };
  static constexpr Label kLabels[] = {{0, "20"},  {8, "50"},  {14, "100"}, {20, "200"},
                                      {28, "500"}, {34, "1k"}, {40, "2k"},  {48, "5k"},
                                      {54, "10k"}, {60, "20k"}};
  for (const Label& l : kLabels)
    if (l.band == i) return l.text;
  return "";
}

float to_db(float a) {
  return a > 0.0000001f ? 20.0f * std::log10(a) : kSilentDb;
}

// ---------------------------------------------------------------------------
// [SECTION] Ballistics
// ---------------------------------------------------------------------------

namespace {
constexpr float kRiseRate = 30.0f;     // rise coefficient per second; also the fall, dB/s
constexpr float kPeakHoldS = 0.9f;     // s
constexpr float kPeakFallDbS = 15.0f;  // dB/s
}  // namespace

Ballistics::Ballistics() {
  std::fill(std::begin(level), std::end(level), kFloorDb);
  std::fill(std::begin(peak), std::end(peak), kFloorDb);
  std::fill(std::begin(hold), std::end(hold), 0.0f);
}

void Ballistics::update(const float* levels, float dt) {
  const float a = kRiseRate * dt;
  for (int i = 0; i < kBands; ++i) {
    // A NaN input reads as the floor rather than poisoning the band forever.
    const float v = levels[i] > kFloorDb ? levels[i] : kFloorDb;
    float& l = level[i];
    if (v > l)
      l = a < 1.0f ? l + (v - l) * a : v;
    else
      l = std::max(l - a, v);
    if (l >= peak[i]) {
      peak[i] = l;
      hold[i] = kPeakHoldS;
    } else if (hold[i] > 0.0f) {
      hold[i] -= dt;
    } else {
      peak[i] = std::max(peak[i] - kPeakFallDbS * dt, kFloorDb);
    }
  }
}

void Ballistics::decay(float dt) {
  float floor[kBands];
  std::fill(std::begin(floor), std::end(floor), kFloorDb);
  update(floor, dt);
}

}  // namespace analyzer
