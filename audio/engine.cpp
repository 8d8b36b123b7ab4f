// The audio engine's interface, its control loop and the connection.
//
// Index
//   [SECTION] State
//   [SECTION] Helpers shared with the other engine files
//   [SECTION] Server callbacks
//   [SECTION] Connection
//   [SECTION] Control loop
//   [SECTION] Interface
//
// Threads: the interface functions run on the main thread; the control loop on
// the control thread; the callbacks on the main-loop thread "Bwall-audio".
// Lock order: main-loop lock before g_mtx, never the reverse; g_mtx is held
// only for copies and never while calling the sound server.
//
// Control-loop wake-ups (detail::on_wake; checked in this order each time the
// loop looks at its state: before it sleeps and at every wake-up):
//   | state at the wake-up                                 | action |
//   |------------------------------------------------------|--------|
//   | quit                                                 | kLeave (teardown, end) |
//   | dirty (a wish changed, a server event, a retry)      | kCycle (60 ms, then a cycle) |
//   | the 2 s deadline has not passed                      | kWait (sleep on) |
//   | 2 s passed, context lost, or never or not connected  | kCycle |
//   | 2 s passed, passive beside another installation      | kCycle |
//   | 2 s passed, connected and settled                    | kSleep (new 2 s, no cycle) |
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "audio/chain.h"
#include "audio/default_device.h"
#include "audio/engine_internal.h"
#include "audio/pw_stream.h"
#include "platform/logger.h"

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

// [SECTION] State ---------------------------------------------------------------

// Engine lock (g_mtx, with g_cv): the interface's wishes and the published
// state, in one record.
struct Engine {
  bool want_active = false;
  std::string want_output;
  detail::MuteWish want_mute = detail::MuteWish::None;
  std::string restore_hint;
  std::vector<std::string> excluded;  // App::identity of the programs kept out
  bool takeover = true;
  bool listing = false;  // read-only mode of the device listing
  bool dirty = true;     // a cycle is due
  bool quit = false;
  Status status;
  std::vector<Device> devices;
  std::vector<App> apps;
};
std::mutex g_mtx;
std::condition_variable g_cv;
Engine g_engine;

// Main thread only: the engine's lifetime.
struct Lifetime {
  std::thread thread;
  bool started = false;
};
Lifetime g_life;

// Set on the main thread before any engine thread exists, cleared after they
// ended; read-only in between.
pa_threaded_mainloop* g_ml = nullptr;

// Main-loop lock: the connection, in one record. `lost` is atomic: the
// context callback sets it, and the control loop reads it at its wake-ups
// without that lock.
struct Connection {
  pa_context* ctx = nullptr;
  std::atomic<bool> lost{false};  // the context failed or terminated
  bool renew = false;        // renew_connection was asked for
  bool on_pipewire = false;  // this connection's server is PipeWire's pulse server
  bool outage_reported = false;
  std::string said_refusal;  // the last refused request that was logged
};
Connection g_conn;

}  // namespace

// [SECTION] Helpers shared with the other engine files ---------------------------

namespace detail {

pa_sample_spec sample_spec() {
  pa_sample_spec ss;
  ss.format = PA_SAMPLE_FLOAT32LE;
  ss.rate = 48000;
  ss.channels = 2;
  return ss;
}

pa_channel_map channel_map() {
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  return map;
}

pa_proplist* app_props(const char* media_name) {
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, kAppName);
  pa_proplist_sets(p, PA_PROP_APPLICATION_ID, kAppId);
  pa_proplist_sets(p, PA_PROP_APPLICATION_ICON_NAME, kIconName);
  pa_proplist_sets(p, PA_PROP_MEDIA_NAME, media_name);
  return p;
}

pa_threaded_mainloop* ml() { return g_ml; }
pa_context* ctx() { return g_conn.ctx; }

void request_cycle() {
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_engine.dirty = true;
  }
  g_cv.notify_all();
}

namespace {
// Called when a wait timer expires: only wakes the waiting control thread.
void on_tick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void*) {
  pa_threaded_mainloop_signal(g_ml, 0);
}
}  // namespace

void wait_tick(pa_time_event** ev) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(g_ml);
  struct timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, 100 * PA_USEC_PER_MSEC);
  if (*ev)
    api->time_restart(*ev, &tv);
  else
    *ev = api->time_new(api, &tv, on_tick, nullptr);
  pa_threaded_mainloop_wait(g_ml);
}

void free_tick(pa_time_event** ev) {
  if (!*ev) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(g_ml);
  api->time_free(*ev);
  *ev = nullptr;
}

