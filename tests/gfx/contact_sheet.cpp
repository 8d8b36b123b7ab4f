// Contact sheet of the drawing layer, for checking it by eye:
//   gfx_contact_sheet <out.png> [scale]
// Draws every primitive on both palettes, the two 28-entry palettes, the logo
// at 128, 64 and 42 units and one interface text in each of the languages
// (the count of unknown glyphs is shown in red where there are any). Exits 1
// when the image cannot be written or a language has unknown glyphs.
//
// Index
//   [SECTION] Primitives strip
//   [SECTION] Palettes
//   [SECTION] Languages
//   [SECTION] main
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "icon_data.h"
#include "platform/i18n.h"

namespace {

using gfx::Align;
using gfx::Rect;

constexpr float kWidth = 1600, kHeight = 1580;
constexpr float kStripHeight = 230, kPaletteHeight = 84, kLangRow = 21;
constexpr float kMargin = 20;
constexpr const char* kSampleKey = "status_active";

// ============================================================================
// [SECTION] Primitives strip
// ============================================================================

// One strip with everything the views use, in the colours of the selected
// palette.
void primitives_strip(float y) {
  const auto& c = theme::colors();
  gfx::fill_rect_vgrad(Rect{0, y, kWidth, kStripHeight}, c[0], c[1]);
  gfx::text(Rect{kMargin, y + 6, 400, 18}, theme::dark() ? "Dark palette" : "Light palette", 13,
            c[6], Align::Left, true);
  const float top = y + 34;

  // Rack unit: face, highlight line, outline, a lamp button.
  const Rect unit{kMargin, top, 220, 170};
  gfx::fill_round_rect_vgrad(unit, 10, c[2], c[3]);
  gfx::line(unit.x + 10, unit.y + 1, unit.x + unit.w - 10, unit.y + 1, c[5], 1);
  gfx::stroke_round_rect(unit, 10, c[4], 1);
  const Rect button{unit.x + 14, unit.y + 16, 110, 28};
  gfx::fill_round_rect(button, 6, c[22]);
  gfx::stroke_round_rect(button, 6, theme::with_alpha(c[9], 0.6f), 1.5f);
  gfx::fill_circle(button.x + 14, button.y + 14, 5, c[20]);
  gfx::text(Rect{button.x + 26, button.y, button.w - 30, button.h}, i18n::T("bypass"), 12, c[6]);
  const Rect pressed{unit.x + 14, unit.y + 52, 110, 28};
  gfx::fill_round_rect(pressed, 6, c[23]);
  gfx::fill_circle(pressed.x + 14, pressed.y + 14, 5, c[25]);
  gfx::text(Rect{pressed.x + 26, pressed.y, pressed.w - 30, pressed.h}, i18n::T("true_peak"), 12,
            c[6]);
  // Knob: track, value arc, pointer, cap with a radial shine.
  const float kx = unit.x + 172, ky = unit.y + 60;
  gfx::stroke_arc(kx, ky, 26, -135, 135, c[12], 4);
  gfx::stroke_arc(kx, ky, 26, -135, 40, c[9], 4);
  gfx::fill_ellipse_radial(kx, ky, 19, 19, c[14], c[16]);
  gfx::line(kx, ky, kx + 13.6f, ky - 13.6f * 0.42f, c[13], 2.5f);
  gfx::text(Rect{kx - 40, ky + 30, 80, 16}, i18n::T("knob_ceiling"), 11, c[7], Align::Center);
  gfx::text_wrapped(Rect{unit.x + 14, unit.y + 112, unit.w - 28, 50}, i18n::T("hint_reset"), 11,
                    c[7], Align::Left);

  // Meters: horizontal colour stops, a 0..1 ring band, a full ring.
  const float mx = unit.x + unit.w + 24;
  const uint32_t stops_c[4] = {0xFF2BE38B, 0xFFE2B93B, 0xFFFF9A3C, 0xFFFF5A5A};
  const float stops_at[4] = {0.0f, 0.6f, 0.85f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    const Rect bar{mx, top + i * 22, 200 - i * 40.0f, 14};
    gfx::fill_round_rect(Rect{mx, bar.y, 200, 14}, 3, c[11]);
    gfx::fill_round_rect_hstops(bar, 3, stops_c, stops_at, 4);
  }
  gfx::fill_arc_band(mx + 50, top + 135, 26, 38, -90, 90, theme::left_color());
  gfx::fill_arc_band(mx + 50, top + 135, 26, 38, 90, 200, theme::right_color());
  gfx::stroke_arc(mx + 150, top + 135, 30, 0, 360, theme::with_alpha(c[26], 0.7f), 6);
  gfx::stroke_arc(mx + 150, top + 135, 18, 0, 90, c[9], 5);

  // Curves: a filled spectrum under a line, the history polyline, shapes.
  const float gx = mx + 230, gw = 300, gh = 170;
  gfx::fill_rect(Rect{gx, top, gw, gh}, c[24]);
  float pts[2 * 31];
  float pts2[2 * 31];
  for (int i = 0; i <= 30; ++i) {
    const float t = i / 30.0f;
    pts[2 * i] = gx + t * gw;
    pts[2 * i + 1] = top + 40 + 90 * (t - 0.5f) * (t - 0.5f) * 4 + 12 * ((i * 7) % 5) / 5.0f;
    pts2[2 * i] = pts[2 * i];
    pts2[2 * i + 1] = top + 30 + 20 * ((i * 13) % 7) / 7.0f;
  }
  gfx::fill_under(pts, 31, top + gh, theme::with_alpha(theme::left_color(), 0.8f),
                  theme::with_alpha(theme::left_color(), 0.05f));
  gfx::polyline(pts, 31, theme::left_color(), 1.5f);
  gfx::polyline(pts2, 31, theme::right_color(), 2);
  gfx::line(gx, top + 20, gx + gw, top + 20, c[26], 1);
  gfx::stroke_round_rect(Rect{gx, top, gw, gh}, 0, c[4], 1);
  const float px = gx + gw + 24;
  const float poly[10] = {px,       top + 60, px + 40,   top,     px + 80,
                          top + 60, px + 60,  top + 110, px + 20, top + 110};
  gfx::fill_polygon(poly, 5, c[15]);
  gfx::fill_triangle(px + 100, top + 110, px + 140, top, px + 180, top + 110, c[10]);
  gfx::stroke_circle(px + 140, top + 140, 20, c[8], 1.5f);
  gfx::fill_circle(px + 40, top + 145, 16, c[20]);

  // Clipping: a nested clip cuts a circle to the overlap of two rectangles.
  const float cx = px + 220;
  gfx::stroke_round_rect(Rect{cx, top, 60, 60}, 0, c[14], 1);
  gfx::stroke_round_rect(Rect{cx + 30, top + 30, 60, 60}, 0, c[14], 1);
  gfx::push_clip(Rect{cx, top, 60, 60});
  gfx::push_clip(Rect{cx + 30, top + 30, 60, 60});
  gfx::fill_circle(cx + 45, top + 45, 40, c[9]);
  gfx::pop_clip();
  gfx::pop_clip();

  // The logo at the window-icon and header sizes.
  const float lx = kWidth - kMargin - 128 - 64 - 42 - 24;
  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, Rect{lx, top, 128, 128});
  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, Rect{lx + 140, top, 64, 64});
  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, Rect{lx + 216, top, 42, 42});
  gfx::text(Rect{lx, top + 134, 128, 14}, "128", 10, c[7], Align::Center);
  gfx::text(Rect{lx + 140, top + 70, 64, 14}, "64", 10, c[7], Align::Center);
  gfx::text(Rect{lx + 216, top + 48, 42, 14}, "42", 10, c[7], Align::Center);

  // Alignment guides: left, centre, right and an overhanging centred text.
  const float ax = lx, ay = top + 160;
  const Rect ar{ax, ay, 250, 18};
  gfx::stroke_round_rect(ar, 0, c[4], 1);
  gfx::text(ar, "L", 12, c[6], Align::Left);
  gfx::text(ar, "centre", 12, c[6], Align::Center);
  gfx::text(ar, "R", 12, c[6], Align::Right);
}

