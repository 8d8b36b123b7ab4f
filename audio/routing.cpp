// The routing cycle: bring the server into the state the user wants.
//
// Index
//   [SECTION] State
//   [SECTION] Reading the server (query)
//   [SECTION] Server requests
//   [SECTION] Choosing devices
//   [SECTION] publish and teardown
//   [SECTION] reconcile
//   [SECTION] The device listing's read-only cycle
//
// Everything here runs on the control thread with the main-loop lock held;
// the lock is released only inside the waits, when the answers' callbacks run
// on the main-loop thread. Every decision is taken on a fresh reading.
#include <chrono>
#include <cstdlib>
#include <map>

#include "audio/chain.h"
#include "audio/engine_internal.h"
#include "audio/guard.h"
#include "audio/pw_defaults.h"
#include "audio/pw_stream.h"
#include "platform/env.h"
#include "platform/logger.h"

namespace audio {
namespace detail {

const SinkInfo* Snapshot::sink(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (const auto& s : sinks)
    if (s.name == name) return &s;
  return nullptr;
}

const SinkInfo* Snapshot::sink_by_index(uint32_t index) const {
  for (const auto& s : sinks)
    if (s.index == index) return &s;
  return nullptr;
}

const char* prop_text(const pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

bool take_list_entry(const void* entry, int eol, bool* failed) {
  if (eol < 0) *failed = true;
  if (eol == 0 && entry) return true;
  pa_threaded_mainloop_signal(ml(), 0);
  return false;
}

bool is_upstream_sink(const std::string& name) {
  const int r = chain::rank(name);
  return r >= 0 && r < chain::kOwnRank;
}

}  // namespace detail

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// The virtual sink's module arguments; the sink and its monitor are named
// after kSinkName. "quarnel.chain=2" marks us as a new-protocol chain member.
// format=float32le: the sink takes what players write as they wrote it
// (the server's default would be 16-bit on PulseAudio: samples above full
// scale hard-clipped, and quiet ones quantised, before the limiter's gain).
// A sink left by an older run in another format is still adopted.
// norewinds=1: with rewinds a PulseAudio null sink runs with about half a
// second of latency and hands its monitor data out late and in bursts, which
// starves the capture stream (gaps in the sound, a late first block).
constexpr const char* kSinkArgs =
    "sink_name=brimwall format=float32le rate=48000 channels=2 channel_map=front-left,front-right norewinds=1 "
    "sink_properties='device.description=Brimwall monitor.channel-volumes=true device.icon_name=brimwall "
    "quarnel.chain=2'";

// How long a set default may take to show in the server information within
// one request, and over the cycles that try again.
constexpr int kDefaultReadBackMs = 3000;
constexpr auto kDefaultPatience = std::chrono::seconds(15);
// How often a settled engine on PipeWire compares its view of the default
// with a new connection's.
constexpr auto kViewCheckEvery = std::chrono::seconds(6);

// [SECTION] State -------------------------------------------------------------------

// Our sink's module: a server index (unsigned 32-bit), or one of these.
constexpr int64_t kNoModule = -1;      // no sink of ours (none loaded or adopted)
constexpr int64_t kOwnerUnknown = -2;  // adopted a sink whose owner module the server does not tell

// The takeovers of the default on this connection (the fight test).
struct Fight {
  int n = 0;
  Clock::time_point seen[4];
  bool fresh = true;  // no takeover on this connection yet
};

// Everything the routing remembers between cycles, in one record, so that a
// fresh state is one assignment and no field is forgotten.
// Main-loop lock (control thread).
struct Routing {
  int64_t module = kNoModule;
  std::string follow;        // the real device followed when no output is chosen
  bool restricted = false;   // the default must not be changed any more
  bool snap_no_sink = false; // a confined package's server refused our sink
  Fight fight;
  bool changed = false;  // a request changed the server since the last reading
  std::map<uint32_t, int> unplaced;  // new streams not yet seen on a sink, and the cycles repeated for them

