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
// True peak: per frame one midpoint (40 pairs of samples), six points of the
// doubled signal (16 taps each) and three points of the meter's interpolation
// (12 taps each). The kernels compute consecutive frames side by side, one
// frame per vector lane, so the maximum is taken lane by lane without
// horizontal reductions. Every version runs in double precision; the AVX2
// version is chosen at run time only on processors that have AVX2 and FMA,
// the SSE2 one is the x86-64 baseline.
#include "dsp/kernels.h"

// a * b + c becomes one fused multiply-add wherever the processor the
// function is built for (chosen at run time, see Dispatch) has one; the
// build flags decide nothing here, so that every build gets the same code.
#pragma GCC optimize("fp-contract=fast")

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

constexpr double kMidBeta = 5.5;  // Kaiser window of the midpoint taps
constexpr double kSubBeta = 7.0;  // and of the taps of the second step
constexpr int kBesselTerms = 60;
constexpr int kSubBack = kSubTaps / 2 - 1;  // points before the left neighbour (7)

// Modified Bessel function of order 0 by its power series.
double bessel_i0(double x) {
  double term = 1.0, sum = 1.0;
  for (int l = 1; l < kBesselTerms; ++l) {
    term *= (x / 2.0) / l;
    sum += term * term;
  }
  return sum;
}

// Windowed sinc at distance g from the point it estimates, the window
// reaching to half_width.
double kaiser_sinc(double g, double beta, double half_width) {
  const double pi = std::acos(-1.0);
  const double sinc = std::fabs(g) < 1e-12 ? 1.0 : std::sin(pi * g) / (pi * g);
  const double r = g / half_width;
  return sinc * bessel_i0(beta * std::sqrt(1.0 - r * r)) / bessel_i0(beta);
}

struct Table {
  alignas(64) double mid[kMidPairs];
  alignas(64) double sub[kSubPhases * kSubTaps];
  alignas(64) double meter[kSubPhases * kMeterTaps];
  // The same in single precision for the kernels.
  float midf[kMidPairs], subf[kSubPhases * kSubTaps], meterf[kSubPhases * kMeterTaps];

  Table() {
    double sum = 0.0;
    for (int k = 0; k < kMidPairs; ++k) sum += 2.0 * (mid[k] = kaiser_sinc(k + 0.5, kMidBeta, kMidPairs + 0.5));
    for (double& v : mid) v /= sum;
    for (int p = 0; p < kSubPhases; ++p) {
      double* row = sub + p * kSubTaps;
      const double at = (p + 1) / 4.0;
      double rs = 0.0;
      for (int u = 0; u < kSubTaps; ++u) rs += row[u] = kaiser_sinc(u - kSubBack - at, kSubBeta, kSubTaps / 2 + 0.5);
      for (int u = 0; u < kSubTaps; ++u) row[u] /= rs;
      // Not normalised: the meter's own filter is not either.
      const double pi = std::acos(-1.0);
      for (int j = 0; j < kMeterTaps; ++j) {
        const double g = at - (j - 5);  // from the sample to the point
        meter[p * kMeterTaps + j] = std::sin(pi * g) / (pi * g) * (0.5 + 0.5 * std::cos(pi * g / 6));
      }
    }
    for (int k = 0; k < kMidPairs; ++k) midf[k] = float(mid[k]);
    for (int k = 0; k < kSubPhases * kSubTaps; ++k) subf[k] = float(sub[k]);
    for (int k = 0; k < kSubPhases * kMeterTaps; ++k) meterf[k] = float(meter[k]);
  }
};

const Table& the_table() {
  static const Table t;
  return t;
}

}  // namespace

const double* mid_taps() { return the_table().mid; }
const double* sub_taps() { return the_table().sub; }
const double* meter_taps() { return the_table().meter; }

