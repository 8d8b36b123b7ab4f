// True-peak detection: the interpolation table and its kernels.
//
// Index
//   [SECTION] Table
//   [SECTION] Kernels (audio thread)
//   [SECTION] Dispatch
//
// Real-time rules for the kernels: no allocation, no locks, no calls into the
// C library; they only read the caller's history and the table.
//
// Work per frame is 7 phases x 33 taps. The kernels compute kLanes (4)
// consecutive frames at once: for each tap they load 4 neighbouring history
// values and multiply them by that tap of every phase, so the 7 phase outputs
// of 4 frames sit in 7 vector accumulators and the maximum over the phases is
// taken lane by lane, without horizontal reductions.
#include "dsp/truepeak.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BW_X86 1
#endif

namespace fx::tp {

// ---------------------------------------------------------------------------
// [SECTION] Table
// ---------------------------------------------------------------------------
namespace {

constexpr double kKaiserBeta = 7.0;
constexpr double kKaiserHalfWidth = 17.0;
constexpr int kBesselTerms = 60;

// Modified Bessel function of order 0 by its power series.
double bessel_i0(double x) {
  double term = 1.0, sum = 1.0;
  for (int l = 1; l < kBesselTerms; ++l) {
    term *= (x / 2.0) / l;
    sum += term * term;
  }
  return sum;
}

struct Table {
  alignas(64) double taps[kPhases * kTaps];
  // Every coefficient of phases 1..7 repeated kLanes times, tap-major:
  // wide[(k * 7 + (j - 1)) * kLanes + lane], for kernels that cannot
  // broadcast from memory cheaply.
  alignas(64) double wide[kTaps * (kPhases - 1) * kLanes];

