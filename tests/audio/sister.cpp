// bw_sister: a stand-in for one of the maker's sister applications in the
// chain tests. It shows on the server what a sister shows: its own null sink,
// its client's properties and a playback stream named after the application.
//   bw_sister APP [--sink NAME] [--chain2] [--version TEXT] [--share DEVICE MS]
//                 [--play SINK] [--default] [--follow]
//     APP          "application.name" of the client and of its stream
//     --sink NAME  loads a null sink NAME, removed again at the end
//     --chain2     that sink carries "quarnel.chain" = "2" (new protocol)
//     --version    client property "quarnel.app.version"
//     --share      client properties "quarnel.chain.device" and "..._ms"
//     --play SINK  plays a quiet tone into SINK (waits until the sink exists)
//     --default    makes its own sink the default device at the start
//     --follow     the older sisters' habit: when the default device becomes
//                  another sink, plays into that sink and takes the default
//                  back for its own sink; without it the stream stays where
//                  it plays, also when the server moves it with the default
// Prints "ready" once set up. Then one command per line on standard input:
//   play SINK | share DEVICE MS | default SINK | quit
// SIGTERM and the end of input end it like "quit".
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pa_threaded_mainloop* g_ml = nullptr;
pa_context* g_ctx = nullptr;
pa_stream* g_stream = nullptr;
uint64_t g_phase = 0;
volatile std::sig_atomic_t g_term = 0;

// Main-loop lock.
bool g_event = false;  // a sink or server event waits for the main thread
bool g_lost = false;

struct Options {
  std::string app, sink, version, share_dev, share_ms, play;
  bool chain2 = false, make_default = false, follow = false;
};
Options g_opt;
uint32_t g_module = PA_INVALID_INDEX;
std::string g_target;  // where the stream should play ("" none)
Clock::time_point g_next_look;  // a follower's next look at the default

// Called when SIGTERM or SIGINT arrives: the main loop ends at its next turn.
void on_term(int) { g_term = 1; }

// Called when the context changes state.
void on_ctx_state(pa_context* c, void*) {
  const pa_context_state_t st = pa_context_get_state(c);
  if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) g_lost = true;
  pa_threaded_mainloop_signal(g_ml, 0);
}

// Called when the probe connection of default_sink changes state.
void on_ctx_state_probe(pa_context*, void*) { pa_threaded_mainloop_signal(g_ml, 0); }

// Called for sink and server events.
void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void*) {
  g_event = true;
  pa_threaded_mainloop_signal(g_ml, 0);
}

// Called when an operation without an answer of its own has finished.
void on_success(pa_context*, int, void*) { pa_threaded_mainloop_signal(g_ml, 0); }

// Called with the index of the loaded module.
void on_index(pa_context*, uint32_t idx, void* ud) {
  *static_cast<uint32_t*>(ud) = idx;
  pa_threaded_mainloop_signal(g_ml, 0);
}

// Called when the server wants more of the tone.
void on_write(pa_stream* s, size_t nbytes, void*) {
  std::vector<float> buf(nbytes / sizeof(float));
  for (size_t i = 0; i + 1 < buf.size(); i += 2, ++g_phase)
    buf[i] = buf[i + 1] = static_cast<float>(0.05 * std::sin(2 * M_PI * static_cast<double>(g_phase % 96) / 96.0));
  pa_stream_write(s, buf.data(), buf.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

// Called when the stream changes state.
void on_stream_state(pa_stream*, void*) { pa_threaded_mainloop_signal(g_ml, 0); }

// ML. Waits for an operation, at most 5 s.
void wait(pa_operation* op) {
  if (!op) return;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Clock::now() < deadline && !g_lost)
    pa_threaded_mainloop_wait(g_ml);
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
}

struct Default {
  std::string name;
};
// Called when the server information arrives.
void on_server(pa_context*, const pa_server_info* i, void* ud) {
  if (i && i->default_sink_name) static_cast<Default*>(ud)->name = i->default_sink_name;
  pa_threaded_mainloop_signal(g_ml, 0);
}

// Called for the sink asked about (eol > 0 ends the answer).
void on_sink(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  if (eol == 0 && i) *static_cast<bool*>(ud) = true;
  if (eol != 0) pa_threaded_mainloop_signal(g_ml, 0);
}

bool sink_exists(const std::string& name) {
  bool found = false;
  wait(pa_context_get_sink_info_by_name(g_ctx, name.c_str(), on_sink, &found));
  return found;
}

// ML. The default as a new connection is shown it: PipeWire's pulse server
// can leave a long-lived connection's view of the default behind for good
// (the engine copes with that itself; the stand-in should not add to it).
std::string default_sink() {
  Default d;
  pa_context* c = pa_context_new(pa_threaded_mainloop_get_api(g_ml), "bw_sister probe");
  if (!c) return d.name;
  pa_context_set_state_callback(c, on_ctx_state_probe, nullptr);
  if (pa_context_connect(c, pa_context_get_server(g_ctx), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(c);
      if (st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st) || Clock::now() >= deadline || g_lost) break;
      pa_threaded_mainloop_wait(g_ml);
    }
    if (pa_context_get_state(c) == PA_CONTEXT_READY) wait(pa_context_get_server_info(c, on_server, &d));
    pa_context_disconnect(c);
  }
  pa_context_unref(c);
  return d.name;
}

