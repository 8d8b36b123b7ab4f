#pragma once
// fx::Leveller ("Auto level"): a slow gain before the limiter that brings
// the programme's short-term loudness towards a target.
//
// - The level it follows is the K-weighted loudness of its input (before its
//   own gain, so there is no loop) over the last 3 s of blocks that passed
//   its gate; the gain it aims for is target - that level, within
//   kLevellerMinDb...kLevellerMaxDb.
// - It rises slowly (seconds; faster when it is far under its aim, as after a
//   loud programme gave way to a quiet one) and falls faster; a programme
//   that jumps far over the target meets a fast fall within milliseconds, so
//   that no burst passes. The time constants are in leveller.cpp.
// - Its gate: while the input's momentary loudness or that of its last
//   100 ms is under -50 LUFS or 15 LU under the level it follows (silence, a
//   pause, a fade), the gain and the level it follows stay frozen, so a pause
//   never ends in a burst. A programme that stays audible 12 LU under the
//   level followed for 600 ms is a new, quieter one: the level restarts from it.
// - The gain moves as a ramp, linear in dB, over each 32-frame sub-block: it
//   has no steps.
//
// Threads: leveller_init allocates nothing but is not real-time-safe by
// contract (call it with the format); leveller_set and leveller_process
// belong to the audio thread and never allocate, lock or call the system.
#include "dsp/loudness.h"

namespace fx {

constexpr double kLevellerMinDb = -12.0;
constexpr double kLevellerMaxDb = 15.0;
constexpr double kLevellerTargetMin = -24.0;   // LUFS
constexpr double kLevellerTargetMax = -10.0;
constexpr double kLevellerTargetDefault = -16.0;

struct Leveller {
  bool on = false;
  double target = kLevellerTargetDefault;  // LUFS
  LoudnessBlocks k;            // the input's K-weighting and 100 ms blocks
  double fast = 0;             // the input's K-weighted power, one pole of kFastS
  double fast_coef = 0;        // per 32 frames
  double recent[4] = {};       // the last 4 block powers (the gate's 400 ms)
  int recent_pos = 0;
  double active[30] = {};      // the last 30 block powers that passed the gate (3 s)
  int active_pos = 0, active_n = 0;
  double gain_db = 0;          // gain at the end of the last sub-block
  double want_db = 0;          // where the slow path heads, set per 100 ms block
  double rise_coef = 0, far_rise_coef = 0, fall_coef = 0, guard_coef = 0, max_rise_db = 0;  // per 32 frames
  bool gate_open = false;
  bool guarding = false;       // the fast fall is at work
  int quiet_run = 0;           // audible blocks in a row that the relative gate held back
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
