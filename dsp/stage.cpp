// The limiter stage's envelope and delays (see stage.h). Everything here
// but allocate() runs on the audio thread and allocates nothing.
#include "dsp/stage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace fx {

// Not on the audio thread: sizes the buffers for a look-ahead, a hold and a
// block of up to `chunk` frames (allocates). clear() must follow.
void Stage::allocate(int lookahead_samples, int hold_samples, int chunk) {
  using namespace kernels;
  lookahead = lookahead_samples;
  hold = std::max(hold_samples, lookahead_samples);
  for (RunMin* r : {&ramp_min, &long_min}) {
    r->block.resize(hold + 2);
    r->suffix.resize(hold + 2);
  }
  hist_v.resize(kHistory + chunk + kLanes);
  hist_fv.resize(kHistory + chunk + kTpLanes);
  mid_v.resize(kMidHistory + chunk + kTpLanes);
  level_fv.resize(chunk + kTpLanes);
  hist = hist_v.data();
  hist_f = hist_fv.data();
  mid = mid_v.data();
  level_f = level_fv.data();
  ring.resize(lookahead + 1);
  gain_delay.resize(lookahead + 1);
  audio.resize(lookahead + kDetectDelay);
}

// Audio thread (and reset()): empties the history, the envelope and the
// delays in the buffers allocate() sized; allocates nothing.
void Stage::clear(int window_samples) {
  window = request = window_samples;
  state_db = 0;
  slow_db = 0;
  last_gain = 1;
  std::fill(std::begin(held), std::end(held), 0.0);
  std::fill(hist_v.begin(), hist_v.end(), 0.0);
  std::fill(hist_fv.begin(), hist_fv.end(), 0.0f);
  std::fill(mid_v.begin(), mid_v.end(), 0.0f);
  std::fill(level_fv.begin(), level_fv.end(), 0.0f);
  ramp_min.clear(window + 1);
  long_min.clear(hold + 1);
  std::fill(ring.begin(), ring.end(), 1.0);
  pos = 0;
  ring_sum = (window + 1) * 1.0;
  resum = 0;
  set_inverse();
  std::fill(gain_delay.begin(), gain_delay.end(), 1.0);
  gd_idx = 0;
  unity = 0;
  std::fill(audio.begin(), audio.end(), 0.0);
  audio_idx = 0;
  tp_fresh = true;
}

// 1 / (window + 1), rounded up so that a ring full of 1.0 averages to
// exactly 1 (unity gain must stay bit-exact).
void Stage::set_inverse() {
  inv_window = 1.0 / (window + 1);
  if ((window + 1) * inv_window < 1.0) inv_window = std::nextafter(inv_window, 2.0);
}

// Audio thread. A new attack window restarts the envelope at the last
// output gain, so a moving attack knob never makes the gain jump.
void Stage::ask_window(int req) {
  if (req == request) return;
  request = req;
  int w = std::min(lookahead, req);
  if (w == window) return;
  window = w;
  // The minimum over the window starts afresh: nothing before this frame counts.
  ramp_min.clear(window + 1);
  std::fill(ring.begin(), ring.begin() + window + 1, last_gain);
  std::fill(gain_delay.begin(), gain_delay.end(), last_gain);
  ring_sum = (window + 1) * last_gain;
  pos = 0;
  resum = 0;
  unity = 0;
  set_inverse();
}

// Audio thread. Target reductions e (dB, <= 0) of m frames from their
// (linked) detected levels, their ceilings and levels in dB (lambda, only
// read where a level is above the threshold).
void Stage::targets(const double* level, const double* lambda, const double* ceiling_db, int m, double knee_db,
                    double threshold, double* e) {
  // Two loops rather than a test of the knee in one: each is then free of
  // branches.
  if (knee_db <= 0.000001) {
    for (int i = 0; i < m; ++i) {
      const double r = std::min(ceiling_db[i] - lambda[i], 0.0);
      e[i] = level[i] <= threshold ? 0.0 : r;
    }
    return;
  }
  const double half_knee = knee_db / 2;
  for (int i = 0; i < m; ++i) {
    const double over = lambda[i] - ceiling_db[i];
    const double t = over + half_knee;
    const double r = over <= -half_knee ? 0.0 : (over >= half_knee ? -over : -(t * t) / (2 * knee_db));
    e[i] = level[i] <= threshold ? 0.0 : r;
  }
}

