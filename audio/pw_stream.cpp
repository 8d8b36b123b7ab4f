// The engine's routed streams as native streams of a PipeWire graph.
//
// Both streams carry the same "node.group", so the graph drives them with one
// driver in the same cycle. The capture stream's process callback limits the
// monitor's block, puts it into a fixed ring and then runs the playback
// stream (a stream the graph does not schedule itself, a trigger stream),
// whose callback takes the block from the ring: the playback's block of a
// cycle is the capture's of the same cycle, and the path adds only the
// look-ahead. A quantum change only changes the block sizes on both sides.
//
// That delay is in the streams' latency reports, as a filter node reports
// its own: the capture tells the graph above it the delay plus what lies
// below the playback (the device), the playback tells the graph below it the
// delay plus what lies above the capture. The graph does not carry the
// capture's report on through the own sink's monitor to the players (they are
// told the sink's latency without it).
//
// The playback plays only while the graph shows it linked to the sink it
// was opened for and to nothing else (its placement, followed through the
// graph's registry of nodes and links): a program that takes every new
// stream into a sink of its own, ours too, and plays that sink to the
// default, our sink, would otherwise close a loop at once. Until the
// routing has placed it, and whenever anything else has linked it, it plays
// silence. It is not marked "dont-reconnect": the session
// manager then moves it where the routing asks (the "default" metadata), and
// one that a vanished device left on another sink is silent until the
// routing's next cycle opens it again.
//
// The streams' data thread runs with real-time priority (the client
// configuration that loads the real-time module), as the graph's own nodes
// do: with a block of one quantum there is no buffer to bridge a data thread
// that a busy machine keeps waiting.
//
// Real-time rules for the process callbacks (the graph's data thread): no
// allocation (the ring and the working buffer are static), no waiting lock
// (the limiter's hand-overs are try-locks), no system call of ours. The ring
// has one writer (capture) and one reader (playback); its positions are
// atomics.
//
// Everything else here runs on the control thread with the main-loop lock
// held and takes the graph loop's lock around each call into the graph;
// the graph's own callbacks (state, core errors) only set atomics and call
// request_cycle.
//
// Index
//   [SECTION] State
//   [SECTION] Ring between the two process callbacks
//   [SECTION] Graph callbacks
//   [SECTION] Connection to the graph
//   [SECTION] Opening and dropping
//   [SECTION] Interface to stream.cpp
#include "audio/pw_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "audio/pw_defaults.h"
#include "platform/logger.h"