// Called when a request has finished; keeps its result.
void on_result(pa_context*, int success, void* ud) {
  *static_cast<int*>(ud) = success;
  pa_threaded_mainloop_signal(g_ml, 0);
}

// ML. Makes `name` the default. PipeWire's pulse server refuses a sink that
// this connection has not been shown yet (one loaded a moment ago): a refused
// request is made again, for at most 5 s, and the retry is said on standard
// error. An accepted one is not repeated (others may change the default
// right after it).
void set_default(const std::string& name) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (int tries = 1; !g_lost; ++tries) {
    int ok = 0;
    wait(pa_context_set_default_sink(g_ctx, name.c_str(), on_result, &ok));
    if (ok) {
      if (tries > 1) std::fprintf(stderr, "bw_sister: default %s set on try %d\n", name.c_str(), tries);
      return;
    }
    if (Clock::now() >= deadline) {
      std::fprintf(stderr, "bw_sister: default %s refused %d times: %s\n", name.c_str(), tries,
                   pa_strerror(pa_context_errno(g_ctx)));
      return;
    }
    pa_threaded_mainloop_unlock(g_ml);
    usleep(50 * 1000);
    pa_threaded_mainloop_lock(g_ml);
  }
}

// ML. Brings the stream to g_target: opens it there or moves it.
void keep_stream() {
  if (g_target.empty() || !sink_exists(g_target)) return;
  if (g_stream && pa_stream_get_state(g_stream) == PA_STREAM_READY) {
    const uint32_t idx = pa_stream_get_index(g_stream);
    wait(pa_context_move_sink_input_by_name(g_ctx, idx, g_target.c_str(), on_success, nullptr));
    return;
  }
  if (g_stream) return;
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, 48000, 2};
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, g_opt.app.c_str());
  pa_proplist_sets(p, PA_PROP_MEDIA_NAME, "output");
  g_stream = pa_stream_new_with_proplist(g_ctx, "output", &ss, nullptr, p);
  pa_proplist_free(p);
  if (!g_stream) return;
  pa_stream_set_state_callback(g_stream, on_stream_state, nullptr);
  pa_stream_set_write_callback(g_stream, on_write, nullptr);
  pa_buffer_attr attr{static_cast<uint32_t>(-1), 4800 * 8 / 10, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1)};
  pa_stream_connect_playback(g_stream, g_target.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (pa_stream_get_state(g_stream) == PA_STREAM_CREATING && Clock::now() < deadline && !g_lost)
    pa_threaded_mainloop_wait(g_ml);
}

void share(const std::string& device, const std::string& ms) {
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, "quarnel.chain.device", device.c_str());
  pa_proplist_sets(p, "quarnel.chain.device_ms", ms.c_str());
  wait(pa_context_proplist_update(g_ctx, PA_UPDATE_REPLACE, p, on_success, nullptr));
  pa_proplist_free(p);
}

// Called for the sink asked about, with its index.
void on_sink_index(pa_context*, const pa_sink_info* i, int eol, void* ud) {
  if (eol == 0 && i) *static_cast<uint32_t*>(ud) = i->index;
  if (eol != 0) pa_threaded_mainloop_signal(g_ml, 0);
}

// ML. A stream that went to the default sink follows the default when it
// changes; a sister that does not follow puts it back where it played.
void stay() {
  if (g_target.empty() || !g_stream || pa_stream_get_state(g_stream) != PA_STREAM_READY) return;
  uint32_t idx = PA_INVALID_INDEX;
  wait(pa_context_get_sink_info_by_name(g_ctx, g_target.c_str(), on_sink_index, &idx));
  if (idx != PA_INVALID_INDEX && pa_stream_get_device_index(g_stream) != idx) keep_stream();
}

// ML. What the older sisters do when the default device changes.
void follow() {
  if (!g_opt.follow) return stay();
  if (g_opt.sink.empty()) return;
  const std::string d = default_sink();
  if (d.empty() || d == g_opt.sink || !sink_exists(d)) return;
  // The default first: a stream moved onto the default sink follows the
  // next change of the default (PulseAudio forgets its chosen sink).
  set_default(g_opt.sink);
  g_target = d;
  keep_stream();
}

// ML.
bool command(const std::string& line) {
  const size_t sp = line.find(' ');
  const std::string verb = line.substr(0, sp);
  const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (verb == "quit") return false;
  if (verb == "play") {
    g_target = rest;
    keep_stream();
  } else if (verb == "default") {
    set_default(rest);
  } else if (verb == "share") {
    const size_t sp2 = rest.find(' ');
    share(rest.substr(0, sp2), sp2 == std::string::npos ? "" : rest.substr(sp2 + 1));
  }
  std::printf("ok\n");
  std::fflush(stdout);
  return true;
}

