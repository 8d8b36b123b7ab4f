#pragma once
// One channel of one limiter stage of fx::Rack, internal to dsp/: the
// detection history, the gain envelope and the audio delay.
//
// The gain envelope of a stage, per channel: the target reductions (dB)
// are held by their minimum over the last window + 1 frames, released
// (the guard with one time constant; the main stage program-dependent,
// together with the reductions held over hold + 1 frames, see
// release_program), turned into gains, and averaged over window + 1
// frames, which turns a sudden reduction into a linear ramp of the attack
// window that is complete when the peak leaves the audio delay. The long
// hold is what keeps a steady tone's gain steady: it spans at least the
// look-ahead (the main stage's spans two, 20 ms), so there is always a
// crest of a tone of 25 Hz or more inside it, and the slow state that
// follows it does not move between the crests.
#include <limits>
#include <vector>

#include "dsp/kernels.h"

namespace fx {

constexpr int kHold = 1;  // a true-peak crest holds this many samples on each side
// Frames from a side-chain sample to the sample its level is used for.
constexpr int kDetectDelay = kernels::kCentre + kHold;
constexpr int kResumEvery = 8192;  // exact re-summation of the moving average
constexpr int kUnitySaturated = 1 << 30;
// Reductions no deeper than this count as unity gain. 10^(-1e-9 / 20)
// differs from 1 by about 1.2e-10, some 500 times less than the rounding of
// the output to float, so the output keeps its value; a stage that only
// "reduces" by rounding (a signal limited exactly to the ceiling, or the
// tail of a release) is then treated as idle and skips its powers of ten
// and its smoothing.
constexpr double kUnityDb = 1e-9;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The vector kernels this processor runs, chosen once.
struct Kernels {
  kernels::DetectFn true_peak = nullptr;
  kernels::DbFn db_of_level = nullptr;
  kernels::GainFn gain_of_db = nullptr;
};

// Release coefficients (per frame) of the main stage's program-dependent
// release; see Stage::release_program.
struct Release {
  double fast = 0, charge = 0, slow = 0;
  double step = 0;  // dB per frame that the charge goes at least
};

// A running minimum of reductions (dB, 0 = none) over the last span values.
struct RunMin {
  // The reductions of the current block, the suffix minima of the previous
  // one (span entries, then +inf) and the prefix minimum; capacity of both
  // at least span + 1. quiet counts the zeros fed in a row (saturating).
  std::vector<double> block, suffix;
  double prefix = 0;
  int pos = 0, span = 1, quiet = 0;
  void clear(int span_frames);
  // zeros_in: the caller knows that in holds only zeros.
  bool run(const double* in, double* out, int m, bool zeros_in);
  static bool run_pair(RunMin* const* r, const double* const* in, double* const* out, int m, const bool* zeros_in);
};

struct Stage {
  int lookahead = 1;
  int hold = 1;  // the reduction is held over hold + 1 frames
  int window = 1;
  int request = 1;  // attack window asked for by the knob (main stage only)
  double state_db = 0;  // the release state (the fast one of the main stage)
  double slow_db = 0;   // the main stage's sustained-overload state
  double last_gain = 1;
  // Detected levels of the last 2 kHold frames (oldest first); see
  // Rack::Impl::detect_and_link.
  double held[2 * kHold] = {};

  // The reductions held over the attack window (window + 1 frames: the
  // ramp's guarantee) and over the long hold (hold + 1 frames).
  RunMin ramp_min, long_min;

  // Moving average over window + 1 gains; pos is the position in both rings.
  std::vector<double> ring;
  int pos = 0;
  double ring_sum = 0;
  int resum = 0;
  double inv_window = 0.5;  // 1 / (window + 1), see set_inverse()

  std::vector<double> gain_delay;  // lookahead + 1 entries
  int gd_idx = 0;
  // Instantaneous gains of exactly 1 fed in a row (saturating); see
  // smooth_unity().
  int unity = 0;
  std::vector<double> audio;       // lookahead + kDetectDelay samples
  int audio_idx = 0;

