// The limiter's vector kernels: true-peak table and detection, dB to gain
// and back.
//
// Index
//   [SECTION] Table
//   [SECTION] True-peak kernels (audio thread)
//   [SECTION] dB to gain and back (audio thread)
//   [SECTION] Dispatch
//
// Real-time rules for the kernels: no allocation, no locks, no calls into the
// C library; they only read the caller's buffers and the tables, which are
// built before the first audio block (at the first fx::Rack).
//
// True peak: work per frame is 7 phases x 33 taps. The kernels compute
// consecutive frames side by side: for each tap they load neighbouring history
// values and multiply them by that tap of every phase, so the 7 phase outputs
// of a group of frames sit in vector accumulators and the maximum over the
// phases is taken lane by lane, without horizontal reductions. Every version
// runs in double precision; the AVX2 version is chosen at run time only on
// processors that have AVX2 and FMA, the SSE2 one is the x86-64 baseline.
#include "dsp/kernels.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BW_X86 1
#endif

namespace fx::kernels {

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
    // sin(pi * g) is not exactly 0 at whole g in floating point; phase 0 is
    // the detection sample itself.
    for (int k = 0; k < kTaps; ++k) taps[k] = k == kCentre ? 1.0 : 0.0;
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
// [SECTION] True-peak kernels (audio thread)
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
// broadcast straight from the compact table. Eight frames (two vectors) per
// step share each broadcast; the phases go in two groups (1-4, 5-7) so that
// the accumulators fit the 16 vector registers.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d abs4(__m256d v) {
  return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}

__attribute__((target("avx2,fma"))) void true_peak_avx2(const double* hist, int n, double* level) {
  int i = 0;
  for (; i + kLanes < n; i += 2 * kLanes) {
    const double* newest = hist + kHistory + i;
    __m256d p0 = abs4(_mm256_loadu_pd(newest - kCentre));
    __m256d p1 = abs4(_mm256_loadu_pd(newest - kCentre + kLanes));
    {
      __m256d a1 = _mm256_setzero_pd(), a2 = a1, a3 = a1, a4 = a1, b1 = a1, b2 = a1, b3 = a1, b4 = a1;
      for (int k = 0; k < kTaps; ++k) {
        const __m256d x = _mm256_loadu_pd(newest - k), y = _mm256_loadu_pd(newest - k + kLanes);
        __m256d c = _mm256_broadcast_sd(g_taps + 1 * kTaps + k);
        a1 = _mm256_fmadd_pd(c, x, a1);
        b1 = _mm256_fmadd_pd(c, y, b1);
        c = _mm256_broadcast_sd(g_taps + 2 * kTaps + k);
        a2 = _mm256_fmadd_pd(c, x, a2);
        b2 = _mm256_fmadd_pd(c, y, b2);
        c = _mm256_broadcast_sd(g_taps + 3 * kTaps + k);
        a3 = _mm256_fmadd_pd(c, x, a3);
        b3 = _mm256_fmadd_pd(c, y, b3);
        c = _mm256_broadcast_sd(g_taps + 4 * kTaps + k);
        a4 = _mm256_fmadd_pd(c, x, a4);
        b4 = _mm256_fmadd_pd(c, y, b4);
      }
      p0 = _mm256_max_pd(_mm256_max_pd(p0, abs4(a1)), _mm256_max_pd(abs4(a2), abs4(a3)));
      p0 = _mm256_max_pd(p0, abs4(a4));
      p1 = _mm256_max_pd(_mm256_max_pd(p1, abs4(b1)), _mm256_max_pd(abs4(b2), abs4(b3)));
      p1 = _mm256_max_pd(p1, abs4(b4));
    }
    {
      __m256d a5 = _mm256_setzero_pd(), a6 = a5, a7 = a5, b5 = a5, b6 = a5, b7 = a5;
      for (int k = 0; k < kTaps; ++k) {
        const __m256d x = _mm256_loadu_pd(newest - k), y = _mm256_loadu_pd(newest - k + kLanes);
        __m256d c = _mm256_broadcast_sd(g_taps + 5 * kTaps + k);
        a5 = _mm256_fmadd_pd(c, x, a5);
        b5 = _mm256_fmadd_pd(c, y, b5);
        c = _mm256_broadcast_sd(g_taps + 6 * kTaps + k);
        a6 = _mm256_fmadd_pd(c, x, a6);
        b6 = _mm256_fmadd_pd(c, y, b6);
        c = _mm256_broadcast_sd(g_taps + 7 * kTaps + k);
        a7 = _mm256_fmadd_pd(c, x, a7);
        b7 = _mm256_fmadd_pd(c, y, b7);
      }
      p0 = _mm256_max_pd(_mm256_max_pd(p0, abs4(a5)), _mm256_max_pd(abs4(a6), abs4(a7)));
      p1 = _mm256_max_pd(_mm256_max_pd(p1, abs4(b5)), _mm256_max_pd(abs4(b6), abs4(b7)));
    }
    _mm256_storeu_pd(level + i, p0);
    _mm256_storeu_pd(level + i + kLanes, p1);
  }
  for (; i < n; i += kLanes) {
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
    __m256d p = abs4(_mm256_loadu_pd(newest - kCentre));
    p = _mm256_max_pd(_mm256_max_pd(p, abs4(a1)), _mm256_max_pd(abs4(a2), abs4(a3)));
    p = _mm256_max_pd(_mm256_max_pd(p, abs4(a4)), _mm256_max_pd(abs4(a5), abs4(a6)));
    _mm256_storeu_pd(level + i, _mm256_max_pd(p, abs4(a7)));
  }
}

