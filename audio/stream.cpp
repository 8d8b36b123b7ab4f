// The engine's two streams and the audio callback.
//
// Real-time rules for every function marked "audio thread" (the capture
// callback on the main-loop thread "Bwall-audio"):
//   - no allocation: the working buffer is sized when a capture stream is
//     opened, on the control thread; a larger fragment is processed in pieces;
//   - no blocking lock: the parameter and pass-through mutexes are only tried;
//     what cannot be handed over now is handed over with the next fragment;
//   - no system call of ours: libpulse copies the processed block into its
//     own memory pool.
// The control thread opens, keeps and drops the streams with the main-loop
// lock held, so the callback never sees a half-built stream; while the
// control thread waits (lock released) the callback may run and therefore
// checks that it is called for the current capture stream.
//
// Index
//   [SECTION] State
//   [SECTION] Audio callback
//   [SECTION] Opening and dropping streams
//   [SECTION] Keep or reopen (routing cycle)
//   [SECTION] Interface: parameters, meters, scope, statistics
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/engine_internal.h"
#include "audio/filter.h"
#include "audio/pw_stream.h"
#include "dsp/path.h"
#include "dsp/presets.h"
#include "dsp/scope_ring.h"
#include "platform/logger.h"

namespace audio {
namespace {

using namespace detail;

constexpr size_t kFrameBytes = 8;
constexpr size_t kScratchFrames = 4800;     // 100 ms: larger fragments go in pieces
constexpr pa_usec_t kMaxLagUs = 300000;     // 300 ms: later blocks are dropped
constexpr pa_usec_t kFragmentUs = 10000;    // 10 ms: the capture's fragment
constexpr pa_usec_t kPrebufUs = 2 * kFragmentUs;      // playback queue at the start
constexpr pa_usec_t kMaxQueueUs = kPrebufUs + 2 * kFragmentUs;  // ... and at most
constexpr int kRing = fx::kScopeLen;        // pass-through scope ring, frames

// The pass-through figures. The scope goes over as the limiter's does
// (dsp/scope_ring.h): the audio side's ring, the interface's mirror.
struct PassThrough {
  float ring[2][kRing] = {};
  int pos = 0;
  int unsent = 0;  // frames written since the last hand-over (audio side)
  bool fresh = false;
  uint64_t n = 0;
  float peak[2] = {};
  double sum[2] = {};
};

// [SECTION] State -----------------------------------------------------------------

// Main-loop lock: the streams and what they are connected to.
struct Streams {
  pa_stream* rec = nullptr;
  std::string rec_source;
  bool rec_routed = false;  // the capture feeds the limiter (not the bypass meters)
  pa_stream* play = nullptr;
  std::string play_sink;
};
Streams g_streams;

// Audio thread (the native streams' data thread, or the main-loop thread
// with its lock held); restarted by reset_rack while no stream runs: the
// parameters the limiter was last handed, the take-over glide, the mute ramp.
fx::PathState g_path{fx::standard_params()};
// Control thread writes, audio thread reads: the mute of our own path. It
// lives only in our stream, so no device is left muted when we go.
std::atomic<bool> g_path_muted{false};

// Audio thread (main-loop lock held): the working copy of a fragment, the
// applied parameter version and the pass-through figures not yet handed over.
// The control thread touches them only while opening a stream, under the same
// lock.
struct AudioSide {
  std::vector<float> scratch;
  // Atomic only so that tests and benchmarks may read it; written here alone.
  std::atomic<uint32_t> applied_version{0};
  PassThrough pass;
};
AudioSide g_audio;

// The interface's latest parameters: `latest` under `mtx`, which the audio
// thread only tries; `version` counts the changes.
struct ParamsHandoff {
  std::mutex mtx;
  fx::Params latest = fx::standard_params();
  std::atomic<uint32_t> version{1};
};
ParamsHandoff g_params;

// The interface's leveller wish; the audio thread reads both and hands them
// to the limiter when they differ from what it last handed.
struct LevellerWish {
  std::atomic<bool> on{false};
  std::atomic<float> target{-16.0f};
};
LevellerWish g_leveller;

// The pass-through figures the interface takes: `figures` under `mtx`, which
// the audio thread only tries.
struct PassHandoff {
  std::mutex mtx;
  PassThrough figures;
};
PassHandoff g_pass;

// Statistics (atomic adds on the audio thread).
struct Counters {
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> drop_events{0};
  std::atomic<uint64_t> underflows{0};
};
Counters g_stats;

// The one limiter. Its own accessors are thread-safe for meters and scope;
// process/set_params run on the audio thread, reset under the main-loop lock.
fx::Rack g_rack;

// Marks the audio callback, so that a test build can count what it allocates.
thread_local bool t_in_callback = false;

bool alive(pa_stream* s) {
  if (!s) return false;
  const pa_stream_state_t st = pa_stream_get_state(s);
  return st == PA_STREAM_CREATING || st == PA_STREAM_READY;
}

// [SECTION] Audio callback ---------------------------------------------------------

// Audio thread. Adds one fragment to the pass-through figures and hands them
// to the interface when its mutex is free.
void meter(const float* x, size_t frames) {
  // The loudness box goes on measuring what plays.
  g_rack.measure_bypassed(x, static_cast<int>(frames));
  PassThrough& p = g_audio.pass;
  for (size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const float v = x[2 * i + c];
      const float a = std::fabs(v);
      if (a > p.peak[c]) p.peak[c] = a;
      p.sum[c] += static_cast<double>(a) * a;
      p.ring[c][p.pos] = v;
    }
    p.pos = (p.pos + 1) % kRing;
  }
  p.unsent = static_cast<int>(std::min<size_t>(p.unsent + frames, kRing));
  p.n += frames;
  p.fresh = true;

