// The keyboard: focus order, keys on the focused control, shortcuts, the
// typed-value field and the tooltips. GUI thread only.
//
// Keys, by what has the focus (the first row that applies wins):
//
//   | state / focus             | keys                                          |
//   |---------------------------|-----------------------------------------------|
//   | value field open          | text, Backspace, Return takes, Escape leaves  |
//   | save dialog, name field   | text, Backspace, Return saves, Escape closes; |
//   |                           | Tab to its buttons                            |
//   | popup open                | Up/Down/Tab move, Home/End, Page Up/Down,     |
//   |                           | Return/Space choose, Delete deletes a preset, |
//   |                           | Escape closes                                 |
//   | knob or fader             | arrows one step (Shift a tenth), Page Up/Down |
//   |                           | ten, Home/End the ends, Delete/Backspace the  |
//   |                           | reset, Return the value field                 |
//   | button, switch, list box  | Space/Return press or open                    |
//   | anywhere, no text field   | Ctrl+B power, Ctrl+M mute, Ctrl+Shift+M       |
//   |                           | compact view, Ctrl+g_ui.settings save preset, Ctrl+,      |
//   |                           | settings, Ctrl+Q quit; Tab/Shift+Tab walk     |
//
// Index
//   [SECTION] Focus order   focus_order, target_rect
//   [SECTION] Typed values  decimal_separator, typed_text, parse_typed
//   [SECTION] Keys          key_press, field_text, shortcuts
//   [SECTION] Tooltips      tip_text, place_tip, pointer_target, keys_frame
//   [SECTION] Drawing       draw_keys_layer
#include "ui/keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/params.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "ui/dialogs.h"
#include "ui/host.h"
#include "ui/model.h"
#include "ui/painters.h"
#include "ui/state.h"

