// The audio callback allocates nothing in the steady state, routed or
// metering. This executable replaces the allocator with a counting one that
// counts only calls made from inside the audio callback; it cannot run under
// the sanitizers, which bring their own allocator.
//
// libpulse allocates through its own pa_xmalloc family; those calls are
// counted apart: under heavy load its send queue (pa_stream_write ->
// pa_pstream_send_memblock -> pa_queue_push) can grow deeper than ever
// before and take a new entry from the heap, which is the library's
// business, not the callback's.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstring>

#include <atomic>
#include <thread>

#include "audio/audio.h"
#include "audio/engine_internal.h"
#include "audio/filter.h"
#include "audio/pw_stream.h"
#include "dsp/presets.h"
#include "support/plugin_host.h"
#include "support/sound.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> g_callback_allocs{0};  // ours
std::atomic<long> g_library_allocs{0};   // libpulse's own, inside the callback
thread_local bool t_counting = false;

// The allocation is libpulse's when one of its pa_x* helpers called malloc
// (a few frames up; how many depends on what the compiler inlined here).
bool from_libpulse() {
  void* frames[6];
  const int n = backtrace(frames, 6);
  for (int i = 0; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_sname && std::strncmp(info.dli_sname, "pa_x", 4) == 0) return true;
  }
  return false;
}

inline void count() {
  if (!audio::detail::in_audio_callback() || t_counting) return;
  t_counting = true;
  (from_libpulse() ? g_library_allocs : g_callback_allocs).fetch_add(1, std::memory_order_relaxed);
  t_counting = false;
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  count();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  count();
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  count();
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  count();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  count();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  count();
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;
}
void free(void* p) { __libc_free(p); }
}

namespace {

bool meters_move() {
  fx::Meters m;
  audio::take_meters(&m);
  return m.valid && m.in_peak[0] > 0.1f;
}

TEST(AudioCallback, AllocatesNothingInTheSteadyState) {
  void* warm[2];
  backtrace(warm, 2);  // loads the unwinder now, outside the callback
  setenv("QRNC_LADSPA_PLUGIN", "", 1);  // our own streams on PulseAudio too (the plugin: below)
  sound::Server server;
  ASSERT_TRUE(sound::start(&server));
  sound::Child player = sound::play("ForeignPlayer", 0.5, "speakers");
  audio::set_params(fx::standard_params());
  audio::set_active(true);
  ASSERT_TRUE(audio::start(true));
  ASSERT_TRUE(sound::wait_for([] { return audio::status().active; }, 5000));

  for (bool routed : {true, false}) {
    audio::set_active(routed);
    ASSERT_TRUE(sound::wait_for([&] { return audio::status().state == audio::State::Running && audio::status().active == routed; }, 5000));
    // The new stream runs: the meters hear the player.
    ASSERT_TRUE(sound::wait_for(meters_move, 5000)) << (routed ? "routed" : "metering");
    // Parameter changes during the run are part of the steady state too.
    audio::set_params(fx::standard_params());
    g_callback_allocs = 0;
    g_library_allocs = 0;
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the window that is counted
    EXPECT_TRUE(meters_move()) << (routed ? "routed" : "metering") << ": the callback did not run";
    EXPECT_EQ(g_callback_allocs.load(), 0) << (routed ? "routed" : "metering");
    std::printf("%s: %ld allocations of libpulse inside the callback in 2 s\n", routed ? "routed" : "metering",
                g_library_allocs.load());
  }
  audio::stop();
  sound::kill_child(&player);
  sound::stop(&server);
}

// The plugin's run() in the sound server's audio thread: no allocation in
// any block, with every wish and hand-back of the steady state in it.
TEST(PluginRun, AllocatesNothing) {
  void* warm[2];
  backtrace(warm, 2);
  ASSERT_TRUE(audio::detail::filter::open_region());
  plugintest::Host host;
  ASSERT_TRUE(host.open(BW_LADSPA_PLUGIN, 2048)) << dlerror();
  // The counter reaches into the plugin: an instantiation allocates.
  g_callback_allocs = 0;
  audio::detail::mark_audio_callback(true);
  LADSPA_Handle other = host.d->instantiate(host.d, 48000);
  audio::detail::mark_audio_callback(false);
  host.d->cleanup(other);
  ASSERT_GT(g_callback_allocs.load(), 0);
  for (unsigned long i = 0; i < 2048; ++i) host.in[0][i] = host.in[1][i] = 0.5f * std::sin(0.13 * double(i));
  host.run(2048);  // the first block takes the wish
  g_callback_allocs = 0;
  audio::detail::mark_audio_callback(true);
  for (int n = 0; n < 400; ++n) {
    if (n == 100) audio::detail::filter::send_params(fx::standard_params(), 9);
    if (n == 200) audio::detail::filter::send_mute(true);
    if (n == 300) audio::detail::filter::restart();
    host.run(n % 2 ? 480 : 2048);  // more than one pass of its own, the scope's pictures, loudness blocks
  }
  audio::detail::mark_audio_callback(false);
  EXPECT_EQ(g_callback_allocs.load(), 0);
  EXPECT_EQ(audio::detail::filter::applied_version(), 9u);
  audio::detail::filter::remove_region();
}

}  // namespace