  std::unique_lock<std::mutex> lk(g_pass.mtx, std::try_to_lock);
  if (!lk.owns_lock()) return;
  PassThrough& to = g_pass.figures;
  for (int c = 0; c < 2; ++c) {
    to.sum[c] += p.sum[c];
    to.peak[c] = std::max(to.peak[c], p.peak[c]);
    p.sum[c] = 0;
    p.peak[c] = 0;
    fx::mirror_newest(p.ring[c], to.ring[c], p.pos, p.unsent);
  }
  p.unsent = 0;
  to.n += p.n;
  to.pos = p.pos;
  to.fresh = true;
  p.n = 0;
  p.fresh = false;
}

// Audio thread. One block through the limiter, in place, with the
// interface's latest parameters when they changed and its mute.
void limit(float* x, size_t frames) {
  fx::path_leveller(&g_path, &g_rack, g_leveller.on.load(std::memory_order_relaxed),
                    g_leveller.target.load(std::memory_order_relaxed));
  const uint32_t version = g_params.version.load(std::memory_order_acquire);
  fx::Params fresh;
  bool changed = false;
  if (version != g_audio.applied_version.load(std::memory_order_relaxed)) {
    std::unique_lock<std::mutex> lk(g_params.mtx, std::try_to_lock);
    if (lk.owns_lock()) {
      fresh = g_params.latest;
      g_audio.applied_version.store(version, std::memory_order_release);
      changed = true;
    }
  }
  fx::path_run(&g_path, &g_rack, changed ? &fresh : nullptr, g_path_muted.load(std::memory_order_relaxed), x,
               static_cast<int>(frames));
}

// Audio thread. Limits one fragment and plays it, unless the output lags.
void route(const uint8_t* data, size_t frames) {
  bool play = false;
  if (g_streams.play && pa_stream_get_state(g_streams.play) == PA_STREAM_READY) {
    // The queue's depth is what the pre-buffer let in, and stays so: the
    // engine writes at the capture's pace. After a stall (of this thread or
    // the server) the capture's backlog arrives at once, and since the server
    // held the stream back until its pre-buffer was full again, that backlog
    // would stay in the queue as added delay for good. Blocks beyond
    // kMaxQueueUs are dropped instead, as late ones always were; the slack
    // above the pre-buffer is what a machine that stalled keeps as margin.
    const pa_usec_t bound = std::min(kMaxLagUs, kMaxQueueUs);
    pa_usec_t lag = 0;
    int negative = 0;
    play = pa_stream_get_latency(g_streams.play, &lag, &negative) < 0 || negative || lag <= bound;
    if (!play) {
      g_stats.dropped.fetch_add(frames * kFrameBytes, std::memory_order_relaxed);
      g_stats.drop_events.fetch_add(1, std::memory_order_relaxed);
    }
  }
  const size_t cap = g_audio.scratch.size() / 2;
  if (cap == 0) return;
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min(cap, frames - done);
    std::memcpy(g_audio.scratch.data(), data + done * kFrameBytes, n * kFrameBytes);
    limit(g_audio.scratch.data(), n);
    if (play) pa_stream_write(g_streams.play, g_audio.scratch.data(), n * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    done += n;
  }
}

// Called when captured data is readable (audio thread): drains everything.
void on_read(pa_stream* s, size_t, void*) {
  t_in_callback = true;
  while (pa_stream_readable_size(s) != 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
    if (data && s == g_streams.rec) {
      const size_t frames = bytes / kFrameBytes;  // a partial frame goes with the fragment
      if (g_streams.rec_routed)
        route(static_cast<const uint8_t*>(data), frames);
      else
        meter(static_cast<const float*>(data), frames);
    }
    pa_stream_drop(s);
  }
  t_in_callback = false;
}

// The playback stream's buffer.
// The engine writes each block as the capture delivers it, never what the
// server asks for; so the queue on the device holds what the pre-buffer let
// in before the start, and the server's requests for more data only wake the
// audio thread. A long minimum request makes them rare, and without
// adjust-latency or early-requests the server runs the device at the target
// length minus two minimum requests: 10 ms.
pa_buffer_attr play_attr() {
  const pa_sample_spec ss = sample_spec();
  const pa_usec_t minreq = 100 * PA_USEC_PER_MSEC;
  const pa_usec_t sink_latency = 10 * PA_USEC_PER_MSEC;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(500 * PA_USEC_PER_MSEC, &ss));
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(2 * minreq + sink_latency, &ss));
  attr.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kPrebufUs, &ss));
  attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(minreq, &ss));
  attr.fragsize = static_cast<uint32_t>(-1);
  return attr;
}