bool wait_op(pa_operation* op, int timeout_ms) {
  if (!op) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  pa_time_event* tick = nullptr;
  bool timed_out = false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    if (Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    wait_tick(&tick);
  }
  free_tick(&tick);
  if (timed_out) {
    logger::warn("Tonserver antwortet nicht — Anfrage verworfen");
    pa_operation_cancel(op);
  }
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

void on_ack(pa_context*, int success, void* ud) {
  auto* a = static_cast<Ack*>(ud);
  a->answered = true;
  a->ok = success != 0;
  pa_threaded_mainloop_signal(g_ml, 0);
}

bool finish_request(pa_operation* op, Ack* ack, const std::string& what, int timeout_ms) {
  note_change();
  const bool issued = op != nullptr;
  const bool in_time = wait_op(op, timeout_ms);
  if (in_time && ack->answered && ack->ok) return true;
  const std::string why = issued && !in_time ? std::string("keine Antwort") : ctx_error_text();
  const std::string line = "Tonserver-Anfrage fehlgeschlagen: " + what + " — " + why;
  // The same refusal in every cycle is reported once.
  if (line != g_conn.said_refusal) logger::warn(line);
  g_conn.said_refusal = line;
  return false;
}

std::string ctx_error_text() { return pa_strerror(g_conn.ctx ? pa_context_errno(g_conn.ctx) : PA_ERR_UNKNOWN); }

bool connected() {
  return g_conn.ctx && pa_context_get_state(g_conn.ctx) == PA_CONTEXT_READY && !g_conn.lost.load() && !g_conn.renew;
}

bool wait_ready(pa_context* c, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  pa_time_event* tick = nullptr;
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(c);
    if (st != PA_CONTEXT_CONNECTING && st != PA_CONTEXT_AUTHORIZING && st != PA_CONTEXT_SETTING_NAME) break;
    if (Clock::now() >= deadline) break;
    wait_tick(&tick);
  }
  free_tick(&tick);
  return pa_context_get_state(c) == PA_CONTEXT_READY;
}

namespace {
// Called when the server information that names the server arrives.
void on_server_name(pa_context*, const pa_server_info* i, void*) {
  g_conn.on_pipewire = i && i->server_name && std::strstr(i->server_name, "PipeWire");
  pa_threaded_mainloop_signal(g_ml, 0);
}
}  // namespace

bool on_pipewire() { return g_conn.on_pipewire; }

void renew_connection() {
  g_conn.renew = true;
  request_cycle();
}

void run_for_ms(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  pa_time_event* tick = nullptr;
  while (Clock::now() < deadline) wait_tick(&tick);
  free_tick(&tick);
}

void publish_status(const Status& s, std::vector<Device> devices, std::vector<App> apps) {
  std::lock_guard<std::mutex> lk(g_mtx);
  g_engine.status = s;
  g_engine.devices = std::move(devices);
  g_engine.apps = std::move(apps);
}

std::string restore_hint() {
  std::lock_guard<std::mutex> lk(g_mtx);
  return g_engine.restore_hint;
}

std::vector<std::string> excluded_apps() {
  std::lock_guard<std::mutex> lk(g_mtx);
  return g_engine.excluded;
}

void set_passive() {
  std::lock_guard<std::mutex> lk(g_mtx);
  g_engine.status.active = false;
  g_engine.status.state = State::OtherInstance;
}

void set_status_description(const std::string& description) {
  std::lock_guard<std::mutex> lk(g_mtx);
  g_engine.status.description = description;
}

Wake on_wake(const WakeState& w) {
  if (w.quit) return Wake::kLeave;
  if (w.dirty) return Wake::kCycle;
  if (!w.deadline_passed) return Wake::kWait;
  // The context itself belongs to the main-loop lock, which the loop must not
  // take here; states 0 and 2 are what it publishes without a connection.
  if (w.ctx_lost || w.state != State::Running) return Wake::kCycle;
  return Wake::kSleep;
}

}  // namespace detail

namespace {

using namespace detail;

// [SECTION] Server callbacks ------------------------------------------------------

// Called when the context changes state.
void on_ctx_state(pa_context* c, void*) {
  const pa_context_state_t st = pa_context_get_state(c);
  if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
    g_conn.lost.exchange(true);
    request_cycle();
  }
  pa_threaded_mainloop_signal(g_ml, 0);
}

// Called when the server information for the chain's default-device watch
// arrives.
void on_peek_server(pa_context*, const pa_server_info* i, void*) { chain::chain_on_peek(i); }

