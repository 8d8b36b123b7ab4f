// The server's default device: every reading of it and every change of ours
// (default_device.h).
//
// Index
//   [SECTION] The rule
//   [SECTION] State
//   [SECTION] Views of the default
//   [SECTION] Stale views
//   [SECTION] Reading
//   [SECTION] Vetting a reading
//   [SECTION] Changing the default
//   [SECTION] Connection
//
// Why there is more than one view. PipeWire's pulse server keeps a view of
// the default for each connection, fed by the session manager's changes.
// Under load a connection's view has been seen to stop following them for
// good, from about the time it was made: it goes on showing the default of
// then (or the device of highest priority), whatever the default is. A new
// connection is shown the truth. With PipeWire 0.3.65 the cause is the
// "default" metadata's change events, which stop for every existing binding
// once a client went away before its own binding was answered (pw_defaults.h);
// a short connection such as a probe below can do that on a loaded machine.
// So on PipeWire the default comes from the metadata watch whenever it has a
// value, and no new connection is asked then; without it this connection's
// view is compared with a new connection's at the moments of the table.
//
// Everything runs on the control thread with the main-loop lock held; the
// lock is released only inside the waits.
#include "audio/default_device.h"

#include <chrono>
#include <optional>

#include "audio/pw_defaults.h"
#include "platform/logger.h"