#endif  // BW_X86

// ---------------------------------------------------------------------------
// [SECTION] dB to gain and back (audio thread)
// ---------------------------------------------------------------------------
// exp(x) with x = db * ln(10) / 20 <= 0: x = n ln2 + r with |r| <= ln2 / 2,
// exp(r) by its Taylor series to r^13 (truncation below 1e-17), times 2^n
// built in the exponent bits. Accurate to a few units in the last place.
constexpr double kDbToLn = 0.11512925464970228420;  // ln(10) / 20
constexpr double kLog2e = 1.44269504088896340736;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kLowestLn = -708.0;                 // keeps 2^n a normal number
constexpr double kRoundMagic = 6755399441055744.0;   // 2^52 + 2^51: x + magic rounds x to an integer
constexpr int kTaylor = 13;

double taylor_coef(int i) {
  double f = 1.0;
  for (int k = 2; k <= i; ++k) f *= k;
  return 1.0 / f;
}

struct ExpCoefs {
  double c[kTaylor + 1];
  ExpCoefs() {
    for (int i = 0; i <= kTaylor; ++i) c[i] = taylor_coef(i);
  }
};
const ExpCoefs& exp_coefs() {
  static const ExpCoefs e;
  return e;
}
const double* g_exp = nullptr;  // Taylor coefficients, set once by the dispatcher

#ifdef BW_X86

void gain_sse2(const double* db, int n, double* gain) {
  const __m128d magic = _mm_set1_pd(kRoundMagic);
  const __m128i bias = _mm_set1_epi64x(1023);
  for (int i = 0; i < n; i += 2) {
    __m128d x = _mm_max_pd(_mm_mul_pd(_mm_loadu_pd(db + i), _mm_set1_pd(kDbToLn)), _mm_set1_pd(kLowestLn));
    __m128d shifted = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(kLog2e)), magic);
    __m128d k = _mm_sub_pd(shifted, magic);
    __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(k, _mm_set1_pd(kLn2Hi))), _mm_mul_pd(k, _mm_set1_pd(kLn2Lo)));
    __m128d p = _mm_set1_pd(g_exp[kTaylor]);
    for (int t = kTaylor - 1; t >= 0; --t) p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(g_exp[t]));
    __m128i ki = _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_castpd_si128(magic));
    __m128d scale = _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(ki, bias), 52));
    _mm_storeu_pd(gain + i, _mm_mul_pd(p, scale));
  }
}