  // The lines logged once.
  bool said_passive = false;
  bool said_snap = false;
};
Routing g_routing;

// What is known of this connection's view of the default, and of our changes
// of it. Main-loop lock (control thread).
struct DefaultView {
  int misses = 0;  // accepted takeovers in a row that did not read back
  Clock::time_point first_miss;  // the first of them
  Clock::time_point last_renewal;  // the last connection renewed for a stale default
  Clock::time_point last_look;  // check_default_view's last comparison
  bool checked = false;  // this connection has shown a default change of ours, or agreed with a new one
  // A pulse view that differs from the metadata's, since when, and whether
  // that was said.
  std::string pulse_seen;
  Clock::time_point pulse_since;
  bool pulse_said = false;
};
DefaultView g_view;

// [SECTION] Reading the server (query) -------------------------------------------------

struct Reading {
  Snapshot* snap;
  uint32_t own_client;
  bool failed = false;
};

// Called when the server information arrives.
void on_server_info(pa_context*, const pa_server_info* i, void* ud) {
  auto* r = static_cast<Reading*>(ud);
  if (!i) r->failed = true;
  if (i && i->default_sink_name) r->snap->default_sink = i->default_sink_name;
  pa_threaded_mainloop_signal(ml(), 0);
}

// Called for each sink, then once more at the end of the list.
void on_sink_info(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  auto* r = static_cast<Reading*>(ud);
  if (!take_list_entry(i, eol, &r->failed)) return;
  SinkInfo s;
  s.index = i->index;
  s.name = i->name ? i->name : "";
  s.description = i->description ? i->description : "";
  s.owner_module = i->owner_module;
  s.muted = i->mute != 0;
  s.monitor_source = i->monitor_source;
  s.chain2 = chain::sink_is_chain2(i->proplist);
  r->snap->sinks.push_back(std::move(s));
}

// Called for each playback stream, then once more at the end of the list.
void on_input_info(pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
  auto* r = static_cast<Reading*>(ud);
  if (!take_list_entry(i, eol, &r->failed)) return;
  const std::string app = prop_text(i->proplist, PA_PROP_APPLICATION_NAME);
  InputInfo in;
  in.index = i->index;
  in.sink = i->sink;
  in.client = i->client;
  // Our native playback stream belongs to the graph connection's client,
  // not the pulse one; it counts as this program's own.
  if (native::is_own_stream(app.c_str(), prop_text(i->proplist, PA_PROP_APPLICATION_PROCESS_ID)))
    in.client = r->own_client;
  in.own = app == kAppName;
  in.sister_sink = chain::upstream_sink_of_app(app);
  in.sister = !in.sister_sink.empty();
  in.member = chain::member_of_app(app);
  if (in.own && in.client != r->own_client) r->snap->other_instance = true;
  r->snap->inputs.push_back(std::move(in));
}

// Called for each recording stream, then once more at the end of the list.
void on_output_info(pa_context*, const pa_source_output_info* i, int eol, void* ud) {
  auto* r = static_cast<Reading*>(ud);
  if (!take_list_entry(i, eol, &r->failed)) return;
  const char* app = prop_text(i->proplist, PA_PROP_APPLICATION_NAME);
  if (std::string(app) == kAppName && i->client != r->own_client &&
      !native::is_own_stream(app, prop_text(i->proplist, PA_PROP_APPLICATION_PROCESS_ID)))
    r->snap->other_instance = true;
}

// Called for each client, then once more at the end of the list.
void on_client_info(pa_context*, const pa_client_info* i, int eol, void* ud) {
  auto* r = static_cast<Reading*>(ud);
  if (!take_list_entry(i, eol, &r->failed)) return;
  if (i->index != r->own_client) chain::take_client(*i, r->snap);
}

// Called with the index of a freshly loaded module (PA_INVALID_INDEX on failure).
void on_index(pa_context*, uint32_t idx, void* ud) {
  *static_cast<uint32_t*>(ud) = idx;
  pa_threaded_mainloop_signal(ml(), 0);
}

uint32_t own_client() { return ctx() ? pa_context_get_index(ctx()) : PA_INVALID_INDEX; }

// [SECTION] Server requests ------------------------------------------------------------

// The default as this pulse connection is shown it.
bool read_pulse_default(std::string* out) {
  Snapshot s;
  Reading r{&s, own_client()};
  const bool ok = wait_op(pa_context_get_server_info(ctx(), on_server_info, &r)) && !r.failed;
  *out = s.default_sink;
  return ok;
}

// On PipeWire the default comes from the metadata watch when it has one: the
// pulse server's view of it for this connection may have stopped following
// (pw_defaults.h).
bool metadata_default(std::string* out) { return on_pipewire() && defaults::sink(out); }

// A pulse view of the default that has differed from the metadata's for
// kPulseViewLag is noted once (the routing does not use it).
constexpr auto kPulseViewLag = std::chrono::seconds(3);

void note_pulse_view(const std::string& pulse, const std::string& meta) {
  const std::string seen = pulse == meta ? "" : pulse + " / " + meta;
  if (seen != g_view.pulse_seen) {
    g_view.pulse_seen = seen;
    g_view.pulse_since = Clock::now();
    g_view.pulse_said = false;
    return;
  }
  if (seen.empty() || g_view.pulse_said || Clock::now() - g_view.pulse_since < kPulseViewLag) return;
  g_view.pulse_said = true;
  logger::info("Tonserver zeigt dieser Verbindung " + pulse + " als Standard, die PipeWire-Metadaten " + meta);
}

// The default the routing goes by.
bool read_default(std::string* out) {
  if (on_pipewire()) defaults::refresh();
  const bool ok = read_pulse_default(out);
  if (ok) metadata_default(out);
  return ok;
}

bool set_mute(const std::string& sink, bool on) {
  Ack a;
  return finish_request(pa_context_set_sink_mute_by_name(ctx(), sink.c_str(), on, on_ack, &a), &a,
                        std::string(on ? "Stumm schalten: " : "Stumm aufheben: ") + sink);
}

// [SECTION] Choosing devices ------------------------------------------------------------

// A sink that real streams may end on: neither ours nor an upstream sister's.
bool is_real(const Snapshot& snap, const std::string& name) {
  return !name.empty() && name != kSinkName && !is_upstream_sink(name) && snap.sink(name);
}

// The followed device when the current one is not usable any more.
std::string choose_follow(const Snapshot& snap, const std::string& hint) {
  for (const auto& in : snap.inputs) {
    if (!in.sister) continue;
    const SinkInfo* s = snap.sink_by_index(in.sink);
    if (s && is_real(snap, s->name)) return s->name;
  }
  if (is_real(snap, hint)) return hint;
  for (const auto& s : snap.sinks)
    if (is_real(snap, s.name)) return s.name;
  return "";
}

// A new stream of another program that the reading does not show yet, or
// shows on no sink (PipeWire's pulse server lists a stream late, and before
// its session manager has linked it), starts no further event once it is
// there: the cycle is repeated for it a few times.
void look_again_for_unplaced(const Snapshot& snap) {
  constexpr int kTries = 20;
  for (const auto& in : snap.inputs)
    if (in.client != snap.own_client && !in.sister && !snap.sink_by_index(in.sink))
      g_routing.unplaced.emplace(in.index, 0);
  bool again = false;
  for (auto it = g_routing.unplaced.begin(); it != g_routing.unplaced.end();) {
    const InputInfo* in = nullptr;
    for (const auto& i : snap.inputs)
      if (i.index == it->first) in = &i;
    const bool placed = in && (in->client == snap.own_client || in->sister || snap.sink_by_index(in->sink));
    if (placed || ++it->second > kTries) {
      it = g_routing.unplaced.erase(it);
    } else {
      again = true;
      ++it;
    }
  }
  if (again) request_cycle();
}

// Four takeovers of the default within 20 s mean that another program keeps
// resetting it. Only takeovers from a default that was ours count: the first
// on a connection (a new or restarted server starts with a default of its
// own), the one right after our sink was (re)loaded, and a repeat while our
// last change has not shown yet take back nothing.
bool takeover_fight(bool sink_new) {
  // A takeover whose predecessor has not read back yet only tries again.
  Fight& f = g_routing.fight;
  if (f.fresh || sink_new || g_view.misses > 0) {
    f.fresh = false;
    return false;
  }
  const auto now = Clock::now();
  f.seen[f.n % 4] = now;
  ++f.n;
  return f.n > 3 && now - f.seen[f.n % 4] < std::chrono::seconds(20);
}

std::vector<Device> device_list(const Snapshot& snap) {
  std::vector<Device> list;
  for (const auto& s : snap.sinks) {
    if (s.name == kSinkName || is_upstream_sink(s.name)) continue;
    list.push_back(Device{s.name, s.description.empty() ? s.name : s.description});
  }
  return list;
}

std::string description_of(const std::vector<Device>& list, const std::string& name) {
  for (const auto& d : list)
    if (d.name == name) return d.description;
  return "";
}

// [SECTION] publish and teardown ---------------------------------------------------------

// False when it stopped at an incomplete reading, before the sink was
// removed (the next cycle tears down again).
bool teardown(Snapshot snap, const std::string& device, bool takeover) {
  if (g_routing.module != kNoModule && snap.sink(kSinkName) && chain::leave(snap, takeover)) return true;
  if (!snap.sink(kSinkName)) {
    drop_playback();
    g_routing.module = kNoModule;
    guard::disarmed();
    return true;
  }
  if (!snap.sink(device)) {
    drop_playback();
    if (!reread(&snap)) return false;
  } else {
    if (chain::feeds_us(snap) && !g_routing.restricted) chain::give_back(snap, device);
    drop_playback();
    // The streams to move back are those of this reading: a partial list
    // would leave programs in a sink that is about to go.
    if (!reread(&snap)) return false;
    if (takeover && snap.default_sink == kSinkName) set_default(device, g_routing.restricted ? 1000 : 5000);
    const SinkInfo* own = snap.sink(kSinkName);
    const SinkInfo* real = snap.sink(device);
    if (!g_routing.restricted && own && real) {
      for (const auto& in : snap.inputs)
        if (in.sink == own->index && in.client != snap.own_client) move_input(in.index, real->index);
    }
  }
  if (capture_routed()) drop_capture();
  const SinkInfo* own = snap.sink(kSinkName);
  const bool gone = !own || own->owner_module == PA_INVALID_INDEX || unload_sink(own->owner_module);
  g_routing.module = kNoModule;
  chain::forget_handoff();
  // A sink the server would not remove stays in the guard's care; the next
  // cycle finds it and tries again.
  if (gone) guard::disarmed();
  return true;
}

// The reading again when the cycle asked something of the server since the
// last one; false when it came back incomplete (the cycle ends).
bool refresh(Snapshot* snap) { return !g_routing.changed || reread(snap); }

}  // namespace

namespace detail {

bool query(Snapshot* out) {
  *out = Snapshot{};
  g_routing.changed = false;
  if (!connected()) return false;
  // The watch starts with the first reading on PipeWire and is made again
  // when the graph connection was lost.
  if (on_pipewire() && defaults::watch()) defaults::refresh();
  Reading r{out, own_client()};
  out->own_client = r.own_client;
  // Issued together: the server answers them in order, and the waits below
  // take one round trip in all.
  pa_context* c = ctx();
  pa_operation* ops[] = {
      pa_context_get_server_info(c, on_server_info, &r),
      pa_context_get_sink_info_list(c, on_sink_info, &r),
      pa_context_get_sink_input_info_list(c, on_input_info, &r),
      pa_context_get_source_output_info_list(c, on_output_info, &r),
      chain::reads_clients() ? pa_context_get_client_info_list(c, on_client_info, &r) : nullptr,
  };
  const bool issued = ops[0] && ops[1] && ops[2] && ops[3] && (ops[4] || !chain::reads_clients());
  bool ok = issued;
  for (pa_operation* op : ops) ok = (!op || wait_op(op)) && ok;
  out->complete = ok && !r.failed;
  if (out->complete) {
    const std::string pulse = out->default_sink;
    if (metadata_default(&out->default_sink)) note_pulse_view(pulse, out->default_sink);
  }
  return out->complete;
}

bool reread(Snapshot* out) {
  if (query(out)) return true;
  request_cycle();
  return false;
}

void note_change() { g_routing.changed = true; }

bool set_default(const std::string& name, int timeout_ms) {
  Ack a;
  return finish_request(pa_context_set_default_sink(ctx(), name.c_str(), on_ack, &a), &a,
                        "Standardgeraet auf " + name + " setzen", timeout_ms);
}

// PipeWire's pulse server keeps a view of the default for each connection,
// fed by the session manager's changes. Under load a connection's view has
// been seen to stop following them for good, from about the time it was
// made: it goes on showing the default of then (or the device of highest
// priority), whatever the default is. A new connection is shown the truth.
// On PipeWire the routing therefore reads the default from the "default"
// metadata (pw_defaults.h) whenever that watch has a value. Without one the
// checks below compare this connection's view with a new connection's. When
// its answer tells that the view is stale (it does show `name` although this
// one does not, or, with `missing_here` false, it does not show `name`
// although this one does), the engine connects anew; at most once per
// patience span, so that a server that shows each connection something else
// cannot keep it reconnecting. True when a renewal was asked for. (A short
// connection such as the probe can itself stop the views of others on a
// loaded PipeWire 0.3.65; with the watch no probe is made.)
namespace {
void renew_for_stale_view(Clock::time_point now) {
  g_view.last_renewal = now;
  logger::warn("Tonserver zeigt dieser Verbindung ein veraltetes Standardgeraet — Verbindung wird erneuert");
  renew_connection();
}

bool renew_if_stale(const std::string& name, bool missing_here) {
  const auto now = Clock::now();
  std::string meta;
  if (!connected() || metadata_default(&meta) || now - g_view.last_renewal < kDefaultPatience) return false;
  std::string fresh;
  if (!default_on_new_connection(&fresh)) return false;
  g_view.checked = true;
  if ((fresh == name) != missing_here) return false;
  renew_for_stale_view(now);
  return true;
}
}  // namespace

// Reads the default every 100 ms until it is `name` or kDefaultReadBackMs have
// passed. PipeWire acknowledges set-default before its session manager has
// made the change; on a loaded machine the change can show later than 1 s.
// A refused change still ends in false, only later.
bool default_is(const std::string& name) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kDefaultReadBackMs);
  for (;;) {
    std::string d;
    if (read_default(&d) && d == name) return true;
    if (Clock::now() >= deadline) break;
    run_for_ms(100);
  }
  renew_if_stale(name, true);
  return false;
}