namespace audio::detail {

// [SECTION] The rule --------------------------------------------------------------
//
// Which reading of the default counts ("pulse": this connection's view in the
// server information; "metadata": the watch's value), and when a new
// connection is asked too ("+ new"):
//   | look        | PulseAudio   | PipeWire, watch has a value | PipeWire, no value |
//   |-------------|--------------|-----------------------------|--------------------|
//   | Reading     | pulse        | metadata                    | pulse              |
//   | NewDefault  | pulse        | metadata                    | pulse + new        |
//   | OwnShown    | pulse + new  | metadata                    | pulse + new        |
//   | NoReadBack  | pulse + new  | metadata                    | pulse + new        |
//   | Settled     | (nothing)    | metadata, bound anew (1)    | pulse + new (2)    |
//   (1) a pulse view that differs from the metadata for 3 s is logged once;
//   (2) at most every 6 s.
//
// A new connection's answer shows this connection's view stale when
//   NewDefault  it does not show the default the reading shows: the route
//               keeps the device it follows;
//   OwnShown    it does not show our sink: the cycle ends;
//   NoReadBack  it does show the default we set;
//   Settled     it shows another default than this connection, twice,
//               300 ms apart.
// A stale view renews the connection, at most once per 15 s (the patience
// span; OwnShown and NoReadBack do not ask at all within it), so that a
// server that shows each connection something else cannot keep the engine
// reconnecting. Until the renewal the connection counts as down, and the
// cycle under way decides nothing more.

DefaultRule default_rule(Server server, Look look) {
  if (server == Server::PipeWireWatched) return {true, false};
  if (look == Look::Reading) return {false, false};
  if (server == Server::PulseAudio) return {false, look == Look::OwnShown || look == Look::NoReadBack};
  return {false, true};
}

bool view_stale(Look look, const std::string& name, const std::string& fresh) {
  if (look == Look::Reading) return false;
  if (look == Look::NoReadBack) return fresh == name;
  return fresh != name;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a set default may take to show within one request, and over the
// cycles that try again (the patience span).
constexpr int kReadBackMs = 3000;
constexpr auto kPatience = std::chrono::seconds(15);
// How often the settled loop asks a new connection (PipeWire without a watch).
constexpr auto kViewCheckEvery = std::chrono::seconds(6);
// A pulse view that has differed from the metadata's this long is logged once.
constexpr auto kPulseViewLag = std::chrono::seconds(3);

// [SECTION] State -------------------------------------------------------------------

// What is known of this connection's view of the default and of our changes
// of it, in one record. Main-loop lock (control thread).
struct DefaultView {
  int misses = 0;                  // accepted takeovers in a row that did not read back
  Clock::time_point first_miss;    // the first of them
  Clock::time_point last_renewal;  // the last connection renewed for a stale view
  Clock::time_point last_look;     // the settled loop's last new connection
  bool checked = false;  // this connection has shown a change of ours, or agreed with a new one
  // A pulse view that differs from the metadata's, since when, and whether
  // that was logged.
  std::string pulse_seen;
  Clock::time_point pulse_since;
  bool pulse_said = false;
};
DefaultView g_view;

// [SECTION] Views of the default -----------------------------------------------------

// Called when server information with the default sink's name arrives.
void on_default_name(pa_context*, const pa_server_info* i, void* ud) {
  auto* out = static_cast<std::optional<std::string>*>(ud);
  if (i) *out = i->default_sink_name ? i->default_sink_name : "";
  pa_threaded_mainloop_signal(ml(), 0);
}

// The default as this pulse connection is shown it.
bool pulse_view(std::string* out) {
  std::optional<std::string> seen;
  const bool done = wait_op(pa_context_get_server_info(ctx(), on_default_name, &seen));
  if (seen) *out = *seen;
  return done && seen;
}

// The default as a new connection is shown it: opened and closed for this
// one question; false when that failed.
bool new_connection_view(std::string* out) {
  const char* server = ctx() ? pa_context_get_server(ctx()) : nullptr;
  pa_context* c = pa_context_new(pa_threaded_mainloop_get_api(ml()), "Brimwall probe");
  if (!c) return false;
  std::optional<std::string> seen;
  if (pa_context_connect(c, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    // A refused question counts as an answer without a default.
    if (wait_ready(c, 2000) && wait_op(pa_context_get_server_info(c, on_default_name, &seen), 2000) && !seen)
      seen.emplace();
    pa_context_disconnect(c);
  }
  pa_context_unref(c);
  if (seen) *out = *seen;
  return seen.has_value();
}

// Where the default can be read now; *meta is the watch's value when it has one.
Server server_now(std::string* meta) {
  if (!on_pipewire()) return Server::PulseAudio;
  return defaults::sink(meta) ? Server::PipeWireWatched : Server::PipeWireUnwatched;
}

// Logs, once, a pulse view that has differed from the metadata's for
// kPulseViewLag (the routing does not use it).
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

// The default that counts now (a read-back: the watch is bound anew first).
bool read_default(std::string* out) {
  if (on_pipewire()) defaults::refresh();
  const bool ok = pulse_view(out);
  std::string meta;
  if (ok && default_rule(server_now(&meta), Look::Reading).metadata) *out = meta;
  return ok;
}

// [SECTION] Stale views -------------------------------------------------------------

void renew_for_stale_view(Clock::time_point now) {
  g_view.last_renewal = now;
  logger::warn("Tonserver zeigt dieser Verbindung ein veraltetes Standardgeraet — Verbindung wird erneuert");
  renew_connection();
}

// OwnShown and NoReadBack: asks a new connection when the rule says so and
// the patience span allows. True when the view was stale and a renewal was
// asked for.
bool renew_if_stale(Look look, const std::string& name) {
  const auto now = Clock::now();
  std::string meta;
  if (!connected() || !default_rule(server_now(&meta), look).ask_new || now - g_view.last_renewal < kPatience)
    return false;
  std::string fresh;
  if (!new_connection_view(&fresh)) return false;
  g_view.checked = true;
  if (!view_stale(look, name, fresh)) return false;
  renew_for_stale_view(now);
  return true;
}

}  // namespace

// [SECTION] Reading -------------------------------------------------------------------

void default_before_reading() {
  if (on_pipewire() && defaults::watch()) defaults::refresh();
}

void default_take_reading(std::string* shown) {
  std::string meta;
  if (!default_rule(server_now(&meta), Look::Reading).metadata) return;
  note_pulse_view(*shown, meta);
  *shown = meta;
}

// PipeWire acknowledges set-default before its session manager has made the
// change; on a loaded machine the change can show later than 1 s. A refused
// change still ends in false, only later.
bool default_is(const std::string& name) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReadBackMs);
  for (;;) {
    std::string d;
    if (read_default(&d) && d == name) return true;
    if (Clock::now() >= deadline) break;
    run_for_ms(100);
  }
  renew_if_stale(Look::NoReadBack, name);
  return false;
}

