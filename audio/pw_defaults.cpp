// The default sink from PipeWire's "default" metadata (see pw_defaults.h).
//
// The watch is a graph connection with its own thread loop "Bwall-defaults":
// its registry finds the metadata object named "default", binds it, and its
// property events carry "default.audio.sink" as JSON {"name": "..."}. A core
// sync after the bind tells when the properties the metadata had at the bind
// have all arrived; only then is an absent value an answer.
//
// Threads and locks: the graph objects belong to the thread loop's lock (the
// control thread takes it in watch and end; the loop's callbacks run with
// it). The value crosses to the control thread under g_value_mtx, a leaf held
// only for a copy. A change of the value requests a cycle, as a pulse server
// event does (request_cycle takes the engine lock; never with g_value_mtx
// held).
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
#include <cstring>
#include <mutex>

#include "audio/engine_internal.h"

namespace audio::detail::defaults {
namespace {

// [SECTION] State -------------------------------------------------------------------

// Control thread (main-loop lock), and the thread loop's lock for the
// objects inside it.
pw_thread_loop* g_loop = nullptr;
pw_context* g_context = nullptr;
pw_core* g_core = nullptr;
spa_hook g_core_listener{};
pw_registry* g_registry = nullptr;
spa_hook g_registry_listener{};
// Thread loop's lock: the bound metadata, its registry id and the sync that
// ends its first properties.
pw_metadata* g_meta = nullptr;
spa_hook g_meta_listener{};
uint32_t g_meta_id = SPA_ID_INVALID;
int g_meta_sync = -1;
// Set by the loop when the daemon went away; the next watch connects anew.
std::atomic<bool> g_lost{false};

// g_value_mtx: what the control thread reads.
std::mutex g_value_mtx;
bool g_read = false;  // the metadata's properties at the bind have arrived
std::string g_value;  // "default.audio.sink"'s name; "" when it has none

// Stores a new reading and requests a cycle when it changes what routing sees.
void take(bool read, const std::string& value) {
  bool changed;
  {
    std::lock_guard<std::mutex> lk(g_value_mtx);
    changed = read != g_read || value != g_value;
    g_read = read;
    g_value = value;
  }
  if (changed) request_cycle();
}

void take_value(const std::string& value) {
  bool read;
  {
    std::lock_guard<std::mutex> lk(g_value_mtx);
    read = g_read;
  }
  take(read, value);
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

// Called for each property of the metadata (key null: all were removed).
int on_property(void*, uint32_t subject, const char* key, const char*, const char* value) {
  if (subject != PW_ID_CORE) return 0;
  if (!key) {
    take_value("");
  } else if (std::strcmp(key, "default.audio.sink") == 0) {
    take_value(name_in(value));
  }
  return 0;
}

const pw_metadata_events kMetaEvents = [] {
  pw_metadata_events e{};
  e.version = PW_VERSION_METADATA_EVENTS;
  e.property = on_property;
  return e;
}();

// Thread loop. Lets go of the bound metadata.
void unbind() {
  if (!g_meta) return;
  spa_hook_remove(&g_meta_listener);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(g_meta));
  g_meta = nullptr;
  g_meta_id = SPA_ID_INVALID;
  g_meta_sync = -1;
}

// Called when an object appears in the graph.
void on_global(void*, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
  if (g_meta || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0) return;
  const char* name = props ? spa_dict_lookup(props, PW_KEY_METADATA_NAME) : nullptr;
  if (!name || std::strcmp(name, "default") != 0) return;
  g_meta = static_cast<pw_metadata*>(pw_registry_bind(g_registry, id, type, PW_VERSION_METADATA, 0));
  if (!g_meta) return;
  g_meta_id = id;
  pw_metadata_add_listener(g_meta, &g_meta_listener, &kMetaEvents, nullptr);
  g_meta_sync = pw_core_sync(g_core, PW_ID_CORE, 0);
}

// Called when an object leaves the graph (the session manager's metadata
// goes when it ends; a new one comes with the next).
void on_global_remove(void*, uint32_t id) {
  if (id != g_meta_id) return;
  unbind();
  take(false, "");
}

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = on_global;
  e.global_remove = on_global_remove;
  return e;
}();

// Called when the daemon has answered a sync: the one after the bind ends
// the metadata's first properties.
void on_done(void*, uint32_t id, int seq) {
  if (id != PW_ID_CORE || !g_meta || seq != g_meta_sync) return;
  std::string value;
  {
    std::lock_guard<std::mutex> lk(g_value_mtx);
    value = g_value;
  }
  take(true, value);
}

// Called on an error of the connection; the daemon's end is the one that
// matters here.
void on_error(void*, uint32_t id, int, int res, const char*) {
  if (id != PW_ID_CORE || res != -EPIPE) return;
  g_lost.store(true);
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
  if (g_core && !g_lost.load()) return true;
  end();
  static const bool inited = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)inited;
  g_loop = pw_thread_loop_new("Bwall-defaults", nullptr);
  if (!g_loop) return false;
  if (pw_thread_loop_start(g_loop) < 0) {
    pw_thread_loop_destroy(g_loop);
    g_loop = nullptr;
    return false;
  }
  pw_thread_loop_lock(g_loop);
  g_lost.store(false);
  g_context = pw_context_new(pw_thread_loop_get_loop(g_loop), nullptr, 0);
  if (g_context) g_core = pw_context_connect(g_context, nullptr, 0);
  if (g_core) {
    pw_core_add_listener(g_core, &g_core_listener, &kCoreEvents, nullptr);
    g_registry = pw_core_get_registry(g_core, PW_VERSION_REGISTRY, 0);
    if (g_registry) pw_registry_add_listener(g_registry, &g_registry_listener, &kRegistryEvents, nullptr);
  }
  const bool ok = g_registry != nullptr;
  pw_thread_loop_unlock(g_loop);
  if (!ok) end();
  return ok;
}

void end() {
  if (g_loop) {
    pw_thread_loop_lock(g_loop);
    unbind();
    if (g_registry) {
      spa_hook_remove(&g_registry_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(g_registry));
      g_registry = nullptr;
    }
    if (g_core) {
      spa_hook_remove(&g_core_listener);
      pw_core_disconnect(g_core);
      g_core = nullptr;
    }
    if (g_context) {
      pw_context_destroy(g_context);
      g_context = nullptr;
    }
    pw_thread_loop_unlock(g_loop);
    pw_thread_loop_stop(g_loop);
    pw_thread_loop_destroy(g_loop);
    g_loop = nullptr;
  }
  std::lock_guard<std::mutex> lk(g_value_mtx);
  g_read = false;
  g_value.clear();
}

bool sink(std::string* out) {
  std::lock_guard<std::mutex> lk(g_value_mtx);
  if (!g_read || g_value.empty()) return false;
  *out = g_value;
  return true;
}

}  // namespace audio::detail::defaults
