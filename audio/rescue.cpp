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
  std::string default_sink;
  int64_t module = -1;
};

// Called when the server information arrives.
void on_server(pa_context*, const pa_server_info* i, void* ud) {
  if (i && i->default_sink_name) static_cast<Repair*>(ud)->default_sink = i->default_sink_name;
}

// Called with our sink's record (or the end of the answer).
void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  if (eol == 0 && i && i->owner_module != PA_INVALID_INDEX) static_cast<Repair*>(ud)->module = i->owner_module;
}

// Called when a request without an answer of its own has finished.
void on_done(pa_context*, int, void*) {}

// Runs the loop until the operation has finished, at most 5 s (a server that
// stopped answering must not keep the guard alive for ever).
void finish(pa_mainloop* m, pa_operation* op) {
  if (!op) return;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Clock::now() < deadline) {
    if (pa_mainloop_prepare(m, 100 * 1000) < 0 || pa_mainloop_poll(m) < 0 || pa_mainloop_dispatch(m) < 0) break;
  }
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
}

}  // namespace

bool rescue(const std::string& restore) {
  pa_mainloop* m = pa_mainloop_new();
  if (!m) return false;
  pa_context* c = pa_context_new(pa_mainloop_get_api(m), "Brimwall guard");
  bool ok = false;
  if (c && pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < 3000 && Clock::now() < deadline; ++i) {
      const pa_context_state_t st = pa_context_get_state(c);
      if (st != PA_CONTEXT_CONNECTING && st != PA_CONTEXT_AUTHORIZING && st != PA_CONTEXT_SETTING_NAME) break;
      if (pa_mainloop_prepare(m, 100 * 1000) < 0 || pa_mainloop_poll(m) < 0 || pa_mainloop_dispatch(m) < 0) break;
    }
    if (pa_context_get_state(c) == PA_CONTEXT_READY) {
      Repair r;
      finish(m, pa_context_get_server_info(c, on_server, &r));
      finish(m, pa_context_get_sink_info_by_name(c, kSinkName, on_sink, &r));
      if (r.default_sink == kSinkName && !restore.empty())
        finish(m, pa_context_set_default_sink(c, restore.c_str(), on_done, nullptr));
      if (r.module >= 0) finish(m, pa_context_unload_module(c, static_cast<uint32_t>(r.module), on_done, nullptr));
      ok = true;
    }
    pa_context_disconnect(c);
  }
  if (c) pa_context_unref(c);
  pa_mainloop_free(m);
  return ok;
}

}  // namespace audio
