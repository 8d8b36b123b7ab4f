// The default sink from PipeWire's "default" metadata (see pw_defaults.h).
//
// The watch is a graph connection with its own thread loop "Bwall-defaults".
// Its registry finds the metadata object named "default"; a binding of it
// receives the properties, "default.audio.sink" among them as JSON
// {"name": "..."}.
//
// Why one binding is not enough: PipeWire 0.3.65's daemon, for each new
// binding, asks the metadata's owner (the session manager) to send all
// properties again and, until the owner has answered, passes property events
// only to the bindings still waiting for that answer. When a client goes
// away before the answer for its binding came (pactl, or any short pulse
// connection, for which the pulse server binds the metadata), that wait is
// never closed: from then on every binding that has had its answer gets no
// change at all. A fresh binding gets the full set of properties. So the
// watch binds the metadata anew (refresh) whenever the routing reads the
// default, at most every kRebindMs, and follows the newest binding that was
// answered. A core sync issued after the bind returns only once the owner's
// answer was processed (the daemon does not read a client while its binding
// waits), so the new binding's properties are complete then, and the older
// binding, long answered, can go without leaving a wait open. A binding that
// has not been answered is never destroyed while the owner lives (that would
// be the same fault).
//
// Threads and locks: the graph objects belong to the thread loop's lock (the
// control thread takes it in watch, refresh and end; the loop's callbacks
// run with it). The value crosses to the control thread under g_value's
// mutex, a leaf held only for a copy. A change of the value requests a cycle, as a
// pulse server event does (request_cycle takes the engine lock; never with
// that mutex held).
//
// Index
//   [SECTION] State
//   [SECTION] Graph callbacks
//   [SECTION] Interface
#include "audio/pw_defaults.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/json.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "audio/engine_internal.h"
#include "audio/pw_stream.h"

namespace audio::detail::defaults {
namespace {

// [SECTION] State -------------------------------------------------------------------

constexpr int kRebindMs = 500;  // the shortest time between two bindings
constexpr int kRetryMs = 2000;  // between two attempts to reach the graph

// Control thread (main-loop lock), and the thread loop's lock for the
// objects inside it: the graph connection.
struct Graph {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  // The last attempt to connect that failed (a graph that cannot be reached
  // is tried again after kRetryMs, not in every cycle).
  std::chrono::steady_clock::time_point failed_at;
  bool failed = false;
  // Set by the loop when the daemon went away; the next watch connects anew.
  std::atomic<bool> lost{false};
};
Graph g_graph;

// One binding of the "default" metadata and what it received.
struct Binding {
  pw_metadata* proxy = nullptr;
  spa_hook listener{};
  int sync = -1;           // the core sync issued after the bind
  std::string value;       // its "default.audio.sink" name; "" none
};

// Thread loop's lock: the metadata's registry id, the binding in use (its
// sync returned) and the newer one waiting for its answer.
struct Bindings {
  uint32_t meta_id = SPA_ID_INVALID;
  Binding cur;
  Binding next;
  std::chrono::steady_clock::time_point last_bind;
};
Bindings g_bind;

// Its mutex: what the control thread reads.
struct Value {
  std::mutex mtx;
  bool read = false;  // a binding was answered: `name` is the metadata's
  std::string name;   // "default.audio.sink"'s name; "" when it has none
};
Value g_value;

// Stores a new reading and requests a cycle when it changes what routing sees.
void take(bool read, const std::string& value) {
  bool changed;
  {
    std::lock_guard<std::mutex> lk(g_value.mtx);
    changed = read != g_value.read || value != g_value.name;
    g_value.read = read;
    g_value.name = value;
  }
  if (changed) request_cycle();
}

// The "name" of a JSON object such as {"name":"speakers"}; "" when absent.
std::string name_in(const char* json) {
  if (!json) return "";
  spa_json it[2];
  spa_json_init(&it[0], json, std::strlen(json));
  if (spa_json_enter_object(&it[0], &it[1]) <= 0) return "";
  char key[64];
  while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
    const char* v;
    const int len = spa_json_next(&it[1], &v);
    if (len <= 0) break;
    if (std::strcmp(key, "name") != 0) continue;
    char name[512];
    if (spa_json_parse_stringn(v, len, name, sizeof name) <= 0) return "";
    return name;
  }
  return "";
}

// [SECTION] Graph callbacks ------------------------------------------------------------

// Called for each property of a binding (key null: all were removed).
int on_property(void* ud, uint32_t subject, const char* key, const char*, const char* value) {
  auto* b = static_cast<Binding*>(ud);
  if (subject != PW_ID_CORE) return 0;
  if (key && std::strcmp(key, "default.audio.sink") != 0) return 0;
  b->value = key ? name_in(value) : "";
  // A binding that is still waiting for its answer tells nothing yet.
  if (b == &g_bind.cur) take(true, b->value);
  return 0;
}

const pw_metadata_events kMetaEvents = [] {
  pw_metadata_events e{};
  e.version = PW_VERSION_METADATA_EVENTS;
  e.property = on_property;
  return e;
}();

// Thread loop. Lets go of a binding.
void unbind(Binding* b) {
  if (!b->proxy) return;
  spa_hook_remove(&b->listener);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(b->proxy));
  b->proxy = nullptr;
  b->sync = -1;
  b->value.clear();
}

