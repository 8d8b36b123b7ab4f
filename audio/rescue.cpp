// The guard's repair after the program died, on a plain main loop of its own
// (the guard process is single-threaded and has no engine).
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

#include "audio/audio.h"

namespace audio {
namespace {

using Clock = std::chrono::steady_clock;

struct Repair {
  bool have_server = false;
  std::string default_sink;
  bool sink_answered = false;  // the sink query ended (found or not)
  int64_t module = -1;
};

// Called when the server information arrives.
void on_server(pa_context*, const pa_server_info* i, void* ud) {
  auto* r = static_cast<Repair*>(ud);
  r->have_server = i != nullptr;
  if (i && i->default_sink_name) r->default_sink = i->default_sink_name;
}

// Called with our sink's record, then at the end of the answer (which is an
// error when the server has no such sink).
void on_sink(pa_context* c, const pa_sink_info* i, int eol, void* ud) {
  auto* r = static_cast<Repair*>(ud);
  if (eol == 0 && i && i->owner_module != PA_INVALID_INDEX) r->module = i->owner_module;
  if (eol > 0 || (eol < 0 && pa_context_errno(c) == PA_ERR_NOENTITY)) r->sink_answered = true;
}

// Called when a request without an answer of its own has finished.
void on_done(pa_context*, int success, void* ud) { *static_cast<int*>(ud) = success ? 1 : 0; }

// Runs the loop until the operation has finished, at most 5 s (a server that
// stopped answering must not keep the guard alive for ever). True when it
// finished.
bool finish(pa_mainloop* m, pa_operation* op) {
  if (!op) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Clock::now() < deadline) {
    if (pa_mainloop_prepare(m, 100 * 1000) < 0 || pa_mainloop_poll(m) < 0 || pa_mainloop_dispatch(m) < 0) break;
  }
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

std::string error_of(pa_context* c) { return pa_strerror(pa_context_errno(c)); }

// The repair on a ready connection; `why` names the first step that failed.
bool repair(pa_mainloop* m, pa_context* c, const std::string& restore, std::string* why) {
  Repair r;
  if (!finish(m, pa_context_get_server_info(c, on_server, &r)) || !r.have_server) {
    *why = "Serverinformation nicht lesbar: " + error_of(c);
    return false;
  }
  if (!finish(m, pa_context_get_sink_info_by_name(c, kSinkName, on_sink, &r)) || !r.sink_answered) {
    *why = std::string("Senke ") + kSinkName + " nicht lesbar: " + error_of(c);
    return false;
  }
  bool ok = true;
  int set = -1, unloaded = -1;
  if (r.default_sink == kSinkName && !restore.empty() &&
      !(finish(m, pa_context_set_default_sink(c, restore.c_str(), on_done, &set)) && set == 1)) {
    *why = "Standardgeraet " + restore + " nicht gesetzt: " + error_of(c);
    ok = false;
  }
  // The sink goes even when the default could not be restored.
  if (r.module >= 0 &&
      !(finish(m, pa_context_unload_module(c, static_cast<uint32_t>(r.module), on_done, &unloaded)) && unloaded == 1)) {
    if (!ok) *why += "; ";
    *why += "Modul " + std::to_string(r.module) + " nicht entladen: " + error_of(c);
    ok = false;
  }
  return ok;
}

}  // namespace

bool rescue(const std::string& restore, std::string* why) {
  std::string reason;
  bool ok = false;
  pa_mainloop* m = pa_mainloop_new();
  pa_context* c = m ? pa_context_new(pa_mainloop_get_api(m), "Brimwall guard") : nullptr;
  if (!m) {
    reason = "keine Hauptschleife";
  } else if (!c || pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    reason = "keine Verbindung zum Tonserver";
  } else {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 3000 && Clock::now() < deadline; ++i) {
      const pa_context_state_t st = pa_context_get_state(c);
      if (st != PA_CONTEXT_CONNECTING && st != PA_CONTEXT_AUTHORIZING && st != PA_CONTEXT_SETTING_NAME) break;
      if (pa_mainloop_prepare(m, 100 * 1000) < 0 || pa_mainloop_poll(m) < 0 || pa_mainloop_dispatch(m) < 0) break;
    }
    if (pa_context_get_state(c) == PA_CONTEXT_READY)
      ok = repair(m, c, restore, &reason);
    else
      reason = "keine Verbindung zum Tonserver";
    pa_context_disconnect(c);
  }
  if (c) pa_context_unref(c);
  if (m) pa_mainloop_free(m);
  if (why) *why = ok ? "" : reason;
  return ok;
}

}  // namespace audio
