// The full view's base layer: everything that changes only when the user or
// the engine status changes, never with the audio. The wells are left empty
// for the live layer (meters, spectra, history, peak numbers, title).
//
// Index
//   [SECTION] Helpers         colours of channels and knobs, lit states
//   [SECTION] draw_base       the painting order, header, units, master
//   [SECTION] Knobs           draw_knob_full
//   [SECTION] Fader           the output fader with its scale and meters
//   [SECTION] Bridge          draw_bridge: meter wells, scales, ceiling marks
//   [SECTION] Spectrum panel  draw_spectrum_panel (full and compact view)
//   [SECTION] Footer          draw_footer: device box and status line
//
// Rules a reader must keep:
//   - Geometry comes from the layout record (g_ui.layout) only; nothing here places a
//     rectangle that hit testing needs (draw_base sets g_ui.layout.title, which no
//     target uses).
//   - draw_base reads g_ui.settings, g_ui.status, g_ui.hover and g_ui.drag and changes nothing
//     but the layout record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/theme.h"
#include "icon_data.h"
#include "platform/i18n.h"
#include "ui/model.h"
#include "ui/painters.h"
#include "ui/keys.h"
#include "ui/state.h"

namespace ui {
namespace {

using gfx::Align;
using gfx::Rect;
using namespace theme;  // palette roles

// Neutral grey of scale labels and quiet texts on the always-dark panels.
constexpr uint32_t kScaleGrey = 0xff7c8898;
constexpr const char* kDot = "  ·  ";

// ============================================================================
// [SECTION] Helpers
// ============================================================================

float mid_y(const Rect& r) { return r.y + r.h / 2; }
float right(const Rect& r) { return r.x + r.w; }
float bottom(const Rect& r) { return r.y + r.h; }
bool limiter_on() { return g_ui.settings->active; }

uint32_t channel_color(int c) { return c == 0 ? theme::left_color() : theme::right_color(); }

// Lit: the limiter is on and the knob's channel processes; the master knobs
// stay lit unless both channels are in bypass.
bool knob_lit(int k) {
  if (k < fx::kKnobsPerChannel) return channel_lit(0);
  if (k < 2 * fx::kKnobsPerChannel) return channel_lit(1);
  return limiter_on() && !(g_ui.settings->params.bypass_l && g_ui.settings->params.bypass_r);
}

uint32_t knob_color(int k) {
  const uint32_t c = k < fx::kKnobsPerChannel       ? theme::left_color()
                     : k < 2 * fx::kKnobsPerChannel ? theme::right_color()
                                                    : color(kAccent);
  return knob_lit(k) ? c : theme::mix(c, color(kTextDim), 0.65f);
}

// Text in a channel, accent or warning colour: the dark theme lightens it
// towards white by t so that it reads on the dark face; the light theme
// darkens it by a third, which takes the channel colours, the accent and the
// gold from about 3.2:1 to 4.5:1 or more on the light faces.
uint32_t lit_caption(uint32_t c, float t) {
  return theme::dark() ? theme::mix(c, 0xffffffff, t) : theme::mix(c, 0xff000000, 0.3f);
}

// A frame around an always-dark panel (spectrum panels, the bridge).
void dark_panel(const Rect& r, float radius) {
  gfx::fill_round_rect({r.x - 2, r.y - 2, r.w + 4, r.h + 4}, radius + 2,
                       by_theme(0xff05070a, 0xff20252c));
  gfx::fill_round_rect_vgrad(r, radius, 0xff111720, 0xff070a0e);
  gfx::stroke_round_rect(r, radius, 0xff2a2f37, 1);
}

// The dark rim of a meter column or output-meter well.
void meter_rim(const Rect& r, float radius) {
  gfx::fill_round_rect({r.x - 3, r.y - 3, r.w + 6, r.h + 6}, radius,
                       by_theme(0xff05070a, 0xff1a1f27));
}

void draw_knob_full(int k);
void draw_fader();
void draw_bridge();
void draw_footer();
void draw_loudness_box();

// ============================================================================
// [SECTION] draw_base
// ============================================================================

void draw_preset_box() {
  const Rect& r = g_ui.layout.preset_box;
  button_bg(r, g_ui.hover == kTargetPreset);
  const std::string label = ellipsize(preset_label(), false, 14, r.w - 34);
  gfx::text({r.x + 12, r.y, r.w - 34, r.h}, label, 14, color(limiter_on() ? kText : kTextDim));
  chevron(r.x + r.w - 16, mid_y(r), color(kTextDim));
}

// A push button that shows a symbol: its face, and where and in which ink
// to draw the symbol.
struct IconButton {
  float cx, cy;
  uint32_t ink;
};
IconButton icon_button(const Rect& r, int target) {
  const bool hover = g_ui.hover == target;
  button_bg(r, hover);
  return {r.x + r.w / 2, mid_y(r), color(hover ? kTextStrong : kTextDim)};
}

void draw_save_button() {
  const auto [cx, cy, ink] = icon_button(g_ui.layout.save_btn, kTargetSave);
  // A floppy disk: the body, the shutter at the top, the label plate below.
  gfx::stroke_round_rect({cx - 8, cy - 8, 16, 16}, 2.5f, ink, 1.5f);
  gfx::stroke_round_rect({cx - 4, cy - 8, 8, 5}, 0.5f, ink, 1.3f);
  gfx::stroke_round_rect({cx - 5, cy + 1.5f, 10, 6}, 1, ink, 1.3f);
  gfx::occupy({cx - 8, cy - 8, 16, 16});
}

// Mute silences the limiter's own path; the speaker turns red while muted.
// Inert, and drawn dim, while the limiter is off.
void draw_mute_button() {
  const Rect& r = g_ui.layout.header_mute_btn;
  const bool on = limiter_on(), hover = on && g_ui.hover == kTargetMute, muted = on && ui::muted();
  button_bg(r, hover);
  const uint32_t ink = muted ? color(kDanger) : color(hover ? kTextStrong : kTextDim);
  speaker_icon(r.x + r.w / 2 - 3, mid_y(r), muted, ink);
}

void draw_power_button() {
  const Rect& r = g_ui.layout.power_btn;
  button_bg(r, g_ui.hover == kTargetPower);
  const float lx = r.x + 22, ly = mid_y(r);
  const bool on = limiter_on();
  if (on) {
    const uint32_t lamp = power_lamp_colour();
    gfx::stroke_round_rect(r, 8, with_alpha(lamp, 0.45f), 1.2f);
    gfx::fill_circle(lx, ly, 14, with_alpha(lamp, 0.14f));
    gfx::fill_circle(lx, ly, 11, lamp);
  }
  power_symbol(lx, ly, 7.5f, on ? color(kButtonFace) : color(kTextDim), 2);
  text_fit({r.x + 38, r.y, r.w - 44, r.h}, i18n::T(on ? "power_on" : "power_off"),
           color(on ? kTextStrong : kTextDim), Align::Left, 14, 8);
}

void draw_settings_button() {
  const auto [cx, cy, ink] = icon_button(g_ui.layout.settings_btn, kTargetSettings);
  // A gear: eight spokes, the ring they stand on, a hub.
  float spokes[8 * 4];
  for (int i = 0; i < 8; ++i) {
    const float a = i * 45 * 3.14159265f / 180, sa = std::sin(a), ca = std::cos(a);
    float* p = spokes + 4 * i;
    p[0] = cx + 6.5f * sa, p[1] = cy - 6.5f * ca, p[2] = cx + 9.5f * sa, p[3] = cy - 9.5f * ca;
  }
  gfx::lines(spokes, 8, ink, 2.6f);
  gfx::stroke_circle(cx, cy, 6.2f, ink, 2);
  gfx::stroke_circle(cx, cy, 2.2f, ink, 1.5f);
  gfx::occupy({cx - 10, cy - 10, 20, 20});
}

// Panel frame, spectrum well and history well of one channel.
void draw_channel_panel(int c) {
  const Rect& p = g_ui.layout.panel[c];
  dark_panel(p, 8);
  gfx::fill_rect({p.x + 30, p.y + 1, p.w - 60, 2}, with_alpha(channel_color(c), 0.55f));
  draw_spectrum_panel(c, false);

  const Rect& h = g_ui.layout.history[c];
  display_well(h, 5);
  gfx::push_clip(h);
  constexpr float kMarks[3] = {3, 6, 12};  // dB of the 0..18 dB scale
  for (float db : kMarks)
    gfx::fill_rect({h.x, std::round(h.y + db / 18 * h.h), h.w, 1}, 0x14ff5a4a);
  text_fit({h.x + 6, bottom(h) - 15, 0.6f * h.w, 12}, i18n::T("history"), 0x80ffffff, Align::Left,
           8.5f, 8);
  gfx::pop_clip();
  for (float db : kMarks) {
    char label[16];
    std::snprintf(label, sizeof label, "-%.0f", db);
    gfx::text({right(h) + 3, h.y + db / 18 * h.h - 6, 24, 12}, label, 8, kScaleGrey);
  }
}

void draw_fold_handle() {
  const Rect& r = g_ui.layout.handle;
  const bool hover = g_ui.hover == kTargetHandle;
  gfx::fill_round_rect(r, r.h / 2, color(hover ? kButtonPressed : kButtonFace));
  gfx::stroke_round_rect(r, r.h / 2, hover ? with_alpha(color(kAccent), 0.6f) : color(kOutline), 1);
  // Points the way the units will go: up to fold them away, down to bring
  // them back.
  chevron(r.x + r.w / 2, mid_y(r), color(hover ? kTextStrong : kTextDim), !g_ui.settings->collapsed);
}

void draw_channel_unit(int c) {
  const Rect& u = g_ui.layout.unit[c];
  const bool lit = channel_lit(c);
  const uint32_t col = channel_color(c);
  rack_unit(u, col, lit, c + 1);

  // Caption: a lamp in the channel colour, then the unit's name.
  const Rect& cap = g_ui.layout.unit_caption[c];
  const float lx = cap.x + 12, ly = mid_y(cap);
  if (lit) {
    gfx::fill_circle(lx, ly, 9, with_alpha(col, 0.12f));
    gfx::fill_circle(lx, ly, 6.5f, with_alpha(col, 0.25f));
    gfx::fill_circle(lx, ly, 4.5f, col);
    gfx::fill_circle(lx - 1.2f, ly - 1.3f, 1.5f, 0xd0ffffff);
  } else {
    gfx::fill_circle(lx, ly, 4.5f, theme::mix(color(kLampOff), col, 0.25f));
    gfx::fill_circle(lx - 1.2f, ly - 1.3f, 1.3f, 0x30ffffff);
  }
  const bool hover = g_ui.hover == kTargetCaptionL + c;
  gfx::stroke_circle(lx, ly, 5.5f, hover ? with_alpha(col, 0.8f) : by_theme(0xff05070a, 0xff8792a0),
                     1);
  gfx::occupy({lx - 6, ly - 6, 12, 12});
  text_fit({cap.x + 28, cap.y, cap.w - 30, cap.h}, i18n::T(c == 0 ? "unit_left" : "unit_right"),
           lit ? lit_caption(col, 0.35f) : color(kTextDim), Align::Left, 13.5f, 9);

  const bool bypass = c == 0 ? g_ui.settings->params.bypass_l : g_ui.settings->params.bypass_r;
  lamp_button(g_ui.layout.bypass_btn[c], i18n::T("bypass"), bypass, g_ui.hover == kTargetBypassL + c, true,
              0);

  if (c == 0) {
    const float x = right(cap) + 20;
    const Rect hint{x, u.y + 10, g_ui.layout.bypass_btn[0].x - 20 - x, 26};
    const bool on = limiter_on();
    const std::string text =
        ellipsize(i18n::T(on ? "hint_reset" : "status_bypass"), false, 12, hint.w);
    gfx::text(hint, text, 12, on ? color(kTextDim) : lit_caption(color(kGold), 0), Align::Right);
  }

  // Group captions over the knob row, then the knobs.
  const int k0 = c * fx::kKnobsPerChannel;
  const KnobCircle* kn = &g_ui.layout.knobs[k0];
  const float gy = u.y + 40;
  group_caption(kn[fx::kGain].cx - 48, kn[fx::kCeiling].cx + 48, gy, i18n::T("group_level"), col);
  group_caption(kn[fx::kAttack].cx - 44, kn[fx::kKnee].cx + 44, gy, i18n::T("group_timing"), col);
  group_caption(kn[fx::kSchpf].cx - 44, kn[fx::kSchpf].cx + 44, gy, i18n::T("group_sidechain"),
                col);
  group_caption(kn[fx::kMix].cx - 44, kn[fx::kMix].cx + 44, gy, i18n::T("group_mix"), col);
  for (int k = k0; k < k0 + fx::kKnobsPerChannel; ++k) draw_knob_full(k);
}

void draw_master_unit() {
  const Rect& m = g_ui.layout.master;
  const bool on = limiter_on();
  rack_unit(m, color(kAccent), on, 3);
  text_fit({m.x + 20, m.y + 12, m.w - 40, 22}, i18n::T("unit_master"),
           on ? lit_caption(color(kAccent), 0.3f) : color(kTextDim), Align::Center, 13.5f, 9);
  gfx::line(m.x + 30, m.y + 40, right(m) - 30, m.y + 40, with_alpha(color(kAccent), 0.35f), 1);
  draw_knob_full(fx::kKnobLink);
  draw_fader();

  lamp_button(g_ui.layout.true_peak_btn, i18n::T("true_peak"), g_ui.settings->params.true_peak,
              g_ui.hover == kTargetTruePeak, false, 0);
  const Rect& cb = g_ui.layout.couple_btn;
  lamp_button(cb, i18n::T("gang"), g_ui.settings->gang, g_ui.hover == kTargetCouple, false, 26);
  // Two chain links: hooked into each other when coupled, apart when not.
  const float cx = right(cb) - 20, cy = mid_y(cb), apart = g_ui.settings->gang ? 0.0f : 3.0f;
  const uint32_t ink = on && g_ui.settings->gang ? color(kGreen) : color(kTextDim);
  gfx::stroke_round_rect({cx - 9 - apart, cy - 3.5f, 10, 7}, 3.5f, ink, 1.5f);
  gfx::stroke_round_rect({cx - 1 + apart, cy - 3.5f, 10, 7}, 3.5f, ink, 1.5f);
  gfx::occupy({cx - 12, cy - 4.5f, 24, 9});
}

}  // namespace

void draw_base(int W, int H) {
  if (!gfx::begin() || !g_ui.settings) return;
  if (g_ui.settings->compact) {
    draw_compact(float(W), float(H));
    return;
  }
  const float w = float(W), h = float(H);
  gfx::fill_rect_vgrad({0, 0, w, h}, color(kWindowTop), color(kWindowBottom));
  layout_full(w, h);

  gfx::image_png(icon_data::kPng, sizeof icon_data::kPng, {18, 14, 42, 42});
  g_ui.layout.title = {72, 14, 300, 38};

  draw_preset_box();
  draw_loudness_box();
  draw_save_button();
  draw_power_button();
  draw_mute_button();
  const IconButton compact = icon_button(g_ui.layout.compact_btn, kTargetCompact);
  icon_corners(compact.cx, compact.cy, true, compact.ink);
  draw_settings_button();

  rack_unit(g_ui.layout.top_unit, 0, false, 0);
  for (int c = 0; c < 2; ++c) draw_channel_panel(c);
  draw_bridge();
  draw_fold_handle();
  if (g_ui.settings->collapsed) return;

  for (int c = 0; c < 2; ++c) draw_channel_unit(c);
  draw_master_unit();
  draw_footer();
}

namespace {

// ============================================================================
// [SECTION] Knobs
// ============================================================================

void draw_knob_full(int k) {
  const KnobCircle& kc = g_ui.layout.knobs[k];
  if (!(kc.r > 0)) return;
  const float cx = kc.cx, cy = kc.cy, r = kc.r;
  const float v = clamp_position(g_ui.settings->params.knob[k]);
  const bool lit = knob_lit(k), dark = theme::dark();
  const bool dragged = g_ui.drag == kTargetKnob + k;
  const bool hover = dragged || g_ui.hover == kTargetKnob + k;
  const uint32_t col = knob_color(k);

  // Scale: 11 dots, the ends and the middle larger. A line of length 0 with
  // round caps is a dot of its width, so each size is one stroke.
  float major[3 * 4], minor[8 * 4];
  for (int i = 0, j = 0, n = 0; i <= 10; ++i) {
    const float a = (-135 + 27 * i) * 3.14159265f / 180;
    const float x = cx + (r + 9.5f) * std::sin(a), y = cy - (r + 9.5f) * std::cos(a);
    float* s = (i == 0 || i == 5 || i == 10) ? major + 4 * j++ : minor + 4 * n++;
    s[0] = s[2] = x, s[1] = s[3] = y;
  }
  gfx::lines(major, 3, color(kTextDim), 2.6f);
  gfx::lines(minor, 8, with_alpha(color(kTextDim), 0.55f), 1.8f);
  gfx::stroke_arc(cx, cy, r + 4.5f, -135, 135, color(kTrack), 3.2f);
  const float a = -135 + 270 * v;
  if (a - -135 > 0.5f) {
    if (lit) gfx::stroke_arc(cx, cy, r + 4.5f, -135, a, with_alpha(col, 0.22f), 8);
    gfx::stroke_arc(cx, cy, r + 4.5f, -135, a, col, 3);
  }

  // Body with its knurled rim, then the cap.
  gfx::fill_circle(cx, cy + 1.5f, r + 2.5f, 0x66000000);
  uint32_t top = dark ? color(kMetalShade) : color(kMetalLight);
  const uint32_t low = dark ? color(kMetalDark) : color(kMetalMid);
  if (hover) top = theme::mix(top, col, 0.18f);
  gfx::fill_round_rect_vgrad({cx - r, cy - r, 2 * r, 2 * r}, r, top, low);
  gfx::stroke_circle(cx, cy, r - 0.5f, by_theme(0xff05070a, 0xff8792a0), 1);
  float knurl[24 * 4];
  for (int i = 0; i < 24; ++i) {
    const float b = i * 15 * 3.14159265f / 180, sb = std::sin(b), cb = std::cos(b);
    float* s = knurl + 4 * i;
    s[0] = cx + (r - 2.5f) * sb, s[1] = cy - (r - 2.5f) * cb;
    s[2] = cx + (r - 0.8f) * sb, s[3] = cy - (r - 0.8f) * cb;
  }
  gfx::lines(knurl, 24, by_theme(0x30000000, 0x26000000), 1);
  const float rc = 0.7f * r;
  gfx::fill_round_rect_vgrad(
      {cx - rc, cy - rc, 2 * rc, 2 * rc}, rc,
      by_theme(theme::mix(color(kMetalShade), 0xffffffff, 0.08f), 0xffffffff),
      by_theme(0xff1c2129, 0xffdde3ea));
  gfx::stroke_circle(cx, cy, rc, by_theme(0x18ffffff, 0x30000000), 1);

  // Pointer.
  const float ar = a * 3.14159265f / 180;
  gfx::line(cx + 0.28f * r * std::sin(ar), cy - 0.28f * r * std::cos(ar),
            cx + 0.86f * r * std::sin(ar), cy - 0.86f * r * std::cos(ar),
            lit ? col : by_theme(0xffd6dee8, 0xff2a313b), 2.4f);

  // Label and value under the knob.
  const float w = std::min(3.4f * r, 84.0f);
  const std::string label = i18n::T(fx::knob_key(k));
  const float ly = cy + r + 11;
  text_fit({cx - w / 2, ly, w, 14}, label, color(lit ? kText : kTextDim), Align::Center);
  std::string value = fx::describe(k, g_ui.settings->params.knob[k]);
  if (value.empty()) value = i18n::T("power_off");
  // Under the label by its line height; but the Arabic and Myanmar faces
  // have lines of 23-24 units where Latin has 16, which would put the value's
  // box 5-6 units below the unit's edge. The box stays inside its unit, 1
  // unit above the edge, where the large knobs' values sit in Latin.
  const Rect& unit = k < fx::kKnobsPerChannel       ? g_ui.layout.unit[0]
                     : k < 2 * fx::kKnobsPerChannel ? g_ui.layout.unit[1]
                                                    : g_ui.layout.master;
  const float vy = std::min(ly + std::max(14.0f, gfx::wrapped_height(label, 10.5f, w) - 3),
                            bottom(unit) - 16);
  gfx::text({cx - w / 2, vy, w, 15}, ellipsize(value, dragged, 11, w), 11,
            dragged ? col : color(lit ? kTextStrong : kTextDim), Align::Center, dragged);
}

// ============================================================================
// [SECTION] Fader
// ============================================================================

void draw_fader() {
  const Rect& f = g_ui.layout.fader;
  const Rect& m = g_ui.layout.master;
  const bool on = limiter_on();
  const bool lit = knob_lit(fx::kKnobOutput);
  const float v = clamp_position(g_ui.settings->params.knob[fx::kKnobOutput]);
  const bool dragged = g_ui.drag == kTargetFader;
  const bool hover = dragged || g_ui.hover == kTargetFader;

  const float lx = f.x - 40;
  text_fit({lx, m.y + 46, right(g_ui.layout.out_meter[1]) + 8 - (f.x - 30) + 20, 14}, i18n::T("knob_output"),
           color(on ? kText : kTextDim), Align::Center);

  // Scale in dB at the positions of the output law (position = 10^(dB/40)).
  // The labels end 15 left of the track, clear of the handle's cap (16 to
  // either side of the track's centre) when it sits at 0 dB.
  // The -48 tick stands only 9 above the bottom one, so its label sits 1.5
  // higher and the "−∞" label 3.5 lower than their ticks: the two stay apart.
  constexpr float kMarks[] = {0, -6, -12, -24, -48};
  for (float d : kMarks) {
    const float p = std::min(1.0f, std::pow(10.0f, d / 40));
    const float y = f.y + (1 - p) * f.h;
    char label[16];
    std::snprintf(label, sizeof label, "%.0f", d);
    const float lift = d == kMarks[4] ? 1.5f : 0;
    gfx::text({f.x - 37, y - 6 - lift, 22, 12}, label, 8, color(kTextDim), Align::Right);
    gfx::fill_rect({f.x - 10, std::round(y - 0.5f), 6, 1}, color(kTextDim));
  }
  gfx::text({f.x - 37, bottom(f) - 2.5f, 22, 12}, "−∞", 8, color(kTextDim), Align::Right);
  gfx::fill_rect({f.x - 10, std::round(bottom(f) - 0.5f), 6, 1}, color(kTextDim));

  // Track, lit below the handle.
  const Rect track{f.x - 2, f.y - 4, f.w + 4, f.h + 8};
  gfx::fill_round_rect(track, 3, color(kTrack));
  gfx::stroke_round_rect(track, 3, color(kTrackEdge), 1);
  const float hy = f.y + (1 - v) * f.h;
  if (on && hy < bottom(f)) {
    gfx::fill_round_rect({f.x - 3, hy, f.w + 6, bottom(f) - hy}, 3,
                         with_alpha(color(kAccent), 0.18f));
    gfx::fill_round_rect({f.x + 1, hy, f.w - 2, bottom(f) - hy}, 1.5f,
                         with_alpha(color(kAccent), 0.85f));
  }

  // Output-meter wells (their segments are live) with the channel letters.
  for (int c = 0; c < 2; ++c) {
    const Rect& om = g_ui.layout.out_meter[c];
    meter_rim(om, 3);
    gfx::fill_rect(om, 0xff05080c);
    gfx::text({om.x - 4, bottom(f) + 6, om.w + 8, 14}, c == 0 ? "L" : "R", 12,
              lit_caption(channel_color(c), 0), Align::Center, true, false);
  }

  // Handle: a cap with three grip lines, centred on the track at the value.
  const float cx = f.x + f.w / 2;
  const Rect cap{cx - 16, hy - 8, 32, 16};
  gfx::fill_round_rect({cap.x, cap.y + 2.5f, cap.w, cap.h}, 4, 0x66000000);
  uint32_t top = by_theme(0xff4a5462, 0xffffffff), low = by_theme(0xff1b2028, 0xffc5cdd8);
  if (hover) {
    top = theme::mix(top, color(kAccent), 0.25f);
    low = theme::mix(low, color(kAccent), 0.12f);
  }
  gfx::fill_round_rect_vgrad(cap, 4, top, low);
  gfx::stroke_round_rect(cap, 4, by_theme(0xff05070a, 0xff8792a0), 1);
  for (int i = -1; i <= 1; ++i) {
    const uint32_t grip = i == 0 && on ? color(kAccent) : by_theme(0xff0a0d12, 0xff8792a0);
    gfx::line(cx - 9, hy + 3.5f * i, cx + 9, hy + 3.5f * i, grip, i == 0 ? 1.4f : 1);
  }
  gfx::occupy(cap);

  gfx::text({lx, bottom(f) + 19, 2 * (cx - lx), 15}, fx::describe(fx::kKnobOutput, v), 11,
            dragged ? color(kAccent) : color(lit ? kTextStrong : kTextDim), Align::Center, dragged);
}

// ============================================================================
// [SECTION] Bridge
// ============================================================================

// Column order in g_ui.layout.columns: input L, input R, reduction L, reduction R,
// output L, output R.
enum BridgeColumn { kInL = 0, kInR = 1, kGrL = 2, kGrR = 3, kOutL = 4, kOutR = 5 };

float level_y(const Rect& col, float db) { return col.y + col.h * (1 - (db + 60) / 60); }

void draw_bridge() {
  const Rect& b = g_ui.layout.bridge;
  dark_panel(b, 7);
  for (const Rect& col : g_ui.layout.columns) meter_rim(col, 4);

  // Level scale of the input and output pairs: labels outside the pairs.
  constexpr float kLevels[] = {0, -6, -12, -18, -24, -36, -48, -60};
  const Rect& in_l = g_ui.layout.columns[kInL];
  const Rect& out_r = g_ui.layout.columns[kOutR];
  for (float d : kLevels) {
    const float y = level_y(in_l, d);
    char label[16];
    std::snprintf(label, sizeof label, "%.0f", d);
    gfx::text({in_l.x - 36, y - 6, 26, 12}, label, 8, kScaleGrey, Align::Right);
    gfx::text({right(out_r) + 12, y - 6, 26, 12}, label, 8, kScaleGrey, Align::Left);
    const uint32_t tick = with_alpha(kScaleGrey, 0.6f);
    const float ty = std::round(y - 0.5f);
    gfx::fill_rect({in_l.x - 7, ty, 3, 1}, tick);
    gfx::fill_rect({right(out_r) + 4, ty, 3, 1}, tick);
  }
  // Gain-reduction scale, left of its pair.
  const Rect& gr_l = g_ui.layout.columns[kGrL];
  const uint32_t gr_ink = theme::mix(kScaleGrey, 0xffff6a50, 0.35f);
  for (int d = 0; d <= 20; d += 5) {
    const float y = gr_l.y + gr_l.h * d / 20.0f;
    gfx::text({gr_l.x - 31, y - 6, 24, 12}, std::to_string(d), 8, gr_ink, Align::Right);
  }

  // Ceiling of each channel across its output column, with a pointer from
  // outside the pair.
  for (int c = 0; c < 2; ++c) {
    const Rect& col = g_ui.layout.columns[kOutL + c];
    const float y =
        level_y(col, fx::ceiling_db(g_ui.settings->params.knob[c * fx::kKnobsPerChannel + fx::kCeiling]));
    const uint32_t ink = channel_color(c);
    gfx::line(col.x - 4, y, right(col) + 4, y, ink, 1.4f);
    const float tip = c == 0 ? col.x - 4 : right(col) + 4, back = c == 0 ? tip - 5 : tip + 5;
    gfx::fill_triangle(tip, y, back, y - 3.5f, back, y + 3.5f, ink);
    gfx::occupy({std::min(tip, back), y - 3.5f, 5, 7});
  }

  // Captions: the pair names above, the channel letters below each column
  // (the gap above the columns holds one line of text).
  constexpr const char* kPairs[3] = {"vu_in", "vu_gr", "vu_out"};
  for (int p = 0; p < 3; ++p) {
    const Rect& a = g_ui.layout.columns[2 * p];
    const Rect& z = g_ui.layout.columns[2 * p + 1];
    const float x0 = a.x - 10, x1 = right(z) + 10;
    text_fit({x0, a.y - 15, x1 - x0, 12}, i18n::T(kPairs[p]), 0xffd6dee8, Align::Center);
    for (int c = 0; c < 2; ++c) {
      const Rect& col = g_ui.layout.columns[2 * p + c];
      gfx::text({col.x - 4, bottom(col) + 5, col.w + 8, 12}, c == 0 ? "L" : "R", 8.5f,
                channel_color(c), Align::Center, true);
    }
  }

  // Peak strip: its numbers are live; a click resets them.
  const Rect& ps = g_ui.layout.peak_strip;
  gfx::fill_round_rect(ps, 4, 0xff05080c);
  gfx::stroke_round_rect(
      ps, 4, g_ui.hover == kTargetPeakStrip ? with_alpha(color(kAccent), 0.6f) : 0xff1c2430, 1);
}

}  // namespace

// ============================================================================
// [SECTION] Spectrum panel
// ============================================================================

namespace {

// The legend of a spectrum panel, laid out right to left from x1 and kept
// right of x0. Every entry is always shown: when the four do not fit at 12,
// their texts shrink together (to 8 at the least, the gaps between the
// entries with them), and only at the smallest size are the widest cut to a
// common width.
void draw_legend(int c, float x0, float x1, float y, uint32_t channel) {
  struct Entry {
    const char* key;
    uint32_t colour;
  };
  const Entry entries[4] = {{"legend_in", 0xff8b98a8},
                            {"legend_out", channel},
                            {"legend_cut", 0xffff3b30},
                            {"legend_boost", 0xffe9fff4}};
  constexpr float kSwatch = 12;  // an 8-unit swatch and the 4 to its text
  std::string text[4];
  float w[4];
  // The texts at `size` (each at most 90 wide) and the room left for them.
  auto measure = [&](float size) {
    float sum = 0;
    for (int i = 0; i < 4; ++i) {
      text[i] = ellipsize(i18n::T(entries[i].key), false, size, 90);
      w[i] = std::min(gfx::text_width(text[i], size), 90.0f);
      sum += w[i];
    }
    return (x1 - x0 - 4 * kSwatch - 3 * size) - sum;  // gap between entries = size
  };
  float size = 12;
  float spare = measure(size);
  // Hinted widths do not scale exactly with the size: shrink by the ratio,
  // but at least 4 % a pass, as text_fit does.
  for (int pass = 0; pass < 6 && spare < 0 && size > 8; ++pass) {
    const float sum = w[0] + w[1] + w[2] + w[3];
    size = std::max(std::min(size * (sum + spare) / sum, size * 0.96f), 8.0f);
    spare = measure(size);
  }
  if (spare < 0) {
    // The common width c that the texts fill exactly: the narrow ones keep
    // their width, the others are cut to c.
    float room = w[0] + w[1] + w[2] + w[3] + spare, c = room / 4;
    float sorted[4] = {w[0], w[1], w[2], w[3]};
    std::sort(sorted, sorted + 4);
    for (int k = 0; k < 4; ++k) {
      c = room / float(4 - k);
      if (sorted[k] > c) break;
      room -= sorted[k];
    }
    for (int i = 0; i < 4; ++i)
      if (w[i] > c) {
        text[i] = ellipsize(text[i], false, size, c);
        w[i] = std::min(gfx::text_width(text[i], size), c);
      }
  }
  float x = x1;
  for (int i = 3; i >= 0; --i) {
    gfx::text({x - w[i], y, w[i], 14}, text[i], size, kScaleGrey, Align::Right);
    const float swatch = x - w[i] - kSwatch;
    gfx::fill_rect({swatch, y + 4, 8, 8}, entries[i].colour);
    gfx::occupy({swatch, y + 4, 8, 8});
    // "Limited" and "Raised" explain themselves in a tooltip.
    if (i >= 2) g_ui.keys.legend[c][i - 2] = {swatch, y, x - swatch, 16};
    x = swatch - size;
  }
}

}  // namespace

void draw_spectrum_panel(int c, bool compact) {
  const Rect& r = compact ? g_ui.layout.compact_display[c] : g_ui.layout.spectrum[c];
  if (r.empty()) return;
  const bool lit = channel_lit(c);
  const uint32_t col = channel_color(c);
  auto level_to_y = [&](float db) {
    return bottom(r) - r.h * std::clamp((78 + db) / 72, 0.0f, 1.0f);
  };

  display_well(r, compact ? 3 : 5);
  gfx::push_clip(r);
  for (int d = -12; d >= -72; d -= 12)
    gfx::fill_rect({r.x, std::round(level_to_y(float(d))), r.w, 1}, 0x12ffffff);
  // The dark dot matrix that the live spectrum lights up, cell for cell
  // where the compositor puts its bars.
  const float cell = r.w / analyzer::kBands;
  const float px = g_ui.px > 0 ? g_ui.px : 1;
  const float bar = std::max(std::floor(cell * 0.74f * px) / px, 1 / px);
  const ColumnGeom g = column_geom(bar, r.h, true);
  // The unlit cells, kept between redraws so that a redraw does not
  // allocate them anew.
  static std::vector<Rect> dots;
  dots.clear();
  for (int b = 0; b < analyzer::kBands; ++b) {
    const float x = std::round((r.x + b * cell + (cell - g.bar_w) / 2) * px) / px;
    for (int i = 0; i < g.count; ++i) dots.push_back({x, r.y + i * g.pitch, g.bar_w, g.seg_h});
  }
  gfx::fill_rects(dots.data(), int(dots.size()), theme::mix(0xff0c121a, col, 0.07f));
  gfx::pop_clip();
  if (compact) return;

  for (int d = -12; d >= -72; d -= 12) {
    char label[16];
    std::snprintf(label, sizeof label, "%d", d);
    gfx::text({r.x - 30, level_to_y(float(d)) - 6, 26, 12}, label, 8.5f, kScaleGrey, Align::Right);
  }
  for (int n = 0; n < analyzer::kBands; ++n) {
    const char* label = analyzer::band_label(n);
    if (!*label) continue;
    const float x = r.x + (n + 0.5f) * cell;
    gfx::line(x, bottom(r) + 3, x, bottom(r) + 6, with_alpha(kScaleGrey, 0.6f), 1);
    gfx::text({x - 18, bottom(r) + 6, 36, 12}, label, 8.5f, kScaleGrey, Align::Center);
  }

  const Rect& p = g_ui.layout.panel[c];
  const std::string title = std::string(i18n::T("spectrum")) + kDot + (c == 0 ? "L" : "R");
  text_fit({p.x + 12, p.y + 6, 160, 18}, title,
           lit ? theme::mix(col, 0xffffffff, 0.2f) : kScaleGrey, Align::Left, 12, 8);
  // The legend may use the part of the title's box that the title leaves
  // free: at the narrowest window its four entries need that room in most
  // languages.
  const float title_end = p.x + 12 + std::min(gfx::text_width(title, 12, true), 160.0f);
  draw_legend(c, std::min(title_end + 12, p.x + 180), right(p) - 12, p.y + 7, col);
}

// ============================================================================
// [SECTION] Footer
// ============================================================================

// What the status line says, and the colour of its dot.
StatusLine status_line(const audio::Status& st) {
  using audio::State;
  StatusLine s{"", color(kGold)};
  switch (st.state) {
    case State::Connecting:
      s = {i18n::T("status_connecting"), color(kGold)};
      break;
    case State::Running: {
      // With both channels in bypass the limiter is in the path but changes
      // nothing.
      const bool unchanged = st.active && g_ui.settings->params.bypass_l && g_ui.settings->params.bypass_r;
      // Another effects rack that plays into ours is named: it comes first.
      const bool after = st.active && !st.chained && !st.after.empty();
      const char* key = unchanged                 ? "status_unchanged"
                        : st.active && st.chained ? "status_chained"
                        : after                   ? "status_after"
                        : st.active               ? "status_active"
                                                  : "status_bypass";
      if (st.active) {
        s.colour = color(unchanged ? kIdle : kGreen);
        if (g_ui.settings->active && st.select_output) key = "status_select_output", s.colour = color(kGold);
      } else if (g_ui.settings->active) {
        s.colour = color(kGold);
        if (st.select_output) key = "status_select_output";
      } else {
        s.colour = color(kIdle);
      }
      // Gaps in the sound (our own streams ran dry) are shown, with their
      // count since the start, where the line would say all is well.
      const bool dropouts = st.active && st.underflows > 0 && std::string(key) == "status_active";
      if (dropouts) key = "status_dropouts", s.colour = color(kGold);
      // Muted (our path, or the device by someone else): nothing is heard,
      // whatever the path would do.
      if (st.active && st.muted && std::string(key) != "status_select_output") key = "status_muted", s.colour = color(kGold);
      // An effects program that takes every stream keeps us out of the path.
      if (!st.grabbed.empty()) key = "status_grabbed", s.colour = color(kGold);
      if (st.snap_no_sink) key = "status_snap_no_sink", s.colour = color(kGold);
      s.text = i18n::T(key);
      const std::string named = std::string(key) == "status_after"     ? st.after
                                : std::string(key) == "status_grabbed" ? st.grabbed
                                                                      : "";
      if (!named.empty()) {
        char buf[512];
        std::snprintf(buf, sizeof buf, i18n::T(key), named.c_str());
        s.text = buf;
      } else if (std::string(key) == "status_dropouts") {
        char buf[512];
        std::snprintf(buf, sizeof buf, i18n::T(key), static_cast<int>(std::min<uint64_t>(st.underflows, 999999)));
        s.text = buf;
      }
      // The programs kept out while the limiter runs: they are not limited.
      const bool limiting = st.active && st.grabbed.empty() && !st.snap_no_sink && !st.select_output;
      if (limiting && !st.kept_out.empty()) {
        char buf[512];
        std::snprintf(buf, sizeof buf, i18n::T("status_kept_out"), st.kept_out.c_str());
        s.text += std::string(" · ") + buf;
      }
      break;
    }
    case State::NoServer:
      s = {i18n::T("status_no_server"), color(kDanger)};
      break;
    case State::OtherInstance:
      s = {i18n::T("status_other_instance"), color(kGold)};
      break;
  }
  if (st.unavailable) {
    s.text = std::string(i18n::T("err_no_device")) + " — " + s.text;
    s.colour = color(kGold);
  }
  return s;
}

// The device box's label: the followed default (and what it is) or the
// device in use; the raw setting when the engine has told nothing yet.
std::string device_label(const audio::Status& st) {
  std::string label;
  if (g_ui.settings->output.empty() && (st.follow.empty() || st.follow == st.device)) {
    label = i18n::T("device_follow");
    if (!st.description.empty()) label += kDot + st.description;
  } else {
    label = st.description;
  }
  return label.empty() ? g_ui.settings->output : label;
}

namespace {
// The loudness box of the header: labels and units here, the numbers live
// (live.cpp). Dark in both designs, like the peak strip under the numbers.
void draw_loudness_box() {
  const Rect& b = g_ui.layout.loudness_box;
  if (b.w < kLoudnessBoxMinW) return;
  gfx::fill_round_rect(b, 4, 0xff05080c);
  // The pointer over it lights its frame; Auto level on draws it in the accent.
  const bool hot = g_ui.hover == kTargetLoudness;
  const uint32_t frame = auto_level() ? theme::with_alpha(color(kAccent), hot ? 1.0f : 0.7f)
                                      : hot ? 0xff3a4656 : 0xff1c2430;
  gfx::stroke_round_rect(b, 4, frame, 1);
  for (int k = 0; k < 4; ++k) {
    const Rect c = loudness_cell(k);
    gfx::text({c.x, c.y, 24, c.h}, kLoudnessLabels[k], 9, 0xff7c8898, Align::Left, true);
    gfx::text({right(c) - kLoudnessUnitW + 4, c.y, kLoudnessUnitW - 4, c.h}, kLoudnessUnits[k], 8.5f, 0xff7c8898,
              Align::Left);
  }
}

void draw_footer() {
  const Rect& d = g_ui.layout.device_box;
  gfx::text({18, d.y, d.x - 18, d.h}, i18n::T("device"), 12, color(kTextDim));
  button_bg(d, g_ui.hover == kTargetDevice);
  gfx::text({d.x + 12, d.y, d.w - 36, d.h}, ellipsize(device_label(g_ui.status), false, 14, d.w - 40),
            14, color(kText));
  chevron(d.x + d.w - 16, mid_y(d), color(kTextDim));

  const Rect& p = g_ui.layout.apps_btn;
  button_bg(p, g_ui.hover == kTargetApps);
  gfx::text({p.x + 12, p.y, p.w - 36, p.h}, i18n::T("apps"), 14, color(kText));
  chevron(p.x + p.w - 16, mid_y(p), color(kTextDim));

  const Rect& a = g_ui.layout.status_area;
  const StatusLine s = status_line(g_ui.status);
  const std::string text = ellipsize(s.text, false, 12, a.w - 20);
  const float tw = gfx::text_width(text, 12);
  gfx::text({right(a) - tw, a.y, tw, a.h}, text, 12, color(kTextDim), Align::Right);
  const float dx = right(a) - tw - 10, dy = mid_y(a);
  gfx::fill_circle(dx, dy, 4.5f, s.colour);
  gfx::occupy({dx - 4.5f, dy - 4.5f, 9, 9});
}

}  // namespace

}  // namespace ui
