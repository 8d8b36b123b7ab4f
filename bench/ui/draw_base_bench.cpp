// Cost of one base-layer redraw (ui::draw_base) of the full view, the folded
// view and the compact view, into a cairo image surface the way the window
// shell redraws it: cleared, then painted, at device scale 1 and 2. Besides
// Google Benchmark's mean, every redraw is timed on its own and the median
// and the 99th percentile are reported as counters (milliseconds).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "ui/state.h"

namespace {

enum ViewKind { kFull = 0, kFolded = 1, kCompact = 2 };

void redraws(benchmark::State& state, ViewKind kind) {
  static const bool ready = [] {
    i18n::set_language("en");
    return gfx::init();
  }();
  if (!ready) std::abort();
  const double scale = double(state.range(0));
  Settings s;
  s.collapsed = kind == kFolded;
  s.compact = kind == kCompact;
  ui::g_ui.settings = &s;
  ui::g_ui.status.state = audio::State::Running;
  ui::g_ui.status.active = true;
  ui::g_ui.status.description = "Built-in Audio Analog Stereo";
  ui::set_pixel_scale(float(scale));
  theme::set_dark(true);
  const int w = kind == kCompact ? 420 : 1180;
  const int h = kind == kCompact ? 132 : kind == kFolded ? 420 : 800;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w * scale), int(h * scale));
  cairo_surface_set_device_scale(surface, scale, scale);
  cairo_t* cr = cairo_create(surface);

  std::vector<double> ms;
  ms.reserve(4096);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    gfx::set_context(cr);
    ui::draw_base(w, h);
    gfx::set_context(nullptr);
    cairo_surface_flush(surface);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  ui::g_ui.settings = nullptr;
}

void BM_DrawBaseFull(benchmark::State& state) { redraws(state, kFull); }
void BM_DrawBaseFolded(benchmark::State& state) { redraws(state, kFolded); }
void BM_DrawBaseCompact(benchmark::State& state) { redraws(state, kCompact); }
BENCHMARK(BM_DrawBaseFull)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawBaseFolded)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawBaseCompact)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
