// fx::Rack: input gain, main look-ahead limiter, mix, guard limiter, bypass
// cross-fade, safety clip, output level, meters and scope.
//
// Real-time rules. set_params and process run on the audio thread, and so does
// everything marked "Audio thread" here and in
// rack_process.cpp and stage.cpp:
//   - no allocation: every buffer is sized in allocate(), which runs only
//     from the constructor and set_format; the audio side empties them with
//     clear() (the non-finite guard), which allocates nothing;
//   - no blocking lock: the meter and scope hand-offs use try_lock only and
//     simply keep their data for the next block when the interface holds
//     the mutex;
//   - no system call, no logging.
// set_format (re-sizes and clears) and reset (clears) must never run
// concurrently with process. take_meters and take_scope run on the
// interface thread and hold their mutex only for a copy.
//
// Signal path of one frame (per channel):
//   x -> * input gain = s -> [side-chain high-pass] = v
//   main stage (detect v, limit s, delay L + kDetectDelay) -> d, d*g1
//   y = mix * (d*g1 - d) + d
//   guard stage (detect y, limit y, delay L1 + kDetectDelay) -> y', z = y'*g2
//   o = (z - r) * activity + r    (r = x delayed by the latency)
//   clip to +-kClip, * output level
//
// Index
//   [SECTION] Impl: initialisation and parameter targets
//   [SECTION] Impl: hand-off to the interface
//   [SECTION] Rack: public interface
// The state is in rack_impl.h, the processing passes in rack_process.cpp,
// one channel of a limiter stage in stage.cpp.
#include "dsp/rack.h"
#include "dsp/rack_impl.h"
#include "dsp/scope_ring.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>  // _MM_DENORMALS_ZERO_ON
#include <xmmintrin.h>
#endif

