// Speed of the drawing layer: a width-cache hit (the layout code measures
// between passes all the time) and a full 1180 x 800 window of gradients,
// rack units, knobs, meters, a spectrum and about 150 texts, at device
// scale 1 and 2.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <string>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "platform/i18n.h"

namespace {

using gfx::Align;
using gfx::Rect;

constexpr int kWindowW = 1180, kWindowH = 800;

void setup() {
  static const bool ready = [] {
    i18n::set_language("en");
    return gfx::init();
  }();
  if (!ready) std::abort();
}

void BM_TextWidthCacheHit(benchmark::State& state) {
  setup();
  gfx::text_width("Ceiling", 12.5f, false);
  for (auto _ : state) benchmark::DoNotOptimize(gfx::text_width("Ceiling", 12.5f, false));
}
BENCHMARK(BM_TextWidthCacheHit);

// The same width shaped afresh, as during a drawing pass (no cache).
void BM_TextWidthShaped(benchmark::State& state) {
  setup();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  cairo_t* cr = cairo_create(s);
  gfx::set_context(cr);
  for (auto _ : state) benchmark::DoNotOptimize(gfx::text_width("Ceiling", 12.5f, false));
  gfx::set_context(nullptr);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_TextWidthShaped);

const char* const kLabels[] = {"knob_gain", "knob_ceiling", "knob_attack", "knob_release",
                               "knob_knee", "knob_schpf",   "knob_mix"};

// One rack unit with seven knobs and their labels and values.
void rack_unit(const Rect& u, const char* title) {
  const auto& c = theme::colors();
  gfx::fill_round_rect_vgrad(u, 10, c[2], c[3]);
  gfx::line(u.x + 10, u.y + 1, u.x + u.w - 10, u.y + 1, c[5], 1);
  gfx::stroke_round_rect(u, 10, c[4], 1);
  gfx::text(Rect{u.x + 16, u.y + 8, u.w - 32, 22}, title, 14, c[6], Align::Left, true);
  for (int k = 0; k < 7; ++k) {
    const float kx = u.x + 40 + k * (u.w - 80) / 6.0f, ky = u.y + 90;
    gfx::stroke_arc(kx, ky, 22, -135, 135, c[12], 4);
    gfx::stroke_arc(kx, ky, 22, -135, -135 + 38.0f * (k + 1), c[9], 4);
    gfx::fill_ellipse_radial(kx, ky, 16, 16, c[14], c[16]);
    gfx::line(kx, ky, kx + 10, ky - 8, c[13], 2);
    gfx::text(Rect{kx - 36, ky + 28, 72, 16}, i18n::T(kLabels[k]), 11, c[7], Align::Center);
    gfx::text(Rect{kx - 36, ky + 44, 72, 16}, "-3.2 dB", 11, c[6], Align::Center, true);
  }
}

void scene() {
  const auto& c = theme::colors();
  gfx::clear(0xFF000000);
  gfx::fill_rect_vgrad(Rect{0, 0, kWindowW, kWindowH}, c[0], c[1]);
  // Header with logo slot, presets and status line.
  gfx::fill_round_rect(Rect{12, 10, 42, 42}, 8, c[22]);
  gfx::text(Rect{64, 10, 300, 24}, "Brimwall", 18, c[6], Align::Left, true);
  gfx::text(Rect{64, 32, 600, 18}, i18n::T("status_active"), 12, c[7]);
  for (int b = 0; b < 6; ++b) {
    const Rect r{640.0f + b * 86, 16, 80, 28};
    gfx::fill_round_rect(r, 6, b == 2 ? c[23] : c[22]);
    gfx::stroke_round_rect(r, 6, c[4], 1);
    gfx::text(r, i18n::T(b % 2 ? "bypass" : "true_peak"), 12, c[6], Align::Center);
  }
  rack_unit(Rect{12, 64, 560, 180}, i18n::T("unit_left"));
  rack_unit(Rect{608, 64, 560, 180}, i18n::T("unit_right"));
  rack_unit(Rect{12, 256, 560, 180}, i18n::T("unit_master"));
  // Meters with colour stops and scale labels.
  const uint32_t stops_c[3] = {0xFF2BE38B, 0xFFE2B93B, 0xFFFF5A5A};
  const float stops_at[3] = {0.0f, 0.8f, 1.0f};
  for (int m = 0; m < 6; ++m) {
    const Rect bar{608, 260.0f + m * 28, 520, 14};
    gfx::fill_round_rect(bar, 3, c[11]);
    gfx::fill_round_rect_hstops(Rect{bar.x, bar.y, bar.w * (0.4f + 0.1f * m), bar.h}, 3, stops_c,
                                stops_at, 3);
    gfx::text(Rect{1132, bar.y - 2, 40, 18}, "-12", 10, c[7], Align::Right);
  }
  // Spectrum with its grid, frequency labels and two curves.
  const Rect sp{12, 448, 1156, 340};
  gfx::fill_round_rect(sp, 8, c[24]);
  for (int g = 0; g < 10; ++g) {
    const float gx = sp.x + 20 + g * 112.0f;
    gfx::line(gx, sp.y + 10, gx, sp.y + sp.h - 24, c[17], 1);
    gfx::text(Rect{gx - 30, sp.y + sp.h - 22, 60, 16}, std::to_string(20 << g) + " Hz", 10, c[7],
              Align::Center);
  }
  float in[2 * 61], out[2 * 61];
  for (int i = 0; i < 61; ++i) {
    const float t = i / 60.0f;
    in[2 * i] = out[2 * i] = sp.x + 20 + t * (sp.w - 40);
    in[2 * i + 1] = sp.y + 60 + 200 * t * t + 30 * std::sin(t * 17);
    out[2 * i + 1] = in[2 * i + 1] + 20;
  }
  gfx::fill_under(in, 61, sp.y + sp.h - 24, theme::with_alpha(theme::left_color(), 0.7f),
                  theme::with_alpha(theme::left_color(), 0.05f));
  gfx::polyline(in, 61, theme::left_color(), 1.5f);
  gfx::polyline(out, 61, theme::right_color(), 1.5f);
  gfx::text_wrapped(Rect{sp.x + 20, sp.y + 10, 400, 60}, i18n::T("about_tagline"), 11, c[7]);
}

void BM_FullWindowScene(benchmark::State& state) {
  setup();
  const double scale = static_cast<double>(state.range(0));
  cairo_surface_t* s = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(kWindowW * scale), static_cast<int>(kWindowH * scale));
  cairo_surface_set_device_scale(s, scale, scale);
  cairo_t* cr = cairo_create(s);
  for (auto _ : state) {
    gfx::set_context(cr);
    scene();
    gfx::set_context(nullptr);
    cairo_surface_flush(s);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_FullWindowScene)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
