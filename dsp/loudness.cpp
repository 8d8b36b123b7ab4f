// Loudness after BS.1770-4: the audio side's K-weighting and 100 ms blocks,
// the lock-free hand-over, and the reader's windows, gates and range.
//
// Index
//   [SECTION] K-weighting and blocks (audio thread)
//   [SECTION] Hand-over ring
//   [SECTION] Windows, gates and range (reader's thread)
#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The K-weighting's two analogue prototypes, from which the digital
// filters of any rate follow by the bilinear transform (at 48 kHz they give
// BS.1770's published coefficients): a high shelf of about +4 dB for the
// head, and a high-pass near 38 Hz.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

// Blocks of one 400 ms momentary window and one 3 s short-term window.
constexpr int kMomentaryBlocks = 4;
constexpr int kShortTermBlocks = 30;
constexpr double kRelativeGateLu = -10.0;  // integrated loudness
constexpr double kRangeGateLu = -20.0;     // loudness range
// The range's short-term windows overlap by 2 s (they start 1 s apart).
constexpr int kRangeHopBlocks = 10;

int bin_of(double lufs) {
  const int i = int(std::floor((lufs - LoudnessMeter::kFloor) / LoudnessMeter::kBinLu));
  return std::clamp(i, 0, LoudnessMeter::kBins - 1);
}

// The lower edge of bin i, in LUFS.
double bin_lufs(int i) { return LoudnessMeter::kFloor + i * LoudnessMeter::kBinLu; }

}  // namespace

// [SECTION] K-weighting and blocks (audio thread) ---------------------------