void check_default_view() {
  const auto now = Clock::now();
  if (!connected() || !on_pipewire()) return;
  std::string meta, pulse;
  if (metadata_default(&meta)) {
    // A change that no event told arrives with the watch's new binding (a
    // change of its value requests a cycle).
    defaults::refresh();
    if (read_pulse_default(&pulse)) note_pulse_view(pulse, meta);
    return;
  }
  if (now - g_view.last_look < kViewCheckEvery) return;
  g_view.last_look = now;
  std::string here, fresh;
  if (!read_default(&here) || !default_on_new_connection(&fresh) || fresh == here) return;
  // A change may just be under way: both are asked once more before the
  // view counts as stale.
  run_for_ms(300);
  if (!read_default(&here) || !default_on_new_connection(&fresh) || fresh == here) return;
  if (now - g_view.last_renewal >= kDefaultPatience) renew_for_stale_view(now);
}

bool default_confirmed(const std::string& name) {
  std::string meta;
  if (!on_pipewire() || !connected() || metadata_default(&meta)) return true;
  std::string fresh;
  if (!default_on_new_connection(&fresh) || fresh == name) return true;
  const auto now = Clock::now();
  if (now - g_view.last_renewal >= kDefaultPatience) renew_for_stale_view(now);
  return false;
}