// V vectors of four at once. The series is a chain of dependent
// multiply-adds; stepping V chains together in one loop (rather than one
// chain after the other) lets them overlap in the pipeline.
template <int V>
__attribute__((target("avx2,fma"), always_inline)) inline void gain_avx2_n(const double* db, double* gain) {
  const __m256d magic = _mm256_set1_pd(kRoundMagic);
  __m256d shifted[V], r[V], p[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    __m256d x = _mm256_loadu_pd(db + v * kLanes);
    x = _mm256_max_pd(_mm256_mul_pd(x, _mm256_set1_pd(kDbToLn)), _mm256_set1_pd(kLowestLn));
    shifted[v] = _mm256_fmadd_pd(x, _mm256_set1_pd(kLog2e), magic);
    const __m256d k = _mm256_sub_pd(shifted[v], magic);
    r[v] = _mm256_fnmadd_pd(k, _mm256_set1_pd(kLn2Lo), _mm256_fnmadd_pd(k, _mm256_set1_pd(kLn2Hi), x));
    p[v] = _mm256_set1_pd(g_exp[kTaylor]);
  }
#pragma GCC unroll 13
  for (int t = kTaylor - 1; t >= 0; --t) {
    const __m256d c = _mm256_set1_pd(g_exp[t]);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) p[v] = _mm256_fmadd_pd(p[v], r[v], c);
  }
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    const __m256i ki = _mm256_sub_epi64(_mm256_castpd_si256(shifted[v]), _mm256_castpd_si256(magic));
    const __m256d scale =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(ki, _mm256_set1_epi64x(1023)), 52));
    _mm256_storeu_pd(gain + v * kLanes, _mm256_mul_pd(p[v], scale));
  }
}

__attribute__((target("avx2,fma"))) void gain_avx2(const double* db, int n, double* gain) {
  int i = 0;
  for (; i + 3 * kLanes < n; i += 4 * kLanes) gain_avx2_n<4>(db + i, gain + i);
  for (; i < n; i += kLanes) gain_avx2_n<1>(db + i, gain + i);
}

#endif  // BW_X86

// 20 log10(x): x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| <= 0.1716, by its series to s^21 (truncation
// below 3e-17).
constexpr double kLnToDb = 8.68588963806503655302;  // 20 / ln(10)
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kSmallest = 2.2250738585072014e-308;
constexpr int kAtanh = 11;  // terms s^(2i+1) / (2i+1), i = 0..10
constexpr long long kMantissa = 0x000FFFFFFFFFFFFFLL;
constexpr long long kOneBits = 0x3FF0000000000000LL;
constexpr double kTwo52 = 4503599627370496.0;
constexpr long long kTwo52Bits = 0x4330000000000000LL;

struct AtanhCoefs {
  double c[kAtanh];
  AtanhCoefs() {
    for (int i = 0; i < kAtanh; ++i) c[i] = 2.0 / (2 * i + 1);
  }
};
const AtanhCoefs& atanh_coefs() {
  static const AtanhCoefs a;
  return a;
}
const double* g_atanh = nullptr;  // series coefficients, set once by the dispatcher

#ifdef BW_X86

void db_sse2(const double* level, int n, double* db) {
  const __m128i mant = _mm_set1_epi64x(kMantissa), one = _mm_set1_epi64x(kOneBits);
  const __m128i two52 = _mm_set1_epi64x(kTwo52Bits);
  for (int i = 0; i < n; i += 2) {
    __m128d x = _mm_max_pd(_mm_loadu_pd(level + i), _mm_set1_pd(kSmallest));
    __m128i bits = _mm_castpd_si128(x);
    // The biased exponent as a double: its bits placed under 2^52.
    __m128d e = _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(_mm_srli_epi64(bits, 52), two52)), _mm_set1_pd(kTwo52));
    __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, mant), one));
    __m128d big = _mm_cmpgt_pd(m, _mm_set1_pd(kSqrt2));
    m = _mm_or_pd(_mm_and_pd(big, _mm_mul_pd(m, _mm_set1_pd(0.5))), _mm_andnot_pd(big, m));
    e = _mm_add_pd(_mm_sub_pd(e, _mm_set1_pd(1023.0)), _mm_and_pd(big, _mm_set1_pd(1.0)));
    __m128d sv = _mm_div_pd(_mm_sub_pd(m, _mm_set1_pd(1.0)), _mm_add_pd(m, _mm_set1_pd(1.0)));
    __m128d s2 = _mm_mul_pd(sv, sv);
    __m128d p = _mm_set1_pd(g_atanh[kAtanh - 1]);
    for (int t = kAtanh - 2; t >= 0; --t) p = _mm_add_pd(_mm_mul_pd(p, s2), _mm_set1_pd(g_atanh[t]));
    __m128d ln = _mm_add_pd(_mm_mul_pd(e, _mm_set1_pd(kLn2)), _mm_mul_pd(p, sv));
    _mm_storeu_pd(db + i, _mm_mul_pd(ln, _mm_set1_pd(kLnToDb)));
  }
}