// ---------------------------------------------------------------------------
// [SECTION] True-peak kernels (audio thread)
// ---------------------------------------------------------------------------
// Positions of the doubled signal are counted in half frames of age (h = twice
// the age): even h are samples, odd h midpoints. The detection interval has
// two halves, from the sample of age kCentre (h = 2 kCentre) to the midpoint
// after it, and from there to the next sample; point u = 0..15 of a half's
// taps lies at h = (its left end) - (u - 7). In frame i:
//   x[-age]  = hist[kHistory + i - age]
//   m[-age]  = the midpoint between the samples of ages age and age - 1,
//              computed age - kMidPairs frames ago.
void true_peak_reference(const float* hist, float* mid, int n, float* level) {
  const Table& t = the_table();
  for (int i = 0; i < n; ++i) {
    const float* x = hist + kHistory + i;  // x[-age]
    double acc = 0.0;
    for (int k = 0; k < kMidPairs; ++k) acc += t.mid[k] * (double(x[-(kMidPairs + k)]) + x[-(kMidPairs - 1 - k)]);
    mid[kMidHistory + i] = float(acc);
  }
  for (int i = 0; i < n; ++i) {
    const float* x = hist + kHistory + i;
    const float* m = mid + kMidHistory + i + kMidPairs;  // m[-age]
    auto z = [&](int h) { return double(h % 2 == 0 ? x[-h / 2] : m[-(h + 1) / 2]); };
    double peak = std::max(std::fabs(z(2 * kCentre)), std::fabs(z(2 * kCentre - 1)));
    for (int p = 0; p < kSubPhases; ++p) {
      const double* w = t.sub + p * kSubTaps;
      double a = 0.0, b = 0.0;
      for (int u = 0; u < kSubTaps; ++u) {
        a += w[u] * z(2 * kCentre - (u - kSubBack));
        b += w[u] * z(2 * kCentre - 1 - (u - kSubBack));  // the second half, half a frame newer
      }
      double c = 0.0;
      for (int j = 0; j < kMeterTaps; ++j) c += t.meter[p * kMeterTaps + j] * x[-(kCentre - (j - 5))];
      peak = std::max({peak, std::fabs(a), std::fabs(b), std::fabs(c)});
    }
    level[i] = float(peak);
  }
}