namespace fx {

namespace {

double clamp01(float p) {
  if (!std::isfinite(p) || p < 0.0f) return 0.0;
  return p > 1.0f ? 1.0 : p;
}

// Attack window in samples for an attack position, limited to 1..lookahead.
int attack_window(float position, double rate, int lookahead) {
  long a = std::lround(double(attack_ms(position)) * 0.001 * rate);
  if (a < 1) return 1;
  return a > lookahead ? lookahead : int(a);
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Impl: initialisation and parameter targets
// ---------------------------------------------------------------------------
// Who calls what (the audio thread never allocates):
//   init()     = allocate() + clear(): the constructor and set_format, never
//                on the audio thread;
//   allocate() sizes every buffer for the rate (allocates);
//   clear()    empties them and re-targets the parameters without allocating:
//                reset() and, on the audio thread, the non-finite guard.
void Rack::Impl::retarget() {
  dirty = false;
  const Params& p = params;
  for (int c = 0; c < 2; ++c) {
    const float* k = p.knob + c * kKnobsPerChannel;
    t_gain[c] = db_to_gain(gain_db(k[kGain]));
    t_ceil_db[c] = ceiling_db(k[kCeiling]);
    t_mix[c] = clamp01(k[kMix]);
    t_act[c] = (c == 0 ? p.bypass_l : p.bypass_r) ? 0.0 : 1.0;
    knee_db[c] = fx::knee_db(k[kKnee]);
    const double release_frames = double(release_ms(k[kRelease])) * 0.001 * rate;
    main_release[c].fast = std::exp(-1.0 / (release_frames * kFastShare));
    main_release[c].charge = std::exp(-1.0 / (release_frames * kChargeShare));
    main_release[c].slow = std::exp(-1.0 / release_frames);
    main_release[c].step = kChargeStep_dB_per_s / rate;
    t_hp_hz[c] = schpf_hz(k[kSchpf]);
    attack_req[c] = attack_window(k[kAttack], rate, L);
  }
  t_link = clamp01(p.knob[kKnobLink]);
  t_out = output_gain(p.knob[kKnobOutput]);
  guard_release_coef = std::exp(-1.0 / (kGuardRelease_ms * 0.001 * rate));
}

void Rack::Impl::snap() {
  for (int c = 0; c < 2; ++c) {
    gain[c] = t_gain[c];
    ceil_db[c] = t_ceil_db[c];
    mix[c] = t_mix[c];
    act[c] = t_act[c];
    hp[c].retune(t_hp_hz[c], rate);
  }
  link = t_link;
  out = t_out;
}

// Not on the audio thread.
void Rack::Impl::init() {
  allocate();
  clear();
}

// Not on the audio thread: the sizes that follow from the rate, and every
// buffer sized for them.
void Rack::Impl::allocate() {
  L = std::max(1L, std::lround(0.010 * rate));
  L1 = std::max(1L, std::lround(0.001 * rate));
  latency = L + L1 + 2 * kDetectDelay;
  k15 = 1.0 - std::exp(-32.0 / (0.015 * rate));
  k30 = 1.0 - std::exp(-32.0 / (0.03 * rate));
  chunk = std::max(64, int(rate / 100));
  for (int i = 0; i < kSub; ++i) w_full[i] = double(i + 1) / kSub;
  subs.resize((chunk + kSub - 1) / kSub);
  lk.resize(chunk);
  for (auto& v : inst) v.resize(chunk + kernels::kLanes);
  for (int c = 0; c < 2; ++c) {
    for (auto* v : {&driven[c], &ceil_i[c], &linked[c], &env_state[c], &held_long[c], &main_gain[c], &stage_delayed[c], &blend[c],
                    &guard_gain[c]})
      v->resize(chunk + kernels::kLanes);
    raw_delayed[c].resize(chunk);
    clipped[c].resize(chunk);
    main[c].allocate(L, kHoldLookaheads * L, chunk);
    guard[c].allocate(L1, L1, chunk);
    raw[c].resize(std::max(1, latency));
  }
  loudness_init(&loud, rate);
  loudness_init(&bypass_loud, rate);
  leveller_init(&leveller, rate);
  // The kernels are chosen (and their tables filled) here, off the audio thread.
  kern.true_peak = kernels::true_peak_detector();
  kern.db_of_level = kernels::db_of_level();
  kern.gain_of_db = kernels::gain_of_db();
}

// Audio thread (the non-finite guard) and reset(): all delay lines,
// envelopes and filters emptied, parameters re-targeted, in the buffers
// allocate() sized. Allocates nothing.
void Rack::Impl::clear() {
  for (int c = 0; c < 2; ++c) gr_min_gain[c] = 1.0;
  retarget();
  std::fill(subs.begin(), subs.end(), Sub());
  n_subs = 0;
  std::fill(lk.begin(), lk.end(), 0.0);
  for (auto& v : inst) std::fill(v.begin(), v.end(), 0.0);
  for (int c = 0; c < 2; ++c) {
    for (auto* v : {&driven[c], &ceil_i[c], &linked[c], &env_state[c], &held_long[c], &main_gain[c], &stage_delayed[c], &blend[c],
                    &guard_gain[c]})
      std::fill(v->begin(), v->end(), 0.0);
    std::fill(raw_delayed[c].begin(), raw_delayed[c].end(), 0.0f);
    std::fill(clipped[c].begin(), clipped[c].end(), 0.0f);
    main[c].clear(attack_req[c]);
    guard[c].clear(L1);
    std::fill(raw[c].begin(), raw[c].end(), 0.0f);
    hp[c] = HighPass();
  }
  raw_idx = 0;
  loudness_clear(&loud);
  leveller_clear(&leveller);
  snap();
}

// ---------------------------------------------------------------------------
// [SECTION] Impl: hand-off to the interface
// ---------------------------------------------------------------------------
// Audio thread. Never waits: a busy mutex leaves the meters accumulating and
// skips this block's scope snapshot.
void Rack::Impl::hand_off() {
  if (meter_mutex.try_lock()) {
    block.merge_into(handoff);
    meter_mutex.unlock();
    block = MeterAcc();
  }
  if (scope_mutex.try_lock()) {
    for (int c = 0; c < 2; ++c) {
      mirror_newest(scope_in[c], mirror_in[c], scope_idx, scope_unsent);
      mirror_newest(scope_out[c], mirror_out[c], scope_idx, scope_unsent);
    }
    mirror_idx = scope_idx;
    scope_unsent = 0;
    waiting = true;
    scope_mutex.unlock();
  }
}

// ---------------------------------------------------------------------------
// [SECTION] Rack: public interface
// ---------------------------------------------------------------------------
Rack::Rack() : impl_(std::make_unique<Impl>()) { impl_->init(); }
Rack::~Rack() = default;

// Audio thread.
void Rack::set_params(const Params& p) {
  impl_->params = p;
  impl_->dirty = true;
}

// Audio thread.
void Rack::set_leveller(bool on, float target_lufs) { leveller_set(&impl_->leveller, on, target_lufs); }

void Rack::set_format(float rate) {
  if (!(rate > 0.0f) || !std::isfinite(rate) || double(rate) == impl_->rate) return;
  impl_->rate = rate;
  impl_->init();
}

void Rack::reset() {
  impl_->snapped = false;
  impl_->clear();
}

namespace {

// Flush-to-zero and denormals-are-zero for one call: the recursive filters
// and envelopes would otherwise crawl through denormals on silence. The
// caller's thread is not ours (the sound server client library's event
// thread): its mode is given back at the end.
struct FlushDenormals {
#if defined(__x86_64__) || defined(__i386__)
  const unsigned int caller_csr = _mm_getcsr();
  FlushDenormals() { _mm_setcsr(caller_csr | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON); }
  ~FlushDenormals() { _mm_setcsr(caller_csr); }
#endif
};

}  // namespace

// Audio thread.
void Rack::process(float* frames, int count) {
  if (count < 1 || frames == nullptr) return;
  const FlushDenormals ftz;
  leveller_process(&impl_->leveller, frames, count);
  const int chunk = impl_->chunk;
  for (int done = 0; done < count; done += chunk)
    impl_->process_block(frames + 2 * done, std::min(chunk, count - done));
}

// Audio thread (the bypassed sound's).
void Rack::measure_bypassed(const float* frames, int count) {
  if (count < 1 || frames == nullptr) return;
  const FlushDenormals ftz;
  loudness_feed(&impl_->bypass_loud, frames, count, &impl_->bypass_ring);
}

int Rack::latency() const { return impl_->latency; }
uint64_t Rack::guard_blocks() const { return impl_->guard_blocks.load(std::memory_order_relaxed); }
uint64_t Rack::resets() const { return impl_->resets.load(std::memory_order_relaxed); }

void Rack::take_meters(Meters* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(impl_->meter_mutex);
  MeterAcc& h = impl_->handoff;
  const double n = h.samples > 0 ? double(h.samples) : 1.0;
  for (int c = 0; c < 2; ++c) {
    out->in_peak[c] = h.in_peak[c];
    out->peak[c] = h.peak[c];
    out->out_peak[c] = h.out_peak[c];
    out->gr_db[c] = h.gr_db[c];
    out->in_rms[c] = float(std::sqrt(h.in_sq[c] / n));
    out->out_rms[c] = float(std::sqrt(h.out_sq[c] / n));
  }
  out->valid = h.samples > 0;
  h = MeterAcc();
}

int Rack::take_loudness(double* powers, int cap) {
  if (powers == nullptr || cap < 1) return 0;
  const int n = loudness_pop(&impl_->loud_ring, powers, cap);
  return n + loudness_pop(&impl_->bypass_ring, powers + n, cap - n);
}

bool Rack::take_scope(Scope* out) {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> lock(im.scope_mutex);
  if (!im.waiting || out == nullptr) return false;
  for (int c = 0; c < 2; ++c) {
    unroll(im.mirror_in[c], im.mirror_idx, out->input + c * kScopeLen);
    unroll(im.mirror_out[c], im.mirror_idx, out->output + c * kScopeLen);
  }
  out->fresh = true;
  im.waiting = false;
  return true;
}

}  // namespace fx