// Called when the playback stream ran out of data.
void on_underflow(pa_stream*, void*) { g_stats.underflows.fetch_add(1, std::memory_order_relaxed); }

// Called when one of the engine's streams changes state.
void on_stream_state(pa_stream* s, void*) {
  const pa_stream_state_t st = pa_stream_get_state(s);
  if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) request_cycle();
  pa_threaded_mainloop_signal(ml(), 0);
}

// [SECTION] Opening and dropping streams -------------------------------------------

// ML.
void drop_stream(pa_stream*& s) {
  if (!s) return;
  pa_stream_set_state_callback(s, nullptr, nullptr);
  pa_stream_set_read_callback(s, nullptr, nullptr);
  pa_stream_set_underflow_callback(s, nullptr, nullptr);
  pa_stream_disconnect(s);
  pa_stream_unref(s);
  s = nullptr;
}

// ML. Waits up to 3 s for a new stream; a stream that does not come up asks
// for another cycle.
bool wait_stream_ready(pa_stream* s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  pa_time_event* tick = nullptr;
  while (pa_stream_get_state(s) == PA_STREAM_CREATING && std::chrono::steady_clock::now() < deadline)
    wait_tick(&tick);
  free_tick(&tick);
  if (pa_stream_get_state(s) == PA_STREAM_READY) return true;
  request_cycle();
  return false;
}

// ML.
void open_record(const std::string& source, bool routed) {
  drop_stream(g_streams.rec);
  g_streams.rec_source.clear();
  if (g_audio.scratch.size() < 2 * kScratchFrames) g_audio.scratch.assign(2 * kScratchFrames, 0.0f);
  const pa_sample_spec ss = sample_spec();
  const pa_channel_map map = channel_map();
  pa_proplist* props = app_props(routed ? "Tube" : "Meter");
  g_streams.rec = pa_stream_new_with_proplist(ctx(), "record", &ss, &map, props);
  pa_proplist_free(props);
  if (!g_streams.rec) return;
  pa_stream_set_state_callback(g_streams.rec, on_stream_state, nullptr);
  pa_stream_set_read_callback(g_streams.rec, on_read, nullptr);
  g_streams.rec_routed = routed;

  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUs, &ss));
  int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
  if (!routed) flags |= PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND;
  if (pa_stream_connect_record(g_streams.rec, source.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) == 0 &&
      wait_stream_ready(g_streams.rec)) {
    g_streams.rec_source = source;
    return;
  }
  logger::warn("Aufnahme von " + source + " nicht moeglich: " + ctx_error_text());
  drop_stream(g_streams.rec);
  g_streams.rec_source.clear();
}