// Thread loop. A new binding of the metadata, answered when its sync returns.
void bind_next() {
  if (g_bind.next.proxy || g_bind.meta_id == SPA_ID_INVALID || !g_graph.registry) return;
  g_bind.next.proxy = static_cast<pw_metadata*>(
      pw_registry_bind(g_graph.registry, g_bind.meta_id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
  if (!g_bind.next.proxy) return;
  g_bind.last_bind = std::chrono::steady_clock::now();
  pw_metadata_add_listener(g_bind.next.proxy, &g_bind.next.listener, &kMetaEvents, &g_bind.next);
  g_bind.next.sync = pw_core_sync(g_graph.core, PW_ID_CORE, 0);
}

// Called when an object appears in the graph.
void on_global(void*, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  if (g_bind.meta_id != SPA_ID_INVALID || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
  const char* name = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
  if (!name || std::strcmp(name, "default") != 0) return;
  g_bind.meta_id = id;
  bind_next();
}

// Called when an object leaves the graph (the session manager's metadata
// goes when it ends; a new one comes with the next).
void on_global_remove(void*, uint32_t id) {
  if (id != g_bind.meta_id) return;
  // The metadata is gone with its owner: no answer can be missing now.
  unbind(&g_bind.cur);
  unbind(&g_bind.next);
  g_bind.meta_id = SPA_ID_INVALID;
  take(false, "");
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  native::make_registry_events(&e, on_global, on_global_remove);
  return e;
}();

// Called when the daemon has answered a sync: the one after a bind makes
// that binding the one in use.
void on_done(void*, uint32_t id, int seq) {
  if (id != PW_ID_CORE || !g_bind.next.proxy || seq != g_bind.next.sync) return;
  unbind(&g_bind.cur);
  g_bind.cur.proxy = g_bind.next.proxy;
  g_bind.cur.value = g_bind.next.value;
  g_bind.cur.sync = g_bind.next.sync;
  // The listener moves with its binding.
  spa_hook_remove(&g_bind.next.listener);
  pw_metadata_add_listener(g_bind.cur.proxy, &g_bind.cur.listener, &kMetaEvents, &g_bind.cur);
  g_bind.next.proxy = nullptr;
  g_bind.next.sync = -1;
  g_bind.next.value.clear();
  take(true, g_bind.cur.value);
  pw_thread_loop_signal(g_graph.loop, false);
}

// Called on an error of the connection; the daemon's end is the one that
// matters here.
void on_error(void*, uint32_t id, int, int res, const char*) {
  if (id != PW_ID_CORE || res != -EPIPE) return;
  g_graph.lost.store(true);
  take(false, "");
}

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = on_done;
  e.error = on_error;
  return e;
}();

}  // namespace

// [SECTION] Interface ----------------------------------------------------------------

bool watch() {
  if (g_graph.core && !g_graph.lost.load()) return true;
  const auto now = std::chrono::steady_clock::now();
  if (g_graph.failed && now - g_graph.failed_at < std::chrono::milliseconds(kRetryMs)) return false;
  end();
  static const bool inited = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)inited;
  g_graph.failed = true;
  g_graph.failed_at = now;
  g_graph.loop = pw_thread_loop_new("Bwall-defaults", nullptr);
  if (!g_graph.loop) return false;
  if (pw_thread_loop_start(g_graph.loop) < 0) {
    pw_thread_loop_destroy(g_graph.loop);
    g_graph.loop = nullptr;
    return false;
  }
  pw_thread_loop_lock(g_graph.loop);
  g_graph.lost.store(false);
  g_graph.context = pw_context_new(pw_thread_loop_get_loop(g_graph.loop), nullptr, 0);
  if (g_graph.context) g_graph.core = pw_context_connect(g_graph.context, nullptr, 0);
  if (g_graph.core) {
    pw_core_add_listener(g_graph.core, &g_graph.core_listener, &kCoreEvents, nullptr);
    g_graph.registry = native::open_registry(g_graph.core, &g_graph.registry_listener, &kRegistryEvents);
  }
  const bool ok = g_graph.registry != nullptr;
  pw_thread_loop_unlock(g_graph.loop);
  if (!ok) end();
  g_graph.failed = !ok;
  return ok;
}

