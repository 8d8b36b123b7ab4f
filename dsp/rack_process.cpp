// fx::Rack's processing on the audio thread: one block, the non-finite guard
// and the gain-reduction meter. Nothing here allocates, blocks or makes a
// system call (the real-time rules at the top of rack.cpp).
//
// Each block (up to `chunk` frames, 10 ms) runs in passes so that the
// detection and the envelopes work on many frames at once (run_passes):
//   (1) glide_and_drive: per 32-frame sub-block the parameter glide (glide),
//       then drive, side-chain and input meters (drive);
//   (2) detect_and_link(main): main detection, hold and link;
//   (3) envelope(main), then mix_into_guard: main gains, d and the mix y;
//   (4) detect_and_link(guard): guard detection, hold and link;
//   (5) envelope(guard), then per channel the guard's delay and delay_raw;
//       bypass_and_output of both (bypass, clip, output level, output
//       meters); per channel to_scope.
// The parameters still step per sub-block (the values at its start and end,
// interpolated over its frames). No pass looks ahead of the frame it
// computes, so the result is the same as running the whole chain frame by
// frame.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/rack_impl.h"

namespace fx {

// ---------------------------------------------------------------------------
// [SECTION] Impl: processing (audio thread)
// ---------------------------------------------------------------------------
// Audio thread. One block: the passes, the guard count, the non-finite
// guard, the hand-off.
void Rack::Impl::process_block(float* frames, int n) {
  if (dirty) retarget();
  if (!snapped) {
    snap();
    snapped = true;
  }
  const MeterAcc before = block;
  bool guard_hit = false, bad = false;
  run_passes(frames, n, guard_hit, bad);
  for (int c = 0; c < 2; ++c) flush_reduction(c);
  if (guard_hit) guard_blocks.fetch_add(1, std::memory_order_relaxed);
  if (bad) {
    discard_block(frames, n);
    // The meters forget the block too.
    block = before;
  } else {
    loudness_feed(&loud, frames, n, &loud_ring);
  }
  hand_off();
}

// Audio thread. Something made the output non-finite: the block becomes
// silence, its frames leave the scope and the limiter starts clean (clear(),
// which allocates nothing).
void Rack::Impl::discard_block(float* frames, int n) {
  std::fill(frames, frames + 2 * n, 0.0f);
  for (int i = 0, back = std::min(n, kScopeLen); i < back; ++i) {
    const int idx = (scope_idx - 1 - i) & (kScopeLen - 1);
    scope_in[0][idx] = scope_in[1][idx] = scope_out[0][idx] = scope_out[1][idx] = 0.0f;
  }
  clear();
  resets.fetch_add(1, std::memory_order_relaxed);
}

// Audio thread. Folds the pending smallest gain into the block's
// gain-reduction maximum.
void Rack::Impl::flush_reduction(int c) {
  if (gr_min_gain[c] < 1.0)
    block.gr_db[c] = std::max(block.gr_db[c], float(-gain_to_db(std::max(gr_min_gain[c], kMinGain)) * gr_activity[c]));
  gr_min_gain[c] = 1.0;
}

// Audio thread. One block of n <= chunk frames in the passes listed at the top.
void Rack::Impl::run_passes(float* frames, int n, bool& guard_hit, bool& bad) {
  // (1) Glide, drive and side-chain.
  glide_and_drive(frames, n);
  // (2) Main detection, hold and link.
  detect_and_link(main, n);
  // (3) Main envelope, then the mix, which is the guard's side-chain.
  for (int c = 0; c < 2; ++c) main[c].ask_window(attack_req[c]);
  envelope(main, false, main_gain);
  mix_into_guard(n);
  // (4) Guard detection, hold and link.
  detect_and_link(guard, n);
  // (5) Guard envelope, then per channel bypass, clip, output level, output
  // meters and scope.
  envelope(guard, true, guard_gain);
  for (int c = 0; c < 2; ++c) {
    guard[c].delay_audio(blend[c].data(), n, stage_delayed[c].data());
    delay_raw(c, frames, n);
  }
  bypass_and_output(frames, guard_hit, bad);
  for (int c = 0; c < 2; ++c) to_scope(c, n);
  raw_idx = int((raw_idx + n) % int(raw[0].size()));
  scope_idx = (scope_idx + n) & (kScopeLen - 1);
  scope_unsent = std::min(scope_unsent + n, kScopeLen);
  block.samples += n;
}

// Audio thread. Pass (1): the sub-blocks of a block, each with its glide and
// then its drive and side-chain.
void Rack::Impl::glide_and_drive(const float* frames, int n) {
  int j = 0;
  for (int start = 0; start < n; start += kSub, ++j) {
    Sub& sb = subs[j];
    sb.start = start;
    sb.m = std::min(kSub, n - start);
    glide(sb);
    drive(frames, sb);
  }
  n_subs = j;
}

// Audio thread. The smoothed parameters one sub-block further towards their
// targets, with their values at its start and end; the thresholds from the
// lower ceiling of the two; the high-pass follows its corner.
void Rack::Impl::glide(Sub& sb) {
  for (int c = 0; c < 2; ++c) {
    sb.gain0[c] = gain[c];
    sb.ceil0[c] = ceil_db[c];
    sb.mix0[c] = mix[c];
    sb.act0[c] = act[c];
    gain[c] += (t_gain[c] - gain[c]) * k15;
    ceil_db[c] += (t_ceil_db[c] - ceil_db[c]) * k15;
    mix[c] += (t_mix[c] - mix[c]) * k15;
    if (t_act[c] > 0)
      act[c] += (1.0 - act[c]) * k30;
    else
      act[c] = act[c] < kActivityOff ? 0.0 : act[c] * (1.0 - k30);
    sb.gain1[c] = gain[c];
    sb.ceil1[c] = ceil_db[c];
    sb.mix1[c] = mix[c];
    sb.act1[c] = act[c];
    const double low_db = std::min(sb.ceil0[c], sb.ceil1[c]);
    if (low_db != thr_for_db[c] || knee_db[c] != thr_for_knee[c]) {  // a steady ceiling needs no new powers
      thr_for_db[c] = low_db;
      thr_for_knee[c] = knee_db[c];
      thr_main_cache[c] = db_to_gain(low_db - knee_db[c] / 2 - kMarginDb);
      thr_guard_cache[c] = db_to_gain(low_db - kMarginDb);
    }
    sb.thr_main[c] = thr_main_cache[c];
    sb.thr_guard[c] = thr_guard_cache[c];
  }
  sb.link0 = link;
  sb.out0 = out;
  link += (t_link - link) * k15;
  out += (t_out - out) * k15;
  sb.link1 = link;
  sb.out1 = out;
  for (int c = 0; c < 2; ++c) hp[c].retune(t_hp_hz[c], rate);
}

// Audio thread. The frames of one sub-block: link amount and ceiling per
// frame, the driven signal s, the side-chain v (high-passed s) into the
// main stage's history, the input meters.
void Rack::Impl::drive(const float* frames, const Sub& sb) {
  // The sub-block's values in locals: the stores below could alias them.
  const int start = sb.start, m = sb.m;
  const double* w = weights(m);
  const double l0 = sb.link0, l1 = sb.link1;
  for (int i = 0; i < m; ++i) lk[start + i] = l0 + (l1 - l0) * w[i];
  if (hp[0].hz <= 0 && hp[1].hz <= 0) {
    drive_pair(frames, sb, w);
    return;
  }
  for (int c = 0; c < 2; ++c) {
    const double g0 = sb.gain0[c], g1 = sb.gain1[c], c0 = sb.ceil0[c], c1 = sb.ceil1[c];
    double* hist = main[c].hist + kernels::kHistory + start;
    float* hist_f = main[c].hist_f + kernels::kHistory + start;
    double* sc = driven[c].data() + start;
    double* ci = ceil_i[c].data() + start;
    const bool hp_on = hp[c].hz > 0;
    double sq = 0;
    float peak = block.in_peak[c];
    for (int i = 0; i < m; ++i) {
      const double x = frames[2 * (start + i) + c];
      const double si = (g0 + (g1 - g0) * w[i]) * x;
      sc[i] = si;
      ci[i] = c0 + (c1 - c0) * w[i];
      const double v = hp_on ? hp[c].run(si) : si;
      hist[i] = v;
      hist_f[i] = float(v);
      sq += x * x;
      peak = std::max(peak, float(std::fabs(x)));
    }
    // A non-finite input sample is kept out of the meters; the non-finite
    // guard deals with what it does to the signal.
    if (std::isfinite(sq)) {
      block.in_sq[c] += sq;
      block.in_peak[c] = peak;
    }
  }
}

// Audio thread. drive() of both channels in one loop, without the
// high-pass: the two channels' meter sums run side by side (each in the
// same order as alone), which halves the time their latency costs.
void Rack::Impl::drive_pair(const float* frames, const Sub& sb, const double* w) {
  const int start = sb.start, m = sb.m;
  const double g00 = sb.gain0[0], g10 = sb.gain1[0], c00 = sb.ceil0[0], c10 = sb.ceil1[0];
  const double g01 = sb.gain0[1], g11 = sb.gain1[1], c01 = sb.ceil0[1], c11 = sb.ceil1[1];
  double* h0 = main[0].hist + kernels::kHistory + start;
  double* h1 = main[1].hist + kernels::kHistory + start;
  float* hf0 = main[0].hist_f + kernels::kHistory + start;
  float* hf1 = main[1].hist_f + kernels::kHistory + start;
  double* s0 = driven[0].data() + start;
  double* s1 = driven[1].data() + start;
  double* ci0 = ceil_i[0].data() + start;
  double* ci1 = ceil_i[1].data() + start;
  const float* fr = frames + 2 * start;
  double sq0 = 0, sq1 = 0;
  float pk0 = block.in_peak[0], pk1 = block.in_peak[1];
  for (int i = 0; i < m; ++i) {
    const double x0 = fr[2 * i], x1 = fr[2 * i + 1];
    const double v0 = (g00 + (g10 - g00) * w[i]) * x0;
    const double v1 = (g01 + (g11 - g01) * w[i]) * x1;
    s0[i] = h0[i] = v0;
    s1[i] = h1[i] = v1;
    hf0[i] = float(v0);
    hf1[i] = float(v1);
    ci0[i] = c00 + (c10 - c00) * w[i];
    ci1[i] = c01 + (c11 - c01) * w[i];
    sq0 += x0 * x0;
    sq1 += x1 * x1;
    pk0 = std::max(pk0, float(std::fabs(x0)));
    pk1 = std::max(pk1, float(std::fabs(x1)));
  }
  // As in drive(): a non-finite input sample stays out of the meters.
  if (std::isfinite(sq0)) block.in_sq[0] += sq0, block.in_peak[0] = pk0;
  if (std::isfinite(sq1)) block.in_sq[1] += sq1, block.in_peak[1] = pk1;
}

// Audio thread. Detection of both channels of a stage over the block, the
// hold and the stereo link.
//
// Hold: the level of a frame covers the interval from its detection sample
// to the next one; it is used for the sample kHold frames older, which with
// true peak takes the largest level of the intervals from kHold samples
// before it to kHold samples after it (without true peak simply its own
// level). A crest between two samples is thus held on both of them and on
// their neighbours, which the reconstruction of the limited signal also
// weighs; a gain already on its way back up at the next sample would let
// the crest through.
//
// Link: each level moves towards the louder of the two by the
// (interpolated) link amount.
void Rack::Impl::detect_and_link(Stage* st, int n) {
  static_assert(kHold == 1, "the hold below keeps two older levels");
  const bool tp_on = params.true_peak;
  for (int c = 0; c < 2; ++c) {
    if (tp_on)
      st[c].detect_true_peak(n, kern.true_peak);
    else
      st[c].tp_fresh = false;
  }
  const double* x0 = st[0].hist + kernels::kHistory - kernels::kCentre;  // detection samples
  const double* x1 = st[1].hist + kernels::kHistory - kernels::kCentre;
  const float* f0 = st[0].level_f;
  const float* f1 = st[1].level_f;
  double a0 = st[0].held[0], b0 = st[0].held[1], a1 = st[1].held[0], b1 = st[1].held[1];
  double* out0 = linked[0].data();
  double* out1 = linked[1].data();
  for (int i = 0; i < n; ++i) {
    // The detection sample itself counts at full precision, so that sample
    // peaks are held as exactly as without true peak.
    double v0 = std::fabs(x0[i]), v1 = std::fabs(x1[i]), l0, l1;
    if (tp_on) {
      v0 = std::max(v0, double(f0[i]));
      v1 = std::max(v1, double(f1[i]));
      l0 = std::max(std::max(a0, b0), v0);
      l1 = std::max(std::max(a1, b1), v1);
    } else {
      l0 = b0;
      l1 = b1;
    }
    a0 = b0, b0 = v0, a1 = b1, b1 = v1;
    const double h = std::max(l0, l1);
    out0[i] = l0 + (h - l0) * lk[i];
    out1[i] = l1 + (h - l1) * lk[i];
  }
  st[0].held[0] = a0, st[0].held[1] = b0, st[1].held[0] = a1, st[1].held[1] = b1;
  for (int c = 0; c < 2; ++c) st[c].shift_history(n);
}

// Audio thread. The gains of both channels of a stage over the block.
void Rack::Impl::envelope(Stage* st, bool guard_stage, std::vector<double>* gains) {
  double* const lv[2] = {linked[0].data(), linked[1].data()};
  double* const e[2] = {env_state[0].data(), env_state[1].data()};
  const int n = subs[n_subs - 1].start + subs[n_subs - 1].m;
  bool reducing = st[0].state_db < 0 || st[1].state_db < 0 || st[0].slow_db < 0 || st[1].slow_db < 0;
  bool zeros[2] = {true, true};  // e[c] holds only zeros
  for (int c = 0; c < 2; ++c) {
    const double knee = guard_stage ? 0.0 : knee_db[c];
    double* lambda = inst[c].data();
    // The levels in dB are only needed in sub-blocks where some level is
    // above its threshold; most of the guard stage's have none.
    for (int j = 0; j < n_subs; ++j) {
      const Sub& sb = subs[j];
      const double thr = guard_stage ? sb.thr_guard[c] : sb.thr_main[c];
      const double* l = lv[c] + sb.start;
      bool over = false;
      for (int i = 0; i < sb.m; ++i) over |= !(l[i] <= thr);
      if (!over) {
        std::fill(e[c] + sb.start, e[c] + sb.start + sb.m, 0.0);
        continue;
      }
      zeros[c] = false;
      // Writes up to kernels::kLanes values past the sub-block into lambda,
      // which the next sub-block overwrites before it reads them.
      kern.db_of_level(l, sb.m, lambda + sb.start);
      Stage::targets(l, lambda + sb.start, ceil_i[c].data() + sb.start, sb.m, knee, thr, e[c] + sb.start);
    }
  }
  // The holds run on every block, zeros included, so that an old reduction
  // leaves them on time.
  double* const hl[2] = {held_long[0].data(), held_long[1].data()};
  if (!guard_stage) {
    RunMin* const lm[2] = {&st[0].long_min, &st[1].long_min};
    reducing |= RunMin::run_pair(lm, e, hl, n, zeros);
  }
  RunMin* const rm[2] = {&st[0].ramp_min, &st[1].ramp_min};
  reducing |= RunMin::run_pair(rm, e, e, n, zeros);
  // Nothing to reduce and nothing to release: the states stay at 0 dB.
  if (reducing) {
    if (guard_stage) {
      const double guard_coef[2] = {guard_release_coef, guard_release_coef};
      Stage::release_pair(st, e, guard_coef, n);
    } else {
      Stage::release_program(st, e, hl, main_release, n);
    }
  }
  double* const scratch[2] = {inst[0].data(), inst[1].data()};
  double* const out[2] = {gains[0].data(), gains[1].data()};
  Stage::gains_pair(st, e, n, kern, scratch, out);
}

// Audio thread. Pass (3), after the main envelope: the main stage delays
// the driven signal (d); the mix y = mix * (d * g1 - d) + d, which is the
// guard stage's audio and its side-chain.
void Rack::Impl::mix_into_guard(int n) {
  for (int c = 0; c < 2; ++c) {
    double* d = stage_delayed[c].data();
    main[c].delay_audio(driven[c].data(), n, d);
    const double* g1 = main_gain[c].data();
    double* yc = blend[c].data();
    double* gh = guard[c].hist + kernels::kHistory;
    float* gh_f = guard[c].hist_f + kernels::kHistory;
    for (int j = 0; j < n_subs; ++j) {
      const Sub& sb = subs[j];
      const double* w = weights(sb.m);
      const double mix0 = sb.mix0[c], mix1 = sb.mix1[c];  // locals: the stores could alias them
      for (int i = 0; i < sb.m; ++i) {
        const int f = sb.start + i;
        const double mx = mix0 + (mix1 - mix0) * w[i];
        const double yi = mx * (d[f] * g1[f] - d[f]) + d[f];
        yc[f] = yi;
        gh[f] = yi;
        gh_f[f] = float(yi);
      }
    }
  }
}

// Audio thread. Pass (5): channel c of the raw input delayed by the latency
// (r), for the bypass and the scope. The ring is read and refilled in runs
// up to its end; run_passes advances its index after both channels.
void Rack::Impl::delay_raw(int c, const float* frames, int n) {
  const int raw_len = int(raw[c].size());
  float* rw = raw[c].data();
  float* r = raw_delayed[c].data();
  for (int done = 0, ri = raw_idx; done < n;) {
    const int run = std::min(n - done, raw_len - ri);
    std::memcpy(r + done, rw + ri, sizeof(float) * run);
    for (int k = 0; k < run; ++k) rw[ri + k] = frames[2 * (done + k) + c];
    done += run;
    ri += run;
    if (ri == raw_len) ri = 0;
  }
}

// Audio thread. Pass (5): the output of both channels. The guard's output
// z = y' * g2 cross-faded against r by the activity, the safety clip (o),
// the output level into frames; the output and gain-reduction meters.
// Sets guard_hit when the guard reduced the gain, bad when an output was
// not finite. Sub-blocks in which neither channel fades run both channels
// in one loop, their meter chains side by side; each channel's sums keep
// the order they have alone.
void Rack::Impl::bypass_and_output(float* frames, bool& guard_hit, bool& bad) {
  OutAcc acc[2];
  for (int c = 0; c < 2; ++c) {
    acc[c].peak = block.peak[c];
    acc[c].out_peak = block.out_peak[c];
    acc[c].gr = block.gr_db[c];
  }
  for (int j = 0; j < n_subs; ++j) {
    const Sub& sb = subs[j];
    const double* w = weights(sb.m);
    const bool fading[2] = {sb.act0[0] != sb.act1[0], sb.act0[1] != sb.act1[1]};
    double min_gain[2] = {1.0, 1.0};
    if (!fading[0] && !fading[1]) {
      output_steady_pair(sb, w, frames, acc, min_gain);
    } else {
      for (int c = 0; c < 2; ++c) output_sub(c, sb, w, fading[c], frames, acc[c], min_gain[c]);
    }
    // With a steady activity the largest reduction is that of the smallest
    // gain; its dB value waits until the activity changes or the block ends.
    for (int c = 0; c < 2; ++c) {
      if (fading[c]) continue;
      if (sb.act1[c] != gr_activity[c]) {
        block.gr_db[c] = acc[c].gr;
        flush_reduction(c);
        acc[c].gr = block.gr_db[c];
        gr_activity[c] = sb.act1[c];
      }
      gr_min_gain[c] = std::min(gr_min_gain[c], min_gain[c]);
    }
  }
  for (int c = 0; c < 2; ++c) {
    block.out_sq[c] += acc[c].sq;
    block.peak[c] = acc[c].peak;
    block.out_peak[c] = acc[c].out_peak;
    block.gr_db[c] = acc[c].gr;
    guard_hit |= acc[c].min_guard < kGuardActive;
    bad |= !std::isfinite(acc[c].sq_raw);
  }
}

// Audio thread. One sub-block of channel c of bypass_and_output; a fading
// channel's gain reduction is taken frame by frame, a steady one's smallest
// gain goes to min_gain.
void Rack::Impl::output_sub(int c, const Sub& sb, const double* w, bool fading, float* frames, OutAcc& acc,
                            double& min_gain) {
  const double* yd = stage_delayed[c].data();  // y'
  const double* g1 = main_gain[c].data();
  const double* g2 = guard_gain[c].data();
  const float* r = raw_delayed[c].data();
  float* oc = clipped[c].data();
  double out_sq = acc.sq, out_sq_raw = acc.sq_raw, min_guard = acc.min_guard, low = min_gain;
  float peak = acc.peak, out_peak = acc.out_peak, gr = acc.gr;
  for (int i = 0; i < sb.m; ++i) {
    const int f = sb.start + i;
    const double z = yd[f] * g2[f];
    const double rf = r[f];
    const double a = sb.act0[c] + (sb.act1[c] - sb.act0[c]) * w[i];
    double o = (z - rf) * a + rf;
    out_sq_raw += o * o;  // non-finite as soon as one o is
    o = std::clamp(o, -kClip, kClip);
    const double final_out = o * (sb.out0 + (sb.out1 - sb.out0) * w[i]);
    frames[2 * f + c] = float(final_out);
    oc[f] = float(o);

    out_sq += o * o;
    peak = std::max(peak, float(std::fabs(o)));
    out_peak = std::max(out_peak, float(std::fabs(final_out)));
    const double total = g1[f] * g2[f];
    if (fading)
      gr = std::max(gr, float(-gain_to_db(std::max(total, kMinGain)) * a));
    else
      low = std::min(low, total);
    min_guard = std::min(min_guard, g2[f]);
  }
  acc.sq = out_sq, acc.sq_raw = out_sq_raw, acc.min_guard = min_guard;
  acc.peak = peak, acc.out_peak = out_peak, acc.gr = gr;
  min_gain = low;
}

// Audio thread. output_sub() of both channels at once for a sub-block in
// which neither fades (the activity is then the same in every frame).
void Rack::Impl::output_steady_pair(const Sub& sb, const double* w, float* frames, OutAcc* acc, double* min_gain) {
  const int s0 = sb.start, m = sb.m;
  const double* yd0 = stage_delayed[0].data() + s0;
  const double* yd1 = stage_delayed[1].data() + s0;
  const double* g10 = main_gain[0].data() + s0;
  const double* g11 = main_gain[1].data() + s0;
  const double* g20 = guard_gain[0].data() + s0;
  const double* g21 = guard_gain[1].data() + s0;
  const float* r0 = raw_delayed[0].data() + s0;
  const float* r1 = raw_delayed[1].data() + s0;
  float* oc0 = clipped[0].data() + s0;
  float* oc1 = clipped[1].data() + s0;
  float* fr = frames + 2 * s0;
  const double a0 = sb.act0[0], a1 = sb.act0[1];  // equal to act1: output_sub()'s interpolation gives them exactly
  const double out0 = sb.out0, out1 = sb.out1;
  double sq0 = acc[0].sq, sq1 = acc[1].sq, raw0 = acc[0].sq_raw, raw1 = acc[1].sq_raw;
  double mg0 = acc[0].min_guard, mg1 = acc[1].min_guard, low0 = min_gain[0], low1 = min_gain[1];
  float pk0 = acc[0].peak, pk1 = acc[1].peak, op0 = acc[0].out_peak, op1 = acc[1].out_peak;
  for (int i = 0; i < m; ++i) {
    const double lvl = out0 + (out1 - out0) * w[i];
    const double z0 = yd0[i] * g20[i], z1 = yd1[i] * g21[i];
    const double rf0 = r0[i], rf1 = r1[i];
    double o0 = (z0 - rf0) * a0 + rf0, o1 = (z1 - rf1) * a1 + rf1;
    raw0 += o0 * o0;
    raw1 += o1 * o1;
    o0 = std::clamp(o0, -kClip, kClip);
    o1 = std::clamp(o1, -kClip, kClip);
    const double f0 = o0 * lvl, f1 = o1 * lvl;
    fr[2 * i] = float(f0);
    fr[2 * i + 1] = float(f1);
    oc0[i] = float(o0);
    oc1[i] = float(o1);
    sq0 += o0 * o0;
    sq1 += o1 * o1;
    pk0 = std::max(pk0, float(std::fabs(o0)));
    pk1 = std::max(pk1, float(std::fabs(o1)));
    op0 = std::max(op0, float(std::fabs(f0)));
    op1 = std::max(op1, float(std::fabs(f1)));
    low0 = std::min(low0, g10[i] * g20[i]);
    low1 = std::min(low1, g11[i] * g21[i]);
    mg0 = std::min(mg0, g20[i]);
    mg1 = std::min(mg1, g21[i]);
  }
  acc[0].sq = sq0, acc[1].sq = sq1, acc[0].sq_raw = raw0, acc[1].sq_raw = raw1;
  acc[0].min_guard = mg0, acc[1].min_guard = mg1, min_gain[0] = low0, min_gain[1] = low1;
  acc[0].peak = pk0, acc[1].peak = pk1, acc[0].out_peak = op0, acc[1].out_peak = op1;
}

// Audio thread. Pass (5): channel c of the block into the scope rings (r and
// o), the newest kScopeLen frames in runs up to the rings' end;
// run_passes advances the index after both channels.
void Rack::Impl::to_scope(int c, int n) {
  const float* r = raw_delayed[c].data();
  const float* oc = clipped[c].data();
  const int keep = std::min(n, kScopeLen);
  for (int done = n - keep, si = scope_idx + (n - keep); done < n;) {
    si &= kScopeLen - 1;
    const int run = std::min(n - done, kScopeLen - si);
    std::memcpy(scope_in[c] + si, r + done, sizeof(float) * run);
    std::memcpy(scope_out[c] + si, oc + done, sizeof(float) * run);
    done += run;
    si += run;
  }
}

// Audio thread. Interpolation weights (i + 1) / m of a sub-block of m frames.
const double* Rack::Impl::weights(int m) {
  if (m == kSub) return w_full;
  if (m != w_frames) {
    for (int i = 0; i < m; ++i) w_tab[i] = double(i + 1) / m;
    w_frames = m;
  }
  return w_tab;
}

}  // namespace fx