// Audio thread. The release with instant attack for both channels of a
// stage, overwriting e with the state:
//   state = e if e < state, else e + (state - e) * coef,
// which is the smaller of e and state * coef + e * (1 - coef). Written that
// way the chain from frame to frame is one multiply, one add and one min;
// the two channels' chains run side by side.
void Stage::release_pair(Stage* st, double* const* e, const double* coef, int m) {
  double s0 = st[0].state_db, s1 = st[1].state_db;
  const double c0 = coef[0], c1 = coef[1], r0 = 1.0 - c0, r1 = 1.0 - c1;
  for (int i = 0; i < m; ++i) {
    const double e0 = e[0][i], e1 = e[1][i];
    s0 = std::min(e0, s0 * c0 + e0 * r0);
    s1 = std::min(e1, s1 * c1 + e1 * r1);
    e[0][i] = s0;
    e[1][i] = s1;
  }
  // A state within kUnityDb of 0 dB already gives unity gain, and the next
  // reduction replaces it whatever it is (instant attack): it may as well
  // be 0, which lets an idle stage skip this loop.
  st[0].state_db = s0 >= -kUnityDb ? 0.0 : s0;
  st[1].state_db = s1 >= -kUnityDb ? 0.0 : s1;
}

// Audio thread. The program-dependent release of the main stage for both
// channels, from the reductions held over the attack window (e, which it
// overwrites with the result) and over the long hold (held):
//   fast = min(e, fast * c_fast + e * (1 - c_fast))
//          instant attack and the quick release a transient takes;
//   slow = while held is deeper: slow * c_charge + held * (1 - c_charge),
//          or slow - step if that goes further, but not past held;
//          else slow * c_slow + held * (1 - c_slow)
//          the level of sustained overload: it charges towards the long-held
//          reduction in the charge time and recovers in the release time.
//          The step (a small constant rate) lets the charge arrive at a
//          steady reduction in finite time instead of creeping towards it,
//          so that the output of a steady tone becomes exactly constant;
//   out  = min(fast, slow).
// A transient recovers quickly to the level the music has been pressed to;
// sustained overload recovers in the release time; and a steady tone, whose
// long-held reduction does not move between its crests, is limited by the
// slow state alone, which then does not move either.
void Stage::release_program(Stage* st, double* const* e, const double* const* held, const Release* r, int m) {
  double f0 = st[0].state_db, f1 = st[1].state_db, s0 = st[0].slow_db, s1 = st[1].slow_db;
  const double cf0 = r[0].fast, cf1 = r[1].fast, rf0 = 1 - cf0, rf1 = 1 - cf1;
  const double cc0 = r[0].charge, cc1 = r[1].charge, rc0 = 1 - cc0, rc1 = 1 - cc1;
  const double cs0 = r[0].slow, cs1 = r[1].slow, rs0 = 1 - cs0, rs1 = 1 - cs1;
  const double step0 = r[0].step, step1 = r[1].step;
  for (int i = 0; i < m; ++i) {
    const double e0 = e[0][i], e1 = e[1][i], h0 = held[0][i], h1 = held[1][i];
    f0 = std::min(e0, f0 * cf0 + e0 * rf0);
    f1 = std::min(e1, f1 * cf1 + e1 * rf1);
    s0 = h0 < s0 ? std::max(h0, std::min(s0 * cc0 + h0 * rc0, s0 - step0)) : s0 * cs0 + h0 * rs0;
    s1 = h1 < s1 ? std::max(h1, std::min(s1 * cc1 + h1 * rc1, s1 - step1)) : s1 * cs1 + h1 * rs1;
    e[0][i] = std::min(f0, s0);
    e[1][i] = std::min(f1, s1);
  }
  // As in release_pair: states within kUnityDb of 0 dB become 0, so that
  // a stage at rest skips this loop.
  st[0].state_db = f0 >= -kUnityDb ? 0.0 : f0, st[1].state_db = f1 >= -kUnityDb ? 0.0 : f1;
  st[0].slow_db = s0 >= -kUnityDb ? 0.0 : s0, st[1].slow_db = s1 >= -kUnityDb ? 0.0 : s1;
}

