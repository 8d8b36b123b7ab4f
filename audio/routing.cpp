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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include <unistd.h>

#include "audio/chain.h"
#include "audio/default_device.h"
#include "audio/engine_internal.h"
#include "audio/filter.h"
#include "audio/guard.h"
#include "audio/pw_defaults.h"
#include "audio/pw_stream.h"
#include "audio/racks.h"
#include "platform/env.h"
#include "platform/logger.h"
#include "settings/settings.h"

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

std::string app_identity(const std::string& binary, const std::string& app_id, const std::string& name) {
  for (const std::string* v : {&binary, &app_id, &name}) {
    std::string id = settings::clean_name(*v);
    if (!id.empty()) return id;
  }
  return "";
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
// The sink's properties are the same whether the limiter runs in the server
// (our sink is then the LADSPA sink, audio/filter.h) or in our streams.
constexpr const char* kSinkProps =
    "device.description=Brimwall monitor.channel-volumes=true device.icon_name=brimwall quarnel.chain=2";
constexpr const char* kSinkArgs =
    "sink_name=brimwall format=float32le rate=48000 channels=2 channel_map=front-left,front-right norewinds=1 "
    "sink_properties='device.description=Brimwall monitor.channel-volumes=true device.icon_name=brimwall "
    "quarnel.chain=2'";
static_assert(std::string_view(kSinkArgs).find(kSinkProps) != std::string_view::npos);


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
  // Recordings of a device's monitor written into the metadata where they
  // are on this connection (PipeWire), and whether the implied default
  // source was set explicitly (PulseAudio).
  std::set<uint32_t> pinned;
  bool source_fixed = false;
  // Other effects racks whose output the server would not move into ours
  // (a combined sink's outputs stay with its devices): they come after us.
  std::set<std::string> fixed_racks;
  // Effects programs that take every new stream into a sink of their own,
  // ours too, and play that sink to the default. Our playback is moved back
  // out of such a sink (PipeWire), and the program comes before the limiter
  // (`before_us`, its sink). One that takes the same stream again after
  // kMovesBack moves back keeps taking it: while it runs we stay out of the
  // path (`grabbers`; being the default would close the loop). Each of our
  // playback streams that was taken: its moves back, and since when a move
  // is waiting to show.
  struct Taken {
    int moves = 0;
    bool waiting = false;
    Clock::time_point asked;
  };
  std::map<uint32_t, Taken> taken;
  std::set<std::string> before_us;
  std::set<std::string> grabbers;
  // Our own playback streams as the last reading showed them, for the
  // server's change events.
  std::set<uint32_t> own_inputs;
  std::set<uint32_t> refused;  // streams the server would not move (not asked again)

  // The lines logged once.
  bool said_passive = false;
  bool said_snap = false;
  std::string said_missing;  // the chosen output last said to be missing
};
Routing g_routing;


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
  if (i && i->default_source_name) r->snap->default_source = i->default_source_name;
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
  if (i->active_port) {
    s.port = i->active_port->name ? i->active_port->name : "";
    s.port_description = i->active_port->description ? i->active_port->description : s.port;
  }
  s.owner_module = i->owner_module;
  s.muted = i->mute != 0;
  s.monitor_source = i->monitor_source;
  s.chain2 = chain::sink_is_chain2(i->proplist);
  s.link_group = prop_text(i->proplist, "node.link-group");
  s.is_virtual = std::string(prop_text(i->proplist, "node.virtual")) == "true";
  s.filter = i->driver && std::strstr(i->driver, filter::kModule);
  s.pid = std::atol(prop_text(i->proplist, PA_PROP_APPLICATION_PROCESS_ID));
  s.app_id = prop_text(i->proplist, PA_PROP_APPLICATION_ID);
  const char* client = prop_text(i->proplist, "client.id");
  if (*client) s.client_id = static_cast<uint32_t>(std::strtoul(client, nullptr, 10));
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
  in.owner_module = i->owner_module;
  in.link_group = prop_text(i->proplist, "node.link-group");
  in.app = app;
  in.icon = prop_text(i->proplist, PA_PROP_APPLICATION_ICON_NAME);
  in.identity = app_identity(prop_text(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                             prop_text(i->proplist, PA_PROP_APPLICATION_ID), app);
  r->snap->inputs.push_back(std::move(in));
}

