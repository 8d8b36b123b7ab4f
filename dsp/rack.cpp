// fx::Rack: input gain, main look-ahead limiter, mix, guard limiter, bypass
// cross-fade, safety clip, output level, meters and scope.
//
// Real-time rules. set_params and process run on the audio thread, and so does
// everything marked "Audio thread" below:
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
// Each block (up to `chunk` frames, 10 ms) runs in passes so that the
// detection and the envelopes work on many frames at once (run_passes):
//   (1) glide_and_drive: per 32-frame sub-block the parameter glide (glide),
//       then drive, side-chain and input meters (drive);
//   (2) detect_and_link(main): main detection, hold and link;
//   (3) envelope(main), then mix_into_guard: main gains, d and the mix y;
//   (4) detect_and_link(guard): guard detection, hold and link;
//   (5) envelope(guard), then per channel the guard's delay, delay_raw,
//       bypass_and_output (bypass, clip, output level, output meters) and
//       to_scope.
// The parameters still step per sub-block (the values at its start and end,
// interpolated over its frames). No pass looks ahead of the frame it
// computes, so the result is the same as running the whole chain frame by
// frame.
//
// Index
//   [SECTION] Constants and helpers
//   [SECTION] Stage: one channel of one limiter stage
//   [SECTION] Impl: state
//   [SECTION] Impl: initialisation and parameter targets
//   [SECTION] Impl: processing (audio thread)
//   [SECTION] Impl: hand-off to the interface
//   [SECTION] Rack: public interface
#include "dsp/rack.h"
#include "dsp/scope_ring.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "dsp/presets.h"
#include "dsp/kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace fx {

// ---------------------------------------------------------------------------
// [SECTION] Constants and helpers
// ---------------------------------------------------------------------------
namespace {

constexpr int kSub = 32;                 // frames per parameter sub-block
constexpr int kHold = 1;                 // a true-peak crest holds this many samples on each side
// Frames from a side-chain sample to the sample its level is used for.
constexpr int kDetectDelay = kernels::kCentre + kHold;
constexpr int kResumEvery = 8192;        // exact re-summation of the moving average
constexpr int kUnitySaturated = 1 << 30;
constexpr double kClip = 0.9886;         // safety clip, about -0.1 dBFS
constexpr double kGuardRelease_ms = 50.0;
constexpr double kMarginDb = 0.01;       // thresholds sit this far below the ceiling
constexpr double kGuardActive = 0.999;   // guard gains below this count as "guard working"
constexpr double kActivityOff = 0.001;   // a fading bypass snaps to 0 below this
constexpr double kMinGain = 0.000001;    // floor of the gain-reduction meter (-120 dB)
// Reductions no deeper than this count as unity gain. 10^(-1e-9 / 20)
// differs from 1 by about 1.2e-10, some 500 times less than the rounding of
// the output to float, so the output keeps its value; a stage that only
// "reduces" by rounding (a signal limited exactly to the ceiling, or the
// tail of a release) is then treated as idle and skips its powers of ten
// and its smoothing.
constexpr double kUnityDb = 1e-9;
constexpr double kLn10 = 2.302585092994045684;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

double db_to_gain(double db) { return std::exp(db * (kLn10 / 20.0)); }
double gain_to_db(double g) { return std::log(g) * (20.0 / kLn10); }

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

// The vector kernels this processor runs, chosen once.
struct Kernels {
  kernels::DetectFn true_peak = nullptr;
  kernels::DbFn db_of_level = nullptr;
  kernels::GainFn gain_of_db = nullptr;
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

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Stage: one channel of one limiter stage
// ---------------------------------------------------------------------------
// The gain envelope: an instant-attack, exponential-release gain reduction in
// dB, then the minimum over window + 1 gains and the moving average of that
// minimum over window + 1 samples, which turns a sudden reduction into a
// linear ramp that is complete when the peak leaves the audio delay.
//
// The running minimum is computed in blocks of W = window + 1 gains (van
// Herk / Gil-Werman): the window ending at position p of the current block is
// the prefix minimum of the current block up to p together with the suffix
// minimum of the previous block from p + 1 on. That is the exact minimum a
// monotonic queue gives, without its data-dependent branches. The moving
// average's ring has the same period and shares the position p.
namespace {

struct Stage {
  int lookahead = 1;
  int window = 1;
  int request = 1;  // attack window asked for by the knob (main stage only)
  double state_db = 0;
  double last_gain = 1;
  // Detected levels of the last 2 kHold frames (oldest first); see
  // Rack::Impl::detect_and_link.
  double held[2 * kHold] = {};