void end() {
  if (g_graph.loop) {
    pw_thread_loop_lock(g_graph.loop);
    // A binding still waiting for its answer would leave the daemon's wait
    // open for good; it gets a moment to be answered.
    if (g_bind.next.proxy && !g_graph.lost.load()) pw_thread_loop_timed_wait(g_graph.loop, 1);
    unbind(&g_bind.cur);
    unbind(&g_bind.next);
    g_bind.meta_id = SPA_ID_INVALID;
    native::close_registry(&g_graph.registry, &g_graph.registry_listener);
    native::close_connection(&g_graph.core, &g_graph.core_listener, &g_graph.context);
    pw_thread_loop_unlock(g_graph.loop);
    pw_thread_loop_stop(g_graph.loop);
    pw_thread_loop_destroy(g_graph.loop);
    g_graph.loop = nullptr;
  }
  std::lock_guard<std::mutex> lk(g_value.mtx);
  g_value.read = false;
  g_value.name.clear();
}

void refresh() {
  if (!g_graph.loop || !g_graph.core || g_graph.lost.load()) return;
  pw_thread_loop_lock(g_graph.loop);
  if (std::chrono::steady_clock::now() - g_bind.last_bind >= std::chrono::milliseconds(kRebindMs)) bind_next();
  pw_thread_loop_unlock(g_graph.loop);
}

bool sink(std::string* out) {
  std::lock_guard<std::mutex> lk(g_value.mtx);
  if (!g_value.read || g_value.name.empty()) return false;
  *out = g_value.name;
  return true;
}

bool pin(uint32_t node, const std::string& target) {
  if (!g_graph.loop || !g_graph.core || g_graph.lost.load()) return false;
  pw_thread_loop_lock(g_graph.loop);
  pw_metadata* m = g_bind.cur.proxy;
  // The session manager links a stream with this key in the metadata to the
  // object it names and leaves it there when the default changes.
  // An older "target.node" (a program that moved the node wrote both) goes.
  if (m) {
    pw_metadata_set_property(m, node, "target.object", nullptr, target.c_str());
    pw_metadata_set_property(m, node, "target.node", nullptr, nullptr);
  }
  pw_thread_loop_unlock(g_graph.loop);
  return m != nullptr;
}

void unpin(uint32_t node) {
  if (!g_graph.loop || !g_graph.core || g_graph.lost.load()) return;
  pw_thread_loop_lock(g_graph.loop);
  if (pw_metadata* m = g_bind.cur.proxy) pw_metadata_set_property(m, node, "target.object", nullptr, nullptr);
  pw_thread_loop_unlock(g_graph.loop);
}

}  // namespace audio::detail::defaults
