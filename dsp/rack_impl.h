#pragma once
// The state of fx::Rack (Rack::Impl) and the pieces it is made of, internal
// to dsp/. rack.cpp sizes, clears and re-targets it and hands meters and
// scope to the interface; rack_process.cpp runs the audio thread's passes;
// stage.cpp is one channel of one limiter stage.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "dsp/leveller.h"
#include "dsp/loudness.h"
#include "dsp/presets.h"
#include "dsp/rack.h"
#include "dsp/stage.h"

namespace fx {

constexpr int kSub = 32;                 // frames per parameter sub-block
constexpr double kClip = 0.9886;         // safety clip, about -0.1 dBFS
constexpr double kGuardRelease_ms = 50.0;
// The main stage's program-dependent release (Stage::release_program), in
// shares of the release knob's time: a transient recovers in kFastShare of
// it, the sustained-overload state charges in kChargeShare of it (and at
// least kChargeStep_dB_per_s) and recovers in the knob's time itself.
constexpr double kFastShare = 0.04;
constexpr double kChargeShare = 8.0;
constexpr double kChargeStep_dB_per_s = 5.0;
// The main stage's long hold, in look-aheads: 20 ms hold a crest of every
// tone of 25 Hz or more, so the sustained-overload state does not move
// between its crests.
constexpr int kHoldLookaheads = 2;
constexpr double kMarginDb = 0.01;       // thresholds sit this far below the ceiling
constexpr double kGuardActive = 0.999;   // guard gains below this count as "guard working"
constexpr double kActivityOff = 0.001;   // a fading bypass snaps to 0 below this
constexpr double kMinGain = 0.000001;    // floor of the gain-reduction meter (-120 dB)
constexpr double kLn10 = 2.302585092994045684;
constexpr double kPi = 3.14159265358979323846;

inline double db_to_gain(double db) { return std::exp(db * (kLn10 / 20.0)); }
inline double gain_to_db(double g) { return std::log(g) * (20.0 / kLn10); }

// Block accumulators of the meters; the same record merges the blocks for
// the interface.
struct MeterAcc {
  float in_peak[2] = {}, peak[2] = {}, out_peak[2] = {}, gr_db[2] = {};
  double in_sq[2] = {}, out_sq[2] = {};
  long long samples = 0;

  void merge_into(MeterAcc& to) const {
    for (int c = 0; c < 2; ++c) {
      to.in_peak[c] = std::max(to.in_peak[c], in_peak[c]);
      to.peak[c] = std::max(to.peak[c], peak[c]);
      to.out_peak[c] = std::max(to.out_peak[c], out_peak[c]);
      to.gr_db[c] = std::max(to.gr_db[c], gr_db[c]);
      to.in_sq[c] += in_sq[c];
      to.out_sq[c] += out_sq[c];
    }
    to.samples += samples;
  }
};

// Second-order Butterworth high-pass of the side-chain, direct form I.
struct HighPass {
  double hz = 0;  // 0 = off
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // Moves the corner to target_hz; redesigns only when it moved 0.01 Hz or more.
  void retune(double target_hz, double rate) {
    if (std::fabs(target_hz - hz) < 0.01) return;
    if (target_hz > 0) {
      double w = 2.0 * kPi * target_hz / rate;
      double alpha = std::sin(w) / 1.4142;
      double cw = std::cos(w);
      double a0 = 1.0 + alpha;
      b0 = b2 = (1.0 + cw) / 2.0 / a0;
      b1 = -(1.0 + cw) / a0;
      a1 = -2.0 * cw / a0;
      a2 = (1.0 - alpha) / a0;
      if (hz <= 0) x1 = x2 = y1 = y2 = 0;
    }
    hz = target_hz;
  }