// V vectors of four at once, for the same reason as gain_avx2_n.
template <int V>
__attribute__((target("avx2,fma"), always_inline)) inline void db_avx2_n(const double* level, double* db) {
  const __m256i mant = _mm256_set1_epi64x(kMantissa), one = _mm256_set1_epi64x(kOneBits);
  const __m256i two52 = _mm256_set1_epi64x(kTwo52Bits);
  __m256d e[V], sv[V], s2[V], p[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    const __m256d x = _mm256_max_pd(_mm256_loadu_pd(level + v * kLanes), _mm256_set1_pd(kSmallest));
    const __m256i bits = _mm256_castpd_si256(x);
    e[v] = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), two52)),
                         _mm256_set1_pd(kTwo52));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, mant), one));
    const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(kSqrt2), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), big);
    e[v] = _mm256_add_pd(_mm256_sub_pd(e[v], _mm256_set1_pd(1023.0)), _mm256_and_pd(big, _mm256_set1_pd(1.0)));
    sv[v] = _mm256_div_pd(_mm256_sub_pd(m, _mm256_set1_pd(1.0)), _mm256_add_pd(m, _mm256_set1_pd(1.0)));
    s2[v] = _mm256_mul_pd(sv[v], sv[v]);
    p[v] = _mm256_set1_pd(g_atanh[kAtanh - 1]);
  }
#pragma GCC unroll 10
  for (int t = kAtanh - 2; t >= 0; --t) {
    const __m256d c = _mm256_set1_pd(g_atanh[t]);
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) p[v] = _mm256_fmadd_pd(p[v], s2[v], c);
  }
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    const __m256d ln = _mm256_fmadd_pd(e[v], _mm256_set1_pd(kLn2), _mm256_mul_pd(p[v], sv[v]));
    _mm256_storeu_pd(db + v * kLanes, _mm256_mul_pd(ln, _mm256_set1_pd(kLnToDb)));
  }
}

__attribute__((target("avx2,fma"))) void db_avx2(const double* level, int n, double* db) {
  int i = 0;
  for (; i + 3 * kLanes < n; i += 4 * kLanes) db_avx2_n<4>(level + i, db + i);
  for (; i < n; i += kLanes) db_avx2_n<1>(level + i, db + i);
}

#endif  // BW_X86

bool has_avx2_fma() {
#ifdef BW_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

DetectFn choose_detector() {
  const Table& t = the_table();
  g_taps = t.taps;
  g_wide = t.wide;
#ifdef BW_X86
  return has_avx2_fma() ? true_peak_avx2 : true_peak_sse2;
#else
  return true_peak_reference;
#endif
}

DbFn choose_db() {
  g_atanh = atanh_coefs().c;
#ifdef BW_X86
  return has_avx2_fma() ? db_avx2 : db_sse2;
#else
  return db_of_level_reference;
#endif
}

GainFn choose_gain() {
  g_exp = exp_coefs().c;
#ifdef BW_X86
  return has_avx2_fma() ? gain_avx2 : gain_sse2;
#else
  return gain_of_db_reference;
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Dispatch
// ---------------------------------------------------------------------------
DetectFn true_peak_detector() {
  static const DetectFn fn = choose_detector();
  return fn;
}

GainFn gain_of_db() {
  static const GainFn fn = choose_gain();
  return fn;
}

int variants(Variant* out, int max) {
  true_peak_detector();  // fills the tables the kernels read
  gain_of_db();
  db_of_level();
  int n = 0;
  auto add = [&](const Variant& v) {
    if (n < max) out[n++] = v;
  };
#ifdef BW_X86
  if (has_avx2_fma()) add({"avx2+fma", true_peak_avx2, gain_avx2, db_avx2});
  add({"sse2", true_peak_sse2, gain_sse2, db_sse2});
#endif
  add({"reference", true_peak_reference, gain_of_db_reference, db_of_level_reference});
  return n;
}

DbFn db_of_level() {
  static const DbFn fn = choose_db();
  return fn;
}

void db_of_level_reference(const double* level, int n, double* db) {
  for (int i = 0; i < n; ++i) db[i] = std::log(std::max(level[i], kSmallest)) * kLnToDb;
}

void gain_of_db_reference(const double* db, int n, double* gain) {
  for (int i = 0; i < n; ++i) gain[i] = std::exp(std::max(db[i] * kDbToLn, kLowestLn));
}

}  // namespace fx::kernels
