// Pointer and keyboard input: every handler the window shell calls, the knob
// rules (snapping, coupling, wheel steps) and the switch between the views.
// GUI thread only. Every handler that changes something visible sets g_ui.dirty.
// Handlers edit the model through model.h and never reach the engine: the
// frame step sends what they changed.
//
// Index
//   [SECTION] Knobs         knob_set, wheel_step
//   [SECTION] Views         set_compact, fold
//   [SECTION] Clicks        on_mouse_down and the action of every target
//   [SECTION] Moves         on_mouse_move, on_mouse_up, on_mouse_leave
//   [SECTION] Wheel, double click, keys, text, cursor
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/params.h"
#include "gfx/theme.h"
#include "platform/autostart.h"
#include "platform/logger.h"
#include "ui/dialogs.h"
#include "ui/host.h"
#include "ui/keys.h"
#include "ui/maker.h"
#include "ui/model.h"
#include "ui/state.h"

namespace ui {
namespace {

// A drag moves a knob through its whole range over this many pixels; the
// output fader instead over its own height.
constexpr float kDragSpan = 200;

bool is_knob_target(int t) { return t >= kTargetKnob && t < kTargetKnob + fx::kKnobCount; }

}  // namespace

// ============================================================================
// [SECTION] Knobs
// ============================================================================

void knob_set(int k, float v, bool fine) {
  if (k < 0 || k >= fx::kKnobCount) return;
  if (!(v > 0)) v = 0;  // NaN included
  if (v > 1) v = 1;
  fx::Params& p = g_ui.settings->params;
  if (k >= fx::kKnobLink) {
    p.knob[k] = v;
    return;
  }
  const int kind = k % fx::kKnobsPerChannel;
  const float grid = fine ? 10.0f : 1.0f;  // steps per 0.5 dB (gain), per 0.1 dB (ceiling)
  if (kind == fx::kGain) v = fx::v_gain(std::round(2 * grid * fx::gain_db(v)) / (2 * grid));
  if (kind == fx::kCeiling)
    v = fx::v_ceiling(std::round(10 * grid * fx::ceiling_db(v)) / (10 * grid));
  p.knob[k] = v;
  if (g_ui.settings->gang) p.knob[fx::other_channel(k)] = v;
}

float wheel_step(int k, float v, int dir) {
  if (k < fx::kKnobLink) {
    const int kind = k % fx::kKnobsPerChannel;
    if (kind == fx::kGain) return fx::v_gain(fx::gain_db(v) - 0.5f * dir);
    if (kind == fx::kCeiling) return fx::v_ceiling(fx::ceiling_db(v) - 0.1f * dir);
  }
  return v - 0.02f * dir;
}

// ============================================================================
// [SECTION] Views
// ============================================================================

void set_compact(bool to) {
  if (!g_ui.settings || to == g_ui.settings->compact) return;
  int x = -1, y = -1, w = 0, h = 0;
  host::window_pos(&x, &y);
  host::window_size(&w, &h);
  const bool leaving_compact = g_ui.settings->compact;
  if (leaving_compact) {
    g_ui.settings->mini_x = x, g_ui.settings->mini_y = y, g_ui.settings->mini_w = w,
    g_ui.settings->mini_h = h;
  } else {
    g_ui.settings->win_x = x, g_ui.settings->win_y = y, g_ui.settings->win_w = w, g_ui.settings->win_h = h;
    g_ui.settings->win_state = static_cast<int>(host::window_state());
  }
  logger::info(std::string("Window: leaving ") + (leaving_compact ? "compact" : "normal") +
               " view, kept " + std::to_string(w) + "x" + std::to_string(h) + " at " +
               std::to_string(x) + "," + std::to_string(y));
  if (to && g_ui.settings->mini_x == -1 && g_ui.settings->win_x >= 0) {
    g_ui.settings->mini_x = g_ui.settings->win_x + std::max(0, g_ui.settings->win_w - 420);
    g_ui.settings->mini_y = g_ui.settings->win_y;
  }
  g_ui.settings->compact = to;
  g_ui.popup.open = false;
  g_ui.settings_open = false;
  host::set_compact(to, g_ui.settings->compact_on_top);
  g_ui.dirty = true;
  schedule_save();
}

namespace {

// The fold handle: the knob section goes in or out and the window follows
// (the minimum sizes are not scaled).
void fold() {
  int w = 0, h = 0;
  host::window_size(&w, &h);
  const View v = view_for(w, h);
  g_ui.settings->collapsed = !g_ui.settings->collapsed;
  if (g_ui.settings->collapsed)
    host::resize_window(w, static_cast<int>(std::lround(420 * v.scale)), 590, 210);
  else
    host::resize_window(w, static_cast<int>(std::lround(800 * v.scale)), 590, 400);
  schedule_save();
}

// The login start's extra arguments: hidden when closing keeps limiting.
std::string autostart_args() { return g_ui.settings->keep_limiting ? "--hidden" : ""; }

// ============================================================================
// [SECTION] Clicks
// ============================================================================

// A click while the popup is open belongs to it (rows, delete marks, or a
// click outside that closes it without a choice).
void popup_click(float x, float y) {
  const int row = popup_row_at(x, y);
  const int item = row < 0 ? -1 : row + g_ui.popup.scroll;
  if (item < 0 || item >= static_cast<int>(g_ui.popup.items.size())) {
    g_ui.popup.open = false;
    g_ui.dirty = true;
    return;
  }
  if (g_ui.popup.disabled[item]) return;
  if (g_ui.popup.deletable[item] && x >= g_ui.popup.box.x + g_ui.popup.box.w - kDeleteZone)
    popup_delete(item);
  else
    popup_pick(item);
}

}  // namespace

void click_target(int t, float y) {
  switch (t) {
    case kTargetNone:
      g_ui.settings_open = false;
      break;
    case kTargetPower:
    case kTargetCompactPower:
      set_active(!g_ui.settings->active);
      break;
    case kTargetCompact:
      set_compact(true);
      break;
    case kTargetSettings:
      g_ui.settings_open = true;
      g_ui.autostart = autostart::enabled();
      break;
    case kTargetDevice:
      open_devices();
      break;
    case kTargetApps:
      open_apps();
      break;
    case kTargetLoudness:
      open_loudness();
      break;
    case kTargetHandle:
      fold();
      break;
    case kTargetMute:
      set_mute(!muted());
      break;
    case kTargetPreset:
      open_presets();
      break;
    case kTargetSave:
      open_save();
      break;
    case kTargetCaptionL:
    case kTargetBypassL:
      set_bypass(0, !g_ui.settings->params.bypass_l);
      break;
    case kTargetCaptionR:
    case kTargetBypassR:
      set_bypass(1, !g_ui.settings->params.bypass_r);
      break;
    case kTargetTruePeak:
      set_true_peak(!g_ui.settings->params.true_peak);
      break;
    case kTargetCouple:
      set_gang(!g_ui.settings->gang);
      break;
    case kTargetPeakStrip:
      g_ui.max_gr[0] = g_ui.max_gr[1] = 0;
      g_ui.max_in[0] = g_ui.max_in[1] = -120;
      g_ui.max_out[0] = g_ui.max_out[1] = -120;
      fx::loudness_clear(&g_ui.loudness);
      g_ui.loudness_now = fx::LoudnessReading{};
      break;
    case kTargetExpand:
      set_compact(false);
      break;
    case kTargetClose:
      persist();
      host::quit();
      break;
    case kTargetAutostart:
      if (autostart::set(!g_ui.autostart, autostart_args())) g_ui.autostart = !g_ui.autostart;
      break;
    case kTargetKeepLimiting:
      // A login start then shows only the tray: the entry follows the setting.
      g_ui.settings->keep_limiting = !g_ui.settings->keep_limiting;
      if (g_ui.autostart) autostart::set(true, autostart_args());
      schedule_save();
      break;
    case kTargetFxOnStart:
      g_ui.settings->active_on_start = !g_ui.settings->active_on_start;
      schedule_save();
      break;
    case kTargetOnTop:
      g_ui.settings->compact_on_top = !g_ui.settings->compact_on_top;
      schedule_save();
      break;
    case kTargetLanguage:
      open_languages();
      break;
    case kTargetExcluded:
      open_excluded();
      break;
    case kTargetThemeDark:
    case kTargetThemeLight:
      theme::set_dark(t == kTargetThemeDark);
      g_ui.settings->theme = t == kTargetThemeDark ? "dark" : "light";
      schedule_save();
      break;
    case kTargetSettingsClose:
      g_ui.settings_open = false;
      break;
    case kTargetMailLink:
      host::open_uri(std::string("mailto:") + maker::kBugMail);
      break;
    case kTargetWebLink:
      host::open_uri(maker::kWebPage);
      break;
    case kTargetLinuxLink:
      host::open_uri(maker::kLinuxPage);
      break;
    case kTargetCrashSend:
      send_crash_report();
      break;
    case kTargetCrashDiscard:
      discard_crash_report();
      break;
    case kTargetUndo:
      undo_delete();
      break;
    case kTargetFileNote:
      if (g_ui.file_note.save_failed && !g_ui.file_note.save_hidden)
        g_ui.file_note.save_hidden = true;
      else
        g_ui.file_note.newer_kept = false;
      break;
    case kTargetStatusNote:  // clickable only with the Snap hint
      if (g_ui.status.snap_no_sink) host::open_uri(maker::kLinuxPage);
      break;
    default:
      if (is_knob_target(t)) {
        stop_glide();
        g_ui.drag = t;
        g_ui.drag_y0 = y;
        g_ui.drag_v0 = g_ui.settings->params.knob[t - kTargetKnob];
        g_ui.drag_fine = g_ui.keys.mods & kModShift;
      }
      break;
  }
  g_ui.dirty = true;
}

void on_mouse_down(float x, float y) {
  if (!g_ui.settings) return;
  g_ui.keys.ring = false;
  if (g_ui.keys.field.open) {
    g_ui.keys.field = ValueField{};
    g_ui.dirty = true;
  }
  if (g_ui.popup.open) {
    popup_click(x, y);
    return;
  }
  const int t = hit(x, y);
  const std::vector<int> order = focus_order(false);
  if (std::find(order.begin(), order.end(), t) != order.end()) g_ui.keys.focus = t;
  if (g_ui.save.open) {
    if (t == kTargetNone || t == kTargetSaveCancel) {
      g_ui.save.open = false;
      g_ui.dirty = true;
    } else if (t == kTargetSaveConfirm) {
      commit_save();
    }
    return;
  }
  click_target(t, y);
}

// ============================================================================
// [SECTION] Moves
// ============================================================================

void on_mouse_move(float x, float y) {
  if (!g_ui.settings) return;
  int target;
  if (g_ui.drag != 0) {
    const int k = g_ui.drag - kTargetKnob;
    if (k < 0 || k >= fx::kKnobCount) return;
    float span = kDragSpan;
    if (g_ui.drag == kTargetFader && g_ui.layout.fader.h > 0) span = g_ui.layout.fader.h;
    // Shift: ten times the span. Pressing or releasing it mid-drag starts the
    // drag afresh from here, so the knob does not jump.
    const bool fine = g_ui.keys.mods & kModShift;
    if (fine != g_ui.drag_fine) {
      g_ui.drag_fine = fine;
      g_ui.drag_y0 = y;
      g_ui.drag_v0 = g_ui.settings->params.knob[k];
    }
    if (fine) span *= 10;
    set_knob(k, g_ui.drag_v0 + (g_ui.drag_y0 - y) / span, fine);
    return;
  } else if (g_ui.popup.open) {
    // The hover is kept as an item index, as drawing compares it.
    const int row = popup_row_at(x, y);
    const int item = row < 0 ? -1 : row + g_ui.popup.scroll;
    const float edge = g_ui.popup.box.x + g_ui.popup.box.w - kDeleteZone;
    const bool crossed = (g_ui.popup_x >= edge) != (x >= edge);
    g_ui.popup_x = x;
    g_ui.popup_y = y;
    if (item != g_ui.popup.hover || crossed) {
      g_ui.popup.hover = item;
      g_ui.dirty = true;
    }
    target = kTargetPopup;
  } else {
    target = hit(x, y);
  }
  if (target != g_ui.hover) {
    g_ui.hover = target;
    g_ui.dirty = true;
  }
  pointer_target(target == kTargetPopup ? 0 : target ? target : tip_zone(x, y));
}

void on_mouse_up() {
  g_ui.drag = 0;
  g_ui.dirty = true;
}

void on_mouse_leave() {
  if (g_ui.hover != 0 && g_ui.drag == 0) {
    g_ui.hover = 0;
    g_ui.dirty = true;
  }
  if (g_ui.drag == 0) pointer_target(0);
}

void set_modifiers(int mods) { g_ui.keys.mods = mods; }

// ============================================================================
// [SECTION] Wheel, double click, keys, text, cursor
// ============================================================================

void on_wheel(float x, float y, int dir) {
  if (!g_ui.settings) return;
  if (g_ui.popup.open) {
    const int count = static_cast<int>(g_ui.popup.items.size());
    const int most = std::max(0, count - std::max(1, g_ui.popup.visible));
    g_ui.popup.scroll = std::clamp(g_ui.popup.scroll + dir, 0, most);
    const int row = popup_row_at(g_ui.popup_x, g_ui.popup_y);
    g_ui.popup.hover = row < 0 ? -1 : row + g_ui.popup.scroll;
    g_ui.dirty = true;
    return;
  }
  const int t = hit(x, y);
  if (!is_knob_target(t)) return;
  const int k = t - kTargetKnob;
  stop_glide();  // the notch turns from where the glide was heading
  const float v = g_ui.settings->params.knob[k], next = wheel_step(k, v, dir);
  const bool fine = g_ui.keys.mods & kModShift;  // a tenth of a notch
  set_knob(k, fine ? v + (next - v) / 10 : next, fine);
}

// The second click of a double click is one more click everywhere but on a
// knob (which it resets) and on the compact strip's background (which goes
// back to the full view): buttons, popups and dialogs pressed in quick
// succession must not lose a click.
void on_double_click(float x, float y) {
  if (!g_ui.settings) return;
  if (g_ui.popup.open) {
    on_mouse_down(x, y);
    return;
  }
  const int t = hit(x, y);
  if (is_knob_target(t) && !g_ui.save.open) {
    const int k = t - kTargetKnob;
    g_ui.drag = 0;
    set_knob(k, fx::knob_default(k));
  } else if (t == kTargetCompactBackground) {
    set_compact(false);
  } else {
    on_mouse_down(x, y);
  }
}

void on_key(Key key, int mods) {
  if (!g_ui.settings) return;
  if (key_press(key, mods)) return;
  if (g_ui.save.open) {
    const bool own = key == Key::Escape || key == Key::Enter ||
                     (key == Key::Backspace && text_field_focused());
    if (!own) return;
    switch (key) {
      case Key::Escape:
        g_ui.save.open = false;
        break;
      case Key::Enter:
        commit_save();
        break;
      case Key::Backspace:
        if (g_ui.save.replace_on_type)
          g_ui.save.name.clear();
        else
          erase_last_char(&g_ui.save.name);
        break;
      default:
        break;
    }
    g_ui.save.replace_on_type = false;
    g_ui.caret_on = true;
    g_ui.dirty = true;
    return;
  }
  if (key != Key::Escape) return;
  if (g_ui.popup.open) {
    g_ui.popup.open = false;
    g_ui.dirty = true;
  } else if (g_ui.settings_open) {
    g_ui.settings_open = false;
    g_ui.dirty = true;
  }
}

void on_text(const std::string& s) {
  if (!g_ui.settings || field_text(s)) return;
  if (!g_ui.save.open || !text_field_focused()) return;
  if (g_ui.save.replace_on_type) {
    g_ui.save.name.clear();
    g_ui.save.replace_on_type = false;
    g_ui.dirty = true;
  }
  if (!text_acceptable(g_ui.save.name, s)) return;
  g_ui.save.name += s;
  g_ui.caret_on = true;
  g_ui.dirty = true;
}

int cursor_at(float x, float y) {
  if (g_ui.drag != 0) return static_cast<int>(Cursor::Drag);
  if (g_ui.popup.open) {
    const gfx::Rect& b = g_ui.popup.box;
    const bool inside = x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h;
    return static_cast<int>(inside ? Cursor::Hand : Cursor::Arrow);
  }
  const int t = hit(x, y);
  if (t == kTargetNone || t == kTargetSettingsPanel) return static_cast<int>(Cursor::Arrow);
  if (t == kTargetCompactBackground)
    return static_cast<int>(host::compact_framed() ? Cursor::Arrow : Cursor::Move);
  return static_cast<int>(Cursor::Hand);
}

}  // namespace ui