// Audio thread (clear() also on reset()). An empty minimum over span values:
// 0 dB (no reduction) everywhere.
void RunMin::clear(int span_frames) {
  span = span_frames;
  std::fill(block.begin(), block.begin() + span + 1, 0.0);
  std::fill(suffix.begin(), suffix.begin() + span + 1, kInf);
  prefix = kInf;
  pos = 0;
  quiet = 0;
}

// Audio thread. out[i] = the minimum of the last span values up to in[i],
// in blocks of span (van Herk / Gil-Werman): the window ending at position
// p of the current block is the prefix minimum of this block up to p
// together with the suffix minimum of the previous block from p + 1 on, the
// exact running minimum at constant work per sample and without
// data-dependent branches. in and out may be the same. Returns whether any
// result is below 0 dB.
bool RunMin::run(const double* in, double* out, int m, bool zeros_in) {
  bool all_zero = zeros_in;
  if (!all_zero) {
    // Any bit but the sign set: not a zero. Without an early exit the test
    // is a plain reduction.
    uint64_t bits = 0;
    for (int i = 0; i < m; ++i) bits |= std::bit_cast<uint64_t>(in[i]) << 1;
    all_zero = bits == 0;
  }
  // After 2 span zeros in a row both blocks hold only zeros: the minimum is
  // 0 and only the position moves (the same values as the loop below).
  if (all_zero && quiet >= 2 * span) {
    if (out != in) std::fill(out, out + m, 0.0);
    pos = (pos + m) % span;
    prefix = pos == 0 ? kInf : 0.0;
    quiet = std::min(quiet + m, kUnitySaturated);
    return false;
  }
  int zeros = 0;  // zero inputs at the end of the block (in may become out)
  while (zeros < m && in[m - 1 - zeros] == 0.0) ++zeros;
  double* blk = block.data();
  double* suf = suffix.data();
  double pre = prefix;
  int p = pos;
  // In runs up to the end of the block, so that the loop carries no test
  // of it.
  for (int i = 0; i < m;) {
    const int run = std::min(m - i, span - p);
    const double* x = in + i;
    double* y = out + i;
    double* bp = blk + p;
    const double* sp = suf + p + 1;
    for (int k = 0; k < run; ++k) {
      const double v = x[k];
      bp[k] = v;
      pre = std::min(pre, v);
      y[k] = std::min(sp[k], pre);
    }
    i += run;
    p += run;
    if (p == span) {
      // Block complete: its suffix minima serve the next block.
      double acc = kInf;
      for (int k = span - 1; k >= 0; --k) suf[k] = acc = std::min(acc, blk[k]);
      suf[span] = kInf;
      pre = kInf;
      p = 0;
    }
  }
  double lowest = 0.0;
  for (int i = 0; i < m; ++i) lowest = std::min(lowest, out[i]);
  prefix = pre;
  pos = p;
  quiet = all_zero ? std::min(quiet + m, kUnitySaturated) : zeros;
  return lowest < 0.0;
}