// ML.
void open_play(const std::string& device) {
  drop_stream(g_streams.play);
  g_streams.play_sink.clear();
  const pa_sample_spec ss = sample_spec();
  const pa_channel_map map = channel_map();
  pa_proplist* props = app_props("Tube");
  g_streams.play = pa_stream_new_with_proplist(ctx(), "playback", &ss, &map, props);
  pa_proplist_free(props);
  if (!g_streams.play) return;
  pa_stream_set_state_callback(g_streams.play, on_stream_state, nullptr);
  pa_stream_set_underflow_callback(g_streams.play, on_underflow, nullptr);
  pa_cvolume volume;
  pa_cvolume_set(&volume, 2, PA_VOLUME_NORM);

  const pa_buffer_attr attr = play_attr();
  const int flags = PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE;
  if (pa_stream_connect_playback(g_streams.play, device.c_str(), &attr, static_cast<pa_stream_flags_t>(flags), &volume,
                                 nullptr) == 0 &&
      wait_stream_ready(g_streams.play)) {
    g_streams.play_sink = device;
    return;
  }
  logger::warn("Wiedergabe auf " + device + " nicht moeglich: " + ctx_error_text());
  drop_stream(g_streams.play);
  g_streams.play_sink.clear();
}

}  // namespace

// [SECTION] Keep or reopen (routing cycle) --------------------------------------------

namespace detail {

bool in_audio_callback() { return t_in_callback; }

// The native streams' side of the seam (audio/pw_stream.h).
void limit_in_place(float* x, int frames) { limit(x, static_cast<size_t>(frames)); }
void count_dropped(size_t bytes) {
  g_stats.dropped.fetch_add(bytes, std::memory_order_relaxed);
  g_stats.drop_events.fetch_add(1, std::memory_order_relaxed);
}
void count_underflow() { g_stats.underflows.fetch_add(1, std::memory_order_relaxed); }
void mark_audio_callback(bool inside) { t_in_callback = inside; }

void keep_playback(const Snapshot& snap, const std::string& output) {
  if (native::chosen()) {
    drop_stream(g_streams.play);
    g_streams.play_sink.clear();
    native::keep_playback(snap, output);
    return;
  }
  const SinkInfo* d = snap.sink(output);
  const bool same = g_streams.play_sink == output && alive(g_streams.play);
  if (same && d && pa_stream_get_device_index(g_streams.play) == d->index) return;
  if (same) logger::warn("Wiedergabe hing an einem verschwundenen Geraet - neu verbunden");
  open_play(output);
}

void keep_routed_capture(const Snapshot& snap) {
  if (native::chosen()) {
    drop_stream(g_streams.rec);
    g_streams.rec_source.clear();
    native::keep_routed_capture(snap);
    return;
  }
  const SinkInfo* own = snap.sink(kSinkName);
  const bool same = g_streams.rec_source == kMonitorName && alive(g_streams.rec);
  if (same && g_streams.rec_routed && own && own->monitor_source != PA_INVALID_INDEX &&
      pa_stream_get_device_index(g_streams.rec) == own->monitor_source)
    return;
  if (same) logger::warn("Aufnahme hing an einer verschwundenen Quelle - neu verbunden");
  reset_rack();
  open_record(kMonitorName, true);
}

void keep_metering_capture(const Snapshot& snap, const std::string& device) {
  native::drop_capture();  // metering stays on the pulse protocol
  const std::string source = device + ".monitor";
  const SinkInfo* d = snap.sink(device);
  if (g_streams.rec_source == source && alive(g_streams.rec) && !g_streams.rec_routed && d &&
      pa_stream_get_device_index(g_streams.rec) == d->monitor_source)
    return;
  open_record(source, false);
}

void drop_playback() {
  native::drop_playback();
  drop_stream(g_streams.play);
  g_streams.play_sink.clear();
}

void drop_capture() {
  native::drop_capture();
  drop_stream(g_streams.rec);
  g_streams.rec_source.clear();
}

bool capture_routed() { return (g_streams.rec && g_streams.rec_routed) || native::capture_exists(); }

bool streams_running() {
  return (alive(g_streams.rec) && alive(g_streams.play)) || native::streams_running() ||
         (filter::in_use() && filter::running());
}

void reset_rack() {
  // set_format alone ignores an unchanged rate; reset() is what empties the
  // delay lines, so a new routed stream never starts with old sound.
  g_rack.set_format(48000.0f);
  g_rack.reset();
  g_audio.applied_version.store(0, std::memory_order_relaxed);
  fx::path_restart(&g_path, g_path_muted.load(std::memory_order_relaxed));
}

void set_path_mute(bool on) {
  g_path_muted.store(on, std::memory_order_relaxed);
  filter::send_mute(on);
}
bool path_muted() { return g_path_muted.load(std::memory_order_relaxed); }

uint32_t params_version() { return g_params.version.load(std::memory_order_acquire); }
uint32_t applied_params_version() {
  return filter::in_use() ? filter::applied_version() : g_audio.applied_version.load(std::memory_order_acquire);
}

}  // namespace detail

