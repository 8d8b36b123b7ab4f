// Cost of one frame of the interface with music playing and the full view on
// screen: the per-frame update (fresh meters and a fresh scope snapshot every
// frame, as at 60 frames per second against 10 ms audio blocks) and the live
// view the compositor fetches after it. Each call is timed on its own; the
// counters give the median and the 99th percentile in microseconds and the
// heap allocations per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#include "gfx/gfx.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "ui/engine.h"
#include "ui/frame.h"
#include "ui/state.h"

// Every heap allocation of the process, counted. (GCC cannot see that the
// replaced new and delete below are a matching malloc/free pair.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<long> g_allocs{0};
}
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Music-like material: a few partials with a slow swell and some noise; the
// output is the input driven by 8 dB and held under -0.3 dBFS.
struct Material {
  fx::Scope scope;
  std::mt19937 rng{7};
  double phase = 0;

  void next_block(int frame) {
    std::normal_distribution<float> noise(0, 0.02f);
    const float swell = 0.35f + 0.25f * std::sin(frame * 0.05f);
    for (int i = 0; i < fx::kScopeLen; ++i) {
      const double t = (phase + i) / 48000.0;
      float v = swell * (0.6f * std::sin(2 * M_PI * 110 * t) + 0.3f * std::sin(2 * M_PI * 440 * t) +
                         0.15f * std::sin(2 * M_PI * 1760 * t) + 0.05f * std::sin(2 * M_PI * 7040 * t));
      v += noise(rng);
      for (int c = 0; c < 2; ++c) {
        scope.input[c * fx::kScopeLen + i] = v;
        scope.output[c * fx::kScopeLen + i] = std::clamp(v * 2.5f, -0.966f, 0.966f);
      }
    }
    phase += 480;  // 10 ms further
    scope.fresh = true;
  }
};

Material* g_material;
int g_frame = 0;

audio::Status engine_status() {
  audio::Status s;
  s.state = audio::State::Running;
  s.active = true;
  s.device = "alsa_output.pci-0000_00_1f.3.analog-stereo";
  s.description = "Built-in Audio Analog Stereo";
  s.follow = s.device;
  return s;
}
void engine_meters(fx::Meters* m) {
  const float swell = 0.35f + 0.25f * std::sin(g_frame * 0.05f);
  for (int c = 0; c < 2; ++c) {
    m->in_peak[c] = swell * (1.1f - 0.1f * c);
    m->peak[c] = 0.966f;
    m->out_peak[c] = 0.9f;
    m->gr_db[c] = 3 + 3 * std::sin(g_frame * 0.11f + c);
  }
  m->valid = true;
}
bool engine_scope(fx::Scope* out) {
  *out = g_material->scope;  // the engine copies the whole snapshot too
  return true;
}
const ui::Engine kMusic = [] {
  ui::Engine e = ui::kIdleEngine;
  e.status = engine_status;
  e.take_meters = engine_meters;
  e.take_scope = engine_scope;
  return e;
}();

Settings g_settings;

void setup() {
  static const bool ready = [] {
    // A private configuration: nothing here may touch the user's settings.
    static char dir[] = "/tmp/bw-ui-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    setenv("XDG_CONFIG_HOME", dir, 1);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    i18n::set_language("en");
    if (!gfx::init()) return false;
    g_material = new Material;
    g_settings.last_default = engine_status().follow;  // a steady status: no saves
    ui::init(&g_settings, false);
    ui::connect_engine(kMusic, "");
    ui::layout_full(1180, 800);
    ui::g_ui.layout.title = {72, 14, 300, 38};
    return true;
  }();
  if (!ready) std::abort();
}

// One frame of the program: new audio, then the interface's update.
void advance(uint64_t* now) {
  ++g_frame;
  g_material->next_block(g_frame);
  *now += 16;
}

// Times `call` alone; `prepare` runs before it, outside the clock.
template <typename Prepare, typename Call>
void timed(benchmark::State& state, Prepare&& prepare, Call&& call) {
  std::vector<double> us;
  us.reserve(1 << 20);
  long allocs = 0;
  for (auto _ : state) {
    prepare();
    const long a0 = g_allocs.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const auto t1 = std::chrono::steady_clock::now();
    allocs += g_allocs.load(std::memory_order_relaxed) - a0;
    const double d = std::chrono::duration<double, std::micro>(t1 - t0).count();
    state.SetIterationTime(d / 1e6);
    if (us.size() < us.capacity()) us.push_back(d);
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void BM_OnFrame(benchmark::State& state) {
  setup();
  uint64_t now = ui::g_ui.last_frame;
  timed(state, [&] { advance(&now); }, [&] { benchmark::DoNotOptimize(ui::frame::step(now)); });
}
BENCHMARK(BM_OnFrame)->UseManualTime();

// The live view into the compositor's kept record (what it can call every
// frame) and by value (a fresh record each time).
void BM_LiveViewKept(benchmark::State& state) {
  setup();
  uint64_t now = ui::g_ui.last_frame;
  for (int i = 0; i < 120; ++i) advance(&now), ui::frame::step(now);  // two seconds of music
  ui::LiveView v;
  ui::live_view(&v);
  timed(state, [] {}, [&] {
    ui::live_view(&v);
    benchmark::DoNotOptimize(v.columns.data());
  });
}
BENCHMARK(BM_LiveViewKept)->UseManualTime();

void BM_LiveViewByValue(benchmark::State& state) {
  setup();
  uint64_t now = ui::g_ui.last_frame;
  for (int i = 0; i < 120; ++i) advance(&now), ui::frame::step(now);
  timed(state, [] {}, [&] {
    ui::LiveView v = ui::live_view();
    benchmark::DoNotOptimize(v.columns.data());
  });
}
BENCHMARK(BM_LiveViewByValue)->UseManualTime();

void BM_TitleView(benchmark::State& state) {
  setup();
  timed(state, [] {}, [&] { benchmark::DoNotOptimize(ui::title_view().glyphs.data()); });
}
BENCHMARK(BM_TitleView)->UseManualTime();

}  // namespace
