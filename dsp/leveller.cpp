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
// In the first two seconds of a programme (the level followed holds fewer
// than kRushBlocks blocks: after the start, or a new programme) the gain
// heads for its aim within a tenth of a second: the old programme's gain
// would leave the new one's first seconds far from the target. The aim
// rests on the programme's sounding blocks at first (its pauses join as
// they end), which makes it low, not high.
constexpr double kRushS = 0.1;
constexpr double kMaxRushDbPerS = 60.0;
constexpr int kRushBlocks = 20;
constexpr double kPeakRoomLu = 2.5;       // the loudest 400 ms over the target: see leveller_process
constexpr double kWordS = 0.1;            // the time constant of that 400 ms loudness
constexpr double kPeakS = 0.03;           // ... and of the dip that holds it
constexpr double kDipBackS = 0.3;         // ... which goes again with this time constant
constexpr double kFallS = 0.4;            // time constant of an ordinary fall
constexpr double kGuardFallS = 0.005;     // the fall when the programme jumps over the target
constexpr double kGuardOverLu = 5.0;      // ... by this much (its fast loudness)
constexpr double kGuardLandLu = 0.0;      // ... and takes it down to this much over
constexpr double kFastS = 0.01;           // the fast loudness's time constant
// A programme whose last kNewBlocks passed blocks are kNewLu quieter or
// louder than the 3 s level is a new programme: the level followed restarts
// from them instead of waiting up to 3 s for the old blocks to leave.
constexpr int kNewBlocks = 3;
constexpr int kActive = kLevellerActiveBlocks;
constexpr double kNewLu = 6.0;
constexpr double kGateAbs = -50.0;        // LUFS
constexpr double kGateRel = -15.0;        // LU under the level followed
constexpr int kQuietBlocks = kLevellerQuietBlocks;  // 600 ms of audible blocks kQuietLu under the level: see on_block
constexpr double kQuietLu = 12.0;
constexpr int kFarQuietBlocks = 3;        // ... or 300 ms of blocks kFarQuietLu under it
constexpr double kFarQuietLu = 18.0;
// ... and at least this loud: the noise of a room in a pause (-45 LUFS, say)
// is no programme to raise.
constexpr double kQuietFloor = -40.0;
constexpr double kGuardJumpLu = 12.0;     // the guard's fast loudness must also be this far over the level followed
constexpr double kGuardBackLu = 6.0;      // ... and a bang is over once the word's is back under this much over it

double mean(const double* a, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i];
  return n > 0 ? s / n : 0.0;
}

void push_active(Leveller* v, double power, bool sounding) {
  v->active[v->active_pos] = power;
  v->sounding[v->active_pos] = sounding;
  v->active_pos = (v->active_pos + 1) % kActive;
  v->active_n = std::min(v->active_n + 1, kActive);
}

// The level followed starts again from the newest sounding blocks.
void restart_from(Leveller* v, const double* powers, int n) {
  v->held = 0;
  v->active_pos = v->active_n = 0;
  for (int k = 0; k < n; ++k) push_active(v, powers[k], true);
}

// Checks the newest kNewBlocks sounding blocks of the level followed against
// the older sounding ones (pauses stay out of both: the first word after a
// pause is no louder programme). Each of them kNewLu over or under the
// older ones is a new programme: the level followed restarts from them
// (from them alone: an old block among them would leave the aim between
// the two programmes).
void new_programme(Leveller* v) {
  double newest[kNewBlocks];
  int n_new = 0, n_old = 0;
  double older = 0, quietest = 1e9, loudest = 0;
  for (int k = 1; k <= v->active_n; ++k) {
    const int at = (v->active_pos - k + kActive) % kActive;
    if (!v->sounding[at]) continue;
    const double p = v->active[at];
    if (n_new < kNewBlocks) {
      newest[kNewBlocks - 1 - n_new++] = p;
      quietest = std::min(quietest, p), loudest = std::max(loudest, p);
    } else {
      older += p, ++n_old;
    }
  }
  if (n_new < kNewBlocks || n_old == 0) return;
  const double old_level = loudness_of(older / n_old);
  // A quieter programme only when each of its blocks is above the floor:
  // the end of a phrase fading into a noisy pause is none.
  const bool louder = loudness_of(quietest) > old_level + kNewLu;
  const bool quieter = loudness_of(loudest) < old_level - kNewLu && loudness_of(quietest) >= kQuietFloor;
  if (louder || quieter) restart_from(v, newest, kNewBlocks);
}

// The gain aimed for brings the level followed to the target; while the
// guard's hold lasts, it only falls.
void set_want(Leveller* v) {
  v->followed = loudness_of(mean(v->active, v->active_n));
  const double want = std::clamp(v->target - v->followed, kLevellerMinDb, kLevellerMaxDb);
  v->want_db = v->held > 0 ? std::min(v->want_db, want) : want;
}