void loudness_init(LoudnessBlocks* b, double rate) {
  if (!(rate > 0)) rate = 48000;
  double k = std::tan(kPi * kShelfHz / rate);
  const double vh = std::pow(10.0, kShelfGainDb / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double a0 = 1.0 + k / kShelfQ + k * k;
  double* s = b->coef[0];
  s[0] = (vh + vb * k / kShelfQ + k * k) / a0;
  s[1] = 2.0 * (k * k - vh) / a0;
  s[2] = (vh - vb * k / kShelfQ + k * k) / a0;
  s[3] = 2.0 * (k * k - 1.0) / a0;
  s[4] = (1.0 - k / kShelfQ + k * k) / a0;
  k = std::tan(kPi * kHighPassHz / rate);
  a0 = 1.0 + k / kHighPassQ + k * k;
  double* h = b->coef[1];
  h[0] = 1.0, h[1] = -2.0, h[2] = 1.0;
  h[3] = 2.0 * (k * k - 1.0) / a0;
  h[4] = (1.0 - k / kHighPassQ + k * k) / a0;
  b->block = std::max(1, int(std::lround(rate / 10.0)));
  loudness_clear(b);
}

void loudness_clear(LoudnessBlocks* b) {
  for (auto& ch : b->z)
    for (auto& st : ch) st[0] = st[1] = 0;
  b->sum = 0;
  b->fill = 0;
  b->last = 0;
}

double loudness_of(double power) {
  return power > 0 ? -0.691 + 10.0 * std::log10(power) : double(kNoLoudness);
}

// Audio thread. The two channels run side by side so that their filter
// chains overlap; the state lives in locals for the whole call. A filter
// state that decays into the subnormal range is flushed by the audio
// thread's flush-to-zero mode (set by the callback's owner).
int loudness_feed(LoudnessBlocks* b, const float* x, int frames, LoudnessRing* ring) {
  const double s0 = b->coef[0][0], s1 = b->coef[0][1], s2 = b->coef[0][2], s3 = b->coef[0][3],
               s4 = b->coef[0][4];
  const double h3 = b->coef[1][3], h4 = b->coef[1][4];
  double la = b->z[0][0][0], lb = b->z[0][0][1], lc = b->z[0][1][0], ld = b->z[0][1][1];
  double ra = b->z[1][0][0], rb = b->z[1][0][1], rc = b->z[1][1][0], rd = b->z[1][1][1];
  double sum = b->sum;
  int fill = b->fill, done = 0;
  const int block = b->block;
  for (int i = 0; i < frames;) {
    const int run = std::min(frames - i, block - fill);
    for (int j = 0; j < run; ++j, ++i) {
      const double l = x[2 * i], r = x[2 * i + 1];
      // Shelf, transposed direct form II.
      const double yl = s0 * l + la, yr = s0 * r + ra;
      la = s1 * l - s3 * yl + lb, ra = s1 * r - s3 * yr + rb;
      lb = s2 * l - s4 * yl, rb = s2 * r - s4 * yr;
      // High-pass: b = 1, -2, 1.
      const double wl = yl + lc, wr = yr + rc;
      lc = -2.0 * yl - h3 * wl + ld, rc = -2.0 * yr - h3 * wr + rd;
      ld = yl - h4 * wl, rd = yr - h4 * wr;
      sum += wl * wl + wr * wr;
    }
    fill += run;
    if (fill == block) {
      b->last = sum / block;
      if (ring != nullptr) {
        const uint32_t head = ring->head.load(std::memory_order_relaxed);
        const uint32_t tail = ring->tail.load(std::memory_order_acquire);
        if (head - tail >= LoudnessRing::kCap) {
          ring->lost.fetch_add(1, std::memory_order_relaxed);
        } else {
          ring->power[head % LoudnessRing::kCap] = b->last;
          ring->head.store(head + 1, std::memory_order_release);
        }
      }
      sum = 0, fill = 0, ++done;
    }
  }
  b->z[0][0][0] = la, b->z[0][0][1] = lb, b->z[0][1][0] = lc, b->z[0][1][1] = ld;
  b->z[1][0][0] = ra, b->z[1][0][1] = rb, b->z[1][1][0] = rc, b->z[1][1][1] = rd;
  b->sum = sum;
  b->fill = fill;
  return done;
}

// [SECTION] Hand-over ring ---------------------------------------------------

int loudness_pop(LoudnessRing* ring, double* out, int cap) {
  const uint32_t tail = ring->tail.load(std::memory_order_relaxed);
  const uint32_t head = ring->head.load(std::memory_order_acquire);
  const int n = int(std::min<uint32_t>(head - tail, uint32_t(std::max(cap, 0))));
  for (int i = 0; i < n; ++i) out[i] = ring->power[(tail + uint32_t(i)) % LoudnessRing::kCap];
  ring->tail.store(tail + uint32_t(n), std::memory_order_release);
  return n;
}

// [SECTION] Windows, gates and range (reader's thread) ----------------------

void loudness_clear(LoudnessMeter* m) { *m = LoudnessMeter{}; }

namespace {

// Mean power of the newest n blocks of the ring of recent ones.
double recent_mean(const LoudnessMeter& m, int n) {
  double s = 0;
  for (int k = 1; k <= n; ++k) s += m.recent[(m.recent_pos - k + kShortTermBlocks) % kShortTermBlocks];
  return s / n;
}

void count(double power, double* bins_power, uint32_t* bins_count) {
  const double l = loudness_of(power);
  if (!(l >= LoudnessMeter::kFloor)) return;  // the absolute gate, and silence
  const int i = bin_of(l);
  bins_power[i] += power;
  ++bins_count[i];
}

// Mean power of the histogram's windows at or above `gate` LUFS; the bin
// that holds the gate counts when its middle is at or above it.
double gated_mean(const double* bins_power, const uint32_t* bins_count, double gate, uint64_t* n_out) {
  double s = 0;
  uint64_t n = 0;
  for (int i = 0; i < LoudnessMeter::kBins; ++i) {
    if (bin_lufs(i) + 0.5 * LoudnessMeter::kBinLu < gate) continue;
    s += bins_power[i];
    n += bins_count[i];
  }
  if (n_out != nullptr) *n_out = n;
  return n > 0 ? s / double(n) : 0.0;
}

}  // namespace

void loudness_add(LoudnessMeter* m, double power) {
  m->recent[m->recent_pos] = power;
  m->recent_pos = (m->recent_pos + 1) % kShortTermBlocks;
  m->recent_n = std::min(m->recent_n + 1, kShortTermBlocks);
  ++m->blocks;
  if (m->recent_n >= kMomentaryBlocks) count(recent_mean(*m, kMomentaryBlocks), m->gate_power, m->gate_count);
  if (m->recent_n >= kShortTermBlocks && (m->blocks - kShortTermBlocks) % kRangeHopBlocks == 0)
    count(recent_mean(*m, kShortTermBlocks), m->range_power, m->range_count);
}

LoudnessReading loudness_read(const LoudnessMeter& m) {
  LoudnessReading r;
  if (m.recent_n >= kMomentaryBlocks) r.momentary = float(loudness_of(recent_mean(m, kMomentaryBlocks)));
  if (m.recent_n >= kShortTermBlocks) r.short_term = float(loudness_of(recent_mean(m, kShortTermBlocks)));
  uint64_t n = 0;
  const double ungated = gated_mean(m.gate_power, m.gate_count, LoudnessMeter::kFloor, &n);
  if (n > 0) {
    const double p = gated_mean(m.gate_power, m.gate_count, loudness_of(ungated) + kRelativeGateLu, &n);
    if (n > 0) r.integrated = float(loudness_of(p));
  }
  // Range: the spread between the 10th and the 95th percentile of the
  // short-term loudness, over the windows that pass the absolute gate and a
  // gate 20 LU under their mean. A percentile is the middle of its bin.
  const double st_mean = gated_mean(m.range_power, m.range_count, LoudnessMeter::kFloor, &n);
  if (n > 0) {
    const int first = bin_of(loudness_of(st_mean) + kRangeGateLu);
    uint64_t total = 0;
    for (int i = first; i < LoudnessMeter::kBins; ++i) total += m.range_count[i];
    if (total > 0) {
      auto percentile = [&](double q) {
        const double want = q * double(total - 1);
        uint64_t seen = 0;
        for (int i = first; i < LoudnessMeter::kBins; ++i) {
          seen += m.range_count[i];
          if (double(seen) > want) return bin_lufs(i) + 0.5 * LoudnessMeter::kBinLu;
        }
        return bin_lufs(LoudnessMeter::kBins - 1);
      };
      r.range = float(percentile(0.95) - percentile(0.10));
    }
  }
  return r;
}

}  // namespace fx