// Called when something the engine subscribed to changed on the server.
void on_event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void*) {
  const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const unsigned type = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  bool due = false;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) due = true;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type == PA_SUBSCRIPTION_EVENT_NEW) {
    note_new_input(index);
    due = true;
  }
  if (facility == PA_SUBSCRIPTION_EVENT_CLIENT && type == PA_SUBSCRIPTION_EVENT_CHANGE) due = true;
  // Our own playback moved by someone else (an effects program that takes
  // every stream): the routing must look at once, before a loop settles.
  if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && type == PA_SUBSCRIPTION_EVENT_CHANGE && is_own_input(index))
    due = true;
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE) {
    // The chain's default-device watch reads the server information here.
    if (pa_operation* op = pa_context_get_server_info(c, on_peek_server, nullptr)) pa_operation_unref(op);
    due = true;
  }
  if (due) request_cycle();
}

// [SECTION] Connection --------------------------------------------------------------

// ML. Drops both streams and the context.
void disconnect() {
  drop_capture();
  drop_playback();
  native::end();
  if (g_conn.ctx) {
    pa_context_set_state_callback(g_conn.ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(g_conn.ctx, nullptr, nullptr);
    pa_context_disconnect(g_conn.ctx);
    pa_context_unref(g_conn.ctx);
    g_conn.ctx = nullptr;
  }
}

// ML. Connects to the default server; true when the context is ready.
bool connect(const std::string& hint) {
  pa_proplist* props = app_props("control");
  g_conn.ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(g_ml), kAppName, props);
  pa_proplist_free(props);
  if (!g_conn.ctx) return false;
  g_conn.lost.store(false);
  pa_context_set_state_callback(g_conn.ctx, on_ctx_state, nullptr);
  if (pa_context_connect(g_conn.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    disconnect();
    return false;
  }
  if (!wait_ready(g_conn.ctx, 5000)) {
    disconnect();
    return false;
  }
  g_conn.on_pipewire = false;
  wait_op(pa_context_get_server_info(g_conn.ctx, on_server_name, nullptr));
  pa_context_set_subscribe_callback(g_conn.ctx, on_event, nullptr);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                        PA_SUBSCRIPTION_MASK_CLIENT | PA_SUBSCRIPTION_MASK_SERVER);
  if (!wait_op(pa_context_subscribe(g_conn.ctx, mask, nullptr, nullptr)))
    logger::warn("Anmeldung fuer Ereignisse des Tonservers fehlgeschlagen: " + ctx_error_text());
  const char* server = pa_context_get_server(g_conn.ctx);
  logger::info(std::string("Tonserver verbunden: ") + (server ? server : "?"));
  default_on_connected();
  new_connection(hint);
  chain::on_connected();
  g_conn.outage_reported = false;
  return true;
}

// [SECTION] Control loop ------------------------------------------------------------

struct Wishes {
  bool active = false;
  bool takeover = true;
  bool listing = false;
  std::string output;
  std::string hint;
  MuteWish mute = MuteWish::None;
};

// ML. One cycle against the server; connects first when needed.
void cycle(const Wishes& w) {
  if (g_conn.renew) {
    g_conn.renew = false;
    disconnect();
  }
  if (g_conn.lost.load()) {
    disconnect();
    forget_module();
  }
  if (!g_conn.ctx) {
    if (!connect(w.hint)) {
      if (!g_conn.outage_reported) {
        logger::warn("Kein Tonserver erreichbar");
        g_conn.outage_reported = true;
      }
      std::lock_guard<std::mutex> lk(g_mtx);
      g_engine.status.active = false;
      g_engine.status.state = State::NoServer;
      g_engine.dirty = true;
      return;
    }
  }
  if (w.listing)
    list_cycle(w.hint);
  else
    reconcile(w.active, w.output, w.takeover, w.mute);
}