namespace audio::detail::native {
namespace {

constexpr size_t kFrameBytes = 8;
constexpr size_t kRingFrames = 16384;  // > 2 of the largest quantum (8192)
constexpr size_t kPiece = 1024;        // frames the limiter takes at a time
constexpr int kReadyMs = 3000;         // as the pulse streams' wait

// [SECTION] State -------------------------------------------------------------------

struct Native {
  // Atomic: the data thread reads it in the process callbacks.
  std::atomic<pw_stream*> stream{nullptr};
  spa_hook listener{};
  std::string target;       // the sink it plays to, or the own sink
  uint32_t target_index = PA_INVALID_INDEX;  // that sink's index when opened
  bool pinned = false;  // the playback's place is written in the "default" metadata
  std::atomic<int> state{PW_STREAM_STATE_UNCONNECTED};
};

// Main-loop lock: the choice and the graph connection.
struct Graph {
  bool decided = false;
  bool native = false;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  std::atomic<bool> core_lost{false};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
};
Graph g_graph;

// Graph lock (the registry's callbacks and the control thread): the graph's
// nodes, links (output node, input node) and clients (their application
// names) by id, for the playback's placement and for what plays into our
// sink.
struct NodeInfo {
  std::string name;
  bool stream = false;  // "media.class" Stream/...: a program's stream
  uint32_t client = SPA_ID_INVALID;
};
struct Topology {
  std::map<uint32_t, NodeInfo> nodes;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> links;
  std::map<uint32_t, std::string> clients;
};
Topology g_topo;

// Graph lock. The latency the graph reported beyond each stream: below the
// playback (towards the device) and above the capture (towards the players).
struct Latency {
  spa_latency_info below = SPA_LATENCY_INFO(SPA_DIRECTION_INPUT);
  spa_latency_info above = SPA_LATENCY_INFO(SPA_DIRECTION_OUTPUT);
  int said = -1;  // the limiter's look-ahead in the reports, frames
};
Latency g_latency;

// Main-loop lock (the data thread reads their atomics): the two streams.
Native g_cap;
Native g_play;

// [SECTION] Ring between the two process callbacks -----------------------------------

// Data thread only (both callbacks run on the graph's one data thread; the
// atomics keep the hand-over sound if they ever do not).
struct DataSide {
  float ring[2 * kRingFrames];
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> read{0};
  float work[2 * kPiece];
  size_t cycle_frames = 0;  // what the capture limited in this cycle
  bool flowing = false;     // the playback side has had data since it started
  // Set by the control thread for a new playback stream: its first blocks,
  // before the capture's reach it, are a start and not an underflow.
  std::atomic<bool> play_new{false};
  // The playback is linked where it was opened for, and nowhere else (set by
  // the registry's callbacks); gate_gain ramps towards it.
  std::atomic<bool> placed{false};
  float gate_gain = 0.0f;
};
DataSide g_data;

void ring_push(const float* x, size_t frames) {
  const uint64_t w = g_data.written.load(std::memory_order_relaxed);
  const uint64_t r = g_data.read.load(std::memory_order_acquire);
  const size_t room = kRingFrames - static_cast<size_t>(w - r);
  if (frames > room) {
    count_dropped((frames - room) * kFrameBytes);
    frames = room;
  }
  for (size_t i = 0; i < frames; ++i) {
    const size_t at = static_cast<size_t>((w + i) % kRingFrames);
    g_data.ring[2 * at] = x[2 * i];
    g_data.ring[2 * at + 1] = x[2 * i + 1];
  }
  g_data.written.store(w + frames, std::memory_order_release);
}

// Fills `frames` frames of out; what the ring lacks is silence. The
// playback runs right after the capture in the same cycle (the capture
// triggers it) and takes the block just limited. Anything older waiting
// (a cycle in which the playback had no buffer to fill) is dropped and
// counted: the path's delay stays the look-ahead.
void ring_pop(float* out, size_t frames) {
  if (g_data.play_new.load(std::memory_order_acquire)) {
    g_data.play_new.store(false, std::memory_order_relaxed);
    g_data.flowing = false;
  }
  const uint64_t w = g_data.written.load(std::memory_order_acquire);
  uint64_t r = g_data.read.load(std::memory_order_relaxed);
  size_t avail = static_cast<size_t>(w - r);
  if (avail > frames) {
    count_dropped((avail - frames) * kFrameBytes);
    r += avail - frames;
    avail = frames;
  }
  const size_t n = std::min(avail, frames);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = static_cast<size_t>((r + i) % kRingFrames);
    out[2 * i] = g_data.ring[2 * at];
    out[2 * i + 1] = g_data.ring[2 * at + 1];
  }
  if (n < frames) {
    std::memset(out + 2 * n, 0, (frames - n) * kFrameBytes);
    if (g_data.flowing) count_underflow();
  }
  g_data.flowing = n > 0;
  g_data.read.store(r + n, std::memory_order_release);
}

// [SECTION] Graph callbacks ----------------------------------------------------------

// Data thread. One block of the own sink's monitor through the limiter.
void on_capture_process(void*) {
  pw_stream* s = g_cap.stream.load(std::memory_order_acquire);
  if (!s) return;
  mark_audio_callback(true);
  // Everything the graph has handed over, oldest first (a late data thread
  // may find more than one block).
  g_data.cycle_frames = 0;
  while (pw_buffer* b = pw_stream_dequeue_buffer(s)) {
    spa_data& d = b->buffer->datas[0];
    if (d.data && d.chunk) {
      const uint32_t off = std::min(d.chunk->offset, d.maxsize);
      const uint32_t size = std::min(d.chunk->size, d.maxsize - off);
      const auto* p = static_cast<const uint8_t*>(d.data) + off;
      const size_t frames = size / kFrameBytes;  // a partial frame goes with the block
      for (size_t done = 0; done < frames;) {
        const size_t n = std::min(kPiece, frames - done);
        std::memcpy(g_data.work, p + done * kFrameBytes, n * kFrameBytes);
        limit_in_place(g_data.work, static_cast<int>(n));
        ring_push(g_data.work, n);
        done += n;
        g_data.cycle_frames += n;
      }
    }
    pw_stream_queue_buffer(s, b);
  }
  // The playback runs now, in this cycle, on what was just limited.
  pw_stream* play = g_play.stream.load(std::memory_order_acquire);
  if (play && g_play.state.load(std::memory_order_acquire) == PW_STREAM_STATE_STREAMING)
    pw_stream_trigger_process(play);
  mark_audio_callback(false);
}

void gate(float* x, size_t frames);

// Data thread. One cycle's block for the device.
void on_playback_process(void*) {
  pw_stream* s = g_play.stream.load(std::memory_order_acquire);
  if (!s) return;
  pw_buffer* b = pw_stream_dequeue_buffer(s);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (d.data && d.chunk) {
    // This cycle's block is what the capture just limited: at a change of
    // the quantum the buffer's request still names the old one, and a
    // longer block would be played over the next cycles, silence included.
    const size_t cap = d.maxsize / kFrameBytes;
    const size_t want = g_data.cycle_frames ? g_data.cycle_frames : b->requested ? b->requested : cap;
    const size_t frames = std::min(want, cap);
    g_data.cycle_frames = 0;
    ring_pop(static_cast<float*>(d.data), frames);
    gate(static_cast<float*>(d.data), frames);
    d.chunk->offset = 0;
    d.chunk->stride = kFrameBytes;
    d.chunk->size = static_cast<uint32_t>(frames * kFrameBytes);
  }
  pw_stream_queue_buffer(s, b);
}

// Data thread. Silence while the playback is not placed: at once when it
// was linked elsewhere (not one block more into another sink), and in again
// with a 10 ms ramp.
void gate(float* x, size_t frames) {
  constexpr float kStep = 1.0f / 480;
  if (!g_data.placed.load(std::memory_order_acquire)) {
    g_data.gate_gain = 0.0f;
    std::memset(x, 0, frames * kFrameBytes);
    return;
  }
  float g = g_data.gate_gain;
  if (g == 1.0f) return;
  for (size_t i = 0; i < frames; ++i) {
    g = std::min(1.0f, g + kStep);
    x[2 * i] *= g;
    x[2 * i + 1] *= g;
  }
  g_data.gate_gain = g;
}

int no_op(spa_loop*, bool, uint32_t, const void*, size_t, void*) { return 0; }

// Returns once the data thread is outside the process callbacks (a
// callback that began before is finished). Never on the data thread.
void let_data_thread_go() {
  pw_data_loop_invoke(pw_context_get_data_loop(g_graph.context), no_op, 0, nullptr, 0, true, nullptr);
}

// Graph lock. The playback's placement from the graph as the registry shows it.
void update_placed() {
  pw_stream* s = g_play.stream.load();
  const uint32_t id = s ? pw_stream_get_node_id(s) : SPA_ID_INVALID;
  bool to_target = false, elsewhere = false;
  if (id != SPA_ID_INVALID && !g_play.target.empty()) {
    for (const auto& [link, ends] : g_topo.links) {
      if (ends.first != id) continue;
      const auto in = g_topo.nodes.find(ends.second);
      (in != g_topo.nodes.end() && in->second.name == g_play.target ? to_target : elsewhere) = true;
    }
  }
  const bool placed = to_target && !elsewhere;
  if (g_data.placed.exchange(placed) && !placed) request_cycle();
}

uint32_t id_prop(const spa_dict* props, const char* key) {
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 10)) : SPA_ID_INVALID;
}