// Audio thread. run() for the two channels of a stage at once (out[c] may
// be in[c]): with equal spans and positions, the two prefix and suffix
// chains run side by side in one loop, which halves the time their
// latency costs; otherwise, or when a channel may skip, one after the
// other. The results are those of run().
bool RunMin::run_pair(RunMin* const* r, const double* const* in, double* const* out, int m, const bool* zeros_in) {
  RunMin& a = *r[0];
  RunMin& b = *r[1];
  if (a.span != b.span || a.pos != b.pos || a.quiet >= 2 * a.span || b.quiet >= 2 * b.span || zeros_in[0] ||
      zeros_in[1]) {
    const bool ra = a.run(in[0], out[0], m, zeros_in[0]);
    return b.run(in[1], out[1], m, zeros_in[1]) || ra;
  }
  int zeros[2] = {0, 0};  // zero inputs at the end of the block (in may become out)
  bool all_zero[2];
  for (int c = 0; c < 2; ++c) {
    while (zeros[c] < m && in[c][m - 1 - zeros[c]] == 0.0) ++zeros[c];
    all_zero[c] = zeros[c] == m;
  }
  const int span = a.span;
  double* blk0 = a.block.data();
  double* blk1 = b.block.data();
  double* suf0 = a.suffix.data();
  double* suf1 = b.suffix.data();
  double pre0 = a.prefix, pre1 = b.prefix;
  int p = a.pos;
  for (int i = 0; i < m;) {
    const int run = std::min(m - i, span - p);
    const double* x0 = in[0] + i;
    const double* x1 = in[1] + i;
    double* y0 = out[0] + i;
    double* y1 = out[1] + i;
    for (int k = 0; k < run; ++k) {
      const double v0 = x0[k], v1 = x1[k];
      blk0[p + k] = v0;
      blk1[p + k] = v1;
      pre0 = std::min(pre0, v0);
      pre1 = std::min(pre1, v1);
      y0[k] = std::min(suf0[p + k + 1], pre0);
      y1[k] = std::min(suf1[p + k + 1], pre1);
    }
    i += run;
    p += run;
    if (p == span) {
      double acc0 = kInf, acc1 = kInf;
      for (int k = span - 1; k >= 0; --k) {
        suf0[k] = acc0 = std::min(acc0, blk0[k]);
        suf1[k] = acc1 = std::min(acc1, blk1[k]);
      }
      suf0[span] = suf1[span] = kInf;
      pre0 = pre1 = kInf;
      p = 0;
    }
  }
  double lowest = 0.0;
  for (int i = 0; i < m; ++i) lowest = std::min(lowest, std::min(out[0][i], out[1][i]));
  a.prefix = pre0, b.prefix = pre1;
  a.pos = b.pos = p;
  a.quiet = all_zero[0] ? std::min(a.quiet + m, kUnitySaturated) : zeros[0];
  b.quiet = all_zero[1] ? std::min(b.quiet + m, kUnitySaturated) : zeros[1];
  return lowest < 0.0;
}

// Audio thread. The gains of m frames of both channels from their
// reduction states (dB; state[c] holds m + kernels::kLanes values, inst[c]
// is scratch of that size).
void Stage::gains_pair(Stage* st, double* const* state, int m, const Kernels& kern, double* const* inst,
                       double* const* gain) {
  // A stage that is not reducing (the usual case for the guard, and for
  // the main stage on quiet passages) needs no powers of ten, and once
  // its rings hold nothing but unity no smoothing either.
  bool left[2] = {true, true};  // still to be smoothed
  for (int c = 0; c < 2; ++c) {
    bool unity_in = true;
    for (int i = 0; i < m && unity_in; ++i) unity_in = state[c][i] >= -kUnityDb;
    if (unity_in) {
      if (st[c].smooth_unity(m, gain[c])) {
        left[c] = false;
        continue;
      }
      std::fill(inst[c], inst[c] + m, 1.0);
    } else {
      for (int i = m; i < m + kernels::kLanes; ++i) state[c][i] = 0.0;
      kern.gain_of_db(state[c], m, inst[c]);
    }
  }
  if (left[0] && left[1] && st[0].window == st[1].window && st[0].pos == st[1].pos && st[0].resum == st[1].resum) {
    smooth_pair(st, inst, m, gain);
    return;
  }
  for (int c = 0; c < 2; ++c)
    if (left[c]) st[c].smooth(inst[c], m, gain[c]);
}