// [SECTION] Interface: parameters, meters, scope, statistics ------------------------------

void set_params(const fx::Params& p) {
  {
    std::lock_guard<std::mutex> lk(g_params.mtx);
    g_params.latest = p;
  }
  filter::send_params(p, g_params.version.fetch_add(1, std::memory_order_acq_rel) + 1);
}

void set_leveller(bool on, float target_lufs) {
  g_leveller.target.store(target_lufs, std::memory_order_relaxed);
  g_leveller.on.store(on, std::memory_order_relaxed);
  filter::send_leveller(on, target_lufs);
}

// While the limiter runs in the server, its figures come from there.
int take_loudness(double* powers, int cap) {
  return filter::in_use() ? filter::take_loudness(powers, cap) : g_rack.take_loudness(powers, cap);
}

void take_meters(fx::Meters* out) {
  const bool active = status().active;
  fx::Meters m;
  if (filter::in_use())
    filter::take_meters(&m);
  else
    g_rack.take_meters(&m);
  {
    std::lock_guard<std::mutex> lk(g_pass.mtx);
    PassThrough& f = g_pass.figures;
    if (!active && f.n > 0) {
      for (int c = 0; c < 2; ++c) {
        const float rms = static_cast<float>(std::sqrt(f.sum[c] / static_cast<double>(f.n)));
        m.in_peak[c] = m.peak[c] = m.out_peak[c] = f.peak[c];
        m.in_rms[c] = m.out_rms[c] = rms;
        m.gr_db[c] = 0;
      }
      m.valid = true;
    }
    f.n = 0;
    for (int c = 0; c < 2; ++c) {
      f.peak[c] = 0;
      f.sum[c] = 0;
    }
  }
  *out = m;
}

bool take_scope(fx::Scope* out) {
  if (status().active) return filter::in_use() ? filter::take_scope(out) : g_rack.take_scope(out);
  std::lock_guard<std::mutex> lk(g_pass.mtx);
  PassThrough& f = g_pass.figures;
  const bool fresh = f.fresh;
  if (fresh) {
    for (int c = 0; c < 2; ++c) fx::unroll(f.ring[c], f.pos, out->input + c * kRing);
    std::memcpy(out->output, out->input, sizeof out->input);
    out->fresh = true;
    f.fresh = false;
  }
  return fresh;
}

int latency_frames() { return g_rack.latency(); }
uint64_t guard_blocks() { return filter::in_use() ? filter::guard_blocks() : g_rack.guard_blocks(); }

Stats stats() {
  Stats s;
  s.dropped = g_stats.dropped.load(std::memory_order_relaxed);
  s.drop_events = g_stats.drop_events.load(std::memory_order_relaxed);
  s.underflows = g_stats.underflows.load(std::memory_order_relaxed);
  return s;
}

}  // namespace audio