// Called when an object appears in the graph (graph loop thread).
void on_global(void*, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  auto text = [&](const char* key) {
    const char* v = props ? spa_dict_lookup(props, key) : nullptr;
    return std::string(v ? v : "");
  };
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    g_topo.nodes[id] = NodeInfo{text(PW_KEY_NODE_NAME), text(PW_KEY_MEDIA_CLASS).rfind("Stream/", 0) == 0,
                                id_prop(props, PW_KEY_CLIENT_ID)};
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
    g_topo.clients[id] = text(PW_KEY_APP_NAME);
    return;
  } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
    g_topo.links[id] = {id_prop(props, PW_KEY_LINK_OUTPUT_NODE), id_prop(props, PW_KEY_LINK_INPUT_NODE)};
  } else {
    return;
  }
  update_placed();
}

// Called when an object leaves the graph (graph loop thread).
void on_global_remove(void*, uint32_t id) {
  g_topo.clients.erase(id);
  if (!g_topo.nodes.erase(id) && !g_topo.links.erase(id)) return;
  update_placed();
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  make_registry_events(&e, on_global, on_global_remove);
  return e;
}();

// Graph loop thread (its lock held).
void on_state(void* ud, pw_stream_state, pw_stream_state state, const char* error) {
  auto* n = static_cast<Native*>(ud);
  n->state.store(state);
  if (n == &g_play) update_placed();  // its node id comes with the first state change
  // Running a playback that is not streaming crashes inside the graph's
  // converter (it has no buffers then). The capture's callback checks the
  // state first; one that saw it streaming a moment ago is let finish here,
  // before the graph takes the playback's buffers away (it pauses a node
  // before that).
  if (n == &g_play && state != PW_STREAM_STATE_STREAMING) let_data_thread_go();
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    if (error) logger::warn(std::string("PipeWire-Strom beendet: ") + error);
    request_cycle();
  }
  pw_thread_loop_signal(g_graph.loop, false);
}