bool own_default_confirmed(const Snapshot& snap) {
  std::string meta;
  if (g_view.checked || snap.default_sink != kSinkName || metadata_default(&meta)) return true;
  return !renew_if_stale(kSinkName, false);
}

bool take_default() {
  const bool refused = !set_default(kSinkName, 5000);
  if (default_is(kSinkName)) {
    g_view.misses = 0;
    g_view.checked = true;
    return true;
  }
  // A server that went away meanwhile refused nothing: the next connection
  // tries again.
  if (!connected()) return true;
  const auto now = Clock::now();
  // PipeWire's pulse server shows each client its own view of the default,
  // updated when the session manager has acted; under load the engine's
  // connection has been seen to show the change more than 6 s after the
  // request was accepted. An accepted change that does not read back is
  // therefore tried again in the following cycles; a refusal, or a change
  // that has not shown for kDefaultPatience, is a restricted environment.
  if (g_view.misses++ == 0) g_view.first_miss = now;
  if (refused || now - g_view.first_miss >= kDefaultPatience) return false;
  request_cycle();
  return true;
}

bool restricted() { return g_routing.restricted; }
void set_restricted(bool on) { g_routing.restricted = on; }

bool move_input(uint32_t input, uint32_t sink) {
  Ack a;
  return finish_request(pa_context_move_sink_input_by_index(ctx(), input, sink, on_ack, &a), &a,
                        "Strom " + std::to_string(input) + " auf Senke " + std::to_string(sink) + " verschieben");
}