namespace {

// The same for W frames at a time in vectors of the compiler's generic
// vector type, so that one source serves every instruction set: inlined
// into the processor-specific wrappers below, which decide the code
// generated (a 16-lane vector under AVX2 becomes two halves). The helpers
// pass vectors by value; they are always inlined (also without
// optimisation), so the calling convention the compiler warns about never
// applies. No lambdas here: they would not be, and a call from a function
// built for another instruction set would pass the vectors wrongly.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef float F16 __attribute__((vector_size(64)));
template <int W> struct VecOf;
template <> struct VecOf<4> { using type = F4; };
template <> struct VecOf<8> { using type = F8; };
template <> struct VecOf<16> { using type = F16; };
template <int W>
using Vec = typename VecOf<W>::type;

template <int W>
__attribute__((always_inline)) inline Vec<W> load(const float* p) {
  Vec<W> v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// Point q of the doubled signal, q = 0..16 newest last, is twice the age
// 2 kCentre + 7 - q: a sample for even values, a midpoint for odd ones
// (x and m as in true_peak_reference).
template <int W>
__attribute__((always_inline)) inline Vec<W> point(const float* x, const float* m, int q) {
  const int h = 2 * kCentre + kSubBack - q;
  return h % 2 == 0 ? load<W>(x - h / 2) : load<W>(m - (h + 1) / 2);
}

template <int W>
__attribute__((always_inline)) inline Vec<W> vabs(Vec<W> v) {
  return v < 0 ? -v : v;
}

template <int W>
__attribute__((always_inline)) inline Vec<W> vmax(Vec<W> a, Vec<W> b) {
  return a > b ? a : b;
}

template <int W>
__attribute__((always_inline)) inline void true_peak_vec(const float* hist, float* mid, int n, float* level) {
  static_assert(sizeof(Vec<W>) == sizeof(float) * W && W <= kTpLanes);
  const Table& t = the_table();
  for (int i = 0; i < n; i += W) {
    const float* x = hist + kHistory + i;
    // Four partial sums, so that the chain of dependent multiply-adds is a
    // quarter as long.
    Vec<W> acc[4] = {};
#pragma GCC unroll 40
    for (int k = 0; k < kMidPairs; ++k)
      acc[k % 4] += t.midf[k] * (load<W>(x - (kMidPairs + k)) + load<W>(x - (kMidPairs - 1 - k)));
    const Vec<W> sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    __builtin_memcpy(mid + kMidHistory + i, &sum, sizeof sum);
  }
  for (int i = 0; i < n; i += W) {
    const float* x = hist + kHistory + i;
    const float* m = mid + kMidHistory + i + kMidPairs;
    // Nine independent sums in one loop (the meter's twelve taps ride along
    // with the first twelve of the doubled signal's), so that their chains
    // overlap.
    Vec<W> a0 = {}, a1 = {}, a2 = {}, b0 = {}, b1 = {}, b2 = {}, c0 = {}, c1 = {}, c2 = {};
    Vec<W> here = point<W>(x, m, 0);
#pragma GCC unroll 16
    for (int u = 0; u < kSubTaps; ++u) {
      const Vec<W> next = point<W>(x, m, u + 1);
      a0 += t.subf[u] * here;
      a1 += t.subf[kSubTaps + u] * here;
      a2 += t.subf[2 * kSubTaps + u] * here;
      b0 += t.subf[u] * next;
      b1 += t.subf[kSubTaps + u] * next;
      b2 += t.subf[2 * kSubTaps + u] * next;
      here = next;
      if (u < kMeterTaps) {
        const Vec<W> v = load<W>(x - (kCentre - (u - 5)));
        c0 += t.meterf[u] * v;
        c1 += t.meterf[kMeterTaps + u] * v;
        c2 += t.meterf[2 * kMeterTaps + u] * v;
      }
    }
    Vec<W> peak = vmax<W>(vabs<W>(point<W>(x, m, kSubBack)), vabs<W>(point<W>(x, m, kSubBack + 1)));
    peak = vmax<W>(peak, vmax<W>(vmax<W>(vabs<W>(a0), vabs<W>(a1)), vabs<W>(a2)));
    peak = vmax<W>(peak, vmax<W>(vmax<W>(vabs<W>(b0), vabs<W>(b1)), vabs<W>(b2)));
    peak = vmax<W>(peak, vmax<W>(vmax<W>(vabs<W>(c0), vabs<W>(c1)), vabs<W>(c2)));
    __builtin_memcpy(level + i, &peak, sizeof peak);
  }
}

#ifdef BW_X86
void true_peak_sse2(const float* hist, float* mid, int n, float* level) { true_peak_vec<4>(hist, mid, n, level); }

__attribute__((target("avx2,fma"))) void true_peak_avx2(const float* hist, float* mid, int n, float* level) {
  true_peak_vec<8>(hist, mid, n, level);
}

// Sixteen frames a step. Native on AVX-512; also built for AVX2 (as two
// halves), which lets processors without AVX-512 test the same code.
__attribute__((target("avx2,fma"))) void true_peak_avx2_x16(const float* hist, float* mid, int n, float* level) {
  true_peak_vec<16>(hist, mid, n, level);
}

__attribute__((target("avx512f,fma"))) void true_peak_avx512(const float* hist, float* mid, int n, float* level) {
  true_peak_vec<16>(hist, mid, n, level);
}
#endif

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

bool has_avx512() {
#ifdef BW_X86
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && has_avx2_fma();
#else
  return false;
#endif
}

DetectFn choose_detector() {
  the_table();
#ifdef BW_X86
  if (has_avx512()) return true_peak_avx512;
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
  if (has_avx512()) add({"avx512f", true_peak_avx512, gain_avx2, db_avx2});
  if (has_avx2_fma()) {
    add({"avx2+fma", true_peak_avx2, gain_avx2, db_avx2});
    add({"avx2+fma, 16 frames a step", true_peak_avx2_x16, gain_avx2, db_avx2});
  }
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
