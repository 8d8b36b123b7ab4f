#pragma once
// What the engine's source files share among themselves (not for the rest of
// the program). The engine is split by concern:
//   engine.cpp   interface, control loop, connection, waits, published state
//   stream.cpp   capture and playback streams and the audio callback
//   routing.cpp  server snapshot, reconcile, publish, teardown, listing
//   chain.cpp    the sister-app chain's hooks into the routing cycle
//   default_device.cpp  every reading of the server's default and every change
//                of ours, with the rule for which reading counts
//   rescue.cpp   the guard's repair on a plain main loop
//   pw_stream.cpp, pw_defaults.cpp  PipeWire's graph: native streams, the
//                default sink from the "default" metadata
//
// Lock order: main-loop lock, then the engine lock; the parameter and pass
// mutexes of stream.cpp are leaves. Everything in this header marked "ML"
// requires the main-loop lock and is called from the control thread.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio.h"

namespace audio::detail {

// ---- Constants --------------------------------------------------------------

inline constexpr const char* kAppName = "Brimwall";
inline constexpr const char* kAppId = "com.brimwall.Brimwall";
inline constexpr const char* kIconName = "brimwall";
inline constexpr const char* kMonitorName = "brimwall.monitor";
inline constexpr int kRequestTimeoutMs = 5000;  // every server request

// The one stream format: float32le, 48 kHz, stereo, 8 bytes a frame.
pa_sample_spec sample_spec();
pa_channel_map channel_map();

// "application.name", "application.id", "application.icon_name" and
// "media.name"; the caller frees the list.
pa_proplist* app_props(const char* media_name);

// ---- One reading of the server (routing.cpp) ---------------------------------
//
// The routing and the chain decide on the same reading. Its rule: a reading
// that is not complete (a request failed or timed out) decides nothing; the
// cycle ends, and the next one reads again.

struct SinkInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;
  std::string description;
  std::string port;              // the active port's name ("" none)
  std::string port_description;  // and its description
  uint32_t owner_module = PA_INVALID_INDEX;
  bool muted = false;
  uint32_t monitor_source = PA_INVALID_INDEX;
  bool chain2 = false;  // "quarnel.chain" = "2": a new-protocol chain member
  std::string link_group;  // "node.link-group": the nodes of one filter or loopback share it
  bool is_virtual = false;  // "node.virtual": a sink that a program made, not a device
  bool filter = false;      // made by the server's LADSPA sink module
  long pid = 0;             // "application.process.id": the process that made it (ours: our filter)
  std::string app_id;       // "application.id" of the program that made it, or ""
  uint32_t client_id = PA_INVALID_INDEX;  // "client.id": the graph client that made it (PipeWire)
};

struct InputInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  uint32_t client = PA_INVALID_INDEX;
  bool own = false;         // "application.name" is "Brimwall"
  bool sister = false;      // one of the upstream sister applications
  std::string sister_sink;  // that sister's sink name
  std::string member;       // the chain member sink of its application, or ""
  uint32_t owner_module = PA_INVALID_INDEX;  // the module that made it (a rack's output)
  std::string link_group;   // "node.link-group"
  std::string identity;     // App::identity of its program
  std::string app;          // "application.name"
  std::string icon;         // "application.icon_name"
  bool excluded = false;    // its program is kept out of the limiter
};

// A recording stream (source output) of another program.
struct RecordingInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t source = PA_INVALID_INDEX;
  uint32_t node = PA_INVALID_INDEX;  // its graph node ("object.id", PipeWire only)
};

struct Snapshot {
  bool complete = false;  // every request of the reading was answered
  std::string default_sink;
  std::string default_source;
  std::vector<SinkInfo> sinks;
  std::vector<InputInfo> inputs;
  std::vector<RecordingInfo> recordings;
  bool other_instance = false;
  uint32_t own_client = PA_INVALID_INDEX;  // this program's client
  // The other chain members' clients: (member sink, version), and the newest
  // real device one of them shared, with its time (ms since 1970).
  std::vector<std::pair<std::string, std::string>> clients;
  std::string device;
  int64_t device_ms = -1;

  const SinkInfo* sink(const std::string& name) const;
  const SinkInfo* sink_by_index(uint32_t index) const;
};

bool is_upstream_sink(const std::string& name);

// A program's identity from its stream's properties: the process binary,
// else the application id, else the application name; cleaned like preset
// names. Any thread.
std::string app_identity(const std::string& binary, const std::string& app_id, const std::string& name);

// The text of a property of a server entry; "" when the list or key is missing.
const char* prop_text(const pa_proplist* p, const char* key);
// The common start of every server-list callback (main-loop thread): notes a
// failed list, wakes the waiting control thread at the end of the list, and
// says whether `entry` is an entry to take.
bool take_list_entry(const void* entry, int eol, bool* failed);

// ---- Connection and waits (engine.cpp) -------------------------------------

pa_threaded_mainloop* ml();
pa_context* ctx();  // ML; null while disconnected

// Marks a cycle as due and wakes the control thread. Any thread; takes the
// engine lock (so never call it while holding the engine lock).
void request_cycle();