void say_latency(Native& n);

// Graph loop thread (its lock held). What the graph reports beyond one of
// the streams goes into the other stream's report.
void on_param_changed(void* ud, uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Latency || !param) return;
  spa_latency_info info{};
  if (spa_latency_parse(param, &info) < 0) return;
  auto* n = static_cast<Native*>(ud);
  spa_latency_info* beyond = nullptr;
  if (n == &g_play && info.direction == SPA_DIRECTION_INPUT) beyond = &g_latency.below;
  if (n == &g_cap && info.direction == SPA_DIRECTION_OUTPUT) beyond = &g_latency.above;
  if (!beyond || spa_latency_info_compare(beyond, &info) == 0) return;
  *beyond = info;
  say_latency(n == &g_play ? g_cap : g_play);
}

const pw_stream_events kCaptureEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = on_state;
  e.param_changed = on_param_changed;
  e.process = [](void* ud) { on_capture_process(ud); };
  return e;
}();

const pw_stream_events kPlaybackEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = on_state;
  e.param_changed = on_param_changed;
  e.process = [](void* ud) { on_playback_process(ud); };
  return e;
}();

// Graph loop thread: the daemon went away. Other errors of the core (a
// resource that went with a vanished device) are the streams' own business.
void on_core_error(void*, uint32_t id, int, int res, const char* message) {
  if (id != PW_ID_CORE || res != -EPIPE) return;
  if (!g_graph.core_lost.exchange(true))
    logger::warn(std::string("PipeWire-Verbindung verloren: ") + (message ? message : std::strerror(-res)));
  request_cycle();
  pw_thread_loop_signal(g_graph.loop, false);
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = on_core_error;
  return e;
}();

// [SECTION] Connection to the graph ----------------------------------------------------

bool alive(const Native& n) {
  if (!n.stream) return false;
  const int st = n.state.load();
  return st == PW_STREAM_STATE_CONNECTING || st == PW_STREAM_STATE_PAUSED || st == PW_STREAM_STATE_STREAMING;
}

// ML. Graph lock held.
void destroy(Native& n) {
  pw_stream* s = n.stream.exchange(nullptr);
  if (!s) return;
  // The place written for the playback goes with it: a later node of
  // another program may be given its id.
  if (n.pinned) defaults::unpin(pw_stream_get_node_id(s));
  // The capture's callback may be inside the playback stream (it triggers
  // it): the data thread finishes its callback before the stream goes.
  let_data_thread_go();
  spa_hook_remove(&n.listener);
  pw_stream_destroy(s);  // waits for the data thread to let go
  n.target.clear();
  n.target_index = PA_INVALID_INDEX;
  n.state.store(PW_STREAM_STATE_UNCONNECTED);
  n.pinned = false;
  if (&n == &g_play) g_data.placed.store(false);
}