namespace {

// Audio thread. The moving average of N channels of equal windows and ring
// positions, their running sums side by side (two of them halve the time
// the sums' latency costs); then each channel's finish_smooth().
template <int N>
void smooth_lanes(Stage* const* st, const double* const* inst, int m, double* const* gain) {
  int p = st[0]->pos, rs = st[0]->resum;
  const int w = st[0]->window;
  const int span = w + 1;
  // Everything the loop reads in locals: the stores could alias the
  // callers' pointer arrays.
  double sum[N], inv[N];
  double* rg[N];
  const double* x[N];
  double* y[N];
  for (int c = 0; c < N; ++c) {
    sum[c] = st[c]->ring_sum, inv[c] = st[c]->inv_window, rg[c] = st[c]->ring.data();
    x[c] = inst[c], y[c] = gain[c];
  }
  // In runs up to the end of the ring and to the next exact re-summation,
  // so that the loop carries no test of either.
  for (int i = 0; i < m;) {
    const int run = std::min({m - i, span - p, kResumEvery - rs});
    for (int k = 0; k < run; ++k)
#pragma GCC unroll 2
      for (int c = 0; c < N; ++c) {
        const double v = x[c][i + k];
        sum[c] += v - rg[c][p + k];
        rg[c][p + k] = v;
        y[c][i + k] = std::min(sum[c] * inv[c], 1.0);
      }
    i += run;
    p += run;
    rs += run;
    if (rs >= kResumEvery) {
      rs = 0;
      for (int c = 0; c < N; ++c) {
        sum[c] = 0;
        for (int k = 0; k <= w; ++k) sum[c] += rg[c][k];
        y[c][i - 1] = std::min(sum[c] * inv[c], 1.0);
      }
    }
    if (p == span) p = 0;
  }
  for (int c = 0; c < N; ++c) {
    st[c]->ring_sum = sum[c];
    st[c]->pos = p;
    st[c]->resum = rs;
    st[c]->finish_smooth(inst[c], m, gain[c]);
  }
}

}  // namespace

// Audio thread. smooth() of both channels at once, for equal windows and
// ring positions. The results are those of smooth().
void Stage::smooth_pair(Stage* st, const double* const* inst, int m, double* const* gain) {
  Stage* const both[2] = {&st[0], &st[1]};
  smooth_lanes<2>(both, inst, m, gain);
}

// Audio thread. Moving average and gain delay of m instantaneous gains.
void Stage::smooth(const double* inst, int m, double* gain) {
  Stage* const self[1] = {this};
  smooth_lanes<1>(self, &inst, m, &gain);
}

// Audio thread. The end of smooth(): the gain delay (a pass of its own so
// that the loop before it has no branch on it), the last gain and the count
// of unity inputs.
void Stage::finish_smooth(const double* inst, int m, double* gain) {
  const int delay = lookahead - window;  // ends the ramp as the detected sample leaves the audio delay
  if (delay > 0) {
    // Frame by frame: write the gain at gi, read the one delay frames
    // before it. In runs that reach neither end of the ring and are no
    // longer than the delay or than the distance from the read position
    // back to the write position (window + 1), a run's reads never see its
    // own writes, so the run is a plain exchange without index tests.
    double* gd = gain_delay.data();
    const int gd_len = int(gain_delay.size());
    int gi = gd_idx;
    int rd = gi - delay < 0 ? gi - delay + gd_len : gi - delay;
    const int most = std::min(delay, gd_len - delay);
    for (int i = 0; i < m;) {
      const int run = std::min({m - i, most, gd_len - gi, gd_len - rd});
      double* g = gain + i;
      double* w = gd + gi;
      const double* r = gd + rd;
      for (int k = 0; k < run; ++k) {
        const double v = g[k];
        g[k] = r[k];
        w[k] = v;
      }
      i += run;
      gi += run;
      rd += run;
      if (gi == gd_len) gi = 0;
      if (rd == gd_len) rd = 0;
    }
    gd_idx = gi;
  }
  last_gain = gain[m - 1];
  int tail = 0;
  while (tail < m && inst[m - 1 - tail] == 1.0) ++tail;
  unity = tail == m ? std::min(unity + m, kUnitySaturated) : tail;
}