  // Side-chain history: kernels::kHistory older samples, then the block
  // (up to `chunk` frames). Written in double precision and in single
  // precision (hist_f) alike.
  std::vector<double> hist_v;
  double* hist = nullptr;
  // The true-peak detection's own single-precision copy of the history, its
  // midpoints (kernels::kMidHistory older ones, then the block) and levels.
  std::vector<float> hist_fv, mid_v, level_fv;
  float* hist_f = nullptr;
  float* mid = nullptr;
  float* level_f = nullptr;
  bool tp_fresh = false;  // mid follows hist (true peak was on in the last block)

  // Not on the audio thread: sizes the buffers for a look-ahead, a hold (at
  // least the look-ahead) and a block of up to `chunk` frames (allocates).
  // clear() must follow.
  void allocate(int lookahead_samples, int hold_samples, int chunk);

  // Audio thread (and reset()): empties the history, the envelope and the
  // delays in the buffers allocate() sized; allocates nothing.
  void clear(int window_samples);

  // 1 / (window + 1), rounded up so that a ring full of 1.0 averages to
  // exactly 1 (unity gain must stay bit-exact).
  void set_inverse();

  // Audio thread. A new attack window restarts the envelope at the last
  // output gain, so a moving attack knob never makes the gain jump.
  void ask_window(int req);

  // Audio thread. Target reductions e (dB, <= 0) of m frames from their
  // (linked) detected levels, their ceilings and levels in dB (lambda, only
  // read where a level is above the threshold).
  static void targets(const double* level, const double* lambda, const double* ceiling_db, int m, double knee_db,
                      double threshold, double* e);

  // Audio thread. The release with instant attack for both channels of a
  // stage, overwriting e with the state:
  //   state = e if e < state, else e + (state - e) * coef,
  // which is the smaller of e and state * coef + e * (1 - coef). Written that
  // way the chain from frame to frame is one multiply, one add and one min;
  // the two channels' chains run side by side.
  static void release_pair(Stage* st, double* const* e, const double* coef, int m);

  // Audio thread. The main stage's program-dependent release for both
  // channels (see stage.cpp): e holds the reductions held over the attack
  // window and becomes the result, held those held over the long hold.
  static void release_program(Stage* st, double* const* e, const double* const* held, const Release* r, int m);

  // Audio thread. The gains of m frames of both channels from their
  // reduction states (dB; state[c] holds m + kernels::kLanes values, inst[c]
  // is scratch of that size).
  static void gains_pair(Stage* st, double* const* state, int m, const Kernels& kern, double* const* inst,
                         double* const* gain);

  // Audio thread. Moving average and gain delay of m
  // instantaneous gains. State lives in locals inside the loop and is
  // written back at the end, so the compiler can keep it in registers.
  void smooth(const double* inst, int m, double* gain);
  // Audio thread. smooth() of both channels at once (equal windows and
  // positions).
  static void smooth_pair(Stage* st, const double* const* inst, int m, double* const* gain);
  // Audio thread. The gain delay and the bookkeeping after the average.
  void finish_smooth(const double* inst, int m, double* gain);

  // Audio thread. smooth() for m instantaneous gains of exactly 1, when the
  // result is known without running it; returns false (and does nothing)
  // otherwise. After window + 1 unity inputs the moving-average ring holds
  // only 1s (3 (window + 1) are asked for, to spare), so the sum stops changing
  // (adding 1 - 1) and every gain equals min(sum / (window + 1), 1). That
  // holds until the next exact re-summation, which must not fall inside
  // this sub-block, and the gain delay must hold only such gains, i.e. the
  // last delay inputs came after the ring was settled and after the last
  // re-summation. The result is bit for bit that of smooth().
  bool smooth_unity(int m, double* gain);

  // Audio thread. d[i] = the audio sample of lookahead + kDetectDelay frames before s[i].
  // Copied in runs up to the ring's end rather than frame by frame; the
  // runs follow one another, so a ring shorter than m still behaves as the
  // frame-by-frame exchange would.
  void delay_audio(const double* s, int m, double* d);

  // Audio thread. Keeps the newest kernels::kHistory side-chain samples in front.
  void shift_history(int m);

  // Audio thread. Levels of m frames by true peak into level_f. After a
  // stretch without true peak the older midpoints are first rebuilt from
  // the history, which reaches back far enough for all of them.
  void detect_true_peak(int m, kernels::DetectFn detect);
};

}  // namespace fx