void control_loop() {
  auto report_time = Clock::now();
  Stats reported;
  Wishes w;
  for (;;) {
    // Statistics once a minute, only when something happened.
    const auto now = Clock::now();
    if (now - report_time > std::chrono::nanoseconds(59'999'999'999LL)) {
      report_time = now;
      const Stats s = stats();
      if (s.drop_events != reported.drop_events || s.underflows != reported.underflows) {
        logger::info("Tonweg letzte Minute: " + std::to_string(s.drop_events - reported.drop_events) +
                     "x verworfen, " + std::to_string(s.underflows - reported.underflows) + "x Puffer leer");
      }
      reported = s;
    }

    std::unique_lock<std::mutex> lk(g_mtx);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    WakeState ws{g_engine.quit, g_engine.dirty, false, g_conn.lost.load(), g_engine.status.state};
    Wake what = on_wake(ws);
    while (what == Wake::kWait) {
      g_cv.wait_until(lk, deadline);
      ws = WakeState{g_engine.quit, g_engine.dirty, Clock::now() >= deadline, g_conn.lost.load(),
                     g_engine.status.state};
      what = on_wake(ws);
    }
    if (what == Wake::kLeave) break;
    if (what == Wake::kSleep) {
      lk.unlock();
      pa_threaded_mainloop_lock(g_ml);
      check_default_view();
      pa_threaded_mainloop_unlock(g_ml);
      continue;
    }
    lk.unlock();

    // Collect a burst of server events into one cycle.
    const auto wake = Clock::now() + std::chrono::milliseconds(60);
    while (Clock::now() < wake) std::this_thread::sleep_until(wake);

    lk.lock();
    w.active = g_engine.want_active;
    w.takeover = g_engine.takeover;
    w.listing = g_engine.listing;
    w.output = g_engine.want_output;
    w.hint = g_engine.restore_hint;
    w.mute = g_engine.want_mute;
    g_engine.dirty = false;
    g_engine.want_mute = MuteWish::None;
    lk.unlock();

    pa_threaded_mainloop_lock(g_ml);
    cycle(w);
    pa_threaded_mainloop_unlock(g_ml);
  }

  pa_threaded_mainloop_lock(g_ml);
  // A renewal that the last cycle asked for comes first: the old connection
  // no longer counts as connected, and a teardown that cannot read the
  // server would leave the routing behind at a normal end.
  if (g_conn.renew && !w.listing) {
    g_conn.renew = false;
    disconnect();
    connect(w.hint);
  }
  if (g_conn.ctx && !g_conn.lost.load() && !w.listing) final_teardown(w.takeover);
  disconnect();
  default_end();
  pa_threaded_mainloop_unlock(g_ml);
  const Stats s = stats();
  if (s.dropped != 0 || s.underflows != 0) {
    logger::info("Tonweg gesamt: verworfen " + std::to_string(s.dropped) + " Byte in " +
                 std::to_string(s.drop_events) + " Stuecken, Puffer leergelaufen " + std::to_string(s.underflows) +
                 "x");
  }
}

bool start_engine(bool takeover, bool listing) {
  if (g_life.started) return false;
  pa_threaded_mainloop* m = pa_threaded_mainloop_new();
  if (!m) return false;
  pa_threaded_mainloop_set_name(m, "Bwall-audio");
  g_ml = m;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_engine.takeover = takeover;
    g_engine.listing = listing;
  }
  reset_rack();
  if (pa_threaded_mainloop_start(m) < 0) {
    pa_threaded_mainloop_free(m);
    g_ml = nullptr;
    return false;
  }
  g_life.started = true;
  g_life.thread = std::thread(control_loop);
  return true;
}

}  // namespace

// [SECTION] Interface -------------------------------------------------------------

bool start(bool takeover) { return start_engine(takeover, false); }
bool start_listing() { return start_engine(false, true); }

void stop() {
  if (!g_life.started || !g_ml) return;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_engine.quit = true;
  }
  g_cv.notify_all();
  if (g_life.thread.joinable()) g_life.thread.join();
  pa_threaded_mainloop_stop(g_ml);
  pa_threaded_mainloop_free(g_ml);
  g_ml = nullptr;
}

void set_active(bool on) {
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    if (g_engine.want_active == on) return;
    g_engine.want_active = on;
    g_engine.dirty = true;
  }
  g_cv.notify_all();
}

void set_output(const std::string& name) {
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    if (g_engine.want_output == name) return;
    g_engine.want_output = name;
    g_engine.dirty = true;
  }
  g_cv.notify_all();
}

void set_mute(bool m) {
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    g_engine.status.muted = m;
    g_engine.want_mute = m ? detail::MuteWish::Mute : detail::MuteWish::Unmute;
    g_engine.dirty = true;
  }
  g_cv.notify_all();
}

void set_restore_hint(const std::string& name) {
  std::lock_guard<std::mutex> lk(g_mtx);
  g_engine.restore_hint = name;
}

void set_excluded(const std::vector<std::string>& identities) {
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    if (g_engine.excluded == identities) return;
    g_engine.excluded = identities;
    g_engine.dirty = true;
  }
  g_cv.notify_all();
}

std::vector<Device> devices() {
  std::lock_guard<std::mutex> lk(g_mtx);
  return g_engine.devices;
}

std::vector<App> apps() {
  std::lock_guard<std::mutex> lk(g_mtx);
  return g_engine.apps;
}

Status status() {
  Status s;
  {
    std::lock_guard<std::mutex> lk(g_mtx);
    s = g_engine.status;
  }
  s.underflows = stats().underflows;
  return s;
}


}  // namespace audio
