// fx::Leveller: the slow loudness-following gain before the limiter (the
// rules are at the top of leveller.h). Everything below except
// leveller_init runs on the audio thread.
#include "dsp/leveller.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

constexpr int kSubFrames = 32;
constexpr double kRiseS = 2.0;            // time constant of a rise
constexpr double kFarRiseS = 0.5;         // ... of a rise of more than kFarDb (a new, quieter programme)
constexpr double kFarDb = 1.0;
constexpr double kMaxRiseDbPerS = 15.0;
constexpr double kFallS = 0.4;            // time constant of an ordinary fall
constexpr double kGuardFallS = 0.005;     // the fall when the programme jumps over the target
constexpr double kGuardOverLu = 5.0;      // ... by this much (its fast loudness)
constexpr double kGuardLandLu = 0.0;      // ... and takes it down to this much over
constexpr double kFastS = 0.01;           // the fast loudness's time constant
// A programme whose last kNewBlocks passed blocks are kNewLu quieter or
// louder than the 3 s level is a new programme: the level followed restarts
// from them instead of waiting up to 3 s for the old blocks to leave.
constexpr int kNewBlocks = 3;
constexpr double kNewLu = 6.0;
constexpr double kGateAbs = -50.0;        // LUFS
constexpr double kGateRel = -15.0;        // LU under the level followed
constexpr int kQuietBlocks = 6;           // 600 ms of audible blocks kQuietLu under the level: see on_block
constexpr double kQuietLu = 12.0;
// ... and at least this loud: the noise of a room in a pause (-45 LUFS, say)
// is no programme to raise.
constexpr double kQuietFloor = -40.0;
constexpr double kGuardJumpLu = 10.0;     // the guard's fast loudness must also be this far over the level followed

double mean(const double* a, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i];
  return n > 0 ? s / n : 0.0;
}

// The 100 ms decision: the gate, the level followed and the gain aimed for.
void on_block(Leveller* v, double power) {
  v->recent[v->recent_pos] = power;
  v->recent_pos = (v->recent_pos + 1) % 4;
  const double momentary = loudness_of(mean(v->recent, 4));
  const double followed = v->active_n > 0 ? loudness_of(mean(v->active, v->active_n)) : -1e9;
  // Both the block and its 400 ms must pass: a programme that stops drops
  // out at once, not after its momentary window has emptied.
  const double own = loudness_of(power);
  const bool audible = momentary >= kGateAbs && own >= kGateAbs;
  v->gate_open = audible && momentary >= followed + kGateRel && own >= followed + kGateRel;
  // Audible and far under the level followed for kQuietBlocks (pauses do not
  // count, the programme's own level ends the count): not a pause but a
  // programme far quieter than the last one, which the relative gate would
  // hold back for good. The level followed restarts from the last 400 ms.
  if (audible && own >= kQuietFloor && own < followed - kQuietLu) ++v->quiet_run;
  else if (audible) v->quiet_run = 0;
  if (v->quiet_run >= kQuietBlocks) {
    std::copy(std::begin(v->recent), std::end(v->recent), v->active);
    v->active_pos = v->active_n = 4;
    v->quiet_run = 0;
    v->gate_open = true;
    v->want_db = std::clamp(v->target - loudness_of(mean(v->recent, 4)), kLevellerMinDb, kLevellerMaxDb);
    return;
  }
  if (!v->gate_open) return;
  v->active[v->active_pos] = power;
  v->active_pos = (v->active_pos + 1) % 30;
  v->active_n = std::min(v->active_n + 1, 30);
  double level = loudness_of(mean(v->active, v->active_n));
  if (v->active_n > kNewBlocks) {
    double newest = 0, older = 0, quietest = 1e9;
    for (int k = 1; k <= v->active_n; ++k) {
      const double p = v->active[(v->active_pos - k + 30) % 30];
      if (k <= kNewBlocks) newest += p / kNewBlocks, quietest = std::min(quietest, p);
      else older += p / (v->active_n - kNewBlocks);
    }
    // A quieter programme only when each of its blocks is above the floor:
    // the end of a phrase fading into a noisy pause is none.
    const double jump = loudness_of(newest) - loudness_of(older);
    if (jump > kNewLu || (jump < -kNewLu && loudness_of(quietest) >= kQuietFloor)) {
      double kept[kNewBlocks];
      for (int k = 0; k < kNewBlocks; ++k) kept[k] = v->active[(v->active_pos - kNewBlocks + k + 30) % 30];
      std::copy(kept, kept + kNewBlocks, v->active);
      v->active_pos = v->active_n = kNewBlocks;
      level = loudness_of(newest);
    }
  }
  v->want_db = std::clamp(v->target - level, kLevellerMinDb, kLevellerMaxDb);
}

}  // namespace