// The 100 ms decision: the gate, the level followed and the gain aimed for.
void on_block(Leveller* v, double power) {
  if (v->held > 0) --v->held;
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
  // The level restarts from the blocks that counted (the old programme's
  // last blocks in the same 400 ms would lift it).
  if (audible && own >= kQuietFloor && own < followed - kQuietLu) {
    v->quiet[v->quiet_run % kQuietBlocks] = power;
    ++v->quiet_run;
    if (own < followed - kFarQuietLu) ++v->far_quiet_run;
  } else if (audible) {
    v->quiet_run = v->far_quiet_run = 0;
  }
  if (v->quiet_run >= kQuietBlocks || v->far_quiet_run >= kFarQuietBlocks) {
    double kept[kQuietBlocks];
    const int n = std::min(v->quiet_run, v->quiet_run >= kQuietBlocks ? kQuietBlocks : kFarQuietBlocks);
    for (int k = 0; k < n; ++k) kept[k] = v->quiet[(v->quiet_run - n + k) % kQuietBlocks];
    restart_from(v, kept, n);
    v->quiet_run = v->far_quiet_run = 0;
    v->pause_n = 0;
    v->gate_open = true;
    set_want(v);
    return;
  }
  if (!v->gate_open) {
    if (v->pause_n < kLevellerPauseBlocks) v->pause[v->pause_n] = power;
    ++v->pause_n;
    return;
  }
  // A short pause was part of the programme, as the short-term loudness
  // that the listener hears counts it: it joins the level followed now that
  // the programme goes on. A long one stays out (it is silence).
  if (v->pause_n <= kLevellerPauseBlocks)
    for (int k = 0; k < v->pause_n; ++k) push_active(v, v->pause[k], false);
  v->pause_n = 0;
  push_active(v, power, true);
  new_programme(v);
  set_want(v);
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
  v->rush_coef = 1.0 - std::exp(-sub / kRushS);
  v->max_rush_db = kMaxRushDbPerS * sub;
  v->fast_coef = 1.0 - std::exp(-sub / kFastS);
  v->word_coef = 1.0 - std::exp(-sub / kWordS);
  v->peak_coef = 1.0 - std::exp(-sub / kPeakS);
  v->dip_back_coef = 1.0 - std::exp(-sub / kDipBackS);
  leveller_clear(v);
}

void leveller_clear(Leveller* v) {
  loudness_clear(&v->k);
  v->fast = v->word = v->dip_weight = v->dip_weighted = 0;
  std::fill(std::begin(v->recent), std::end(v->recent), 0.0);
  std::fill(std::begin(v->active), std::end(v->active), 0.0);
  v->recent_pos = v->active_pos = v->active_n = 0;
  v->gain_db = v->want_db = v->level_db = v->dip_db = 0;
  v->followed = kNoLoudness;
  v->gate_open = false;
  v->guarding = false;
  v->quiet_run = v->far_quiet_run = 0;
  v->pause_n = 0;
  v->held = 0;
  v->returning = false;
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
    // The level followed is the programme's as the dips leave it (their
    // mean over the block, weighted by the input's power), so that the
    // slow gain makes up for what the dips take from the short-term loudness.
    const double dip_power = v->dip_db == 0.0 ? 1.0 : std::pow(10.0, v->dip_db / 10.0);
    v->dip_weight += v->word * m;
    v->dip_weighted += v->word * dip_power * m;
    if (blocks > 0) {
      on_block(v, v->k.last * (v->dip_weight > 0 ? v->dip_weighted / v->dip_weight : 1.0));
      v->dip_weight = v->dip_weighted = 0;
    }
    // The fast loudness follows the K-weighted power of each sub-block (of
    // the finished block's when one ended inside it).
    const double sub_power = blocks > 0 ? v->k.last : (v->k.sum - before) / m;
    v->fast += v->fast_coef * (sub_power - v->fast);
    v->word += v->word_coef * (sub_power - v->word);
    // Non-finite input would stick in the filters: start afresh (the
    // limiter after it silences the block).
    if (!std::isfinite(v->fast + v->k.sum)) leveller_clear(v);
    // Two parts: the level's slow gain, and a short dip below it.
    double level = v->level_db;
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
      // Nor does the slow path rise back towards the old programme's aim
      // before then: the aim only falls until the level has restarted, or
      // for kNewBlocks + 1 blocks (a single bang is no new programme).
      const double safe = std::max(v->target + kGuardLandLu - loudness_of(v->fast), kLevellerMinDb);
      level += (safe - level) * v->guard_coef;
      v->want_db = std::min(v->want_db, safe);
      v->held = kNewBlocks + 1;
      v->returning = false;
    } else if (v->held > 0 && v->on && v->active_n > 0 &&
               loudness_of(v->word) < loudness_of(mean(v->active, v->active_n)) + kGuardBackLu) {
      // The jump is over before the level followed restarted from it: it
      // was a bang (a clap, a door), no louder programme. The gain heads
      // back to the programme's own aim at once, at the pace of a new
      // programme's first seconds: waiting out the hold and rising at the
      // slow pace left a hole of a second or more after every bang.
      v->held = 0;
      v->returning = true;
      set_want(v);
    } else if (want < level) {
      level += (want - level) * v->fall_coef;
    } else if (want > level && (v->gate_open || !v->on)) {
      // Switched off, the way back to 0 dB is never rushed.
      if (v->on && (v->active_n < kRushBlocks || v->returning)) {
        level += std::min((want - level) * v->rush_coef, v->max_rush_db);
        if (want - level < 0.1) v->returning = false;
      } else {
        const double coef = want - level > kFarDb ? v->far_rise_coef : v->rise_coef;
        level += std::min((want - level) * coef, v->max_rise_db);
      }
    }
    // The dip: a loud word of a programme whose short-term loudness (with
    // its pauses) is at the target stands several LU over it; its 400 ms are
    // held to kPeakRoomLu over the target within the word, and the dip goes
    // once the word has passed, leaving the level's gain as it was. Only a
    // word that stands out of its programme dips (by no more than it does):
    // a steady programme the slow gain cannot bring down far enough (its
    // range ends) is no loud word.
    double dip = v->dip_db;
    double room = 0;
    if (v->on && v->word > 0) {
      const double word = loudness_of(v->word);
      room = std::min(0.0, std::max(v->target + kPeakRoomLu - word - level, v->followed + kPeakRoomLu - word));
    }
    dip += (room - dip) * (room < dip ? v->peak_coef : v->dip_back_coef);
    v->level_db = level;
    v->dip_db = dip;
    const double to = level + dip;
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
