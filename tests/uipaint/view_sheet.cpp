// Pictures of the base layer of every view, for a look by eye:
//   uipaint_view_sheet <out-dir> [scale]
// Writes full view (dark, light, limiter off, one channel in bypass, hovered
// and dragged controls, three languages), folded view, compact view (dark, light, muted and
// off) and a sheet of the shared painters in all their states. As a test
// it paints each of them once under the sanitizers.
//
// Index
//   [SECTION] Painters sheet
//   [SECTION] Views
//   [SECTION] main
#include <cairo.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "fixture.h"
#include "ui/model.h"
#include "ui/painters.h"

namespace {

using gfx::Align;
using gfx::Rect;

std::string g_dir;
double g_scale = 1;
int g_failed = 0;

void save(const gfxtest::Surface& s, const std::string& name) {
  const std::string path = g_dir + "/" + name + ".png";
  const cairo_status_t st = cairo_surface_write_to_png(s.surface(), path.c_str());
  if (st != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), cairo_status_to_string(st));
    ++g_failed;
  } else {
    std::printf("%s\n", path.c_str());
  }
}

// ============================================================================
// [SECTION] Painters sheet
// ============================================================================

void painters_column(float x0, bool dark) {
  theme::set_dark(dark);
  const auto& c = theme::colors();
  gfx::fill_rect_vgrad({x0, 0, 600, 700}, c[theme::kWindowTop], c[theme::kWindowBottom]);
  ui::rack_unit({x0 + 20, 20, 560, 110}, theme::left_color(), true, 1);
  ui::rack_unit({x0 + 20, 150, 560, 110}, c[theme::kAccent], false, 2);
  float y = 290;
  for (bool hover : {false, true}) {
    ui::button_bg({x0 + 20, y, 120, 38}, hover);
    ui::lamp_button({x0 + 160, y + 6, 140, 26}, "Bypass", true, hover, true, 0);
    ui::lamp_button({x0 + 310, y + 6, 130, 26}, "True peak", false, hover, false, 0);
    ui::lamp_button({x0 + 450, y + 6, 130, 26}, "Couple L/R", true, hover, false, 26);
    y += 50;
  }
  ui::display_well({x0 + 20, y, 200, 60}, 5);
  ui::display_well({x0 + 240, y, 120, 60}, 3);
  for (int i = 0; i < 6; ++i) ui::screw(x0 + 390 + i * 18, y + 20, i * 30.0f);
  y += 90;
  ui::group_caption(x0 + 20, x0 + 200, y, "Level", theme::left_color());
  ui::group_caption(x0 + 220, x0 + 300, y, "A caption far too long for it", theme::right_color());
  ui::icon_corners(x0 + 340, y + 7, true, c[theme::kTextDim]);
  ui::icon_corners(x0 + 390, y + 7, false, c[theme::kTextStrong]);
  ui::chevron(x0 + 430, y + 7, c[theme::kTextDim]);
  ui::chevron(x0 + 450, y + 7, c[theme::kTextDim], true);
  ui::power_symbol(x0 + 490, y + 7, 7.5f, c[theme::kGreen], 2);
  y += 40;
  // Text fitting: a wide text shrinks towards 8, then loses its end.
  const char* longer = "Sidechain high-pass filter frequency";
  for (float w : {240.0f, 160.0f, 90.0f}) {
    gfx::stroke_round_rect({x0 + 20, y, w, 16}, 0, c[theme::kOutline], 1);
    ui::text_fit({x0 + 20, y, w, 16}, longer, c[theme::kText], Align::Left);
    y += 24;
  }
  gfx::text({x0 + 20, y, 560, 16},
            ui::ellipsize("Ausgabegerät nicht verfügbar — Äöü", false, 12, 150), 12,
            c[theme::kText]);
}

void painters_sheet() {
  uipaint::View v;
  gfxtest::Surface s(1200, 700, g_scale);
  painters_column(0, true);
  painters_column(600, false);
  theme::set_dark(true);
  save(s, "painters");
}

// ============================================================================
// [SECTION] Views
// ============================================================================

void view(const std::string& name, int w, int h, const std::function<void(Settings&)>& setup) {
  uipaint::View v;
  setup(v.settings);
  theme::set_dark(v.settings.theme != "light");
  auto s = v.draw(w, h, g_scale);
  save(*s, name);
  theme::set_dark(true);
}

void views() {
  view("full-dark", 1180, 800, [](Settings&) {});
  view("full-light", 1180, 800, [](Settings& s) { s.theme = "light"; });
  view("full-off", 1180, 800, [](Settings& s) {
    s.active = false;
    ui::g_ui.status.active = false;
  });
  view("full-off-light", 1180, 800, [](Settings& s) {
    s.theme = "light";
    s.active = false;
    ui::g_ui.status.active = false;
  });
  view("full-bypass-right", 1180, 800, [](Settings& s) { s.params.bypass_r = true; });
  view("full-hover", 1180, 800, [](Settings& s) {
    s.params.knob[fx::kKnobOutput] = 0.5f;
    s.params.knob[5] = 0.01f;
    ui::g_ui.drag = ui::kTargetKnob + 3;
    ui::g_ui.hover = ui::kTargetKnob + 3;
  });
  view("full-wide", 1600, 800, [](Settings&) {});
  // Long words, right-to-left script, wide glyphs.
  for (const char* lang : {"de", "ar", "ja"})
    view(std::string("full-") + lang, 1180, 800, [lang](Settings&) { i18n::set_language(lang); });
  i18n::set_language("en");
  view("folded-dark", 1180, 420, [](Settings& s) { s.collapsed = true; });
  view("folded-light", 1180, 420, [](Settings& s) {
    s.collapsed = true;
    s.theme = "light";
  });
  view("compact-dark", 420, 132, [](Settings& s) { s.compact = true; });
  view("compact-light", 420, 132, [](Settings& s) {
    s.compact = true;
    s.theme = "light";
  });
  view("compact-muted-off", 420, 132, [](Settings& s) {
    s.compact = true;
    s.active = false;
    ui::set_mute(true);
    ui::g_ui.hover = ui::kTargetClose;
  });
}

}  // namespace

// ============================================================================
// [SECTION] main
// ============================================================================

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out-dir> [scale]\n", argv[0]);
    return 2;
  }
  g_dir = argv[1];
  g_scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (!(g_scale >= 0.5 && g_scale <= 4)) {
    std::fprintf(stderr, "scale must be 0.5..4\n");
    return 2;
  }
  mkdir(g_dir.c_str(), 0755);
  painters_sheet();
  views();
  gfx::shutdown();
  return g_failed ? 1 : 0;
}