bool parse(int argc, char** argv) {
  if (argc < 2) return false;
  g_opt.app = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    if (a == "--sink" && next(&g_opt.sink)) continue;
    if (a == "--version" && next(&g_opt.version)) continue;
    if (a == "--play" && next(&g_opt.play)) continue;
    if (a == "--share" && next(&g_opt.share_dev) && next(&g_opt.share_ms)) continue;
    if (a == "--chain2") g_opt.chain2 = true;
    else if (a == "--default") g_opt.make_default = true;
    else if (a == "--follow") g_opt.follow = true;
    else return false;
  }
  return true;
}

// ML. Connects, loads the sink, publishes the properties, starts the stream.
bool setup() {
  pa_proplist* p = pa_proplist_new();
  pa_proplist_sets(p, PA_PROP_APPLICATION_NAME, g_opt.app.c_str());
  if (!g_opt.version.empty()) pa_proplist_sets(p, "quarnel.app.version", g_opt.version.c_str());
  if (!g_opt.share_dev.empty()) {
    pa_proplist_sets(p, "quarnel.chain.device", g_opt.share_dev.c_str());
    pa_proplist_sets(p, "quarnel.chain.device_ms", g_opt.share_ms.c_str());
  }
  g_ctx = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(g_ml), g_opt.app.c_str(), p);
  pa_proplist_free(p);
  pa_context_set_state_callback(g_ctx, on_ctx_state, nullptr);
  if (pa_context_connect(g_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!g_lost && pa_context_get_state(g_ctx) != PA_CONTEXT_READY && Clock::now() < deadline)
    pa_threaded_mainloop_wait(g_ml);
  if (pa_context_get_state(g_ctx) != PA_CONTEXT_READY) return false;
  pa_context_set_subscribe_callback(g_ctx, on_event, nullptr);
  wait(pa_context_subscribe(
      g_ctx, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
      on_success, nullptr));
  if (!g_opt.sink.empty()) {
    std::string args = "sink_name=" + g_opt.sink + " norewinds=1 sink_properties='device.description=" + g_opt.app +
                       (g_opt.chain2 ? " quarnel.chain=2'" : "'");
    wait(pa_context_load_module(g_ctx, "module-null-sink", args.c_str(), on_index, &g_module));
    if (g_module == PA_INVALID_INDEX) return false;
    if (g_opt.make_default) set_default(g_opt.sink);
  }
  g_target = g_opt.play;
  keep_stream();
  return true;
}

void cleanup() {
  if (g_stream) {
    pa_stream_disconnect(g_stream);
    pa_stream_unref(g_stream);
    g_stream = nullptr;
  }
  if (g_module != PA_INVALID_INDEX && !g_lost)
    wait(pa_context_unload_module(g_ctx, g_module, on_success, nullptr));
  if (g_ctx) {
    pa_context_disconnect(g_ctx);
    pa_context_unref(g_ctx);
    g_ctx = nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse(argc, argv)) {
    std::fprintf(stderr, "usage: bw_sister APP [--sink NAME] [--chain2] [--version TEXT] [--share DEVICE MS] "
                         "[--play SINK] [--default] [--follow]\n");
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  g_ml = pa_threaded_mainloop_new();
  pa_threaded_mainloop_start(g_ml);
  pa_threaded_mainloop_lock(g_ml);
  const bool ok = setup();
  pa_threaded_mainloop_unlock(g_ml);
  if (!ok) {
    std::fprintf(stderr, "bw_sister %s: setup failed\n", g_opt.app.c_str());
    pa_threaded_mainloop_lock(g_ml);
    cleanup();
    pa_threaded_mainloop_unlock(g_ml);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string pending;
  bool run = true;
  while (run && !g_term) {
    pollfd pfd{0, POLLIN, 0};
    const int n = poll(&pfd, 1, 20);
    std::vector<std::string> lines;
    if (n > 0) {
      char buf[512];
      const ssize_t got = read(0, buf, sizeof buf);
      if (got <= 0) break;
      pending.append(buf, static_cast<size_t>(got));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        lines.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    pa_threaded_mainloop_lock(g_ml);
    if (g_lost) run = false;
    for (const auto& l : lines) run = run && command(l);
    // A follower also looks every half second: a connection whose view of
    // the default went stale gets no event for a change of it either.
    const bool look = g_opt.follow && Clock::now() >= g_next_look;
    if (g_event || look) {
      g_event = false;
      g_next_look = Clock::now() + std::chrono::milliseconds(500);
      if (!g_stream) keep_stream();  // the sink it waits for may have appeared
      follow();
    }
    pa_threaded_mainloop_unlock(g_ml);
  }
  pa_threaded_mainloop_lock(g_ml);
  cleanup();
  pa_threaded_mainloop_unlock(g_ml);
  pa_threaded_mainloop_stop(g_ml);
  pa_threaded_mainloop_free(g_ml);
  return 0;
}
