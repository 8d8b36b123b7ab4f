#pragma once
// fx::Leveller ("Auto level"): a slow gain before the limiter that brings
// the programme's short-term loudness towards a target.
//
// - The level it follows is the K-weighted loudness of its input (before its
//   own gain, so there is no loop) over the last 3 s of the programme: the
//   blocks that passed its gate and the short pauses between them (up to
//   600 ms; the short-term loudness a listener hears counts them). The gain
//   it aims for is target - that level, within kLevellerMinDb...kLevellerMaxDb.
// - It rises slowly (seconds; faster when it is far under its aim, and within
//   a tenth of a second in a new programme's first two seconds) and falls
//   faster; a programme that jumps far over the target meets a fast fall
//   within milliseconds, so that no burst passes, and the aim stays down
//   until the level has restarted from the new programme; a bang that is
//   over before then (a clap, a door) lets the gain straight back.
// - A loud word (its ~400 ms more than 2.5 LU over the target at the slow
//   gain) gets a short dip of the gain within it, which goes again after it;
//   the level followed counts the dips, so the slow gain makes up for them.
// - Its gate: while the input's momentary loudness or that of its last
//   100 ms is under -50 LUFS or 15 LU under the level it follows (silence, a
//   pause, a fade), the gain and the level it follows stay frozen, so a pause
//   never ends in a burst. A programme that stays audible 12 LU under the
//   level followed for 600 ms (18 LU under it for 300 ms) is a new, quieter
//   one: the level restarts from it.
// - The gain moves as a ramp, linear in dB, over each 32-frame sub-block: it
//   has no steps. The time constants are in leveller.cpp.
//
// Threads: leveller_init allocates nothing but is not real-time-safe by
// contract (call it with the format); leveller_set and leveller_process
// belong to the audio thread and never allocate, lock or call the system.
#include "dsp/loudness.h"

namespace fx {

constexpr double kLevellerMinDb = -12.0;
constexpr double kLevellerMaxDb = 18.0;
constexpr double kLevellerTargetMin = -24.0;   // LUFS
constexpr double kLevellerTargetMax = -10.0;
constexpr double kLevellerTargetDefault = -16.0;
constexpr int kLevellerActiveBlocks = 30;  // 3 s of 100 ms blocks
constexpr int kLevellerPauseBlocks = 6;  // 600 ms: a longer pause is silence, not part of the programme
constexpr int kLevellerQuietBlocks = 6;  // 600 ms: see quiet_run

struct Leveller {
  bool on = false;
  double target = kLevellerTargetDefault;  // LUFS
  LoudnessBlocks k;            // the input's K-weighting and 100 ms blocks
  double fast = 0;             // the input's K-weighted power, one pole of kFastS
  double fast_coef = 0;        // per 32 frames
  double word = 0, word_coef = 0;  // ... and one pole of kWordS (about its 400 ms)
  double peak_coef = 0, dip_back_coef = 0;
  double dip_weight = 0, dip_weighted = 0;  // this block's sums of the input's power, without and with the dip
  double recent[4] = {};       // the last 4 block powers (the gate's 400 ms)
  int recent_pos = 0;
  double active[kLevellerActiveBlocks] = {};  // the level followed: the last 3 s of the programme's blocks
  bool sounding[kLevellerActiveBlocks] = {};  // ... each passed the gate (else it was a short pause)
  int active_pos = 0, active_n = 0;
  double gain_db = 0;          // gain at the end of the last sub-block: level_db + dip_db
  double level_db = 0;         // the slow gain that follows the level
  double dip_db = 0;           // a short dip under it in a loud word (0 or less)
  double want_db = 0;          // where the slow path heads, set per 100 ms block
  double followed = kNoLoudness;  // the level followed then, LUFS
  double rise_coef = 0, far_rise_coef = 0, fall_coef = 0, guard_coef = 0, max_rise_db = 0;  // per 32 frames
  double rush_coef = 0, max_rush_db = 0;                                                     // per 32 frames
  bool gate_open = false;
  bool guarding = false;       // the fast fall is at work
  int held = 0;                // blocks left in which the aim may only fall (after the fast fall)
  bool returning = false;      // the gain heads back after a bang at the rush's pace
  int quiet_run = 0;           // audible blocks in a row that the relative gate held back
  int far_quiet_run = 0;       // ... of them, those far under the level followed
  double quiet[kLevellerQuietBlocks] = {};  // the last blocks of that run
  double pause[kLevellerPauseBlocks] = {};  // the blocks of the pause going on, while it is short
  int pause_n = 0;             // blocks of the pause going on (past the array's size: a long one)
  double rate = 48000;
};

void leveller_init(Leveller* v, double rate);
// Forgets the level it followed and returns the gain to 0 dB.
void leveller_clear(Leveller* v);
// Audio thread. Turning it off glides the gain back to 0 dB (the ramp
// continues); the target is clamped to the range above.
void leveller_set(Leveller* v, bool on, double target_lufs);
// Audio thread: applies the gain to `frames` interleaved stereo frames in place.
void leveller_process(Leveller* v, float* x, int frames);

}  // namespace fx
