// The compact view's base layer: a small strip with the title, three buttons,
// a round power button and one spectrum display with its level columns per
// channel. It also fills the compact view's rectangles of the layout record,
// which hit testing and the live view read.
//
// Index
//   [SECTION] Layout   compact_layout: every rectangle of the strip
//   [SECTION] Buttons  close, expand, mute, power
//   [SECTION] draw_compact
#include <algorithm>
#include <string>

#include "gfx/theme.h"
#include "icon_data.h"
#include "platform/i18n.h"
#include "ui/host.h"
#include "ui/model.h"
#include "ui/painters.h"
#include "ui/state.h"

namespace ui {
namespace {

using gfx::Rect;
using namespace theme;  // palette roles

float mid_y(const Rect& r) { return r.y + r.h / 2; }

// Fixed parts of the strip (reference 420 x 132).
constexpr Rect kLogo{8, 6, 24, 24};
constexpr float kPowerX = 32, kPowerY = 64, kPowerR = 21;
constexpr float kDisplayX = 66;  // displays start right of the power button
constexpr float kDisplayY = 40;  // below the button row
constexpr float kMargin = 10;    // right and bottom edge
constexpr float kColumnW = 5;    // one level column
constexpr float kColumnGap = 5;  // between a display and its columns, and between columns

// ============================================================================
// [SECTION] Layout
// ============================================================================

void compact_layout(float W, float H) {
  const float bw = 30, bh = 24, by = 6;
  if (host::compact_framed()) {
    g_ui.layout.close_btn = {};
    g_ui.layout.expand_btn = {W - 40, by, bw, bh};
  } else {
    g_ui.layout.close_btn = {W - 38, by, 28, bh};
    g_ui.layout.expand_btn = {g_ui.layout.close_btn.x - 4 - bw, by, bw, bh};
  }
  g_ui.layout.mute_btn = {g_ui.layout.expand_btn.x - 6 - bw, by, bw, bh};
  g_ui.layout.compact_power = {kPowerX - 22, kPowerY - 22, 44, 44};
  // The short-term loudness, left of the buttons; the title keeps the rest.
  g_ui.layout.compact_loudness = {g_ui.layout.mute_btn.x - 8 - 72, by, 72, bh};

  // Per channel: the display, then its output and gain-reduction columns.
  const float block = (W - kDisplayX - kMargin - 2 * kMargin) / 2;
  const float h = std::max(H - kDisplayY - kMargin, 8.0f);
  const float dw = std::max(block - 2 * (kColumnGap + kColumnW) - kColumnGap, 8.0f);
  for (int c = 0; c < 2; ++c) {
    const float x = kDisplayX + c * (block + 2 * kMargin);
    g_ui.layout.compact_display[c] = {x, kDisplayY, dw, h};
    const float cx = x + dw + 2 * kColumnGap;
    g_ui.layout.compact_columns[2 * c] = {cx, kDisplayY, kColumnW, h};
    g_ui.layout.compact_columns[2 * c + 1] = {cx + kColumnW + kColumnGap, kDisplayY, kColumnW, h};
  }
}

// ============================================================================
// [SECTION] Buttons
// ============================================================================

void draw_close() {
  const Rect& r = g_ui.layout.close_btn;
  if (r.empty()) return;
  const bool hover = g_ui.hover == kTargetClose;
  if (hover)
    gfx::fill_round_rect(r, 6, with_alpha(color(kDanger), 0.85f));
  else
    button_bg(r, false);
  const uint32_t ink = hover ? 0xffffffff : color(kTextDim);
  const float cx = r.x + r.w / 2, cy = mid_y(r);
  gfx::line(cx - 4.5f, cy - 4.5f, cx + 4.5f, cy + 4.5f, ink, 1.8f);
  gfx::line(cx - 4.5f, cy + 4.5f, cx + 4.5f, cy - 4.5f, ink, 1.8f);
  gfx::occupy({cx - 5.5f, cy - 5.5f, 11, 11});
}

void draw_expand() {
  const Rect& r = g_ui.layout.expand_btn;
  const bool hover = g_ui.hover == kTargetExpand;
  button_bg(r, hover);
  icon_corners(r.x + r.w / 2, mid_y(r), false, color(hover ? kTextStrong : kTextDim));
}

void draw_mute() {
  const Rect& r = g_ui.layout.mute_btn;
  const bool hover = g_ui.hover == kTargetMute;
  const bool muted = ui::muted();
  button_bg(r, hover);
  const uint32_t ink = muted ? color(kDanger) : color(hover ? kTextStrong : kTextDim);
  speaker_icon(r.x + r.w / 2 - 3, mid_y(r), muted, ink);
}

void draw_power() {
  const bool on = g_ui.settings->active;
  const uint32_t lamp = power_lamp_colour();
  if (on) gfx::fill_circle(kPowerX, kPowerY, kPowerR + 5, with_alpha(lamp, 0.16f));
  const uint32_t face = color(kButtonFace);
  gfx::fill_round_rect_vgrad({kPowerX - kPowerR, kPowerY - kPowerR, 2 * kPowerR, 2 * kPowerR},
                             kPowerR, theme::dark() ? theme::mix(face, 0xffffffff, 0.04f) : face,
                             theme::mix(face, 0xff000000, theme::dark() ? 0.25f : 0.05f));
  gfx::stroke_circle(kPowerX, kPowerY, kPowerR,
                     color(g_ui.hover == kTargetCompactPower ? kText : kOutline), 1.5f);
  power_symbol(kPowerX, kPowerY, 8.5f, on ? lamp : color(kTextDim), 2.4f);
  const Rect& b = g_ui.layout.compact_power;
  text_fit({b.x - 6, b.y + b.h + 3, b.w + 12, 14}, i18n::T(on ? "power_on" : "power_off"),
           color(on ? kText : kTextDim), gfx::Align::Center, 10.5f, 8);
}

}  // namespace

// ============================================================================
// [SECTION] draw_compact
// ============================================================================

void draw_compact(float W, float H) {
  if (!gfx::begin() || !g_ui.settings) return;
  compact_layout(W, H);
  const Rect all{0, 0, W, H};
  gfx::fill_rect_vgrad(all, color(kSurface), color(kSurfaceLow));
  gfx::stroke_round_rect(all, 0, g_ui.settings->active ? with_alpha(color(kAccent), 0.55f) : color(kOutline),
                         1);

  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, kLogo);
  const float tx = kLogo.x + kLogo.w + 6;
  const std::string title = std::string(kProductName) + "  ·  " + preset_label();
  const Rect& lb = g_ui.layout.compact_loudness;
  text_fit({tx, kLogo.y, lb.x - 6 - tx, kLogo.h}, title, color(kText), gfx::Align::Left, 12, 12);
  // The short-term loudness: label and unit here, the number live. The
  // label in the accent says Auto level is on, as the full view's box frame.
  gfx::text({lb.x + 4, lb.y, 14, lb.h}, kLoudnessLabels[1], 9, auto_level() ? color(kAccent) : color(kTextDim),
            gfx::Align::Left, true);
  gfx::text({lb.x + lb.w - kLoudnessUnitW, lb.y, kLoudnessUnitW, lb.h}, kLoudnessUnits[1], 8.5f, color(kTextDim),
            gfx::Align::Left);

  draw_close();
  draw_expand();
  draw_mute();
  draw_power();

  for (int c = 0; c < 2; ++c) {
    draw_spectrum_panel(c, true);
    for (int k = 0; k < 2; ++k) {
      const Rect& col = g_ui.layout.compact_columns[2 * c + k];
      gfx::fill_round_rect({col.x - 2, col.y - 2, col.w + 4, col.h + 4}, 2,
                           theme::dark() ? 0xff05070a : 0xff1a1f27);
    }
  }
}

}  // namespace ui