// ============================================================================
// [SECTION] Palettes
// ============================================================================

void palette_row(float y, const theme::Palette& p, const char* name) {
  gfx::fill_rect(Rect{0, y, kWidth, kPaletteHeight}, 0xFF808890);
  gfx::text(Rect{kMargin, y, 60, kPaletteHeight}, name, 12, 0xFFFFFFFF, Align::Left, true);
  const float sw = (kWidth - kMargin * 2 - 60) / theme::kPaletteSize;
  for (int i = 0; i < theme::kPaletteSize; ++i) {
    const Rect cell{kMargin + 60 + i * sw, y + 8, sw - 4, 44};
    // A checkerboard behind shows the translucent entries.
    for (int k = 0; k < 4; ++k)
      gfx::fill_rect(Rect{cell.x + (k % 2) * cell.w / 2, cell.y + (k / 2) * cell.h / 2, cell.w / 2,
                          cell.h / 2},
                     (k == 0 || k == 3) ? 0xFFFFFFFF : 0xFF202020);
    gfx::fill_rect(cell, p[i]);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", p[i]);
    gfx::text(Rect{cell.x, y + 54, cell.w, 12}, std::to_string(i), 10, 0xFF000000, Align::Center,
              true);
    gfx::text(Rect{cell.x - 2, y + 67, cell.w + 4, 12}, hex, 7.5f, 0xFF101010, Align::Center);
  }
}