bool unload_sink(uint32_t module) {
  const std::string n = std::to_string(module);
  chain::own_default_change();
  Ack a;
  if (!finish_request(pa_context_unload_module(ctx(), module, on_ack, &a), &a,
                      "Modul " + n + " entladen"))
    return false;
  logger::info("Virtuelle Senke abgebaut (Modul " + n + ")");
  return true;
}

void publish(const Snapshot& snap, const std::string& device, bool unavailable, bool running, bool select_output) {
  Status st;
  const SinkInfo* d = snap.sink(device);
  st.muted = d && d->muted;
  if (running && !st.muted) {
    const SinkInfo* own = snap.sink(kSinkName);
    st.muted = own && own->muted;
  }
  std::vector<Device> list = device_list(snap);
  st.state = State::Running;
  st.active = running;
  st.device = device;
  st.description = description_of(list, device);
  st.unavailable = unavailable;
  st.follow = g_routing.follow;
  st.select_output = select_output;
  st.snap_no_sink = g_routing.snap_no_sink;
  st.chained = running && chain::feeds_us(snap);
  publish_status(st, std::move(list));
}

void new_connection(const std::string& hint) {
  g_routing.fight = Fight{};
  g_routing.unplaced.clear();
  g_view.misses = 0;  // a new server: its default has not been asked for yet
  g_view.checked = false;
  if (g_routing.follow.empty() && !hint.empty() && hint != kSinkName && !is_upstream_sink(hint))
    g_routing.follow = hint;
}