void leveller_init(Leveller* v, double rate) {
  v->rate = rate > 0 ? rate : 48000;
  loudness_init(&v->k, v->rate);
  const double sub = kSubFrames / v->rate;
  v->rise_coef = 1.0 - std::exp(-sub / kRiseS);
  v->far_rise_coef = 1.0 - std::exp(-sub / kFarRiseS);
  v->fall_coef = 1.0 - std::exp(-sub / kFallS);
  v->guard_coef = 1.0 - std::exp(-sub / kGuardFallS);
  v->max_rise_db = kMaxRiseDbPerS * sub;
  v->fast_coef = 1.0 - std::exp(-sub / kFastS);
  leveller_clear(v);
}

void leveller_clear(Leveller* v) {
  loudness_clear(&v->k);
  v->fast = 0;
  std::fill(std::begin(v->recent), std::end(v->recent), 0.0);
  std::fill(std::begin(v->active), std::end(v->active), 0.0);
  v->recent_pos = v->active_pos = v->active_n = 0;
  v->gain_db = v->want_db = 0;
  v->gate_open = false;
  v->guarding = false;
  v->quiet_run = 0;
}

void leveller_set(Leveller* v, bool on, double target_lufs) {
  if (!std::isfinite(target_lufs)) target_lufs = kLevellerTargetDefault;
  v->on = on;
  v->target = std::clamp(target_lufs, kLevellerTargetMin, kLevellerTargetMax);
}

void leveller_process(Leveller* v, float* x, int frames) {
  for (int i = 0; i < frames; i += kSubFrames) {
    const int m = std::min(kSubFrames, frames - i);
    float* f = x + 2 * i;
    // Measure the input before the gain: the level followed never sees it.
    const double before = v->k.sum;
    const int blocks = loudness_feed(&v->k, f, m, nullptr);
    if (blocks > 0) on_block(v, v->k.last);
    // The fast loudness follows the K-weighted power of each sub-block (of
    // the finished block's when one ended inside it).
    const double sub_power = blocks > 0 ? v->k.last : (v->k.sum - before) / m;
    v->fast += v->fast_coef * (sub_power - v->fast);
    // Non-finite input would stick in the filters: start afresh (the
    // limiter after it silences the block).
    if (!std::isfinite(v->fast + v->k.sum)) leveller_clear(v);
    double to = v->gain_db;
    const double want = v->on ? v->want_db : 0.0;
    // The guard engages over kGuardOverLu and lets go once it has brought
    // the fast loudness down to kGuardLandLu over the target; it engages only
    // for a jump over the level followed (the programme's own transients, a
    // kick or a stressed syllable, are the slow path's). Off, it never
    // works, and the logarithms are not taken.
    if (!v->on) {
      v->guarding = false;
    } else {
      const double fast_out = loudness_of(v->fast) + v->gain_db;
      if (fast_out <= v->target + kGuardLandLu + 0.5) v->guarding = false;
      if (v->fast > 0 && fast_out > v->target + kGuardOverLu) {
        const double followed = v->active_n > 0 ? loudness_of(mean(v->active, v->active_n)) : -1e9;
        if (loudness_of(v->fast) > followed + kGuardJumpLu) v->guarding = true;
      }
    }
    if (v->guarding) {
      // Down to just over the target; the level followed catches up within
      // half a second (a new programme, above).
      const double safe = v->target + kGuardLandLu - loudness_of(v->fast);
      to += (std::max(safe, kLevellerMinDb) - to) * v->guard_coef;
    } else if (want < to) {
      to += (want - to) * v->fall_coef;
    } else if (want > to && (v->gate_open || !v->on)) {
      const double coef = want - to > kFarDb ? v->far_rise_coef : v->rise_coef;
      to += std::min((want - to) * coef, v->max_rise_db);
    }
    // At rest at 0 dB (off, or on at unity) the ramp below would multiply
    // every sample by exactly 1: the sub-block keeps its samples as they are.
    if (to == 0.0 && v->gain_db == 0.0) continue;
    // Linear in dB across the sub-block: g multiplies by r each frame.
    double g = std::pow(10.0, v->gain_db / 20.0);
    const double r = std::pow(10.0, (to - v->gain_db) / (20.0 * m));
    for (int j = 0; j < m; ++j) {
      g *= r;
      f[2 * j] = float(f[2 * j] * g);
      f[2 * j + 1] = float(f[2 * j + 1] * g);
    }
    v->gain_db = to;
  }
}

}  // namespace fx