// ML. Ends the graph connection and its streams; the thread loop stays.
void close_core() {
  if (!g_graph.loop) return;
  pw_thread_loop_lock(g_graph.loop);
  destroy(g_cap);
  destroy(g_play);
  close_registry(&g_graph.registry, &g_graph.registry_listener);
  g_topo = Topology{};
  close_connection(&g_graph.core, &g_graph.core_listener, &g_graph.context);
  g_latency = Latency{};
  pw_thread_loop_unlock(g_graph.loop);
}

// ML. Connects to the graph (the daemon of PIPEWIRE_RUNTIME_DIR or the
// default one). True when the core answers.
bool open_core() {
  static bool inited = false;
  if (!inited) {
    pw_init(nullptr, nullptr);
    inited = true;
  }
  if (!g_graph.loop) {
    g_graph.loop = pw_thread_loop_new("Bwall-graph", nullptr);
    if (!g_graph.loop || pw_thread_loop_start(g_graph.loop) < 0) return false;
  }
  pw_thread_loop_lock(g_graph.loop);
  g_graph.context = pw_context_new(pw_thread_loop_get_loop(g_graph.loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (g_graph.context) g_graph.core = pw_context_connect(g_graph.context, nullptr, 0);
  bool ok = g_graph.core != nullptr;
  if (ok) {
    g_graph.core_lost.store(false);
    pw_core_add_listener(g_graph.core, &g_graph.core_listener, &kCoreEvents, nullptr);
    g_graph.registry = open_registry(g_graph.core, &g_graph.registry_listener, &kRegistryEvents);
  }
  pw_thread_loop_unlock(g_graph.loop);
  if (!ok) close_core();
  return ok;
}

// ML. The graph connection is up, reconnecting once after a loss.
bool core_up() {
  if (g_graph.core && !g_graph.core_lost.load()) return true;
  close_core();
  if (open_core()) {
    logger::info("PipeWire wieder verbunden");
    return true;
  }
  request_cycle();
  return false;
}

// ML. The pulse server's name ("... on PipeWire ...").
bool server_is_pipewire() {
  struct Reply {
    bool pipewire = false;
  } reply;
  auto on_info = [](pa_context*, const pa_server_info* i, void* ud) {
    if (i && i->server_name && std::strstr(i->server_name, "PipeWire")) static_cast<Reply*>(ud)->pipewire = true;
    pa_threaded_mainloop_signal(ml(), 0);
  };
  if (!ctx() || !wait_op(pa_context_get_server_info(ctx(), on_info, &reply))) return false;
  return reply.pipewire;
}

// [SECTION] Opening and dropping --------------------------------------------------------

// Graph lock. One stream's latency report: the path's delay (the
// look-ahead) plus what lies beyond the other stream.
const spa_pod* latency_param(spa_pod_builder* b, const Native& n) {
  spa_latency_info info = &n == &g_cap ? g_latency.below : g_latency.above;
  spa_process_latency_info own{};
  own.rate = std::max(g_latency.said, 0);
  spa_process_latency_info_add(&own, &info);
  return spa_latency_build(b, SPA_PARAM_Latency, &info);
}

// Graph lock.
void say_latency(Native& n) {
  if (!n.stream) return;
  uint8_t buf[256];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
  const spa_pod* params[1] = {latency_param(&b, n)};
  pw_stream_update_params(n.stream, params, 1);
}

// ML. Creates `n` on `target`; waits up to 3 s for the graph to take it.
bool open(Native& n, bool capture, const std::string& target, uint32_t target_index) {
  pw_thread_loop_lock(g_graph.loop);
  destroy(n);
  pw_properties* p = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                       capture ? "Capture" : "Playback", PW_KEY_MEDIA_ROLE, "DSP",
                                       PW_KEY_APP_NAME, kAppName, PW_KEY_APP_ID, kAppId, PW_KEY_APP_ICON_NAME,
                                       kIconName, PW_KEY_MEDIA_NAME, "Tube", PW_KEY_NODE_NAME,
                                       capture ? "brimwall.record" : "brimwall.playback", PW_KEY_NODE_DESCRIPTION,
                                       kAppName, PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
  // The capture as do-not-move: a vanished own sink fails the stream. (The
  // playback may be moved: see its placement above.)
  if (capture) pw_properties_set(p, PW_KEY_NODE_DONT_RECONNECT, "true");
  // No "node.latency": the streams run at whatever quantum the graph's
  // players and devices ask for. Asking for a small one ourselves would make
  // the whole graph (server, pulse bridge, every player) wake that often.
  pw_properties_setf(p, PW_KEY_APP_PROCESS_ID, "%d", static_cast<int>(getpid()));
  pw_properties_setf(p, PW_KEY_NODE_GROUP, "brimwall.%d", static_cast<int>(getpid()));
  if (capture) pw_properties_set(p, PW_KEY_STREAM_CAPTURE_SINK, "true");
  n.stream = pw_stream_new(g_graph.core, capture ? "record" : "playback", p);
  if (!n.stream) {
    pw_thread_loop_unlock(g_graph.loop);
    return false;
  }
  n.state.store(PW_STREAM_STATE_CONNECTING);
  pw_stream_add_listener(n.stream, &n.listener, capture ? &kCaptureEvents : &kPlaybackEvents, &n);

  uint8_t buf[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32_LE;
  info.rate = 48000;
  info.channels = 2;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[2];
  uint32_t n_params = 0;
  params[n_params++] = spa_format_audio_raw_build(&b, SPA_PARAM_EnumFormat, &info);
  g_latency.said = latency_frames();
  params[n_params++] = latency_param(&b, n);
  if (!capture) g_data.play_new.store(true, std::memory_order_release);
  // The playback is run by the capture's callback, not by the graph.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS | (capture ? 0 : PW_STREAM_FLAG_TRIGGER));
  int res = pw_stream_connect(n.stream, capture ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags,
                              params, n_params);
  // Ready once the graph has given it a format (paused or running). The
  // wait lets the pulse main loop run (as the pulse streams' wait does), with
  // the graph lock released: only this thread opens or drops streams.
  pw_thread_loop_unlock(g_graph.loop);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyMs);
  while (res == 0 && n.state.load() == PW_STREAM_STATE_CONNECTING && !g_graph.core_lost.load() &&
         std::chrono::steady_clock::now() < deadline)
    run_for_ms(10);
  pw_thread_loop_lock(g_graph.loop);
  const bool ok = res == 0 && alive(n) && n.state.load() != PW_STREAM_STATE_CONNECTING;
  if (ok) {
    n.target = target;
    n.target_index = target_index;
    if (!capture) update_placed();
  } else {
    destroy(n);
  }
  pw_thread_loop_unlock(g_graph.loop);
  if (!ok) request_cycle();
  return ok;
}

void drop(Native& n) {
  if (!g_graph.loop) return;
  pw_thread_loop_lock(g_graph.loop);
  destroy(n);
  pw_thread_loop_unlock(g_graph.loop);
}

}  // namespace

// [SECTION] Interface to stream.cpp ------------------------------------------------------

bool chosen() {
  if (g_graph.decided) return g_graph.native && core_up();
  g_graph.decided = true;
  g_graph.native = false;
  if (!server_is_pipewire()) {
    logger::info("Tonstroeme ueber das Pulse-Protokoll");
    return false;
  }
  g_graph.native = open_core();
  if (g_graph.native)
    logger::info("Tonstroeme direkt im PipeWire-Graphen");
  else
    logger::warn("PipeWire nicht erreichbar - Tonstroeme ueber das Pulse-Protokoll");
  return g_graph.native;
}

void keep_playback(const Snapshot& snap, const std::string& output) {
  const SinkInfo* d = snap.sink(output);
  const bool same = g_play.target == output && alive(g_play);
  if (same && d && d->index == g_play.target_index) {
    if (!g_play.pinned) g_play.pinned = place_playback();
    // The look-ahead follows the parameters; both reports follow it.
    const int lat = latency_frames();
    if (lat != g_latency.said) {
      pw_thread_loop_lock(g_graph.loop);
      g_latency.said = lat;
      say_latency(g_cap);
      say_latency(g_play);
      pw_thread_loop_unlock(g_graph.loop);
    }
    return;
  }
  if (same) logger::warn("Wiedergabe hing an einem verschwundenen Geraet - neu verbunden");
  if (!open(g_play, false, output, d ? d->index : PA_INVALID_INDEX))
    logger::warn("Wiedergabe auf " + output + " nicht moeglich: PipeWire nahm den Strom nicht an");
  // Its place goes into the metadata at once: the session manager moves a
  // stream whose place is not named there after the default (ours into our
  // own sink when it becomes the default).
  else
    g_play.pinned = place_playback();
}

void keep_routed_capture(const Snapshot& snap) {
  const SinkInfo* own = snap.sink(kSinkName);
  const bool same = g_cap.target == kSinkName && alive(g_cap);
  if (same && own && own->index == g_cap.target_index) return;
  if (same) logger::warn("Aufnahme hing an einer verschwundenen Quelle - neu verbunden");
  // The old stream is gone before the limiter starts afresh, so the data
  // thread never processes during the reset.
  drop(g_cap);
  reset_rack();
  if (!open(g_cap, true, kSinkName, own ? own->index : PA_INVALID_INDEX))
    logger::warn(std::string("Aufnahme von ") + kMonitorName + " nicht moeglich: PipeWire nahm den Strom nicht an");
}

void drop_playback() { drop(g_play); }
void drop_capture() { drop(g_cap); }
bool capture_exists() { return g_cap.stream != nullptr; }

bool playback_placed() { return g_play.stream && g_data.placed.load(); }

std::vector<std::pair<uint32_t, std::string>> feeding_programs(const std::string& sink) {
  std::vector<std::pair<uint32_t, std::string>> out;
  if (!g_graph.loop) return out;
  pw_thread_loop_lock(g_graph.loop);
  for (const auto& [link, ends] : g_topo.links) {
    const auto from = g_topo.nodes.find(ends.first);
    const auto to = g_topo.nodes.find(ends.second);
    if (from == g_topo.nodes.end() || to == g_topo.nodes.end() || to->second.name != sink || from->second.stream)
      continue;
    const uint32_t client = from->second.client;
    bool seen = false;
    for (const auto& o : out) seen = seen || o.first == client;
    if (seen || client == SPA_ID_INVALID) continue;
    const auto c = g_topo.clients.find(client);
    out.emplace_back(client, c == g_topo.clients.end() ? "" : c->second);
  }
  pw_thread_loop_unlock(g_graph.loop);
  return out;
}

bool place_playback() {
  if (!g_graph.loop || !g_play.stream) return false;
  pw_thread_loop_lock(g_graph.loop);
  const uint32_t id = pw_stream_get_node_id(g_play.stream);
  const std::string target = g_play.target;
  pw_thread_loop_unlock(g_graph.loop);
  return id != SPA_ID_INVALID && !target.empty() && defaults::pin(id, target);
}
bool streams_running() { return alive(g_cap) && alive(g_play); }

void end() {
  close_core();
  g_graph.decided = false;
  g_graph.native = false;
}

void close_connection(pw_core** core, spa_hook* core_listener, pw_context** context) {
  if (*core) {
    spa_hook_remove(core_listener);
    pw_core_disconnect(*core);
    *core = nullptr;
  }
  if (*context) {
    pw_context_destroy(*context);
    *context = nullptr;
  }
}

void make_registry_events(pw_registry_events* events, GlobalFn global, GlobalRemoveFn remove) {
  *events = pw_registry_events{};
  events->version = PW_VERSION_REGISTRY_EVENTS;
  events->global = global;
  events->global_remove = remove;
}

pw_registry* open_registry(pw_core* core, spa_hook* listener, const pw_registry_events* events) {
  pw_registry* r = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  if (r) pw_registry_add_listener(r, listener, events, nullptr);
  return r;
}

void close_registry(pw_registry** registry, spa_hook* listener) {
  if (!*registry) return;
  spa_hook_remove(listener);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(*registry));
  *registry = nullptr;
}

bool is_own_stream(const char* app_name, const char* process_id) {
  return app_name && process_id && std::strcmp(app_name, kAppName) == 0 &&
         std::strtol(process_id, nullptr, 10) == static_cast<long>(getpid());
}

}  // namespace audio::detail::native