namespace ui {


namespace {

constexpr uint64_t kTipDelayMs = 600;
constexpr size_t kFieldMaxBytes = 24;

bool is_knob(int t) { return t >= kTargetKnob && t < kTargetKnob + fx::kKnobCount; }

bool inside(const gfx::Rect& r, float x, float y) {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// ---- Reading order as a small tree: a row lists its parts from the left (a
// right-to-left language reads them from the right), a column from the top.
using Order = std::vector<int>;

Order column(std::initializer_list<Order> parts) {
  Order out;
  for (const Order& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Order row(bool rtl, std::initializer_list<Order> parts) {
  std::vector<Order> v(parts);
  if (rtl) std::reverse(v.begin(), v.end());
  Order out;
  for (const Order& p : v) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Order knob_row(bool rtl, int first) {
  Order out;
  for (int k = first; k < first + fx::kKnobsPerChannel; ++k) out.push_back(kTargetKnob + k);
  if (rtl) std::reverse(out.begin(), out.end());
  return out;
}

// Every control of the view that is on screen, unfiltered.
Order all_controls(bool rtl) {
  const Order notes = {kTargetStatusNote, kTargetFileNote, kTargetUndo};
  if (g_ui.crash.shown && !g_ui.settings->compact) return row(rtl, {{kTargetCrashDiscard}, {kTargetCrashSend}});
  if (g_ui.settings->compact) {
    return column({row(rtl, {{kTargetMute}, {kTargetExpand}, {kTargetClose}}), notes,
                   {kTargetCompactPower}});
  }
  if (g_ui.save.open)
    return column({{kTargetSaveField}, row(rtl, {{kTargetSaveCancel}, {kTargetSaveConfirm}})});
  if (g_ui.settings_open) {
    const Order settings = column({{kTargetAutostart, kTargetFxOnStart, kTargetOnTop, kTargetKeepLimiting},
                                   {kTargetLanguage},
                                   {kTargetExcluded},
                                   row(rtl, {{kTargetThemeDark}, {kTargetThemeLight}})});
    const Order about = {kTargetMailLink, kTargetWebLink, kTargetLinuxLink};
    return column({row(rtl, {settings, about}), {kTargetSettingsClose}});
  }
  const Order header = row(rtl, {{kTargetLoudness}, {kTargetPreset}, {kTargetSave}, {kTargetPower},
                                 {kTargetMute}, {kTargetCompact}, {kTargetSettings}});
  auto unit = [rtl](int c) {
    return column({{c == 0 ? kTargetBypassL : kTargetBypassR},
                   knob_row(rtl, c * fx::kKnobsPerChannel)});
  };
  const Order master =
      column({row(rtl, {{kTargetKnob + fx::kKnobLink}, {kTargetFader}}),
              {kTargetTruePeak, kTargetCouple}});
  return column({header, notes, {kTargetPeakStrip}, {kTargetHandle},
                 row(rtl, {column({unit(0), unit(1)}), master}), row(rtl, {{kTargetDevice}, {kTargetApps}})});
}

// What a tooltip or the value field must leave free of a control: a knob
// with its scale, its label and its value below it.
gfx::Rect tip_anchor(int t) {
  const gfx::Rect r = target_rect(t);
  if (!is_knob(t) || t == kTargetFader || r.w <= 0) return r;
  return {r.x - 12, r.y - 12, r.w + 24, r.h + 12 + 11 + 32};
}

gfx::Rect knob_box(int k) {
  if (k == fx::kKnobOutput) return g_ui.layout.fader_hit;
  const KnobCircle& c = g_ui.layout.knobs[k];
  if (c.r <= 0) return {};
  return {c.cx - c.r, c.cy - c.r, 2 * c.r, 2 * c.r};
}

}  // namespace

// ============================================================================
// [SECTION] Focus order
// ============================================================================

gfx::Rect target_rect(int t) {
  if (is_knob(t)) return knob_box(t - kTargetKnob);
  if (t >= kTipLegend && t < kTipLegend + 4) return g_ui.keys.legend[(t - kTipLegend) / 2][t % 2];
  switch (t) {
    case kTargetPower: return g_ui.layout.power_btn;
    case kTargetCompact: return g_ui.layout.compact_btn;
    case kTargetSettings: return g_ui.layout.settings_btn;
    case kTargetDevice: return g_ui.layout.device_box;
    case kTargetApps: return g_ui.layout.apps_btn;
    case kTargetHandle: return g_ui.layout.handle;
    case kTargetMute:
      return g_ui.settings && g_ui.settings->compact ? g_ui.layout.mute_btn
                                                     : g_ui.layout.header_mute_btn;
    case kTargetPreset: return g_ui.layout.preset_box;
    case kTargetSave: return g_ui.layout.save_btn;
    case kTargetCaptionL: return g_ui.layout.unit_caption[0];
    case kTargetCaptionR: return g_ui.layout.unit_caption[1];
    case kTargetBypassL: return g_ui.layout.bypass_btn[0];
    case kTargetBypassR: return g_ui.layout.bypass_btn[1];
    case kTargetTruePeak: return g_ui.layout.true_peak_btn;
    case kTargetCouple: return g_ui.layout.couple_btn;
    case kTargetPeakStrip: return g_ui.layout.peak_strip;
    case kTargetLoudness: return g_ui.layout.loudness_box;
    case kTargetExpand: return g_ui.layout.expand_btn;
    case kTargetCompactPower: return g_ui.layout.compact_power;
    case kTargetClose: return g_ui.layout.close_btn;
    case kTargetAutostart: return g_ui.layout.autostart_row;
    case kTargetFxOnStart: return g_ui.layout.fx_on_start_row;
    case kTargetOnTop: return g_ui.layout.on_top_row;
    case kTargetKeepLimiting: return g_ui.layout.keep_limiting_row;
    case kTargetLanguage: return g_ui.layout.language_box;
    case kTargetExcluded: return g_ui.layout.excluded_box;
    case kTargetThemeDark: return g_ui.layout.theme_dark_btn;
    case kTargetThemeLight: return g_ui.layout.theme_light_btn;
    case kTargetSettingsClose: return g_ui.layout.settings_close_btn;
    case kTargetMailLink: return g_ui.layout.mail_link;
    case kTargetWebLink: return g_ui.layout.web_link;
    case kTargetLinuxLink: return g_ui.layout.linux_link;
    case kTargetSaveField: return g_ui.save.field;
    case kTargetSaveConfirm: return g_ui.save.confirm_btn;
    case kTargetSaveCancel: return g_ui.save.cancel_btn;
    case kTargetCrashSend: return g_ui.crash.send_btn;
    case kTargetCrashDiscard: return g_ui.crash.discard_btn;
    case kTargetStatusNote: return g_ui.note_click;
    case kTargetFileNote: return g_ui.file_note.box;
    case kTargetUndo: return g_ui.undo.box;
    default: return {};
  }
}

std::vector<int> focus_order(bool rtl) {
  std::vector<int> out;
  if (!g_ui.settings) return out;
  for (int t : all_controls(rtl)) {
    const gfx::Rect r = target_rect(t);
    if (r.w <= 0 || r.h <= 0) continue;
    // A knob is hit around its centre; a rectangle in its middle.
    if (hit(r.x + r.w / 2, r.y + r.h / 2) == t) out.push_back(t);
  }
  return out;
}

// ============================================================================
// [SECTION] Typed values
// ============================================================================

char decimal_separator(const std::string& code) {
  // Languages that write a decimal comma (the others write a point).
  static const char* const kComma[] = {
      "af", "az", "be", "bg", "bs", "ca", "cs", "da", "de", "el", "es", "et", "eu", "fi",
      "fr", "gl", "hr", "hu", "hy", "id", "is", "it", "ka", "kk", "ku", "ky", "lt", "lv",
      "mg", "mk", "mn", "nb", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sq", "sr", "sv",
      "tg", "tk", "tr", "uk", "uz", "vi", "zu"};
  for (const char* c : kComma)
    if (code == c) return ',';
  return '.';
}

std::string typed_text(int k, float v, char sep) {
  std::string s = fx::describe(k, v);
  if (s.empty()) s = "0 Hz";  // the side-chain filter switched off
  for (char& ch : s)
    if (ch == '.') ch = sep;
  return s;
}

namespace {

// Lower-case ASCII, the Unicode minus as '-', the infinity sign as "inf", and
// no blanks: "−0,5 DB" -> "-0,5db".
std::string normalised(const std::string& in) {
  std::string s;
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 3, "\xE2\x88\x92") == 0) {  // U+2212 minus
      s += '-';
      i += 3;
    } else if (in.compare(i, 3, "\xE2\x88\x9E") == 0) {  // U+221E infinity
      s += "inf";
      i += 3;
    } else if (in.compare(i, 2, "\xC2\xA0") == 0) {  // no-break space
      i += 2;
    } else {
      const char c = in[i++];
      if (c == ' ' || c == '\t') continue;
      s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  return s;
}

// The number at the start of s ("+1,5", "-.5", "12"); its length, 0 for none.
size_t read_number(const std::string& s, double* value) {
  size_t i = 0;
  std::string digits;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) digits += s[i++];
  bool any = false, point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      any = true;
    } else if ((c == '.' || c == ',') && !point) {
      digits += '.';
      point = true;
    } else {
      break;
    }
  }
  if (!any) return 0;
  *value = std::strtod(digits.c_str(), nullptr);
  return i;
}

double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

bool parse_typed(int k, const std::string& text, const char* off_text, float* position) {
  if (k < 0 || k >= fx::kKnobCount || !position) return false;
  const std::string s = normalised(text);
  const int kind = k < fx::kKnobLink ? k % fx::kKnobsPerChannel : -1;
  if (k == fx::kKnobOutput && (s == "-inf" || s == "-infdb")) {
    *position = 0;
    return true;
  }
  if (kind == fx::kSchpf && off_text && *off_text && s == normalised(off_text)) {
    *position = 0;
    return true;
  }
  double v = 0;
  const size_t n = read_number(s, &v);
  if (n == 0) return false;
  const std::string unit = s.substr(n);
  auto unit_is = [&unit](std::initializer_list<const char*> ok) {
    if (unit.empty()) return true;
    for (const char* u : ok)
      if (unit == u) return true;
    return false;
  };
  if (k == fx::kKnobLink || kind == fx::kMix) {
    if (!unit_is({"%"})) return false;
    *position = static_cast<float>(clampd(v, 0, 100) / 100);
    return true;
  }
  if (k == fx::kKnobOutput) {
    if (!unit_is({"db"})) return false;
    // Output level: linear factor p^2, so dB = 40 log10(p).
    *position = static_cast<float>(std::pow(10.0, clampd(v, -200, 0) / 40));
    return true;
  }
  switch (kind) {
    case fx::kGain:
      if (!unit_is({"db"})) return false;
      *position = fx::v_gain(static_cast<float>(clampd(v, 0, 24)));
      return true;
    case fx::kCeiling:
      if (!unit_is({"db"})) return false;
      *position = fx::v_ceiling(static_cast<float>(clampd(v, -24, -0.1)));
      return true;
    case fx::kKnee:
      if (!unit_is({"db"})) return false;
      *position = static_cast<float>(clampd(v, 0, 6) / 6);
      return true;
    case fx::kAttack:
    case fx::kRelease: {
      if (!unit_is({"ms", "s"})) return false;
      const double ms = unit == "s" ? v * 1000 : v;
      *position = kind == fx::kAttack ? fx::v_attack(static_cast<float>(clampd(ms, 0.1, 10)))
                                      : fx::v_release(static_cast<float>(clampd(ms, 5, 2000)));
      return true;
    }
    case fx::kSchpf: {
      if (!unit_is({"hz", "khz"})) return false;
      const double hz = unit == "khz" ? v * 1000 : v;
      *position = hz <= 0 ? 0.0f : fx::v_schpf(static_cast<float>(clampd(hz, 25, 400)));
      return true;
    }
    default:
      return false;
  }
}

// ============================================================================
// [SECTION] Keys
// ============================================================================

namespace {

void show_ring() {
  g_ui.keys.ring = true;
  g_ui.keys.tip_by_focus = true;
  g_ui.keys.tip_target = g_ui.keys.focus;
  g_ui.keys.tip_since = host::ticks_ms();
  g_ui.keys.tip_shown = false;
  g_ui.dirty = true;
}

void move_focus(int step) {
  const std::vector<int> order = focus_order(i18n::rtl());
  if (order.empty()) return;
  const auto at = std::find(order.begin(), order.end(), g_ui.keys.focus);
  const int n = static_cast<int>(order.size());
  int i;
  if (at == order.end())
    i = step > 0 ? 0 : n - 1;
  else
    i = ((static_cast<int>(at - order.begin()) + step) % n + n) % n;
  g_ui.keys.focus = order[static_cast<size_t>(i)];
  show_ring();
}

// The focus stays where it is when that control is still on screen, else it
// goes to the first control of the view (after a view or a layer changed).
// A layer that was not drawn yet has no controls on screen: its focus stays
// as it was set until it is.
void keep_focus_on_screen() {
  const std::vector<int> order = focus_order(i18n::rtl());
  if (!order.empty() && std::find(order.begin(), order.end(), g_ui.keys.focus) == order.end())
    g_ui.keys.focus = order.front();
}

// Which layer has the keys: a dialog, the settings panel, the compact view,
// the crash note, or the full view (folded or not does not count).
int layer() {
  if (g_ui.crash.shown && !g_ui.settings->compact) return 1;
  if (g_ui.settings->compact) return 2;
  if (g_ui.save.open) return 3;
  if (g_ui.settings_open) return 4;
  return 0;
}

// The first control of each layer, known before the layer is drawn.
constexpr int kLayerFirst[] = {0, kTargetCrashDiscard, kTargetMute, kTargetSaveField,
                               kTargetAutostart};

// A layer that opened takes the focus to its first control (the save
// dialog's name field); when it closes, the focus goes back to the control
// that had it before, where that is still on screen.
void sync_layer() {
  const int now = layer();
  if (now == g_ui.keys.layer) return;
  const bool back_to_full = now == 0;
  const int keep = g_ui.keys.focus;
  g_ui.keys.layer = now;
  g_ui.keys.focus = back_to_full ? g_ui.keys.focus_before : kLayerFirst[now];
  if (!back_to_full) g_ui.keys.focus_before = keep;
  keep_focus_on_screen();
  if (g_ui.keys.ring) g_ui.dirty = true;
}

// ---- Popup ---------------------------------------------------------------------

bool popup_item_ok(int i) {
  return i >= 0 && i < static_cast<int>(g_ui.popup.items.size()) &&
         !g_ui.popup.disabled[static_cast<size_t>(i)];
}

void popup_show(int item) {
  const int count = static_cast<int>(g_ui.popup.items.size());
  if (count == 0) return;
  item = std::clamp(item, 0, count - 1);
  g_ui.popup.hover = item;
  const int visible = std::max(1, g_ui.popup.visible);
  if (item < g_ui.popup.scroll) g_ui.popup.scroll = item;
  if (item >= g_ui.popup.scroll + visible) g_ui.popup.scroll = item - visible + 1;
  g_ui.dirty = true;
}

// Moves the keyboard row by step over the enabled rows; at an end it stays.
void popup_move(int step) {
  const int count = static_cast<int>(g_ui.popup.items.size());
  int i = g_ui.popup.hover >= 0 ? g_ui.popup.hover : g_ui.popup.selected;
  if (!popup_item_ok(i)) i = step > 0 ? -1 : count;
  int j = i;
  const int dir = step > 0 ? 1 : -1;
  for (int left = std::abs(step); left > 0;) {
    int next = j + dir;
    while (next >= 0 && next < count && !popup_item_ok(next)) next += dir;
    if (next < 0 || next >= count) break;
    j = next;
    --left;
  }
  if (popup_item_ok(j)) popup_show(j);
}

void popup_choose() {
  const int item = g_ui.popup.hover >= 0 ? g_ui.popup.hover : g_ui.popup.selected;
  if (popup_item_ok(item)) popup_pick(item);
}

bool popup_key(Key key) {
  const int page = std::max(1, g_ui.popup.visible - 1);
  switch (key) {
    case Key::Up: popup_move(-1); return true;
    case Key::Down: popup_move(1); return true;
    case Key::Tab: popup_move((g_ui.keys.mods & kModShift) ? -1 : 1); return true;
    case Key::PageUp: popup_move(-page); return true;
    case Key::PageDown: popup_move(page); return true;
    case Key::Home: popup_move(-static_cast<int>(g_ui.popup.items.size())); return true;
    case Key::End: popup_move(static_cast<int>(g_ui.popup.items.size())); return true;
    case Key::Enter:
    case Key::Space: popup_choose(); return true;
    case Key::Delete: {
      const int item = g_ui.popup.hover;
      if (!popup_item_ok(item) || !g_ui.popup.deletable[static_cast<size_t>(item)] ||
          !g_ui.popup.on_delete)
        return true;
      popup_delete(item);
      popup_show(std::min(item, static_cast<int>(g_ui.popup.items.size()) - 1));
      if (!popup_item_ok(g_ui.popup.hover)) popup_move(-1);
      return true;
    }
    default: return false;
  }
}

// ---- Knobs ---------------------------------------------------------------------

// One keyboard step of knob k in direction dir (-1 raises, as a wheel notch
// up), `count` times; a tenth of a step with Shift.
void knob_steps(int k, int dir, int count, bool fine) {
  stop_glide();  // the steps go from where the glide was heading
  for (int i = 0; i < count; ++i) {
    const float v = g_ui.settings->params.knob[k];
    const float next = wheel_step(k, v, dir);
    set_knob(k, fine ? v + (next - v) / 10 : next, fine);
  }
}

void knob_to(int k, float v) { set_knob(k, v, true); }

void open_field(int k) {
  ValueField& f = g_ui.keys.field;
  f = ValueField{};
  f.open = true;
  f.knob = k;
  f.text = typed_text(k, g_ui.settings->params.knob[k], decimal_separator(i18n::effective_language()));
  g_ui.dirty = true;
}

bool knob_key(int k, Key key, int mods) {
  const bool fine = mods & kModShift;
  // Right raises in a left-to-right language, Left in a right-to-left one.
  const bool rtl = i18n::rtl();
  switch (key) {
    case Key::Up: knob_steps(k, -1, 1, fine); return true;
    case Key::Down: knob_steps(k, 1, 1, fine); return true;
    case Key::Right: knob_steps(k, rtl ? 1 : -1, 1, fine); return true;
    case Key::Left: knob_steps(k, rtl ? -1 : 1, 1, fine); return true;
    case Key::PageUp: knob_steps(k, -1, 10, fine); return true;
    case Key::PageDown: knob_steps(k, 1, 10, fine); return true;
    case Key::Home: knob_to(k, 0); return true;
    case Key::End: knob_to(k, 1); return true;
    case Key::Delete:
    case Key::Backspace: knob_to(k, fx::knob_default(k)); return true;
    case Key::Enter: open_field(k); return true;
    default: return false;
  }
}

// ---- The value field -------------------------------------------------------------

void field_commit() {
  ValueField& f = g_ui.keys.field;
  float v = 0;
  if (!parse_typed(f.knob, f.text, i18n::T("power_off"), &v)) {
    f.refused = true;
    g_ui.dirty = true;
    return;
  }
  const int k = f.knob;
  f = ValueField{};
  knob_to(k, v);
}

bool field_key(Key key) {
  ValueField& f = g_ui.keys.field;
  switch (key) {
    case Key::Escape: f = ValueField{}; break;
    case Key::Enter: field_commit(); return true;
    case Key::Backspace:
      if (f.replace_on_type)
        f.text.clear();
      else
        erase_last_char(&f.text);
      f.replace_on_type = false;
      f.refused = false;
      break;
    default: return true;  // the field keeps the keys while it is open
  }
  g_ui.dirty = true;
  return true;
}

// ---- Shortcuts -----------------------------------------------------------------

bool shortcut(Key key, int mods) {
  if (!(mods & kModCtrl)) return false;
  switch (key) {
    case Key::B: click_target(kTargetPower, 0); return true;
    case Key::M:
      if (mods & kModShift)
        set_compact(!g_ui.settings->compact);
      else
        click_target(kTargetMute, 0);
      sync_layer();
      return true;
    case Key::S:
      if (g_ui.settings->compact) set_compact(false);
      if (g_ui.settings->active && !g_ui.crash.shown) {
        g_ui.popup.open = false;
        open_save();
      }
      sync_layer();
      return true;
    case Key::Comma:
      if (!g_ui.crash.shown) open_settings();
      sync_layer();
      return true;
    case Key::Q:
      persist();
      host::quit();
      return true;
    case Key::Z:
      undo_delete();
      return true;
    default: return false;
  }
}

// Space or Return on a control that is not a knob: what a click does. The
// list boxes open their popup (which then has the keys); the save button and
// the settings button move the focus into what they open.
void press(int t) {
  click_target(t, 0);
  if (g_ui.popup.open) popup_show(std::max(0, g_ui.popup.selected));
  sync_layer();
  keep_focus_on_screen();
}

}  // namespace

bool text_field_focused() {
  return g_ui.keys.field.open || (g_ui.save.open && g_ui.keys.focus != kTargetSaveCancel &&
                                g_ui.keys.focus != kTargetSaveConfirm);
}

bool key_press(Key key, int mods) {
  if (!g_ui.settings) return false;
  g_ui.keys.mods = mods;
  sync_layer();
  if (g_ui.keys.field.open) return field_key(key);
  if (!text_field_focused() && shortcut(key, mods)) return true;
  if (g_ui.popup.open) return popup_key(key);
  if (key == Key::Tab) {
    move_focus((mods & kModShift) ? -1 : 1);
    return true;
  }
  const int t = g_ui.keys.focus;
  const std::vector<int> order = focus_order(i18n::rtl());
  const bool on_screen = std::find(order.begin(), order.end(), t) != order.end();
  if (!on_screen) return false;
  if (t == kTargetSaveField) return false;  // the save dialog's own keys
  if (t == kTargetSaveCancel || t == kTargetSaveConfirm) {
    if (key != Key::Space && key != Key::Enter) return false;
    if (t == kTargetSaveCancel) {
      g_ui.save.open = false;
      g_ui.dirty = true;
    } else {
      commit_save();
    }
    sync_layer();
    show_ring();
    return true;
  }
  if (is_knob(t)) {
    if (!knob_key(t - kTargetKnob, key, mods)) return false;
    show_ring();
    return true;
  }
  if (key == Key::Space || key == Key::Enter) {
    press(t);
    show_ring();
    return true;
  }
  return false;
}

bool field_text(const std::string& s) {
  ValueField& f = g_ui.keys.field;
  if (!f.open) return false;
  if (f.replace_on_type) {
    f.text.clear();
    f.replace_on_type = false;
  }
  if (f.text.size() + s.size() <= kFieldMaxBytes && s.find_first_of("\t\r\n") == std::string::npos)
    f.text += s;
  f.refused = false;
  g_ui.dirty = true;
  return true;
}

// ============================================================================
// [SECTION] Tooltips
// ============================================================================

std::string tip_text(int t) {
  std::string name, value, keys;
  if (is_knob(t)) {
    const int k = t - kTargetKnob;
    name = i18n::T(fx::knob_key(k));
    if (k < fx::kKnobLink)
      name += std::string(" · ") + (k < fx::kKnobsPerChannel ? "L" : "R");
    value = fx::describe(k, g_ui.settings->params.knob[k]);
    if (value.empty()) value = i18n::T("power_off");
  } else {
    switch (t) {
      case kTargetPower:
      case kTargetCompactPower:
        name = i18n::T("tip_power");
        value = i18n::T(g_ui.settings->active ? "power_on" : "power_off");
        keys = "Ctrl+B";
        break;
      case kTargetCompact: name = i18n::T("tip_compact"); keys = "Ctrl+Shift+M"; break;
      case kTargetExpand: name = i18n::T("tip_full_view"); keys = "Ctrl+Shift+M"; break;
      case kTargetSettings: name = i18n::T("settings"); keys = "Ctrl+,"; break;
      case kTargetSave: name = i18n::T("save_preset"); keys = "Ctrl+g_ui.settings"; break;
      case kTargetMute:
        name = i18n::T("tip_mute");
        keys = "Ctrl+M";
        break;
      case kTargetClose: name = i18n::T("close"); keys = "Ctrl+Q"; break;
      case kTargetPreset: name = preset_label(); break;
      case kTargetDevice: name = i18n::T("device"); break;
      case kTargetApps: name = i18n::T("apps"); break;
      case kTargetHandle: name = i18n::T("tip_fold"); break;
      case kTargetPeakStrip: name = i18n::T("tip_peak_strip"); break;
      case kTargetLoudness: {
        name = i18n::T("auto_level");
        value = i18n::T(auto_level() ? "power_on" : "power_off");
        char buf[32];
        std::snprintf(buf, sizeof buf, " \u00b7 %d LUFS", static_cast<int>(std::lround(auto_level_target())));
        value += buf;
        break;
      }
      case kTipLegend:
      case kTipLegend + 2:
        name = std::string(i18n::T("legend_cut")) + ": " + i18n::T("tip_limited");
        break;
      case kTipLegend + 1:
      case kTipLegend + 3:
        name = std::string(i18n::T("legend_boost")) + ": " + i18n::T("tip_raised");
        break;
      case kTargetUndo: name = i18n::T("undo"); keys = "Ctrl+Z"; break;
      case kTargetBypassL:
      case kTargetBypassR:
        name = std::string(i18n::T("bypass")) + " · " + (t == kTargetBypassL ? "L" : "R");
        value = i18n::T((t == kTargetBypassL ? g_ui.settings->params.bypass_l : g_ui.settings->params.bypass_r)
                            ? "power_on"
                            : "power_off");
        break;
      case kTargetTruePeak:
        name = i18n::T("true_peak");
        value = i18n::T(g_ui.settings->params.true_peak ? "power_on" : "power_off");
        break;
      case kTargetCouple:
        name = i18n::T("gang");
        value = i18n::T(g_ui.settings->gang ? "power_on" : "power_off");
        break;
      default: return std::string();
    }
  }
  std::string out = name;
  if (!value.empty()) out += ": " + value;
  if (!keys.empty()) out += "   " + keys;
  return out;
}

gfx::Rect place_tip(const gfx::Rect& r, float w, float h, float W, float H) {
  constexpr float kGap = 6, kEdge = 4;
  w = std::min(w, W - 2 * kEdge);
  const float x = std::clamp(r.x + r.w / 2 - w / 2, kEdge, std::max(kEdge, W - kEdge - w));
  if (r.y + r.h + kGap + h <= H - kEdge) return {x, r.y + r.h + kGap, w, h};
  if (r.y - kGap - h >= kEdge) return {x, r.y - kGap - h, w, h};
  // Beside it: on the side with more room.
  const float y = std::clamp(r.y + r.h / 2 - h / 2, kEdge, std::max(kEdge, H - kEdge - h));
  const bool right = W - (r.x + r.w) >= r.x;
  const float bx = right ? std::min(r.x + r.w + kGap, W - kEdge - w) : std::max(kEdge, r.x - kGap - w);
  return {bx, y, w, h};
}

int tip_zone(float x, float y) {
  if (!g_ui.settings || g_ui.settings->compact || g_ui.settings_open || g_ui.save.open || g_ui.popup.open) return 0;
  for (int c = 0; c < 2; ++c)
    for (int e = 0; e < 2; ++e)
      if (inside(g_ui.keys.legend[c][e], x, y)) return kTipLegend + 2 * c + e;
  return 0;
}

void pointer_target(int t) {
  if (g_ui.keys.tip_by_focus && t == 0) return;
  if (t == g_ui.keys.tip_target && !g_ui.keys.tip_by_focus) return;
  if (g_ui.keys.tip_shown) g_ui.dirty = true;
  g_ui.keys.tip_target = t;
  g_ui.keys.tip_by_focus = false;
  g_ui.keys.tip_since = host::ticks_ms();
  g_ui.keys.tip_shown = false;
}

void keys_frame(uint64_t now) {
  if (g_ui.settings) sync_layer();
  if (g_ui.undo.shown && now >= g_ui.undo.until) {
    g_ui.undo.shown = false;
    g_ui.dirty = true;
  }
  const bool due = g_ui.keys.tip_target != 0 && g_ui.drag == 0 && !g_ui.keys.field.open &&
                   now - g_ui.keys.tip_since >= kTipDelayMs;
  if (due != g_ui.keys.tip_shown) {
    g_ui.keys.tip_shown = due;
    g_ui.dirty = true;
  }
}

// ============================================================================
// [SECTION] Drawing
// ============================================================================

namespace {

// The ring: an accent outline 3 outside the control with a thin outline of
// the window background outside it, so that it reads on light and dark faces.
void draw_ring(int t) {
  const gfx::Rect r = target_rect(t);
  if (r.w <= 0) return;
  const auto& c = theme::colors();
  if (is_knob(t) && t != kTargetFader) {
    const KnobCircle& k = g_ui.layout.knobs[t - kTargetKnob];
    const float rr = k.r + 13;
    gfx::stroke_circle(k.cx, k.cy, rr + 1.5f, c[0], 1.5f);
    gfx::stroke_circle(k.cx, k.cy, rr, c[9], 2);
    return;
  }
  const gfx::Rect o{r.x - 3, r.y - 3, r.w + 6, r.h + 6};
  gfx::stroke_round_rect({o.x - 1.5f, o.y - 1.5f, o.w + 3, o.h + 3}, 10, c[0], 1.5f);
  gfx::stroke_round_rect(o, 9, c[9], 2);
}

void draw_field(float W, float H) {
  ValueField& f = g_ui.keys.field;
  const int t = kTargetKnob + f.knob;
  const gfx::Rect r = tip_anchor(t);
  const auto& c = theme::colors();
  const float w = std::max(110.0f, gfx::text_width(f.text, 14) + 28), h = 34;
  f.box = place_tip(r, w, h, W, H);
  gfx::fill_round_rect({f.box.x, f.box.y + 3, f.box.w, f.box.h}, 8, 0x55000000);
  gfx::fill_round_rect(f.box, 8, c[24]);
  gfx::stroke_round_rect(f.box, 8, f.refused ? c[26] : c[9], 1.6f);
  gfx::occlude(f.box);
  const float tw = gfx::text_width(f.text, 14);
  if (f.replace_on_type && !f.text.empty())
    gfx::fill_round_rect({f.box.x + 10, f.box.y + 7, tw + 4, h - 14}, 4,
                         theme::with_alpha(c[9], 0.35f));
  gfx::text({f.box.x + 12, f.box.y, f.box.w - 20, h}, f.text, 14, c[8]);
  gfx::line(f.box.x + 13 + tw, f.box.y + 8, f.box.x + 13 + tw, f.box.y + h - 8, c[9], 1.6f);
  if (f.refused) {
    const char* hint = i18n::T("value_invalid");
    const float hw = gfx::text_width(hint, 12) + 20;
    const gfx::Rect hb = place_tip(f.box, hw, 24, W, H);
    gfx::fill_round_rect(hb, 6, c[26]);
    gfx::occlude(hb);
    // On the warning red: white in the light design, near-black on the
    // dark design's brighter red (white there reads at 3:1).
    gfx::text(hb, hint, 12, theme::dark() ? 0xff1b1300 : 0xffffffff, gfx::Align::Center);
  }
}

// A tooltip's size for a text at most max_w wide: one line when it fits
// (drawn with the one-line text's margins for tall scripts and overhanging
// glyphs), else wrapped.
struct TipSize {
  float w, h;
  bool one_line;
};

TipSize tip_size(const std::string& text, float max_w) {
  const float tw = gfx::text_width(text, 12);
  if (tw + 28 <= max_w) return {tw + 28, 26, true};
  return {max_w, gfx::wrapped_height(text, 12, max_w - 28) + 14, false};
}

void tip_card(const gfx::Rect& b, const std::string& text, bool one_line) {
  const auto& c = theme::colors();
  gfx::fill_round_rect({b.x, b.y + 2, b.w, b.h}, 6, 0x55000000);
  gfx::fill_round_rect(b, 6, c[11]);
  gfx::stroke_round_rect(b, 6, c[4], 1);
  gfx::occlude(b);
  // The tip's face is dark in both designs; its text light.
  const uint32_t ink = theme::dark() ? c[6] : 0xffeef1f5;
  if (one_line)
    gfx::text({b.x + 14, b.y, b.w - 28, b.h}, text, 12, ink, gfx::Align::Center);
  else
    gfx::text_wrapped({b.x + 14, b.y + 7, b.w - 28, b.h - 7}, text, 12, ink, gfx::Align::Center);
}

// The hovered row's line (a built-in preset's description) beside the popup,
// at the row's height, on the side with more room.
void draw_row_note(float W, float H) {
  const Popup& p = g_ui.popup;
  if (p.hover < 0 || p.hover >= static_cast<int>(p.notes.size())) return;
  const std::string& text = p.notes[static_cast<size_t>(p.hover)];
  if (text.empty() || p.box.w <= 0) return;
  const float left_room = p.box.x - 8, right_room = W - (p.box.x + p.box.w) - 8;
  const bool right = right_room >= left_room;
  const float room = std::max(60.0f, right ? right_room : left_room);
  const TipSize s = tip_size(text, std::min(room, 320.0f));
  const float w = s.w, h = s.h;
  const float row_y = p.box.y + 4 + static_cast<float>(p.hover - p.scroll) * kRowHeight;
  const float y = std::clamp(row_y + kRowHeight / 2 - h / 2, 4.0f, std::max(4.0f, H - 4 - h));
  const float x = right ? p.box.x + p.box.w + 6 : p.box.x - 6 - w;
  const gfx::Rect b{std::max(4.0f, x), y, w, h};
  g_ui.keys.tip_box = b;
  tip_card(b, text, s.one_line);
}

void draw_tip(float W, float H) {
  const int t = g_ui.keys.tip_target;
  const std::string text = tip_text(t);
  g_ui.keys.tip_box = {};
  if (text.empty()) return;
  const gfx::Rect r = tip_anchor(t);
  if (r.w <= 0) return;
  const TipSize s = tip_size(text, std::min(360.0f, W - 8));
  const gfx::Rect b = place_tip(r, s.w, s.h, W, H);
  g_ui.keys.tip_box = b;
  tip_card(b, text, s.one_line);
}

}  // namespace

void draw_keys_layer(float W, float H) {
  if (!g_ui.settings) return;
  if (g_ui.keys.ring && !g_ui.popup.open && !g_ui.keys.field.open) {
    const std::vector<int> order = focus_order(i18n::rtl());
    if (std::find(order.begin(), order.end(), g_ui.keys.focus) != order.end())
      draw_ring(g_ui.keys.focus);
  }
  if (g_ui.keys.field.open)
    draw_field(W, H);
  else if (g_ui.popup.open)
    draw_row_note(W, H);
  else if (g_ui.keys.tip_shown)
    draw_tip(W, H);
}

}  // namespace ui