// ML. Waits for an operation (re-checking every 100 ms) up to timeout_ms;
// on timeout logs the standard warning and cancels it. Releases the
// operation. True when it finished in time; false for a null operation.
bool wait_op(pa_operation* op, int timeout_ms = kRequestTimeoutMs);
// A request that answers only with success or failure: issue it with on_ack
// and an Ack, then finish_request. A refusal, a timeout or a request that
// could not be sent is logged as WARN "Tonserver-Anfrage fehlgeschlagen: " +
// `what` + " — " + the reason (the server's error text); the same line is not
// repeated cycle after cycle. True when the server carried the request out.
struct Ack {
  bool answered = false;
  bool ok = false;
};
void on_ack(pa_context* c, int success, void* ack);
bool finish_request(pa_operation* op, Ack* ack, const std::string& what, int timeout_ms = kRequestTimeoutMs);
// ML. The client library's text for the context's last error.
std::string ctx_error_text();
// ML. The connection is up and not about to be renewed (a cycle whose server
// went away must not draw conclusions from the requests that failed with it).
bool connected();
// ML. Waits while a context connects, at most timeout_ms; true when it is ready.
bool wait_ready(pa_context* c, int timeout_ms);
// ML. The next cycle connects anew, keeping our sink and what routing knows
// of it (the streams are made again on the new connection). Until then the
// connection counts as down, so the cycle under way decides nothing more.
void renew_connection();
// ML. This connection's server is PipeWire's pulse server.
bool on_pipewire();
// ML. Lets the main loop run for ms (the lock is released meanwhile).
void run_for_ms(int ms);
// ML. Waits until the main loop is signalled or at most 100 ms passed; `ev`
// is the one-shot timer, armed on first use. free_tick releases it.
void wait_tick(pa_time_event** ev);
void free_tick(pa_time_event** ev);

// The control loop's decision at a wake-up (table in engine.cpp).
enum class Wake { kLeave, kCycle, kWait, kSleep };
struct WakeState {
  bool quit = false;
  bool dirty = false;
  bool deadline_passed = false;  // the 2 s retry deadline
  bool ctx_lost = false;
  State state = State::Connecting;  // the published status state
};
Wake on_wake(const WakeState& w);

// Published state. Called with or without the main-loop lock, never with the
// engine lock.
void publish_status(const Status& s, std::vector<Device> devices, std::vector<App> apps);
std::string restore_hint();
std::vector<std::string> excluded_apps();
void set_passive();
void set_status_description(const std::string& description);

// ---- Streams (stream.cpp), all ML ------------------------------------------

void keep_playback(const Snapshot& snap, const std::string& output);
void keep_routed_capture(const Snapshot& snap);
void keep_metering_capture(const Snapshot& snap, const std::string& device);
void drop_playback();
void drop_capture();
bool capture_routed();    // the capture stream exists and feeds the limiter
bool streams_running();   // both own streams exist and are creating or ready
void reset_rack();        // fresh limiter state for a new routed stream; starts the take-over glide
// The mute of our own path (silence after the limiter, in our stream only).
void set_path_mute(bool on);
bool path_muted();
bool in_audio_callback(); // this thread is inside the audio callback (tests)
// The parameter version of the latest set_params, and the one the audio
// callback has applied (tests and benchmarks).
uint32_t params_version();
uint32_t applied_params_version();

// ---- Routing (routing.cpp), all ML -----------------------------------------

// Reads the server: all requests of a reading go out together and are then
// waited for, so a reading costs one round trip. True when it is complete.
bool query(Snapshot* out);
// A reading in the middle of a cycle: when it is not complete the cycle must
// end (a new one is requested); false then.
bool reread(Snapshot* out);
// Something was asked of the server in this cycle (so the cycle's end reads
// again before it publishes).
void note_change();
// Where the sound goes this cycle.
struct Route {
  std::string follow;  // the real device followed when no output is chosen
  std::string pick;    // the user's explicit output when it is usable, else ""
  std::string device;  // the real device: mute, bypass metering, teardown, guard, status
  std::string output;  // where our playback goes (the next chain member, or the device)
  bool unavailable = false;  // the explicit output is not usable
};
// The followed real device and the user's explicit output, decided on the
// reading alone (no server request; the chain's plan comes after it):
// `follow` is the device followed so far, `hint` the restore hint, and
// `default_counts` whether the reading's default may be followed (the
// default's owner has vetted it). Any thread.
Route choose_route(const Snapshot& snap, const std::string& want_output, const std::string& follow,
                   const std::string& hint, bool default_counts);
// The step that writes the published state (state 1) from a reading.
void publish(const Snapshot& snap, const std::string& device, bool unavailable, bool running, bool select_output);
// The default device cannot or must not be changed any more (the chain may
// lift this once).
bool restricted();
void set_restricted(bool on);
// Each logs a refusal (finish_request) and says whether the server did it.
bool move_input(uint32_t input, uint32_t sink);
// The server refused to move this stream before (it is not asked again).
bool move_refused(uint32_t input);
bool unload_sink(uint32_t module);
// The interface's mute request, taken once per cycle.
enum class MuteWish : int { None = -1, Unmute = 0, Mute = 1 };
void reconcile(bool want_active, const std::string& want_output, bool takeover, MuteWish want_mute);
void list_cycle(const std::string& hint);
void new_connection(const std::string& hint);  // seeds the followed device, a new fight count
void forget_module();                       // the connection was lost
// Server callback (main-loop thread, lock held): a new playback stream; the
// cycles look for it until a reading shows it on a sink.
void note_new_input(uint32_t index);
// Server callback (main-loop thread, lock held): the stream is our own
// playback as the last reading showed it.
bool is_own_input(uint32_t index);
void final_teardown(bool takeover);         // the engine stops

}  // namespace audio::detail