// Called for each recording stream, then once more at the end of the list.
void on_output_info(pa_context*, const pa_source_output_info* i, int eol, void* ud) {
  auto* r = static_cast<Reading*>(ud);
  if (!take_list_entry(i, eol, &r->failed)) return;
  const char* app = prop_text(i->proplist, PA_PROP_APPLICATION_NAME);
  const bool own = i->client == r->own_client || native::is_own_stream(app, prop_text(i->proplist, PA_PROP_APPLICATION_PROCESS_ID));
  if (std::string(app) == kAppName && !own) r->snap->other_instance = true;
  if (!own) {
    const char* node = prop_text(i->proplist, "object.id");
    r->snap->recordings.push_back(
        RecordingInfo{i->index, i->source, *node ? static_cast<uint32_t>(std::strtoul(node, nullptr, 10)) : PA_INVALID_INDEX});
  }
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


bool set_mute(const std::string& sink, bool on) {
  Ack a;
  return finish_request(pa_context_set_sink_mute_by_name(ctx(), sink.c_str(), on, on_ack, &a), &a,
                        std::string(on ? "Stumm schalten: " : "Stumm aufheben: ") + sink);
}

// [SECTION] Choosing devices ------------------------------------------------------------

// Another effects rack that goes before us: its output comes into ours
// (an effects program that took our playback plays to the default, ours).
bool rack_before_us(const Snapshot& snap, const std::string& name) {
  return (racks::is_rack(snap, name) && !g_routing.fixed_racks.count(name)) || g_routing.before_us.count(name);
}

// The description of an effects program's sink that takes every stream ("" none).
std::string grabber(const Snapshot& snap) {
  for (const auto& n : g_routing.grabbers)
    if (const SinkInfo* s = snap.sink(n)) return s->description.empty() ? s->name : s->description;
  return "";
}

// The name of the program that made a sink, as its desktop entry gives it
// (the "Name" of <application.id>.desktop in the data directories); else
// the sink's description. Read once per program.
std::string program_name(const SinkInfo& s) {
  static std::map<std::string, std::string> names;
  const std::string fallback = s.description.empty() ? s.name : s.description;
  if (s.app_id.empty() || s.app_id.find('/') != std::string::npos) return fallback;
  if (auto it = names.find(s.app_id); it != names.end()) return it->second.empty() ? fallback : it->second;
  auto var = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  std::string dirs = var(env::kDataHome);
  if (dirs.empty() && !var(env::kHome).empty()) dirs = var(env::kHome) + "/.local/share";
  const std::string system = var(env::kDataDirs);
  dirs += ":" + (system.empty() ? std::string("/usr/local/share:/usr/share") : system);
  std::string name;
  for (size_t at = 0; name.empty() && at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    std::FILE* f = std::fopen((dir + "/applications/" + s.app_id + ".desktop").c_str(), "r");
    if (!f) continue;
    char line[512];
    bool entry = false;
    while (name.empty() && std::fgets(line, sizeof line, f)) {
      std::string l(line);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      if (!l.empty() && l[0] == '[') entry = l == "[Desktop Entry]";
      else if (entry && l.rfind("Name=", 0) == 0) name = l.substr(5);
    }
    std::fclose(f);
  }
  names[s.app_id] = name;
  return name.empty() ? fallback : name;
}

// A sink that real streams may end on: neither ours nor an upstream sister's,
// nor another effects rack that goes before us. A rack that stays after us
// is one as long as its sound does not come back into ours (playing into it
// would close a loop).
bool is_real(const Snapshot& snap, const std::string& name) {
  return !name.empty() && name != kSinkName && !is_upstream_sink(name) && snap.sink(name) &&
         !rack_before_us(snap, name) && racks::end_of(snap, name) != kSinkName;
}

// The followed device when the current one is not usable any more.
std::string choose_follow(const Snapshot& snap, const std::string& hint) {
  // A rack as the default: the device its sound ends on.
  const std::string end = racks::end_of(snap, snap.default_sink);
  if (end != snap.default_sink && is_real(snap, end)) return end;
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

// Recordings stay where they were when our sink becomes the default (a
// screen recorder or a visualiser of the device would otherwise record the
// sound before the limiter). PulseAudio moves every recording of the implied
// default source, the default sink's monitor, when no default source was ever
// set: that source is set explicitly first (the server then keeps it; it
// stays so after we go, naming the same source). PipeWire's session manager
// moves a recording of a device's monitor after the default device, even one
// whose program named the device, unless the metadata names its place: each
// such recording's device is written there (once per recording).
void keep_recordings(const Snapshot& snap) {
  if (!on_pipewire()) {
    if (g_routing.source_fixed || snap.default_sink == kSinkName) return;
    const SinkInfo* d = snap.sink(snap.default_sink);
    if (!d || snap.default_source != d->name + ".monitor") return;
    chain::own_default_change();  // the server's change event that follows is ours
    Ack a;
    g_routing.source_fixed = finish_request(
        pa_context_set_default_source(ctx(), snap.default_source.c_str(), on_ack, &a), &a,
        "Standardquelle festhalten: " + snap.default_source);
    return;
  }
  std::set<uint32_t> seen;
  for (const auto& rec : snap.recordings) {
    seen.insert(rec.index);
    if (g_routing.pinned.count(rec.index) || rec.node == PA_INVALID_INDEX) continue;
    for (const auto& s : snap.sinks)
      if (s.monitor_source == rec.source && is_real(snap, s.name) && defaults::pin(rec.node, s.name))
        g_routing.pinned.insert(rec.index);
  }
  std::erase_if(g_routing.pinned, [&](uint32_t i) { return !seen.count(i); });
}

// Four takeovers of the default within 20 s mean that another program keeps
// resetting it. Only takeovers from a default that was ours count: the first
// on a connection (a new or restarted server starts with a default of its
// own), the one right after our sink was (re)loaded, and a repeat while our
// last change has not shown yet take back nothing.
bool takeover_fight(bool sink_new) {
  // A takeover whose predecessor has not read back yet only tries again.
  Fight& f = g_routing.fight;
  if (f.fresh || sink_new || own_change_pending()) {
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
    if (s.name == kSinkName || is_upstream_sink(s.name) || !is_real(snap, s.name)) continue;
    list.push_back(Device{s.name, s.description.empty() ? s.name : s.description, s.port, s.port_description});
  }
  return list;
}

std::string description_of(const std::vector<Device>& list, const std::string& name) {
  for (const auto& d : list)
    if (d.name == name) return d.description;
  return "";
}

// The other programs playing now, one entry per identity (its first stream
// decides), for the apps list. Our own streams and the sisters' are never
// listed: the chain is not the user's to split.
std::vector<App> app_list(const Snapshot& snap, const std::string& device, bool running) {
  std::vector<App> list;
  for (const auto& in : snap.inputs) {
    if (in.client == snap.own_client || in.own || in.sister || !in.member.empty() || in.identity.empty()) continue;
    bool seen = false;
    for (const App& a : list) seen = seen || a.identity == in.identity;
    if (seen) continue;
    const SinkInfo* on = snap.sink_by_index(in.sink);
    App a;
    a.identity = in.identity;
    a.name = in.app.empty() ? in.identity : in.app;
    a.icon = in.icon;
    a.excluded = in.excluded;
    a.device = on ? on->name : "";
    const bool ours = on && (on->name == kSinkName || is_upstream_sink(on->name));
    if (ours)
      a.place = Place::Limiter;
    else if (in.excluded || !running)
      a.place = Place::Device;
    else if (move_refused(in.index))
      a.place = Place::Refused;
    else if (on && on->name != device && on->name != snap.default_sink)
      a.place = Place::OwnDevice;
    else
      a.place = Place::Limiter;  // on its way in: the next cycle moves it
    list.push_back(std::move(a));
  }
  return list;
}

// Streams of programs kept out of the limiter that play into our sink (they
// were there before the user excluded them, or a server's stream memory put
// them there) go straight to the device; the others are forgotten when gone.
void send_out_excluded(const Snapshot& snap, const std::string& device) {
  for (auto it = g_routing.refused.begin(); it != g_routing.refused.end();) {
    bool there = false;
    for (const auto& in : snap.inputs) there = there || in.index == *it;
    it = there ? std::next(it) : g_routing.refused.erase(it);
  }
  const SinkInfo* own = snap.sink(kSinkName);
  const SinkInfo* real = snap.sink(device);
  if (!own || !real || g_routing.restricted) return;
  for (const auto& in : snap.inputs)
    if (in.excluded && in.sink == own->index && in.client != snap.own_client && !move_refused(in.index))
      move_input(in.index, real->index);
}

// [SECTION] publish and teardown ---------------------------------------------------------

// False when it stopped at an incomplete reading, before the sink was
// removed (the next cycle tears down again).
bool teardown(Snapshot snap, const std::string& device, bool takeover) {
  if (g_routing.module != kNoModule && snap.sink(kSinkName) && chain::leave(snap, takeover)) return true;
  if (!snap.sink(kSinkName)) {
    drop_playback();
    filter::set_in_use(false);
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
  if (gone) filter::set_in_use(false);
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
  default_before_reading();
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
  if (out->complete) default_take_reading(&out->default_sink);
  // Our filter's output stream is our playback (it belongs to no client);
  // one of another running installation's filter is not.
  const SinkInfo* own = out->sink(kSinkName);
  for (auto& in : out->inputs) {
    if (own && filter::is_output(*own, in)) {
      in.client = out->own_client;
      in.own = true;
    }
    if (in.own && in.client != out->own_client) out->other_instance = true;
  }
  const std::vector<std::string> excluded = excluded_apps();
  for (auto& in : out->inputs)
    for (const std::string& id : excluded) in.excluded = in.excluded || (!in.identity.empty() && in.identity == id);
  return out->complete;
}

bool reread(Snapshot* out) {
  if (query(out)) return true;
  request_cycle();
  return false;
}

void note_change() { g_routing.changed = true; }


bool restricted() { return g_routing.restricted; }
void set_restricted(bool on) { g_routing.restricted = on; }

// Called with the one stream's entry of sink_now, then at the end of it.
void on_one_input(pa_context*, const pa_sink_input_info* i, int eol, void* ud) {
  auto* sink = static_cast<uint32_t*>(ud);
  bool failed = false;
  if (take_list_entry(i, eol, &failed)) *sink = i->sink;
}

// Where a stream plays now, asked of the server just before the engine moves
// it; PA_INVALID_INDEX when it is gone or the server did not answer.
uint32_t sink_now(uint32_t input) {
  uint32_t sink = PA_INVALID_INDEX;
  if (!wait_op(pa_context_get_sink_input_info(ctx(), input, on_one_input, &sink))) return PA_INVALID_INDEX;
  return sink;
}

bool move_input(uint32_t input, uint32_t sink) {
  Ack a;
  const bool ok = finish_request(pa_context_move_sink_input_by_index(ctx(), input, sink, on_ack, &a), &a,
                                 "Strom " + std::to_string(input) + " auf Senke " + std::to_string(sink) + " verschieben");
  // A stream marked not to be moved is refused with "not supported"; it is
  // not fought cycle after cycle. Any other failure (a stream still being
  // linked, or gone) is tried again by the next cycle, as always.
  if (!ok && a.answered && ctx() && pa_context_errno(ctx()) == PA_ERR_NOTSUPPORTED) g_routing.refused.insert(input);
  return ok;
}

bool move_refused(uint32_t input) { return g_routing.refused.count(input) != 0; }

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
    st.muted = path_muted() || (own && own->muted);
  }
  std::vector<Device> list = device_list(snap);
  std::vector<App> apps = app_list(snap, device, running);
  st.state = State::Running;
  st.active = running;
  st.device = device;
  st.description = description_of(list, device);
  st.port = d ? d->port : "";
  st.unavailable = unavailable;
  st.follow = g_routing.follow;
  st.select_output = select_output;
  st.snap_no_sink = g_routing.snap_no_sink;
  st.chained = running && chain::feeds_us(snap);
  if (running) st.after = racks::feeding_us(snap);
  // Effects programs whose own output plays into our sink (seen only in
  // PipeWire's graph): named by the sink they made, else as they call
  // themselves.
  if (running && on_pipewire())
    for (const auto& [client, app] : native::feeding_programs(kSinkName)) {
      std::string name = app;
      for (const auto& s : snap.sinks)
        if (s.client_id == client && s.is_virtual) name = program_name(s);
      if (!name.empty() && st.after.find(name) == std::string::npos) st.after += (st.after.empty() ? "" : ", ") + name;
    }
  st.grabbed = grabber(snap);
  if (running)
    for (const App& a : apps)
      if (a.excluded && a.place == Place::Device) st.kept_out += (st.kept_out.empty() ? "" : ", ") + a.name;
  publish_status(st, std::move(list), std::move(apps));
}

void new_connection(const std::string& hint) {
  g_routing.fight = Fight{};
  g_routing.unplaced.clear();
  g_routing.refused.clear();  // a new server numbers its streams anew
  g_routing.pinned.clear();
  g_routing.source_fixed = false;
  g_routing.fixed_racks.clear();
  g_routing.taken.clear();
  if (g_routing.follow.empty() && !hint.empty() && hint != kSinkName && !is_upstream_sink(hint))
    g_routing.follow = hint;
}

void forget_module() { g_routing.module = kNoModule; }

bool is_own_input(uint32_t index) { return g_routing.own_inputs.count(index) > 0; }

void note_new_input(uint32_t index) { g_routing.unplaced.emplace(index, 0); }

void final_teardown(bool takeover) {
  Snapshot snap;
  if (query(&snap)) teardown(snap, g_routing.follow, takeover);
  filter::remove_region();
}

// [SECTION] reconcile --------------------------------------------------------------------

namespace {

// A chosen output that is not there (unplugged, or a name given at start
// that no device has) is played around: to the followed device until it
// comes. Said once per name, in the log and on standard error (a start from
// a terminal with a mistyped "--device" sees it there), with the names there
// are.
void say_missing_output(const Snapshot& snap, const Route& r, const std::string& want_output) {
  if (!r.unavailable) {
    g_routing.said_missing.clear();
    return;
  }
  if (g_routing.said_missing == want_output) return;
  g_routing.said_missing = want_output;
  std::string names;
  for (const Device& d : device_list(snap)) names += (names.empty() ? "" : ", ") + d.name;
  const std::string line = "Ausgabegeraet nicht vorhanden: " + want_output + " — es spielt " +
                           (r.device.empty() ? std::string("keines") : r.device) + ", bis es da ist (vorhanden: " +
                           names + ")";
  logger::warn(line);
  std::fprintf(stderr, "Brimwall: %s\n", line.c_str());
}

}  // namespace

Route choose_route(const Snapshot& snap, const std::string& want_output, const std::string& follow,
                   const std::string& hint, bool default_counts) {
  Route r;
  r.follow = follow;
  if (default_counts && is_real(snap, snap.default_sink)) r.follow = snap.default_sink;
  if (!is_real(snap, r.follow)) r.follow = choose_follow(snap, hint);
  r.device = r.follow;
  if (!want_output.empty()) {
    if (is_real(snap, want_output))
      r.device = r.pick = want_output;
    else
      r.unavailable = true;
  }
  r.output = r.device;
  return r;
}

namespace {

// The chain's plan for the route (it may share the device with the chain):
// inside a new-protocol chain our playback goes to the next member, and the
// real device is the one at the chain's end.
chain::ChainPlan plan_chain(const Snapshot& snap, Route* r) {
  const chain::ChainPlan plan = chain::plan(snap, r->pick, r->follow);
  if (plan.in_chain) {
    r->output = plan.plays_into;
    r->device = plan.device;
  }
  return plan;
}

// Mute silences our own path only (after the limiter, in our stream), so
// that no device is ever left muted behind us: not at power off, quit, a
// crash or a kill. In bypass nothing of ours is in the path, so there is
// nothing to mute. Unmuting is the wish to hear: a device or our sink that
// someone else muted is unmuted as well.
void apply_mute(const Snapshot& snap, const std::string& device, bool active, MuteWish want) {
  if (want == MuteWish::Mute) {
    if (!active) return;
    set_path_mute(true);
    logger::info("Stumm");
    return;
  }
  set_path_mute(false);
  bool done = true;
  for (const std::string& name : {device, std::string(kSinkName)}) {
    const SinkInfo* s = snap.sink(name);
    if (s && s->muted) done = set_mute(name, false) && done;
  }
  if (done) logger::info("Stumm aufgehoben");
}

// ML. Our sink with the limiter inside the server, playing to `output`: its
// module, or PA_INVALID_INDEX when it is not to be had (then never tried
// again in this run). The plugin takes the region in its activation, which
// the server runs while it loads the module; a module whose plugin did not
// (the server cannot reach the region) goes again.
uint32_t load_filter(const std::string& output) {
  if (!filter::wanted() || output.empty()) return PA_INVALID_INDEX;
  if (!filter::open_region()) {
    filter::give_up("gemeinsamer Speicher nicht anlegbar");
    return PA_INVALID_INDEX;
  }
  const uint32_t before = filter::activations();
  // The server tells a change of its defaults when the filter comes (its
  // monitor is a new source): ours, not the user's choice.
  chain::own_default_change();
  uint32_t idx = PA_INVALID_INDEX;
  const std::string args = filter::module_args(output, kSinkProps);
  wait_op(pa_context_load_module(ctx(), filter::kModule, args.c_str(), on_index, &idx));
  if (idx == PA_INVALID_INDEX) {
    filter::give_up("Modul nicht ladbar: " + ctx_error_text());
    return PA_INVALID_INDEX;
  }
  if (filter::activations() == before) {
    filter::give_up("das Modul erreicht den gemeinsamen Speicher nicht");
    unload_sink(idx);
    return PA_INVALID_INDEX;
  }
  filter::restart();
  return idx;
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
    // A filter of a crashed run listens to a region no one writes, and one
    // whose region we cannot reach is no path of ours either: it goes, and
    // the next cycle loads our sink anew.
    if (own->filter && (!filter::is_ours(*own) || !filter::open_region())) {
      if (filter::is_ours(*own)) filter::give_up("gemeinsamer Speicher nicht erreichbar");
      if (own->owner_module != PA_INVALID_INDEX) unload_sink(own->owner_module);
      g_routing.module = kNoModule;
      request_cycle();
      return false;
    }
    filter::set_in_use(own->filter);
    return true;
  }
  if (g_routing.module != kNoModule)
    logger::warn("Eigene Senke verschwunden (Modul " + std::to_string(g_routing.module) + ") - Tonweg neu aufgebaut");
  note_change();
  uint32_t idx = load_filter(r.output);
  const bool in_server = idx != PA_INVALID_INDEX;
  if (!in_server) wait_op(pa_context_load_module(ctx(), "module-null-sink", kSinkArgs, on_index, &idx));
  filter::set_in_use(in_server);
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

// Our playback's place (on PipeWire it is written in the "default"
// metadata, pw_stream.cpp). Found elsewhere than our output, it is asked
// back (it plays silence until it is there). Found in another program's virtual sink, that program takes
// every new stream, ours too, and plays to the default: it comes before the
// limiter (with our sink as the default its sound comes into ours). One that
// takes the same stream again after kMovesBack moves back keeps taking it;
// we stay out of its path then. Both are remembered for as long as its sink
// is there. (On PulseAudio our playback cannot be moved.)
void note_grabbers(const Snapshot& snap, const std::string& output) {
  constexpr int kMovesBack = 2;
  constexpr auto kMoveShows = std::chrono::seconds(3);  // a move back not shown by then is asked again
  g_routing.own_inputs.clear();
  const SinkInfo* out = snap.sink(output);
  for (const auto& in : snap.inputs) {
    if (!in.own || in.client != snap.own_client) continue;
    g_routing.own_inputs.insert(in.index);
    const SinkInfo* on = snap.sink_by_index(in.sink);
    if (!on || !out) continue;
    auto& t = g_routing.taken[in.index];
    if (on == out) {
      t.waiting = false;
      continue;
    }
    const bool grab = on->name != kSinkName && on->is_virtual && !racks::is_rack(snap, on->name);
    if (grab && g_routing.grabbers.count(on->name)) continue;
    const auto now = Clock::now();
    if (t.waiting && now - t.asked < kMoveShows) {
      request_cycle();  // the move back has not shown yet
      continue;
    }
    if (grab && !t.waiting && t.moves >= kMovesBack) {
      g_routing.grabbers.insert(on->name);
      logger::warn("Ein anderes Effektprogramm (" + on->name +
                   ") nimmt jeden Strom, auch den des Limiters - der Limiter bleibt aus dem Tonweg");
      continue;
    }
    if (!on_pipewire() || !native::place_playback()) continue;
    if (grab && !t.waiting) ++t.moves;
    t.waiting = true;
    t.asked = now;
    if (grab && g_routing.before_us.insert(on->name).second)
      logger::info("Ein anderes Effektprogramm (" + on->name + ") nimmt jeden neuen Strom - es spielt vor dem Limiter");
    request_cycle();
  }
  std::erase_if(g_routing.taken, [&](const auto& t) { return !g_routing.own_inputs.count(t.first); });
  std::erase_if(g_routing.grabbers, [&](const std::string& n) { return !snap.sink(n); });
  std::erase_if(g_routing.before_us, [&](const std::string& n) { return !snap.sink(n); });
}

// Outside a chain: our sink becomes the default and the other programs'
// streams come over, unless an upstream sister owns the default, the user
// said --no-takeover, or the engine is restricted. False when the cycle ends
// (incomplete reading); *select_output is what the status shows.
bool take_over(Snapshot* snap, const Route& r, bool takeover, bool sink_new, bool* select_output) {
  *select_output = false;
  if (!grabber(*snap).empty()) {
    // Out of the path: the default goes back to the device, so that the
    // other program's sound goes there and not into ours.
    if (takeover && snap->default_sink == kSinkName) set_default(r.device, 5000);
    return refresh(snap);
  }
  bool sisters = false;
  for (const auto& s : snap->sinks) sisters = sisters || is_upstream_sink(s.name);
  if (sisters && is_upstream_sink(snap->default_sink)) {
    if (!refresh(snap)) return false;
    *select_output = takeover && !chain::feeds_us(*snap);
    return true;
  }
  if (!takeover) return refresh(snap);
  // Another effects rack as the default stays the default: the programs play
  // into it, and its output comes into ours.
  const bool rack_default = rack_before_us(*snap, snap->default_sink);
  if (!g_routing.restricted) keep_recordings(*snap);
  if (!g_routing.restricted && snap->default_sink != kSinkName && !rack_default) {
    if (!default_still(snap->default_sink)) {
      // Someone chose another default since the reading: the next cycle's
      // reading follows that choice before we take it over (no takeover, so
      // no fight either).
      request_cycle();
    } else if (g_routing.module != kNoModule && takeover_fight(sink_new)) {
      g_routing.restricted = true;
      logger::warn(
          "Ein anderes Programm stellt das Standardgeraet staendig zurueck — der Limiter gibt nach, der Nutzer "
          "waehlt die Senke selbst");
    } else {
      std::string replaced;
      if (!take_default(&replaced)) {
        g_routing.restricted = true;
        logger::warn(
            "Standardgeraet laesst sich hier nicht setzen (eingeschraenkte Umgebung) — der Nutzer waehlt die Senke "
            "selbst");
      }
      // A real device chosen since the reading, replaced by our change
      // before any reading showed it: it is the one to follow (and to give
      // back at quit).
      if (replaced != snap->default_sink && is_real(*snap, replaced) && replaced != g_routing.follow) {
        logger::info("Standardgeraet inzwischen auf " + replaced + " gestellt - der Limiter folgt ihm");
        g_routing.follow = replaced;
        request_cycle();
      }
    }
  }
  note_default_shown(snap->default_sink);
  if (!g_routing.restricted && !own_default_confirmed(*snap)) return false;
  if (!g_routing.restricted) {
    // Every other program's stream on the device we play to, or on the
    // default (where a program goes that chose nothing), comes through the
    // limiter. A stream on another device stays: the program asked for it,
    // the user put it there with a mixer, or the server's stream memory
    // brought it back there; so do the programs in another effects rack.
    // A rack's output on our device comes into ours (the rack before the
    // limiter). Sisters' streams and streams into sisters' sinks are theirs.
    const SinkInfo* own = snap->sink(kSinkName);
    look_again_for_unplaced(*snap);
    for (const auto& in : snap->inputs) {
      const SinkInfo* on = snap->sink_by_index(in.sink);
      // A program the user keeps out stays out; a stream the server would
      // not move is not asked again.
      if (!own || in.client == snap->own_client || in.sister || in.sink == own->index || !on || in.excluded ||
          move_refused(in.index))
        continue;
      const SinkInfo* rack = racks::carried(*snap, in);
      if (rack && g_routing.fixed_racks.count(rack->name)) continue;
      if (on->name == r.output || on->name == r.device || (on->name == snap->default_sink && !rack_default)) {
        // A stream someone else moved since the reading (a program placing
        // its new stream, a mixer) is left for the next cycle's reading to
        // judge: the moves of this loop each wait for the server, and under
        // load the reading can be long out of date by the last of them.
        if (sink_now(in.index) != in.sink) {
          request_cycle();
          continue;
        }
        if (!move_input(in.index, own->index) && rack) {
          logger::info("Effektkette " + rack->name + " laesst sich nicht vorschalten - der Limiter spielt in sie");
          g_routing.fixed_racks.insert(rack->name);
          request_cycle();
        }
      }
    }
  }
  if (!refresh(snap)) return false;
  *select_output = snap->default_sink != kSinkName && !rack_before_us(*snap, snap->default_sink);
  return true;
}

}  // namespace

// One cycle, in this order: read the server; stay passive beside another
// installation; vet a new default, choose_route, plan_chain; apply_mute; with
// no device at all, or in bypass, tear down (bypass meters the device) and
// publish; otherwise ensure_sink, arm the guard, keep our streams, and then
// either the chain's duties (inside a new-protocol chain) or the older sister
// protocol followed by take_over; publish.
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

  // A real default that the route does not follow yet is vetted by the
  // default's owner first (it may ask a new connection, and renew a stale
  // one); the route is then decided on the reading alone.
  const std::string& def = snap.default_sink;
  const bool default_counts = !is_real(snap, def) || def == g_routing.follow || default_confirmed(def);
  Route r = choose_route(snap, want_output, g_routing.follow, restore_hint(), default_counts);
  g_routing.follow = r.follow;
  const chain::ChainPlan plan = plan_chain(snap, &r);
  say_missing_output(snap, r, want_output);
  if (want_mute != MuteWish::None) {
    apply_mute(snap, r.device, want_active, want_mute);
    if (!refresh(&snap)) return;
  }
  if (!want_active) set_path_mute(false);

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

  // Bypass: the programs play to the followed default (where they played
  // before we took over), and the meters listen to it; an explicit output
  // plays nothing now, so it is not what the status names.
  if (!want_active) {
    const std::string& device = plan.in_chain || g_routing.follow.empty() ? r.device : g_routing.follow;
    if (!teardown(snap, device, takeover) || !refresh(&snap)) return;
    keep_metering_capture(snap, device);
    publish(snap, device, r.unavailable, false, false);
    return;
  }

  bool sink_new = false;
  if (!ensure_sink(&snap, r, &sink_new)) return;
  guard::armed(r.device);
  if (filter::in_use()) {
    // The limiter runs in the server: our own streams are not needed.
    drop_capture();
    drop_playback();
    filter::keep_output(snap, r.output);
  } else {
    keep_playback(snap, r.output);
    keep_routed_capture(snap);
  }
  send_out_excluded(snap, r.device);
  note_grabbers(snap, r.output);

  // Inside a new-protocol chain the chain's duties replace the takeover.
  if (plan.in_chain) {
    if (!reread(&snap)) return;
    const bool restricted = chain::duties(snap, plan, takeover, r.device);
    if (!refresh(&snap)) return;
    publish(snap, r.device, r.unavailable, streams_running(), restricted);
    chain::describe(plan);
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