// ============================================================================
// [SECTION] Languages
// ============================================================================

// Returns the total number of unknown glyphs.
int language_lines(float y) {
  const auto& c = theme::colors();
  const auto& langs = i18n::languages();
  const int per_column = static_cast<int>((langs.size() + 1) / 2);
  const float col_w = (kWidth - 3 * kMargin) / 2;
  gfx::fill_rect(Rect{0, y, kWidth, kHeight - y}, c[2]);
  int total = 0;
  for (size_t i = 0; i < langs.size(); ++i) {
    const auto& lang = langs[i];
    i18n::set_language(lang.code);
    const float x = kMargin + (static_cast<int>(i) / per_column) * (col_w + kMargin);
    const float ly = y + 8 + (static_cast<int>(i) % per_column) * kLangRow;
    const char* text = i18n::T(kSampleKey);
    const int missing = gfx::unknown_glyphs(text, 13) + gfx::unknown_glyphs(lang.native_name, 13);
    total += missing;
    gfx::text(Rect{x, ly, 50, kLangRow}, lang.code, 11, c[7]);
    gfx::text(Rect{x + 52, ly, 126, kLangRow}, lang.native_name, 13, c[6], Align::Left, true);
    const float tx = x + 180, tw = col_w - 180 - (missing ? 30 : 0);
    // Right-to-left texts end at the right edge, as the views set them.
    gfx::text(Rect{tx, ly, tw, kLangRow}, text, 13, c[6], lang.rtl ? Align::Right : Align::Left);
    if (missing)
      gfx::text(Rect{x + col_w - 28, ly, 28, kLangRow}, std::to_string(missing), 12, c[26],
                Align::Right, true);
  }
  i18n::set_language("en");
  return total;
}

}  // namespace

// ============================================================================
// [SECTION] main
// ============================================================================

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out.png> [scale]\n", argv[0]);
    return 2;
  }
  const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (!(scale >= 0.5 && scale <= 4)) {
    std::fprintf(stderr, "scale must be 0.5..4\n");
    return 2;
  }
  if (!gfx::init()) {
    std::fprintf(stderr, "no pango font map\n");
    return 1;
  }
  i18n::set_language("en");
  cairo_surface_t* s = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * scale), static_cast<int>(kHeight * scale));
  cairo_surface_set_device_scale(s, scale, scale);
  cairo_t* cr = cairo_create(s);
  gfx::set_context(cr);
  gfx::clear(0xFF000000);
  gfx::text(Rect{kMargin, 0, 800, 36}, "Brimwall — drawing layer", 18, 0xFFFFFFFF, Align::Left,
            true);
  float y = 36;
  for (bool dark : {true, false}) {
    theme::set_dark(dark);
    primitives_strip(y);
    y += kStripHeight;
  }
  palette_row(y, theme::dark_palette(), "Dark");
  y += kPaletteHeight;
  palette_row(y, theme::light_palette(), "Light");
  y += kPaletteHeight;
  theme::set_dark(true);
  const int missing = language_lines(y);
  gfx::set_context(nullptr);
  cairo_destroy(cr);
  const cairo_status_t st = cairo_surface_write_to_png(s, argv[1]);
  cairo_surface_destroy(s);
  gfx::shutdown();
  if (st != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", argv[1], cairo_status_to_string(st));
    return 1;
  }
  std::printf("%s: %d languages, %d unknown glyphs\n", argv[1],
              static_cast<int>(i18n::languages().size()), missing);
  return missing == 0 ? 0 : 1;
}