// Audio thread. smooth() for m instantaneous gains of exactly 1, when the
// result is known without running it; returns false (and does nothing)
// otherwise. After window + 1 unity inputs the moving-average ring holds
// only 1s (3 (window + 1) are asked for, to spare), so the sum stops changing
// (adding 1 - 1) and every gain equals min(sum / (window + 1), 1). That
// holds until the next exact re-summation, which must not fall inside
// this sub-block, and the gain delay must hold only such gains, i.e. the
// last delay inputs came after the ring was settled and after the last
// re-summation. The result is bit for bit that of smooth().
bool Stage::smooth_unity(int m, double* gain) {
  const int span = window + 1;
  const int delay = lookahead - window;
  if (unity < 3 * span + delay || resum < delay || resum + m >= kResumEvery) return false;
  const double g = std::min(ring_sum * inv_window, 1.0);
  std::fill(gain, gain + m, g);
  if (delay > 0) {
    double* gd = gain_delay.data();
    const int gd_len = int(gain_delay.size());
    for (int i = 0; i < m; ++i) {
      gd[gd_idx] = g;
      if (++gd_idx == gd_len) gd_idx = 0;
    }
  }
  // The ring entries already are 1; only the position moves.
  pos = (pos + m) % span;
  resum += m;
  unity = std::min(unity + m, kUnitySaturated);
  last_gain = g;
  return true;
}

// Audio thread. d[i] = the audio sample of lookahead + kDetectDelay frames before s[i].
// Copied in runs up to the ring's end rather than frame by frame; the
// runs follow one another, so a ring shorter than m still behaves as the
// frame-by-frame exchange would.
void Stage::delay_audio(const double* s, int m, double* d) {
  double* a = audio.data();
  const int len = int(audio.size());
  int idx = audio_idx;
  for (int done = 0; done < m;) {
    const int run = std::min(m - done, len - idx);
    std::memcpy(d + done, a + idx, sizeof(double) * run);
    std::memcpy(a + idx, s + done, sizeof(double) * run);
    done += run;
    idx += run;
    if (idx == len) idx = 0;
  }
  audio_idx = idx;
}

// Audio thread. Keeps the newest kernels::kHistory side-chain samples in front.
void Stage::shift_history(int m) {
  std::memmove(hist, hist + m, sizeof(double) * kernels::kHistory);
  std::memmove(hist_f, hist_f + m, sizeof(float) * kernels::kHistory);
  std::memmove(mid, mid + m, sizeof(float) * kernels::kMidHistory);
}

// Audio thread. Levels of m frames by true peak into level_f. After a
// stretch without true peak the older midpoints are first rebuilt from
// the history, which reaches back far enough for all of them.
void Stage::detect_true_peak(int m, kernels::DetectFn detect) {
  using namespace kernels;
  if (!tp_fresh) {
    const double* taps = mid_taps();
    for (int d = 1; d <= kMidHistory; ++d) {
      const double* x = hist + kHistory - d;  // the newest sample d frames ago
      double acc = 0.0;
      for (int k = 0; k < kMidPairs; ++k) acc += taps[k] * (x[-(kMidPairs + k)] + x[-(kMidPairs - 1 - k)]);
      mid[kMidHistory - d] = float(acc);
    }
    tp_fresh = true;
  }
  detect(hist_f, mid, m, level_f);
}

}  // namespace fx
