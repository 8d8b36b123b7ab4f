// The overlay layer: everything above the views, painted in this order:
//   1. glass gloss over the display wells
//   2. the status note (when due), the note about the settings file
//   3. the value bubble (while a knob is dragged)
//   4. the settings panel (full view), with the save dialog above it, or the
//      save dialog alone (full view)
//   5. the list popup
//   6. the crash note (full view)
// Opaque cards announce themselves to the text-overlap checker (gfx::occlude)
// before their own texts. GUI thread only.
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/params.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "ui/dialogs.h"
#include "ui/keys.h"
#include "ui/state.h"

namespace ui {
namespace {

// Radial white gloss from the top left third of a well, and a thin rim.
void glass(const gfx::Rect& r, float radius) {
  if (r.empty()) return;
  gfx::push_clip(r);
  gfx::fill_ellipse_radial(r.x + 0.22f * r.w, r.y, 0.55f * r.w, 0.55f * r.h, 0x16ffffff, 0x00ffffff);
  gfx::pop_clip();
  gfx::stroke_round_rect(r, radius, 0x1cffffff, 1);
}

const char* status_text(const audio::Status& st, bool* clickable) {
  *clickable = false;
  switch (st.state) {
    case audio::State::Connecting:
      return i18n::T("status_connecting");
    case audio::State::NoServer:
      return i18n::T("status_no_server");
    case audio::State::OtherInstance:
      return i18n::T("status_other_instance");
    case audio::State::Running:
      break;
  }
  *clickable = st.snap_no_sink;
  if (st.snap_no_sink) return i18n::T("status_snap_no_sink");
  if (g_ui.settings->active && st.select_output) return i18n::T("status_select_output");
  return nullptr;
}

// A note's box, centred across the area and either in its middle or near
// its bottom, with the text; empty (and nothing drawn) when it does not fit.
// A card note is opaque in the design's card colour with a rim (readable
// over the dark wells in the light design too); otherwise the box is the
// translucent scrim.
gfx::Rect note(const gfx::Rect& area, const char* text, bool low, bool hot, bool card) {
  const auto& c = theme::colors();
  const float w = std::min(gfx::text_width(text, 14) + 40, area.w - 40);
  if (w <= 32) return {};
  const float h = gfx::wrapped_height(text, 14, w - 32) + 18;
  const float y = low ? area.y + area.h - h - 28 : area.y + (area.h - h) / 2;
  const gfx::Rect box{area.x + (area.w - w) / 2, y, w, h};
  if (card) {
    gfx::fill_round_rect({box.x, box.y + 3, box.w, box.h}, 8, 0x55000000);
    gfx::fill_round_rect(box, 8, hot ? theme::mix(c[2], c[9], 0.2f) : c[2]);
    gfx::stroke_round_rect(box, 8, hot ? c[9] : c[4], 1);
  } else {
    gfx::fill_round_rect(box, 8, hot ? theme::with_alpha(c[9], 0.35f) : c[27]);
  }
  gfx::occlude(box);
  gfx::text_wrapped({box.x + 16, box.y + 9, box.w - 32, box.h}, text, 14, c[6], gfx::Align::Center);
  return box;
}

// Whether a note was drawn.
bool status_note(const gfx::Rect& area) {
  bool clickable = false;
  const char* text = status_text(g_ui.status, &clickable);
  g_ui.note_click = {};
  if (!text || area.empty()) return false;
  const gfx::Rect box = note(area, text, false, clickable && g_ui.hover == kTargetStatusNote, false);
  if (clickable) g_ui.note_click = box;
  return box.w > 0;
}

// The note about the settings file: in the full view near the bottom of the
// upper unit (the status note keeps its middle), in the compact view in the
// status note's place when that is not shown. A click hides it.
void file_note(const gfx::Rect& area, bool status_shown) {
  g_ui.file_note.box = {};
  const char* text = nullptr;
  if (g_ui.file_note.save_failed && !g_ui.file_note.save_hidden)
    text = i18n::T("note_save_failed");
  else if (g_ui.file_note.newer_kept)
    text = i18n::T("note_settings_newer");
  if (!text || area.empty() || (g_ui.settings->compact && status_shown)) return;
  g_ui.file_note.box = note(area, text, !g_ui.settings->compact, g_ui.hover == kTargetFileNote, true);
}

// "Deleted: <name> · Undo" while a deleted user preset can come back: near
// the bottom of the upper unit, where the file note would be (that one
// wins); the compact view has no preset list.
void undo_note(const gfx::Rect& area, bool other_note) {
  g_ui.undo.box = {};
  if (!g_ui.undo.shown || area.empty() || g_ui.settings->compact || other_note) return;
  char deleted[256];
  std::snprintf(deleted, sizeof deleted, i18n::T("preset_deleted"), g_ui.undo.preset.name.c_str());
  const std::string text = std::string(deleted) + "  ·  " + i18n::T("undo");
  g_ui.undo.box = note(area, text.c_str(), true, g_ui.hover == kTargetUndo, true);
}

void value_bubble() {
  const int k = g_ui.drag - kTargetKnob;
  if (k < 0 || k >= fx::kKnobCount) return;
  const auto& c = theme::colors();
  std::string text = fx::describe(k, g_ui.settings->params.knob[k]);
  if (text.empty()) text = i18n::T("power_off");
  const uint32_t col = k < fx::kKnobsPerChannel ? theme::left_color() : k < fx::kKnobLink ? theme::right_color() : c[9];
  // The output fader's circle has radius 0: the bubble sits over its handle.
  const KnobCircle& kc = g_ui.layout.knobs[k];
  const float r = k == fx::kKnobOutput ? 8.0f : kc.r;
  const float w = gfx::text_width(text, 15, true) + 24, h = 30;
  const gfx::Rect b{kc.cx - w / 2, std::max(4.0f, kc.cy - r - 48), w, h};
  gfx::fill_round_rect({b.x, b.y + 3, b.w, b.h}, 8, 0x55000000);
  gfx::fill_round_rect_vgrad(b, 8, theme::mix(c[2], col, 0.18f), c[3]);
  gfx::stroke_round_rect(b, 8, col, 1.4f);
  gfx::fill_triangle(kc.cx - 6, b.y + b.h - 0.5f, kc.cx + 6, b.y + b.h - 0.5f, kc.cx, b.y + b.h + 6,
                     col);
  gfx::occlude(b);
  gfx::text(b, text, 15, c[8], gfx::Align::Center, true);
}

}  // namespace

void scrim(float W, float H) { gfx::fill_rect({0, 0, W, H}, theme::colors()[27]); }

void card(const gfx::Rect& r) {
  const auto& c = theme::colors();
  gfx::fill_round_rect({r.x, r.y + 6, r.w, r.h}, 14, 0x66000000);
  gfx::fill_round_rect_vgrad(r, 14, c[2], theme::mix(c[2], c[3], 0.5f));
  gfx::stroke_round_rect(r, 14, c[4], 1);
  gfx::occlude(r);
}

bool draw_overlay(int w, int h) {
  if (!gfx::begin() || !g_ui.settings) return false;
  const float W = static_cast<float>(w), H = static_cast<float>(h);
  const bool compact = g_ui.settings->compact;

  if (compact) {
    for (const gfx::Rect& r : g_ui.layout.compact_display) glass(r, 3);
  } else {
    for (int i = 0; i < 2; ++i) {
      glass(g_ui.layout.spectrum[i], 5);
      glass(g_ui.layout.history[i], 5);
    }
    glass(g_ui.layout.bridge, 7);
  }

  const gfx::Rect note_area = compact ? gfx::Rect{0, 32, W, H - 32} : g_ui.layout.top_unit;
  const bool status_shown = status_note(note_area);
  file_note(note_area, status_shown);
  undo_note(note_area, g_ui.file_note.box.w > 0);

  if (g_ui.drag != 0 && !compact && !g_ui.settings->collapsed) value_bubble();

  if (!compact && g_ui.settings_open) draw_settings(W, H);
  if (!compact && g_ui.save.open) draw_save(W, H);
  if (g_ui.popup.open) draw_popup(W, H);
  if (g_ui.crash.shown && !compact) draw_crash(W, H);
  draw_keys_layer(W, H);
  return true;
}

}  // namespace ui