  // Running minimum: the gains of the current block, the suffix minima of
  // the previous one (W + 1 entries, the last always +inf) and the prefix
  // minimum; capacity lookahead + 2.
  std::vector<double> current;
  std::vector<double> suffix;
  double prefix = 0;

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

  // Not on the audio thread: sizes the buffers for a look-ahead and a block
  // of up to `chunk` frames (allocates). clear() must follow.
  void allocate(int lookahead_samples, int chunk) {
    using namespace kernels;
    lookahead = lookahead_samples;
    hist_v.resize(kHistory + chunk + kLanes);
    hist_fv.resize(kHistory + chunk + kTpLanes);
    mid_v.resize(kMidHistory + chunk + kTpLanes);
    level_fv.resize(chunk + kTpLanes);
    hist = hist_v.data();
    hist_f = hist_fv.data();
    mid = mid_v.data();
    level_f = level_fv.data();
    current.resize(lookahead + 2);
    suffix.resize(lookahead + 2);
    ring.resize(lookahead + 1);
    gain_delay.resize(lookahead + 1);
    audio.resize(lookahead + kDetectDelay);
  }

  // Audio thread (and reset()): empties the history, the envelope and the
  // delays in the buffers allocate() sized; allocates nothing.
  void clear(int window_samples) {
    window = request = window_samples;
    state_db = 0;
    last_gain = 1;
    std::fill(std::begin(held), std::end(held), 0.0);
    std::fill(hist_v.begin(), hist_v.end(), 0.0);
    std::fill(hist_fv.begin(), hist_fv.end(), 0.0f);
    std::fill(mid_v.begin(), mid_v.end(), 0.0f);
    std::fill(level_fv.begin(), level_fv.end(), 0.0f);
    std::fill(current.begin(), current.end(), 1.0);
    std::fill(suffix.begin(), suffix.end(), kInf);
    prefix = kInf;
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
  void set_inverse() {
    inv_window = 1.0 / (window + 1);
    if ((window + 1) * inv_window < 1.0) inv_window = std::nextafter(inv_window, 2.0);
  }

  // Audio thread. A new attack window restarts the envelope at the last
  // output gain, so a moving attack knob never makes the gain jump.
  void ask_window(int req) {
    if (req == request) return;
    request = req;
    int w = std::min(lookahead, req);
    if (w == window) return;
    window = w;
    // The minimum starts afresh: nothing before this frame counts.
    std::fill(suffix.begin(), suffix.end(), kInf);
    prefix = kInf;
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
  static void targets(const double* level, const double* lambda, const double* ceiling_db, int m, double knee_db,
                      double threshold, double* e) {
    const double half_knee = knee_db / 2;
    const bool hard = knee_db <= 0.000001;
    for (int i = 0; i < m; ++i) {
      const double over = lambda[i] - ceiling_db[i];
      double r;
      if (hard) {
        r = std::min(ceiling_db[i] - lambda[i], 0.0);
      } else {
        const double t = over + half_knee;
        r = over <= -half_knee ? 0.0 : (over >= half_knee ? -over : -(t * t) / (2 * knee_db));
      }
      e[i] = level[i] <= threshold ? 0.0 : r;
    }
  }

  // Audio thread. The release with instant attack for both channels of a
  // stage, overwriting e with the state:
  //   state = e if e < state, else e + (state - e) * coef,
  // which is the smaller of e and state * coef + e * (1 - coef). Written that
  // way the chain from frame to frame is one multiply, one add and one min;
  // the two channels' chains run side by side.
  static void release_pair(Stage* st, double* const* e, const double* coef, int m) {
    double s0 = st[0].state_db, s1 = st[1].state_db;
    const double c0 = coef[0], c1 = coef[1], r0 = 1.0 - c0, r1 = 1.0 - c1;
    for (int i = 0; i < m; ++i) {
      const double e0 = e[0][i], e1 = e[1][i];
      s0 = std::min(e0, s0 * c0 + e0 * r0);
      s1 = std::min(e1, s1 * c1 + e1 * r1);
      e[0][i] = s0;
      e[1][i] = s1;
    }
    st[0].state_db = s0;
    st[1].state_db = s1;
  }

  // Audio thread. The gains of m frames from their reduction states (dB;
  // state holds m + kernels::kLanes values, inst is scratch of that size).
  void gains(double* state, int m, const Kernels& kern, double* inst, double* gain) {
    // A stage that is not reducing (the usual case for the guard, and for
    // the main stage on quiet passages) needs no powers of ten, and once
    // its rings hold nothing but unity no smoothing either.
    bool unity_in = true;
    for (int i = 0; i < m && unity_in; ++i) unity_in = state[i] >= -kUnityDb;
    if (unity_in) {
      if (smooth_unity(m, gain)) return;
      std::fill(inst, inst + m, 1.0);
    } else {
      for (int i = m; i < m + kernels::kLanes; ++i) state[i] = 0.0;
      kern.gain_of_db(state, m, inst);
    }
    smooth(inst, m, gain);
  }

  // Audio thread. Running minimum, moving average and gain delay of m
  // instantaneous gains. State lives in locals inside the loop and is
  // written back at the end, so the compiler can keep it in registers.
  void smooth(const double* inst, int m, double* gain) {
    double* blk = current.data();
    double* suf = suffix.data();
    double pre = prefix;
    int p = pos, rs = resum, gi = gd_idx;
    double sum = ring_sum;
    double* rg = ring.data();
    double* gd = gain_delay.data();
    const int gd_len = int(gain_delay.size());
    const int w = window;
    const int span = w + 1;
    const int delay = lookahead - window;  // ends the ramp as the detected sample leaves the audio delay
    const double inv_span = inv_window;
    for (int i = 0; i < m; ++i) {
      const double gn = inst[i];
      // Running minimum over the last window + 1 gains.
      blk[p] = gn;
      pre = std::min(pre, gn);
      const double mn = std::min(suf[p + 1], pre);
      // Moving average of the minimum over window + 1 samples.
      sum += mn - rg[p];
      rg[p] = mn;
      if (++rs >= kResumEvery) {
        rs = 0;
        sum = 0;
        for (int k = 0; k <= w; ++k) sum += rg[k];
      }
      gain[i] = std::min(sum * inv_span, 1.0);
      if (++p == span) {
        // Block complete: its suffix minima serve the next block.
        double acc = kInf;
        for (int k = span - 1; k >= 0; --k) suf[k] = acc = std::min(acc, blk[k]);
        suf[span] = kInf;
        pre = kInf;
        p = 0;
      }
    }
    // The gain delay, as a pass of its own so that the loop above has no
    // branch on it.
    if (delay > 0) {
      for (int i = 0; i < m; ++i) {
        gd[gi] = gain[i];
        int read = gi - delay;
        if (read < 0) read += gd_len;
        if (++gi == gd_len) gi = 0;
        gain[i] = gd[read];
      }
    }
    const double g = gain[m - 1];
    prefix = pre;
    pos = p;
    resum = rs;
    ring_sum = sum;
    gd_idx = gi;
    last_gain = g;
    int tail = 0;
    while (tail < m && inst[m - 1 - tail] == 1.0) ++tail;
    unity = tail == m ? std::min(unity + m, kUnitySaturated) : tail;
  }

  // Audio thread. smooth() for m instantaneous gains of exactly 1, when the
  // result is known without running it; returns false (and does nothing)
  // otherwise. After 3 (window + 1) unity inputs the running minimum is 1
  // and its moving-average ring holds only 1s, so the sum stops changing
  // (adding 1 - 1) and every gain equals min(sum / (window + 1), 1). That
  // holds until the next exact re-summation, which must not fall inside
  // this sub-block, and the gain delay must hold only such gains, i.e. the
  // last delay inputs came after the ring was settled and after the last
  // re-summation. The result is bit for bit that of smooth().
  bool smooth_unity(int m, double* gain) {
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
    // The block, suffix and ring entries already are 1; only the positions
    // move. A block completed on the last frame leaves the prefix empty.
    pos = (pos + m) % span;
    prefix = pos == 0 ? kInf : 1.0;
    resum += m;
    unity = std::min(unity + m, kUnitySaturated);
    last_gain = g;
    return true;
  }

  // Audio thread. d[i] = the audio sample of lookahead + kDetectDelay frames before s[i].
  // Copied in runs up to the ring's end rather than frame by frame; the
  // runs follow one another, so a ring shorter than m still behaves as the
  // frame-by-frame exchange would.
  void delay_audio(const double* s, int m, double* d) {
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
  void shift_history(int m) {
    std::memmove(hist, hist + m, sizeof(double) * kernels::kHistory);
    std::memmove(hist_f, hist_f + m, sizeof(float) * kernels::kHistory);
    std::memmove(mid, mid + m, sizeof(float) * kernels::kMidHistory);
  }

  // Audio thread. Levels of m frames by true peak into level_f. After a
  // stretch without true peak the older midpoints are first rebuilt from
  // the history, which reaches back far enough for all of them.
  void detect_true_peak(int m, kernels::DetectFn detect) {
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

};

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Impl: state
// ---------------------------------------------------------------------------
struct Rack::Impl {
  double rate = 48000;
  Params params = standard_params();
  bool dirty = true;  // params changed since the targets were computed
  bool snapped = false;

  int L = 480, L1 = 48, latency = 560;

  // Targets (from params) and smoothed values; index = channel.
  double t_gain[2] = {}, t_ceil_db[2] = {}, t_mix[2] = {}, t_act[2] = {}, t_hp_hz[2] = {};
  double t_link = 0, t_out = 1;
  double knee_db[2] = {}, release_coef[2] = {}, guard_release_coef = 0;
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
  std::vector<double> main_gain[2];      // g1
  // The audio of the stage at work as it leaves the stage's delay: d (s
  // delayed by the main stage) in pass 3, y' (y delayed by the guard stage)
  // in pass 5. One buffer for both keeps the block's working set small.
  std::vector<double> stage_delayed[2];
  std::vector<double> blend[2];          // y: the mix of d and d * g1, the guard's input
  std::vector<double> guard_gain[2];     // g2
  std::vector<double> inst;              // scratch of the envelopes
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
  void detect_and_link(Stage* st, int n);
  void envelope(Stage* st, bool guard_stage, std::vector<double>* gains);
  void mix_into_guard(int n);
  void delay_raw(int c, const float* frames, int n);
  void bypass_and_output(int c, float* frames, bool& guard_hit, bool& bad);
  void to_scope(int c, int n);
  const double* weights(int m);
  void flush_reduction(int c);
  void hand_off();
};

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
    release_coef[c] = std::exp(-1.0 / (double(release_ms(k[kRelease])) * 0.001 * rate));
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
  inst.resize(chunk + kernels::kLanes);
  for (int c = 0; c < 2; ++c) {
    for (auto* v : {&driven[c], &ceil_i[c], &linked[c], &env_state[c], &main_gain[c], &stage_delayed[c], &blend[c],
                    &guard_gain[c]})
      v->resize(chunk + kernels::kLanes);
    raw_delayed[c].resize(chunk);
    clipped[c].resize(chunk);
    main[c].allocate(L, chunk);
    guard[c].allocate(L1, chunk);
    raw[c].resize(std::max(1, latency));
  }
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
  std::fill(inst.begin(), inst.end(), 0.0);
  for (int c = 0; c < 2; ++c) {
    for (auto* v : {&driven[c], &ceil_i[c], &linked[c], &env_state[c], &main_gain[c], &stage_delayed[c], &blend[c],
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
  snap();
}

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
    bypass_and_output(c, frames, guard_hit, bad);
    to_scope(c, n);
  }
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
  bool reducing = st[0].state_db < 0 || st[1].state_db < 0;
  for (int c = 0; c < 2; ++c) {
    const double knee = guard_stage ? 0.0 : knee_db[c];
    // The levels in dB are only needed when some level is above its
    // threshold; most blocks of the guard stage have none.
    bool any_over = false;
    for (int j = 0; j < n_subs && !any_over; ++j) {
      const Sub& sb = subs[j];
      const double thr = guard_stage ? sb.thr_guard[c] : sb.thr_main[c];
      const double* l = lv[c] + sb.start;
      for (int i = 0; i < sb.m && !any_over; ++i) any_over = !(l[i] <= thr);
    }
    if (!any_over) {
      std::fill(e[c], e[c] + n, 0.0);
      continue;
    }
    reducing = true;
    double* lambda = inst.data();
    kern.db_of_level(lv[c], n, lambda);
    for (int j = 0; j < n_subs; ++j) {
      const Sub& sb = subs[j];
      Stage::targets(lv[c] + sb.start, lambda + sb.start, ceil_i[c].data() + sb.start, sb.m, knee,
                     guard_stage ? sb.thr_guard[c] : sb.thr_main[c], e[c] + sb.start);
    }
  }
  // Nothing to reduce and nothing to release: the states stay at 0 dB.
  if (reducing) {
    const double guard_coef[2] = {guard_release_coef, guard_release_coef};
    Stage::release_pair(st, e, guard_stage ? guard_coef : release_coef, n);
  }
  for (int c = 0; c < 2; ++c) st[c].gains(e[c], n, kern, inst.data(), gains[c].data());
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

// Audio thread. Pass (5): channel c of the output. The guard's output
// z = y' * g2 cross-faded against r by the activity, the safety clip (o),
// the output level into frames; the output and gain-reduction meters.
// Sets guard_hit when the guard reduced the gain, bad when an output was
// not finite.
void Rack::Impl::bypass_and_output(int c, float* frames, bool& guard_hit, bool& bad) {
  const double* yd = stage_delayed[c].data();  // y'
  const double* g1 = main_gain[c].data();
  const double* g2 = guard_gain[c].data();
  const float* r = raw_delayed[c].data();
  float* oc = clipped[c].data();
  double out_sq = 0.0, out_sq_raw = 0.0, min_guard = 1.0;
  float peak = block.peak[c], out_peak = block.out_peak[c], gr = block.gr_db[c];
  for (int j = 0; j < n_subs; ++j) {
    const Sub& sb = subs[j];
    const double* w = weights(sb.m);
    const bool fading = sb.act0[c] != sb.act1[c];
    double min_gain = 1.0;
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
        min_gain = std::min(min_gain, total);
      min_guard = std::min(min_guard, g2[f]);
    }
    // With a steady activity the largest reduction is that of the smallest
    // gain; its dB value waits until the activity changes or the block ends.
    if (!fading) {
      if (sb.act1[c] != gr_activity[c]) {
        block.gr_db[c] = gr;
        flush_reduction(c);
        gr = block.gr_db[c];
        gr_activity[c] = sb.act1[c];
      }
      gr_min_gain[c] = std::min(gr_min_gain[c], min_gain);
    }
  }
  block.out_sq[c] += out_sq;
  block.peak[c] = peak;
  block.out_peak[c] = out_peak;
  block.gr_db[c] = gr;
  guard_hit |= min_guard < kGuardActive;
  bad |= !std::isfinite(out_sq_raw);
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

void Rack::set_format(float rate) {
  if (!(rate > 0.0f) || !std::isfinite(rate) || double(rate) == impl_->rate) return;
  impl_->rate = rate;
  impl_->init();
}

void Rack::reset() {
  impl_->snapped = false;
  impl_->clear();
}

// Audio thread.
void Rack::process(float* frames, int count) {
  if (count < 1 || frames == nullptr) return;
#if defined(__x86_64__) || defined(__i386__)
  // Flush-to-zero and denormals-are-zero: the recursive filters and envelopes
  // would otherwise crawl through denormals on silence. The caller's thread
  // is not ours (the sound server client library's event thread): its mode
  // is given back after the block.
  const unsigned int caller_csr = _mm_getcsr();
  _mm_setcsr(caller_csr | 0x8040);
#endif
  const int chunk = impl_->chunk;
  for (int done = 0; done < count; done += chunk)
    impl_->process_block(frames + 2 * done, std::min(chunk, count - done));
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(caller_csr);
#endif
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