// [SECTION] Vetting a reading ----------------------------------------------------------

bool default_confirmed(const std::string& name) {
  std::string meta;
  if (!connected() || !default_rule(server_now(&meta), Look::NewDefault).ask_new) return true;
  std::string fresh;
  if (!new_connection_view(&fresh) || !view_stale(Look::NewDefault, name, fresh)) return true;
  const auto now = Clock::now();
  if (now - g_view.last_renewal >= kPatience) renew_for_stale_view(now);
  return false;
}

bool own_default_confirmed(const Snapshot& snap) {
  if (g_view.checked || snap.default_sink != kSinkName) return true;
  return !renew_if_stale(Look::OwnShown, kSinkName);
}

void check_default_view() {
  const auto now = Clock::now();
  if (!connected()) return;
  std::string meta;
  const DefaultRule rule = default_rule(server_now(&meta), Look::Settled);
  if (rule.metadata) {
    // A change that no event told arrives with the watch's new binding (a
    // change of its value requests a cycle).
    defaults::refresh();
    std::string pulse;
    if (pulse_view(&pulse)) note_pulse_view(pulse, meta);
    return;
  }
  if (!rule.ask_new || now - g_view.last_look < kViewCheckEvery) return;
  g_view.last_look = now;
  std::string here, fresh;
  if (!read_default(&here) || !new_connection_view(&fresh) || !view_stale(Look::Settled, here, fresh)) return;
  // A change may just be under way: both are asked once more before the
  // view counts as stale.
  run_for_ms(300);
  if (!read_default(&here) || !new_connection_view(&fresh) || !view_stale(Look::Settled, here, fresh)) return;
  if (now - g_view.last_renewal >= kPatience) renew_for_stale_view(now);
}

// [SECTION] Changing the default -------------------------------------------------------

bool set_default(const std::string& name, int timeout_ms) {
  Ack a;
  return finish_request(pa_context_set_default_sink(ctx(), name.c_str(), on_ack, &a), &a,
                        "Standardgeraet auf " + name + " setzen", timeout_ms);
}

// The window left between this look and our change is one round trip to
// the server, where the reading's was the whole cycle (our streams are set up
// in between). On PulseAudio the look goes out with the change itself
// (take_default).
bool default_still(const std::string& shown) {
  if (!on_pipewire()) return true;
  std::string now;
  return read_default(&now) && now == shown;
}

namespace {

// PulseAudio answers a connection's requests in the order they were sent:
// the server information asked together with our change, in one write,
// shows the default our change replaced (another client's change can come
// between the two only within the server's handling of them, where a look
// of its own would leave a whole round trip of ours). False when the
// change was refused.
bool set_default_replacing(std::string* replaced) {
  std::optional<std::string> seen;
  pa_operation* look = pa_context_get_server_info(ctx(), on_default_name, &seen);
  Ack a;
  pa_operation* change = pa_context_set_default_sink(ctx(), kSinkName, on_ack, &a);
  const bool looked = wait_op(look);
  const bool ok = finish_request(change, &a, std::string("Standardgeraet auf ") + kSinkName + " setzen", 5000);
  if (looked && seen && replaced) *replaced = *seen;
  return ok;
}

}  // namespace

bool take_default(std::string* replaced) {
  const bool refused = on_pipewire() ? !set_default(kSinkName, 5000) : !set_default_replacing(replaced);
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
  // that has not shown for kPatience, is a restricted environment.
  if (g_view.misses++ == 0) g_view.first_miss = now;
  if (refused || now - g_view.first_miss >= kPatience) return false;
  request_cycle();
  return true;
}

bool own_change_pending() { return g_view.misses > 0; }

void note_default_shown(const std::string& shown) {
  if (shown == kSinkName) g_view.misses = 0;
}

// [SECTION] Connection --------------------------------------------------------------

void default_on_connected() {
  g_view.misses = 0;  // a new server: its default has not been asked for yet
  g_view.checked = false;
}

void default_end() { defaults::end(); }

}  // namespace audio::detail