  // Audio thread.
  double run(double x) {
    double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

struct Rack::Impl {
  double rate = 48000;
  Params params = standard_params();
  bool dirty = true;  // params changed since the targets were computed
  bool snapped = false;

  int L = 480, L1 = 48, latency = 560;

  // Targets (from params) and smoothed values; index = channel.
  double t_gain[2] = {}, t_ceil_db[2] = {}, t_mix[2] = {}, t_act[2] = {}, t_hp_hz[2] = {};
  double t_link = 0, t_out = 1;
  double knee_db[2] = {}, guard_release_coef = 0;
  Release main_release[2];
  int attack_req[2] = {1, 1};
  double gain[2] = {}, ceil_db[2] = {}, mix[2] = {}, act[2] = {};
  double link = 0, out = 1;

  HighPass hp[2];
  Stage main[2], guard[2];
  std::vector<float> raw[2];
  int raw_idx = 0;
  Kernels kern;
  // Thresholds of the last sub-block and the ceiling and knee they were made for.
  double thr_for_db[2] = {kInf, kInf}, thr_for_knee[2] = {kInf, kInf};
  double thr_main_cache[2] = {}, thr_guard_cache[2] = {};
  // Interpolation weights (i + 1) / m of a shorter sub-block of w_frames frames.
  double w_tab[kSub] = {};
  int w_frames = 0;
  // One-pole glide coefficients per 32 frames: 15 ms and 30 ms.
  double k15 = 0, k30 = 0;
  // Smallest total gain since the gain-reduction meter was last updated, and
  // the (steady) activity it is weighted with.
  double gr_min_gain[2] = {1.0, 1.0}, gr_activity[2] = {0.0, 0.0};

  // Audio thread only.
  MeterAcc block;
  float scope_in[2][kScopeLen] = {}, scope_out[2][kScopeLen] = {};
  int scope_idx = 0;
  int scope_unsent = 0;  // frames written since the last scope hand-off (at most kScopeLen)

  // Meter hand-off, guarded by meter_mutex.
  std::mutex meter_mutex;
  MeterAcc handoff;

  // Scope hand-off, guarded by scope_mutex: a mirror of the scope rings,
  // brought up to date with only the frames written since the last hand-off,
  // and the write index it was taken at. take_scope puts it in time order.
  std::mutex scope_mutex;
  float mirror_in[2][kScopeLen] = {}, mirror_out[2][kScopeLen] = {};
  int mirror_idx = 0;
  bool waiting = false;

  std::atomic<uint64_t> guard_blocks{0}, resets{0};

  // Loudness of the output: filtered and summed here on the audio thread,
  // its 100 ms block powers handed to the reader through the lock-free ring.
  LoudnessBlocks loud;
  LoudnessRing loud_ring;
  // measure_bypassed's (its thread only; set up by allocate, never cleared
  // by the audio side's clear()).
  LoudnessBlocks bypass_loud;
  LoudnessRing bypass_ring;
  // "Auto level" before everything else; audio thread only.
  Leveller leveller;

  // Parameters of one 32-frame sub-block of m frames: the smoothed values at
  // its start (0) and end (1), between which its frames interpolate, and the
  // thresholds from the lower ceiling of the two.
  struct Sub {
    int start = 0, m = 0;
    double gain0[2], gain1[2], ceil0[2], ceil1[2], mix0[2], mix1[2], act0[2], act1[2];
    double thr_main[2], thr_guard[2];
    double link0, link1, out0, out1;
  };
  // Audio thread only, sized in allocate() for `chunk` frames: the sub-blocks
  // of the block and the signals between the passes, per channel.
  int chunk = 480;
  std::vector<Sub> subs;
  int n_subs = 0;
  std::vector<double> lk;  // link amount per frame
  std::vector<double> driven[2];         // s: the input times the input gain
  std::vector<double> ceil_i[2];         // ceiling per frame (dB)
  std::vector<double> linked[2];         // detected, held and linked levels of the stage at work
  std::vector<double> env_state[2];      // its reductions (dB), then release states
  std::vector<double> held_long[2];      // the main stage's reductions over the long hold
  std::vector<double> main_gain[2];      // g1
  // The audio of the stage at work as it leaves the stage's delay: d (s
  // delayed by the main stage) in pass 3, y' (y delayed by the guard stage)
  // in pass 5. One buffer for both keeps the block's working set small.
  std::vector<double> stage_delayed[2];
  std::vector<double> blend[2];          // y: the mix of d and d * g1, the guard's input
  std::vector<double> guard_gain[2];     // g2
  std::vector<double> inst[2];           // scratch of the envelopes, per channel
  std::vector<float> raw_delayed[2];     // r: the raw input delayed by the latency
  std::vector<float> clipped[2];         // o: the clipped output before the output level
  double w_full[kSub] = {};

  void init();
  void allocate();
  void clear();
  void retarget();
  void snap();
  void process_block(float* frames, int n);
  void discard_block(float* frames, int n);
  void run_passes(float* frames, int n, bool& guard_hit, bool& bad);
  void glide_and_drive(const float* frames, int n);
  void glide(Sub& sb);
  void drive(const float* frames, const Sub& sb);
  void drive_pair(const float* frames, const Sub& sb, const double* w);
  void detect_and_link(Stage* st, int n);
  void envelope(Stage* st, bool guard_stage, std::vector<double>* gains);
  void mix_into_guard(int n);
  void delay_raw(int c, const float* frames, int n);
  // Output meters of one channel while bypass_and_output runs.
  struct OutAcc {
    double sq = 0, sq_raw = 0, min_guard = 1.0;
    float peak = 0, out_peak = 0, gr = 0;
  };
  void bypass_and_output(float* frames, bool& guard_hit, bool& bad);
  void output_sub(int c, const Sub& sb, const double* w, bool fading, float* frames, OutAcc& acc, double& min_gain);
  void output_steady_pair(const Sub& sb, const double* w, float* frames, OutAcc* acc, double* min_gain);
  void to_scope(int c, int n);
  const double* weights(int m);
  void flush_reduction(int c);
  void hand_off();
};

}  // namespace fx
