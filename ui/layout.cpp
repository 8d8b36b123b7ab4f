// Sizing, the layout record of the full view, and the hit test.
//
// Index
//   [SECTION] Sizing       reference_size, view_for, set_pixel_scale, column_geom
//   [SECTION] Layout       layout_full: every rectangle of the full view
//   [SECTION] Hit test     hit: the first matching target in a fixed order
//
// All numbers are logical units. The layout is recomputed on every base-layer
// redraw, so it follows the window size, the language's text widths and the
// folded state without any invalidation of its own.
#include <algorithm>
#include <cmath>

#include "platform/i18n.h"
#include "ui/state.h"

namespace ui {

// ---- [SECTION] Sizing ----------------------------------------------------------------

void reference_size(int* w, int* h) {
  if (g_ui.settings && g_ui.settings->compact) {
    *w = 420, *h = 132;
  } else if (g_ui.settings && g_ui.settings->collapsed) {
    *w = 1180, *h = 420;
  } else {
    *w = 1180, *h = 800;
  }
}

View view_for(int w, int h) {
  if (!g_ui.settings || w <= 0 || h <= 0) return {1.0f, float(w), float(h)};
  int rw = 0, rh = 0;
  reference_size(&rw, &rh);
  const float scale = std::max(0.25f, std::min(float(w) / rw, float(h) / rh));
  return {scale, w / scale, h / scale};
}

void set_pixel_scale(float k) { g_ui.px = k > 0 ? k : 1.0f; }

ColumnGeom column_geom(float w, float h, bool compact) {
  const float p = g_ui.px;
  // A length of n units on whole device pixels, never thinner than one pixel.
  auto snap = [p](float n) {
    const float px = std::round(n * p);
    return px > 1 ? px / p : 1 / p;
  };
  ColumnGeom g;
  g.bar_w = std::max(std::floor(w * p) / p, 1 / p);
  g.seg_h = snap(compact ? 2 : 3);
  const float gap = snap(compact ? 1 : 2);
  g.pitch = g.seg_h + gap;
  g.count = std::max(static_cast<int>((h + gap) / g.pitch), 4);
  return g;
}

// ---- [SECTION] Layout ----------------------------------------------------------------

namespace {

float bold_width(const char* key, float size) { return gfx::text_width(i18n::T(key), size, true); }

// The seven knobs of channel unit u, indices base..base+6. The row fills
// a..b exactly: two large steps, five small ones and three group gaps
// (2*1.15 + 5 + 3*0.35 = 8.35 pitches).
void channel_knobs(const gfx::Rect& u, int base) {
  const float a = u.x + 26, b = u.x + u.w - 26;
  const float p = (b - a) / 8.35f, P = 1.15f * p, g = 0.35f * p;
  const float cy = u.y + 90;
  const float t = a + 2 * P + g;  // timing group
  const float s = t + 3 * p + g;  // side chain and mix
  const float cx[7] = {a + 0.5f * P, a + 1.5f * P, t + 0.5f * p, t + 1.5f * p,
                       t + 2.5f * p, s + 0.5f * p, s + p + g + 0.5f * p};
  for (int k = 0; k < 7; ++k) g_ui.layout.knobs[base + k] = {cx[k], cy, k < 2 ? 25.0f : 21.0f};
}

}  // namespace

gfx::Rect loudness_cell(int k) {
  const gfx::Rect& b = g_ui.layout.loudness_box;
  const float w = (b.w - 20) / 2;
  return {b.x + 8 + (k % 2) * (w + 4), b.y + 4 + (k / 2) * 15, w, 15};
}

void layout_full(float W, float H) {
  const bool folded = g_ui.settings && g_ui.settings->collapsed;

  // Header.
  g_ui.layout.settings_btn = {W - 60, 16, 42, 38};
  g_ui.layout.compact_btn = {W - 110, 16, 42, 38};
  const float pw =
      std::clamp(std::max(bold_width("power_off", 14), bold_width("power_on", 14)) + 50, 112.0f, 172.0f);
  g_ui.layout.header_mute_btn = {g_ui.layout.compact_btn.x - 50, 16, 42, 38};
  g_ui.layout.power_btn = {g_ui.layout.header_mute_btn.x - 14 - pw, 16, pw, 38};
  g_ui.layout.save_btn = {g_ui.layout.power_btn.x - 52, 16, 38, 38};
  const float B = 250 - (pw - 112);
  g_ui.layout.preset_box = {g_ui.layout.save_btn.x - 6 - B, 16, B, 38};
  // Right of the title's box (which ends at 372), left of the preset box.
  constexpr float kLoudnessX = 384;
  g_ui.layout.loudness_box = {kLoudnessX, 16, std::max(0.0f, g_ui.layout.preset_box.x - 14 - kLoudnessX), 38};

  // Vertical plan: fixed when unfolded; folded, the upper unit takes the
  // window and the channel units move below it, out of sight and reach.
  float Htop = 318, Hbridge = 286, Hpanel = 290, Hcol = 206, Hinner = 232, Hhist = 62;
  float handle_y = 389, handle_h = 14, unit_l = 404, unit_r = 572;
  if (folded) {
    Htop = H - 100;
    Hbridge = Htop - 32;
    Hpanel = Htop - 28;
    Hcol = Hbridge - 80;
    Hinner = Htop - 86;
    Hhist = std::max(64.0f, 0.24f * Hpanel);
    handle_y = H - 25, handle_h = 18;
    unit_l = H - 14, unit_r = H + 154;
  }

  // Upper unit.
  const float J = W - 36;
  g_ui.layout.handle = {W / 2 - 34, handle_y, 68, handle_h};
  g_ui.layout.top_unit = {18, 70, J, Htop};
  g_ui.layout.bridge = {(J - 262) / 2 + 18, 86, 262, Hbridge};
  g_ui.layout.peak_strip = {g_ui.layout.bridge.x + 10, 94, 242, 22};
  const float col_x[6] = {40, 66, 117.5f, 143.5f, 183, 209};  // in L, in R, GR L, GR R, out L, out R
  for (int i = 0; i < 6; ++i) g_ui.layout.columns[i] = {g_ui.layout.bridge.x + col_x[i], 130, 13, Hcol};
  g_ui.layout.panel[0] = {40, 84, g_ui.layout.bridge.x - 58, Hpanel};
  g_ui.layout.panel[1] = {g_ui.layout.bridge.x + 280, 84, W - 40 - (g_ui.layout.bridge.x + 280), Hpanel};
  const float spec_h = Hinner - Hhist - 4;
  g_ui.layout.spectrum[0] = {74, 114, g_ui.layout.panel[0].w - 62, spec_h};
  g_ui.layout.spectrum[1] = {g_ui.layout.panel[1].x + 34, 114, g_ui.layout.panel[1].w - 62, spec_h};
  for (int c = 0; c < 2; ++c)
    g_ui.layout.history[c] = {g_ui.layout.spectrum[c].x, 136 + spec_h, g_ui.layout.spectrum[c].w, Hhist};

  // Channel and master units.
  for (auto& k : g_ui.layout.knobs) k = {};
  g_ui.layout.unit[0] = {18, unit_l, W - 264, 156};
  g_ui.layout.unit[1] = {18, unit_r, W - 264, 156};
  g_ui.layout.master = {W - 232, unit_l, 214, 324};
  const float bw = std::clamp(bold_width("bypass", 10.5f) + 44, 96.0f, 150.0f);
  const char* const caption[2] = {"unit_left", "unit_right"};
  for (int c = 0; c < 2; ++c) {
    const gfx::Rect& u = g_ui.layout.unit[c];
    g_ui.layout.unit_caption[c] = {u.x + 26, u.y + 10, std::min(bold_width(caption[c], 13.5f) + 40, 240.0f),
                                   26};
    g_ui.layout.bypass_btn[c] = {u.x + u.w - 26 - bw, u.y + 10, bw, 26};
    channel_knobs(u, 7 * c);
  }
  const float mx = g_ui.layout.master.x, my = g_ui.layout.master.y;
  g_ui.layout.knobs[14] = {mx + 52, my + 118, 24};
  g_ui.layout.fader = {mx + 132, my + 70, 6, 146};
  g_ui.layout.fader_hit = {mx + 106, my + 58, 58, 170};
  g_ui.layout.out_meter[0] = {mx + 162, my + 70, 7, 146};
  g_ui.layout.out_meter[1] = {mx + 173, my + 70, 7, 146};
  g_ui.layout.true_peak_btn = {mx + 22, my + 258, 170, 26};
  g_ui.layout.couple_btn = {mx + 22, my + 290, 170, 26};
  const float v = g_ui.settings ? clamp_position(g_ui.settings->params.knob[fx::kKnobOutput]) : 1.0f;
  g_ui.layout.knobs[fx::kKnobOutput] = {mx + 135, my + 70 + (1 - v) * 146, 0};  // the fader operates it

  // Footer.
  const float dx = gfx::text_width(i18n::T("device"), 12, false) + 30;
  g_ui.layout.device_box = {dx, H - 50, std::min(0.42f * W, 440.0f), 36};
  const float ax = g_ui.layout.device_box.x + g_ui.layout.device_box.w + 10;
  g_ui.layout.apps_btn = {ax, H - 50, gfx::text_width(i18n::T("apps"), 14, false) + 44, 36};
  const float sx = g_ui.layout.apps_btn.x + g_ui.layout.apps_btn.w + 16;
  g_ui.layout.status_area = {sx, H - 50, W - 18 - sx, 36};
}

// ---- [SECTION] Hit test ----------------------------------------------------------------
//
// The first match wins, in this order:
//   crash note (full view)  send 36, discard 37, anywhere else 38 (modal)
//   save dialog             save 33, cancel 34, name field 32, card 35, anywhere else 0
//   status note             40
//   compact view            close 19 (when drawn), expand 16, mute 6, power 17, background 18
//   full view               power 1, compact 2, handle 5, settings 3, peak strip 15,
//                           loudness 45 (when drawn), [on] preset 7, save 8,
//                           [unfolded] device 4, apps 43, [unfolded and on] caption L 9, bypass L 11,
//                           caption R 10, bypass R 12, true peak 13, fader 115, couple 14,
//                           knobs 100 + i (radius + 8), else 0
//   settings panel          autostart 20, limiter at start 21, on top 22, keep limiting 43,
//                           language 23, kept-out programs 46,
//                           remove filter 39 (when drawn), dark 24, light 25, close 26,
//                           mail 27, web 28, Linux packages 29 (when drawn), panel 30, else 0
// Rectangles are half-open, so neighbours sharing an edge never both claim a point.

namespace {

bool in(const gfx::Rect& r, float x, float y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

int hit_full(float x, float y) {
  const bool on = g_ui.settings->active;
  if (in(g_ui.layout.power_btn, x, y)) return kTargetPower;
  if (in(g_ui.layout.compact_btn, x, y)) return kTargetCompact;
  if (in(g_ui.layout.handle, x, y)) return kTargetHandle;
  if (in(g_ui.layout.settings_btn, x, y)) return kTargetSettings;
  if (in(g_ui.layout.peak_strip, x, y)) return kTargetPeakStrip;
  if (g_ui.layout.loudness_box.w >= kLoudnessBoxMinW && in(g_ui.layout.loudness_box, x, y)) return kTargetLoudness;
  if (on && in(g_ui.layout.preset_box, x, y)) return kTargetPreset;
  if (on && in(g_ui.layout.save_btn, x, y)) return kTargetSave;
  if (on && in(g_ui.layout.header_mute_btn, x, y)) return kTargetMute;
  if (g_ui.settings->collapsed) return kTargetNone;
  if (in(g_ui.layout.device_box, x, y)) return kTargetDevice;
  if (in(g_ui.layout.apps_btn, x, y)) return kTargetApps;
  if (!on) return kTargetNone;
  const std::pair<const gfx::Rect*, int> controls[] = {
      {&g_ui.layout.unit_caption[0], kTargetCaptionL}, {&g_ui.layout.bypass_btn[0], kTargetBypassL},
      {&g_ui.layout.unit_caption[1], kTargetCaptionR}, {&g_ui.layout.bypass_btn[1], kTargetBypassR},
      {&g_ui.layout.true_peak_btn, kTargetTruePeak},   {&g_ui.layout.fader_hit, kTargetFader},
      {&g_ui.layout.couple_btn, kTargetCouple},
  };
  for (const auto& [r, target] : controls)
    if (in(*r, x, y)) return target;
  for (int i = 0; i < fx::kKnobCount; ++i) {
    const KnobCircle& k = g_ui.layout.knobs[i];
    const float dx = x - k.cx, dy = y - k.cy, reach = k.r + 8;
    if (k.r > 0 && dx * dx + dy * dy <= reach * reach) return kTargetKnob + i;
  }
  return kTargetNone;
}

int hit_settings(float x, float y) {
  const std::pair<const gfx::Rect*, int> rows[] = {
      {&g_ui.layout.autostart_row, kTargetAutostart},
      {&g_ui.layout.fx_on_start_row, kTargetFxOnStart},
      {&g_ui.layout.on_top_row, kTargetOnTop},
      {&g_ui.layout.keep_limiting_row, kTargetKeepLimiting},
      {&g_ui.layout.language_box, kTargetLanguage},
      {&g_ui.layout.excluded_box, kTargetExcluded},
      {&g_ui.layout.theme_dark_btn, kTargetThemeDark},
      {&g_ui.layout.theme_light_btn, kTargetThemeLight},
      {&g_ui.layout.settings_close_btn, kTargetSettingsClose},
      {&g_ui.layout.mail_link, kTargetMailLink},
      {&g_ui.layout.web_link, kTargetWebLink},
      {&g_ui.layout.linux_link, kTargetLinuxLink},
      {&g_ui.layout.settings_panel, kTargetSettingsPanel},
  };
  // The optional rows (remove filter, Linux packages) have no width when not
  // drawn, which the half-open test already treats as no hit.
  for (const auto& [r, target] : rows)
    if (in(*r, x, y)) return target;
  return kTargetNone;
}

}  // namespace

int hit(float x, float y) {
  if (!g_ui.settings) return kTargetNone;
  if (g_ui.crash.shown && !g_ui.settings->compact) {
    if (in(g_ui.crash.send_btn, x, y)) return kTargetCrashSend;
    if (in(g_ui.crash.discard_btn, x, y)) return kTargetCrashDiscard;
    return kTargetCrashBackground;
  }
  if (g_ui.save.open) {
    if (in(g_ui.save.confirm_btn, x, y)) return kTargetSaveConfirm;
    if (in(g_ui.save.cancel_btn, x, y)) return kTargetSaveCancel;
    if (in(g_ui.save.field, x, y)) return kTargetSaveField;
    if (in(g_ui.save.card, x, y)) return kTargetSaveCard;
    return kTargetNone;
  }
  if (g_ui.note_click.w > 0 && in(g_ui.note_click, x, y)) return kTargetStatusNote;
  if (g_ui.file_note.box.w > 0 && in(g_ui.file_note.box, x, y)) return kTargetFileNote;
  if (g_ui.undo.box.w > 0 && in(g_ui.undo.box, x, y)) return kTargetUndo;
  if (g_ui.settings->compact) {
    if (in(g_ui.layout.close_btn, x, y)) return kTargetClose;
    if (in(g_ui.layout.expand_btn, x, y)) return kTargetExpand;
    if (in(g_ui.layout.mute_btn, x, y)) return kTargetMute;
    if (in(g_ui.layout.compact_power, x, y)) return kTargetCompactPower;
    return kTargetCompactBackground;
  }
  return g_ui.settings_open ? hit_settings(x, y) : hit_full(x, y);
}

}  // namespace ui