void forget_module() { g_routing.module = kNoModule; }

void note_new_input(uint32_t index) { g_routing.unplaced.emplace(index, 0); }

void final_teardown(bool takeover) {
  Snapshot snap;
  if (query(&snap)) teardown(snap, g_routing.follow, takeover);
}

// [SECTION] reconcile --------------------------------------------------------------------

namespace {

// Where the sound goes this cycle.
struct Route {
  std::string device;  // the real device: mute, bypass metering, teardown, guard, status
  std::string output;  // where our playback goes (the next chain member, or the device)
  bool unavailable = false;  // the explicit output is not usable
  chain::ChainPlan plan;
};

// The followed real device, the user's explicit output, and the chain's plan.
Route choose_route(const Snapshot& snap, const std::string& want_output) {
  const std::string& def = snap.default_sink;
  if (is_real(snap, def) && (def == g_routing.follow || default_confirmed(def))) g_routing.follow = def;
  if (!is_real(snap, g_routing.follow)) g_routing.follow = choose_follow(snap, restore_hint());
  Route r;
  r.device = g_routing.follow;
  std::string pick;
  if (!want_output.empty()) {
    if (is_real(snap, want_output))
      r.device = pick = want_output;
    else
      r.unavailable = true;
  }
  r.plan = chain::plan(snap, pick, g_routing.follow);
  r.output = r.device;
  if (r.plan.in_chain) {
    r.output = r.plan.plays_into;
    r.device = r.plan.device;
  }
  return r;
}

void apply_mute(const std::string& device, MuteWish want) {
  if (device.empty()) return;
  if (want == MuteWish::Mute) {
    if (set_mute(device, true)) logger::info("Stumm");
  } else {
    const bool device_done = set_mute(device, false);
    if (set_mute(kSinkName, false) && device_done) logger::info("Stumm aufgehoben");
  }
}

// Our sink: adopted when one is there (left by an earlier run), otherwise
// loaded. False when the cycle ends here (published as not running, or an
// incomplete reading); *loaded tells whether it was loaded just now.
bool ensure_sink(Snapshot* snap, const Route& r, bool* loaded) {
  *loaded = false;
  if (const SinkInfo* own = snap->sink(kSinkName)) {
    if (g_routing.module == kNoModule) {
      const uint32_t owner = own->owner_module;
      g_routing.module = owner == PA_INVALID_INDEX ? kOwnerUnknown : static_cast<int64_t>(owner);
      logger::info("Virtuelle Senke vom letzten Lauf uebernommen");
    }
    return true;
  }
  if (g_routing.module != kNoModule)
    logger::warn("Eigene Senke verschwunden (Modul " + std::to_string(g_routing.module) + ") - Tonweg neu aufgebaut");
  uint32_t idx = PA_INVALID_INDEX;
  note_change();
  wait_op(pa_context_load_module(ctx(), "module-null-sink", kSinkArgs, on_index, &idx));
  if (idx == PA_INVALID_INDEX) {
    g_routing.module = kNoModule;
    logger::error("Virtuelle Senke nicht ladbar: " + ctx_error_text());
    if (ctx() && pa_context_errno(ctx()) == PA_ERR_ACCESS && std::getenv(env::kSnap)) {
      if (!g_routing.said_snap)
        logger::warn(
            "Snap: the sound server denies load-module (Ubuntu PulseAudio, module-snap-policy) - showing the hint to "
            "the .deb package");
      g_routing.said_snap = true;
      g_routing.snap_no_sink = true;
    }
    publish(*snap, r.device, r.unavailable, false, false);
    return false;
  }
  g_routing.module = idx;
  *loaded = true;
  logger::info("Virtuelle Senke geladen (Modul " + std::to_string(idx) + ")");
  if (!reread(snap)) return false;
  if (!snap->sink(kSinkName)) {
    publish(*snap, r.device, r.unavailable, false, false);
    return false;
  }
  return true;
}

// Outside a chain: our sink becomes the default and the other programs'
// streams come over, unless an upstream sister owns the default, the user
// said --no-takeover, or the engine is restricted. False when the cycle ends
// (incomplete reading); *select_output is what the status shows.
bool take_over(Snapshot* snap, const Route& r, bool takeover, bool sink_new, bool* select_output) {
  *select_output = false;
  bool sisters = false;
  for (const auto& s : snap->sinks) sisters = sisters || is_upstream_sink(s.name);
  if (sisters && is_upstream_sink(snap->default_sink)) {
    if (!refresh(snap)) return false;
    *select_output = takeover && !chain::feeds_us(*snap);
    return true;
  }
  if (!takeover) return refresh(snap);
  if (!g_routing.restricted && snap->default_sink != kSinkName) {
    if (g_routing.module != kNoModule && takeover_fight(sink_new)) {
      g_routing.restricted = true;
      logger::warn(
          "Ein anderes Programm stellt das Standardgeraet staendig zurueck — der Limiter gibt nach, der Nutzer "
          "waehlt die Senke selbst");
    } else if (!take_default()) {
      g_routing.restricted = true;
      logger::warn(
          "Standardgeraet laesst sich hier nicht setzen (eingeschraenkte Umgebung) — der Nutzer waehlt die Senke "
          "selbst");
    }
  }
  if (snap->default_sink == kSinkName) g_view.misses = 0;
  if (!g_routing.restricted && !own_default_confirmed(*snap)) return false;
  if (!g_routing.restricted) {
    // Every other program's stream on the device we play to, or on the
    // default (where a program goes that chose nothing), comes through the
    // limiter. A stream on another device stays: the program asked for it,
    // the user put it there with a mixer, or the server's stream memory
    // brought it back there. Sisters' streams and streams into sisters'
    // sinks are theirs.
    const SinkInfo* own = snap->sink(kSinkName);
    look_again_for_unplaced(*snap);
    for (const auto& in : snap->inputs) {
      const SinkInfo* on = snap->sink_by_index(in.sink);
      if (!own || in.client == snap->own_client || in.sister || in.sink == own->index || !on) continue;
      if (on->name == r.output || on->name == r.device || on->name == snap->default_sink)
        move_input(in.index, own->index);
    }
  }
  if (!refresh(snap)) return false;
  *select_output = snap->default_sink != kSinkName;
  return true;
}

}  // namespace