  Table() {
    const double i0_beta = bessel_i0(kKaiserBeta);
    const double pi = std::acos(-1.0);
    for (int j = 0; j < kPhases; ++j) {
      double* row = taps + j * kTaps;
      double sum = 0.0;
      for (int k = 0; k < kTaps; ++k) {
        double g = k - kCentre + j / double(kPhases);
        double sinc = std::fabs(g) < 1e-12 ? 1.0 : std::sin(pi * g) / (pi * g);
        double r = g / kKaiserHalfWidth;
        row[k] = sinc * bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0_beta;
        sum += row[k];
      }
      for (int k = 0; k < kTaps; ++k) row[k] /= sum;
    }
    for (int k = 0; k < kTaps; ++k)
      for (int j = 1; j < kPhases; ++j)
        for (int lane = 0; lane < kLanes; ++lane)
          wide[(k * (kPhases - 1) + j - 1) * kLanes + lane] = taps[j * kTaps + k];
  }
};

const Table& the_table() {
  static const Table t;
  return t;
}

}  // namespace

const double* table() { return the_table().taps; }

// ---------------------------------------------------------------------------
// [SECTION] Kernels (audio thread)
// ---------------------------------------------------------------------------
void sample_peak(const double* hist, int n, double* level) {
  for (int i = 0; i < n; ++i) level[i] = std::fabs(hist[kHistory + i - kCentre]);
}

void true_peak_reference(const double* hist, int n, double* level) {
  const double* t = table();
  for (int i = 0; i < n; ++i) {
    const double* newest = hist + kHistory + i;
    double peak = std::fabs(newest[-kCentre]);
    for (int j = 1; j < kPhases; ++j) {
      double acc = 0.0;
      for (int k = 0; k < kTaps; ++k) acc += t[j * kTaps + k] * newest[-k];
      peak = std::fmax(peak, std::fabs(acc));
    }
    level[i] = peak;
  }
}

namespace {

const double* g_taps = nullptr;  // set once by the dispatcher, read-only after
const double* g_wide = nullptr;

#ifdef BW_X86

// Two frames per SSE2 vector, two vectors per step: the baseline every
// x86-64 processor has.
void true_peak_sse2(const double* hist, int n, double* level) {
  const __m128d sign = _mm_set1_pd(-0.0);
  for (int i = 0; i < n; i += kLanes) {
    const double* newest = hist + kHistory + i;
    __m128d lo[kPhases - 1], hi[kPhases - 1];
    for (int j = 0; j < kPhases - 1; ++j) lo[j] = hi[j] = _mm_setzero_pd();
    for (int k = 0; k < kTaps; ++k) {
      __m128d x0 = _mm_loadu_pd(newest - k);
      __m128d x1 = _mm_loadu_pd(newest - k + 2);
      const double* c = g_wide + k * (kPhases - 1) * kLanes;
      for (int j = 0; j < kPhases - 1; ++j) {
        __m128d cj = _mm_load_pd(c + j * kLanes);
        lo[j] = _mm_add_pd(lo[j], _mm_mul_pd(cj, x0));
        hi[j] = _mm_add_pd(hi[j], _mm_mul_pd(cj, x1));
      }
    }
    __m128d p0 = _mm_andnot_pd(sign, _mm_loadu_pd(newest - kCentre));
    __m128d p1 = _mm_andnot_pd(sign, _mm_loadu_pd(newest - kCentre + 2));
    for (int j = 0; j < kPhases - 1; ++j) {
      p0 = _mm_max_pd(p0, _mm_andnot_pd(sign, lo[j]));
      p1 = _mm_max_pd(p1, _mm_andnot_pd(sign, hi[j]));
    }
    _mm_storeu_pd(level + i, p0);
    _mm_storeu_pd(level + i + 2, p1);
  }
}

// Four frames per AVX vector with fused multiply-add; the coefficients are
// broadcast straight from the compact table.
__attribute__((target("avx2,fma"))) void true_peak_avx2(const double* hist, int n, double* level) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  for (int i = 0; i < n; i += kLanes) {
    const double* newest = hist + kHistory + i;
    __m256d a1 = _mm256_setzero_pd(), a2 = a1, a3 = a1, a4 = a1, a5 = a1, a6 = a1, a7 = a1;
    for (int k = 0; k < kTaps; ++k) {
      __m256d x = _mm256_loadu_pd(newest - k);
      a1 = _mm256_fmadd_pd(_mm256_broadcast_sd(g_taps + 1 * kTaps + k), x, a1);
      a2 = _mm256_fmadd_pd(_mm256_broadcast_sd(g_taps + 2 * kTaps + k), x, a2);
      a3 = _mm256_fmadd_pd(_mm256_broadcast_sd(g_taps + 3 * kTaps + k), x, a3);
      a4 = _mm256_fmadd_pd(_mm256_broadcast_sd(g_taps + 4 * kTaps + k), x, a4);
      a5 = _mm256_fmadd_pd(_mm256_broadcast_sd(g_taps + 5 * kTaps + k), x, a5);
      a6 = _mm256_fmadd_pd(_mm256_broadcast_sd(g_taps + 6 * kTaps + k), x, a6);
      a7 = _mm256_fmadd_pd(_mm256_broadcast_sd(g_taps + 7 * kTaps + k), x, a7);
    }
    __m256d p = _mm256_andnot_pd(sign, _mm256_loadu_pd(newest - kCentre));
    p = _mm256_max_pd(p, _mm256_andnot_pd(sign, a1));
    p = _mm256_max_pd(p, _mm256_andnot_pd(sign, a2));
    p = _mm256_max_pd(p, _mm256_andnot_pd(sign, a3));
    p = _mm256_max_pd(p, _mm256_andnot_pd(sign, a4));
    p = _mm256_max_pd(p, _mm256_andnot_pd(sign, a5));
    p = _mm256_max_pd(p, _mm256_andnot_pd(sign, a6));
    p = _mm256_max_pd(p, _mm256_andnot_pd(sign, a7));
    _mm256_storeu_pd(level + i, p);
  }
}

#endif  // BW_X86

DetectFn choose() {
  const Table& t = the_table();
  g_taps = t.taps;
  g_wide = t.wide;
#ifdef BW_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return true_peak_avx2;
  return true_peak_sse2;
#else
  return true_peak_reference;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Dispatch
// ---------------------------------------------------------------------------
DetectFn true_peak_detector() {
  static const DetectFn fn = choose();
  return fn;
}

}  // namespace fx::tp
