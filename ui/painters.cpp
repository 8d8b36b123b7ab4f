// The shared painters (see painters.h): one per kind of thing on screen.
//
// Index
//   [SECTION] Rack parts      rack_unit, screw, display_well
//   [SECTION] Buttons         button_bg, lamp_button
//   [SECTION] Captions        group_caption
//   [SECTION] Icons           icon_corners, chevron, power_symbol
//   [SECTION] Text            text_fit, ellipsize
//
// Painters read the theme and the limiter's on/off setting and draw into the
// current gfx context; they change no state. Symbols drawn without text are
// announced to the text-overlap checker with gfx::occupy.
#include "ui/painters.h"

#include <algorithm>
#include <cmath>

#include "gfx/theme.h"
#include "ui/state.h"

namespace ui {
namespace {

constexpr float kPi = 3.14159265f;
constexpr const char* kEllipsis = "…";
constexpr int kMaxBrushLines = 400;  // a unit up to 1200 units high

bool limiter_on() { return g_ui.settings && g_ui.settings->active; }

// Point at `radius` from (cx, cy) in the direction `deg` (clockwise from 12).
void polar(float cx, float cy, float radius, float deg, float* x, float* y) {
  const float a = deg * kPi / 180.0f;
  *x = cx + radius * std::sin(a);
  *y = cy - radius * std::cos(a);
}

// The vertical face gradient shared by push buttons and lamp switches.
void button_face(const gfx::Rect& r, float radius, bool hover, uint32_t outline) {
  const uint32_t base = theme::color(hover ? theme::kButtonPressed : theme::kButtonFace);
  const bool dark = theme::dark();
  const uint32_t top = dark ? theme::mix(base, 0xffffffff, 0.04f) : base;
  const uint32_t bottom = theme::mix(base, 0xff000000, dark ? 0.25f : 0.05f);
  gfx::fill_round_rect_vgrad(r, radius, top, bottom);
  gfx::stroke_round_rect(r, radius, outline, 1);
}

}  // namespace

// ============================================================================
// [SECTION] Rack parts
// ============================================================================

void rack_unit(const gfx::Rect& r, uint32_t accent, bool lit, int number) {
  const bool dark = theme::dark();
  gfx::fill_round_rect({r.x, r.y + 3, r.w, r.h}, 10, 0x55000000);
  uint32_t top = by_theme(0xff1f2631, 0xfffbfcfd);
  if (lit && accent) top = theme::mix(top, accent, dark ? 0.06f : 0.04f);
  gfx::fill_round_rect_vgrad(r, 10, top, by_theme(0xff0c1016, 0xffe1e6ec));
  // Brushed metal: one faint line every 3 units.
  gfx::Rect brush[kMaxBrushLines];
  int n = 0;
  for (float y = r.y + 5; y < r.y + r.h - 5 && n < kMaxBrushLines; y += 3)
    brush[n++] = {r.x + 3, y, r.w - 6, 1};
  gfx::fill_rects(brush, n, by_theme(0x06ffffff, 0x09000000));
  gfx::stroke_round_rect(
      r, 10, lit && accent ? theme::with_alpha(accent, 0.4f) : theme::color(theme::kOutline), 1);
  gfx::line(r.x + 10, r.y + 1.5f, r.x + r.w - 10, r.y + 1.5f, theme::color(theme::kTopHighlight),
            1);
  if (accent) {
    gfx::fill_round_rect({r.x + 40, r.y + 1, r.w - 80, 2.5f}, 1.2f,
                         theme::with_alpha(accent, lit ? 0.9f : 0.18f));
    if (lit)
      gfx::fill_round_rect({r.x + 30, r.y, r.w - 60, 8}, 4, theme::with_alpha(accent, 0.08f));
  }
  // Each unit turns its screws its own way, and always the same way.
  const float in = 11;
  screw(r.x + in, r.y + in, number * 37 + 20.0f);
  screw(r.x + r.w - in, r.y + in, number * 23 + 70.0f);
  screw(r.x + in, r.y + r.h - in, number * 11 + 130.0f);
  screw(r.x + r.w - in, r.y + r.h - in, number * 51 + 5.0f);
}

void screw(float x, float y, float angle_deg) {
  gfx::fill_circle(x, y + 0.8f, 4.2f, 0x55000000);
  gfx::fill_round_rect_vgrad({x - 3.8f, y - 3.8f, 7.6f, 7.6f}, 3.8f,
                             by_theme(0xff6a7380, 0xfff4f6f8), by_theme(0xff1b2028, 0xff9aa5b2));
  float x0, y0, x1, y1;
  polar(x, y, 2.8f, angle_deg, &x1, &y1);
  polar(x, y, 2.8f, angle_deg + 180, &x0, &y0);
  gfx::line(x0, y0, x1, y1, by_theme(0xff0a0d12, 0xff6b7784), 1.2f);
}

void display_well(const gfx::Rect& r, float radius) {
  gfx::fill_round_rect({r.x - 3, r.y - 3, r.w + 6, r.h + 6}, radius + 3,
                       by_theme(0xff05070a, 0xff1a1f27));
  gfx::fill_round_rect_vgrad(r, radius, 0xff0c121a, 0xff05080c);
  gfx::fill_rect({r.x + radius, r.y + 1, r.w - 2 * radius, 1}, 0x10ffffff);
}

// ============================================================================
// [SECTION] Buttons
// ============================================================================

void button_bg(const gfx::Rect& r, bool hover) {
  button_face(r, 8, hover,
              hover ? theme::with_alpha(theme::color(theme::kAccent), 0.6f)
                    : theme::color(theme::kOutline));
}

void lamp_button(const gfx::Rect& r, const std::string& text, bool on, bool hover, bool warn,
                 float reserve) {
  const uint32_t lamp = theme::color(warn ? theme::kGold : theme::kGreen);
  const bool lit = on && limiter_on();
  if (on && warn && limiter_on())
    gfx::fill_round_rect({r.x - 2, r.y - 2, r.w + 4, r.h + 4}, 8, theme::with_alpha(lamp, 0.16f));
  button_face(r, 6, hover,
              hover ? theme::with_alpha(theme::color(theme::kAccent), 0.7f)
                    : theme::color(theme::kOutline));
  const float lx = r.x + 13, ly = r.y + r.h / 2;
  if (lit) {
    gfx::fill_circle(lx, ly, 7.5f, theme::with_alpha(lamp, 0.25f));
    gfx::fill_circle(lx, ly, 4, lamp);
    gfx::fill_circle(lx - 1.2f, ly - 1.3f, 1.3f, 0xb0ffffff);
  } else {
    gfx::fill_circle(lx, ly, 4, theme::color(on ? theme::kTextDim : theme::kLampOff));
    gfx::stroke_circle(lx, ly, 4, by_theme(0xff05070a, 0xff9aa5b2), 1);
  }
  gfx::occupy({lx - 4.5f, ly - 4.5f, 9, 9});
  text_fit({r.x + 24, r.y, r.w - 30 - reserve, r.h}, text,
           theme::color(lit ? theme::kTextStrong : theme::kTextDim), gfx::Align::Left);
}

// ============================================================================
// [SECTION] Captions
// ============================================================================

void group_caption(float x0, float x1, float y, const std::string& text, uint32_t colour) {
  const float w = std::min(gfx::text_width(text, 10.5f, true), x1 - x0 - 16);
  const float c = (x0 + x1) / 2;
  const uint32_t ink = theme::with_alpha(colour, 0.35f);
  gfx::line(x0, y + 7, c - w / 2 - 8, y + 7, ink, 1);
  gfx::line(c + w / 2 + 8, y + 7, x1, y + 7, ink, 1);
  gfx::line(x0, y + 7, x0, y + 12, ink, 1);
  gfx::line(x1, y + 7, x1, y + 12, ink, 1);
  text_fit({c - w / 2 - 4, y, w + 8, 14}, text, theme::color(theme::kTextDim), gfx::Align::Center);
}

// ============================================================================
// [SECTION] Icons
// ============================================================================

void icon_corners(float cx, float cy, bool small, uint32_t colour) {
  // small: corners near the centre, arms pointing away (make the view
  // small); large: corners far out, arms pointing in (make it large).
  const float dx = small ? 3.5f : 9, dy = small ? 3 : 7, arm = small ? -5.0f : 5.0f;
  for (int sx : {-1, 1})
    for (int sy : {-1, 1}) {
      const float x = cx + sx * dx, y = cy + sy * dy;
      const float pts[6] = {x - sx * arm, y, x, y, x, y - sy * arm};
      gfx::polyline(pts, 3, colour, 1.8f);
    }
  const float ex = dx + (small ? 5 : 0), ey = dy + (small ? 5 : 0);
  gfx::occupy({cx - ex - 1, cy - ey - 1, 2 * ex + 2, 2 * ey + 2});
}

void chevron(float cx, float cy, uint32_t colour, bool up) {
  const float s = up ? -1.0f : 1.0f;
  const float pts[6] = {cx - 4, cy - s * 2, cx, cy + s * 2, cx + 4, cy - s * 2};
  gfx::polyline(pts, 3, colour, 1.6f);
  gfx::occupy({cx - 5, cy - 3, 10, 6});
}

void power_symbol(float cx, float cy, float r, uint32_t colour, float width) {
  gfx::stroke_arc(cx, cy, r, 40, 320, colour, width);
  // The bar runs from just above the ring to just short of the centre, in
  // the proportions of the compact view's button (radius 8.5: 9 to 0.7).
  gfx::line(cx, cy - r * (9.0f / 8.5f), cx, cy - r * (0.7f / 8.5f), colour, width);
  gfx::occupy({cx - r - 1, cy - r - 1.5f, 2 * r + 2, 2 * r + 2.5f});
}

// ============================================================================
// [SECTION] Text
// ============================================================================

void text_fit(const gfx::Rect& r, const std::string& text, uint32_t colour, gfx::Align align,
              float size, float minimum) {
  if (text.empty() || r.empty()) return;
  const float tw = gfx::text_width(text, size, true);
  if (tw <= r.w) {  // the common case: it fits as it is, one measurement
    gfx::text(r, text, size, colour, align, true, true);
    return;
  }
  // Hinted widths grow in whole-pixel steps, so a text shrunk by the ratio may
  // still overhang by a pixel: shrink a little further (at least 4 % a pass)
  // rather than cut a text that fits a hair smaller.
  size = std::max(size * r.w / tw, minimum);
  float w = gfx::text_width(text, size, true);
  for (int pass = 0; pass < 4 && w > r.w && size > minimum; ++pass) {
    size = std::max(std::min(size * r.w / w, size * 0.96f), minimum);
    w = gfx::text_width(text, size, true);
  }
  gfx::text(r, w > r.w ? ellipsize(text, true, size, r.w) : text, size, colour, align, true, true);
}

std::string ellipsize(const std::string& text, bool bold, float size, float max_w) {
  if (max_w <= 0 || gfx::text_width(text, size, bold) <= max_w) return text;
  const float ew = gfx::text_width(kEllipsis, size, bold);
  std::string rest = text;
  while (!rest.empty()) {
    // Drop one whole UTF-8 character: back over continuation bytes.
    size_t n = rest.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
    rest.resize(n);
    if (rest.empty() || gfx::text_width(rest, size, bold) + ew <= max_w) break;
  }
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  return rest + kEllipsis;
}

void speaker_icon(float cx, float cy, bool muted, uint32_t ink) {
  const float cone[8] = {cx - 3,    cy - 2.5f, cx + 1.5f, cy - 6.5f,
                         cx + 1.5f, cy + 6.5f, cx - 3,    cy + 2.5f};
  gfx::fill_rect({cx - 6.5f, cy - 2.5f, 3.5f, 5}, ink);
  gfx::fill_polygon(cone, 4, ink);
  if (muted) {
    gfx::line(cx + 4.5f, cy - 3, cx + 10, cy + 3, ink, 1.6f);
    gfx::line(cx + 4.5f, cy + 3, cx + 10, cy - 3, ink, 1.6f);
  } else {
    gfx::stroke_arc(cx + 1.5f, cy, 4.5f, 50, 130, ink, 1.5f);
    gfx::stroke_arc(cx + 1.5f, cy, 8, 45, 135, ink, 1.5f);
  }
  gfx::occupy({cx - 7, cy - 7, 18, 14});
}

uint32_t power_lamp_colour() {
  switch (g_ui.status.state) {
    case audio::State::NoServer:
      return theme::color(theme::kDanger);
    case audio::State::OtherInstance:
      return theme::color(theme::kGold);
    default:
      return theme::color(theme::kGreen);
  }
}

}  // namespace ui