// One cycle, in this order: read the server; stay passive beside another
// installation; choose_route; apply_mute; with no device at all, or in bypass,
// tear down (bypass meters the device) and publish; otherwise ensure_sink,
// arm the guard, keep our streams, and then either the chain's duties (inside
// a new-protocol chain) or the older sister protocol followed by take_over;
// publish.
void reconcile(bool want_active, const std::string& want_output, bool takeover, MuteWish want_mute) {
  Snapshot snap;
  // An incomplete reading decides nothing; the cycle it would have been
  // comes again with the next event or retry.
  if (!query(&snap)) return;

  if (snap.other_instance && g_routing.module == kNoModule) {
    drop_capture();
    drop_playback();
    set_passive();
    if (!g_routing.said_passive) logger::warn("Eine andere Installation laeuft — diese bleibt passiv");
    g_routing.said_passive = true;
    return;
  }

  const Route r = choose_route(snap, want_output);
  if (want_mute != MuteWish::None) {
    apply_mute(r.device, want_mute);
    if (!reread(&snap)) return;
  }

  // No device at all: the programs may keep playing into our sink, which
  // plays nowhere.
  if (r.device.empty()) {
    if (want_active && snap.sink(kSinkName)) {
      drop_playback();
    } else {
      if (!teardown(snap, r.device, takeover)) return;
      drop_capture();
      if (!refresh(&snap)) return;
    }
    publish(snap, r.device, r.unavailable, false, false);
    return;
  }

  // Bypass: only the meters listen to the device.
  if (!want_active) {
    if (!teardown(snap, r.device, takeover) || !refresh(&snap)) return;
    keep_metering_capture(snap, r.device);
    publish(snap, r.device, r.unavailable, false, false);
    return;
  }

  bool sink_new = false;
  if (!ensure_sink(&snap, r, &sink_new)) return;
  guard::armed(r.device);
  keep_playback(snap, r.output);
  keep_routed_capture(snap);

  // Inside a new-protocol chain the chain's duties replace the takeover.
  if (r.plan.in_chain) {
    if (!reread(&snap)) return;
    const bool restricted = chain::duties(snap, r.plan, takeover, r.device);
    if (!refresh(&snap)) return;
    publish(snap, r.device, r.unavailable, streams_running(), restricted);
    chain::describe(r.plan);
    return;
  }

  if (chain::old_protocol(&snap, r.device, takeover, r.unavailable)) return;
  bool select_output = false;
  if (!take_over(&snap, r, takeover, sink_new, &select_output)) return;
  publish(snap, r.device, r.unavailable, streams_running(), select_output);
}

// [SECTION] The device listing's read-only cycle -------------------------------------------

void list_cycle(const std::string& hint) {
  Snapshot snap;
  if (!query(&snap)) return;
  std::string follow;
  if (is_real(snap, snap.default_sink)) {
    follow = snap.default_sink;
  } else {
    // A running installation has made its sink the default: the device it
    // follows is the one its playback stream plays to.
    for (const auto& in : snap.inputs) {
      const SinkInfo* s = snap.sink_by_index(in.sink);
      if (in.own && s && is_real(snap, s->name)) {
        follow = s->name;
        break;
      }
    }
    if (follow.empty()) follow = choose_follow(snap, hint);
  }
  g_routing.follow = follow;
  publish(snap, follow, false, false, false);
}

}  // namespace detail
}  // namespace audio
