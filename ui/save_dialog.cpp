// The save-preset dialog: the proposed name, the typing rules, reserved
// names, saving, and its painting. GUI thread only.
//
// Rules a reader must keep: a stored name is always settings::clean_name
// output (1..32 characters, no control or direction characters); the names
// of the built-in presets and of "custom" in the current language are
// reserved, compared without regard to ASCII case; there are never more than
// 100 user presets, but an existing name is overwritten even at 100.
//
// Index
//   [SECTION] Names     utf8_chars, erase_last_char, text_acceptable, default_name, name_reserved
//   [SECTION] Dialog    open_save, commit_save
//   [SECTION] Painting  draw_save
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "dsp/presets.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "ui/dialogs.h"
#include "ui/painters.h"
#include "ui/state.h"

namespace ui {
namespace {

constexpr size_t kMaxTextBytes = 64;  // one text-input event
constexpr int kMaxDefaultNumber = 999;
// Characters the name cleaner is asked about at once: with a guard letter on
// each side this stays inside its 32-character limit.
constexpr size_t kCheckWindow = settings::kMaxNameChars - 2;

std::string lower_ascii(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

std::string reserved_form(const std::string& s) { return lower_ascii(settings::clean_name(s)); }

bool user_has(const std::string& name) {
  return std::any_of(g_ui.settings->user.begin(), g_ui.settings->user.end(),
                     [&](const UserPreset& u) { return u.name == name; });
}

// The cleaner leaves w alone, even at its edges (guard letters keep a blank
// typed at the end of a name from counting as an edge).
bool clean_as_is(const std::string& w) {
  const std::string guarded = "x" + w + "x";
  return settings::clean_name(guarded) == guarded;
}

}  // namespace

// ============================================================================
// [SECTION] Names
// ============================================================================

size_t utf8_chars(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char ch) {
    return !utf8_continuation(ch);
  }));
}

void erase_last_char(std::string* s) {
  while (!s->empty() && utf8_continuation(s->back())) s->pop_back();
  if (!s->empty()) s->pop_back();
}

bool text_acceptable(const std::string& name, const std::string& s) {
  if (s.empty() || s.size() > kMaxTextBytes) return false;
  if (utf8_chars(name) + utf8_chars(s) > settings::kMaxNameChars) return false;
  // Character starts of s (a byte outside 0x80..0xBF starts one; broken
  // sequences are caught by the cleaner below).
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if (!utf8_continuation(s[i])) starts.push_back(i);
  if (starts.empty() || starts.front() != 0) return false;  // begins inside a character
  // A paste of 31 or 32 characters with its guard letters would pass the
  // cleaner's limit, so long texts are checked as two overlapping windows;
  // every pair of neighbours lies inside one of them.
  if (starts.size() <= kCheckWindow) return clean_as_is(s);
  const size_t head_end = starts[kCheckWindow];
  const size_t tail_start = starts[starts.size() - kCheckWindow];
  return clean_as_is(s.substr(0, head_end)) && clean_as_is(s.substr(tail_start));
}

std::string default_name(int i) {
  char buf[160];
  std::snprintf(buf, sizeof buf, i18n::T("preset_default_name"), i);
  return settings::clean_name(buf);
}

bool name_reserved(const std::string& name) {
  const std::string n = reserved_form(name);
  if (n.empty()) return false;
  if (n == reserved_form(i18n::T("preset_custom"))) return true;
  return std::any_of(fx::presets().begin(), fx::presets().end(),
                     [&](const fx::Preset& p) { return n == reserved_form(i18n::T(p.key)); });
}

// ============================================================================
// [SECTION] Dialog
// ============================================================================

void open_save() {
  g_ui.popup.open = false;
  g_ui.save = SaveDialog{};
  g_ui.save.open = true;
  if (g_ui.settings->preset.rfind("u:", 0) == 0 && user_has(g_ui.settings->preset.substr(2))) {
    g_ui.save.name = g_ui.settings->preset.substr(2);
  } else {
    for (int i = 1; i <= kMaxDefaultNumber; ++i) {
      std::string candidate = default_name(i);
      if (!candidate.empty() && !user_has(candidate)) {
        g_ui.save.name = std::move(candidate);
        break;
      }
    }
  }
  g_ui.caret_on = true;
  g_ui.dirty = true;
}

void commit_save() {
  const std::string name = settings::clean_name(g_ui.save.name);
  if (name.empty() || name_reserved(name)) return;
  // The knobs may still be gliding to a preset: save what they arrive at.
  stop_glide();
  fx::Params p = g_ui.settings->params;
  p.bypass_l = p.bypass_r = false;  // a preset never stores a bypass state
  bool found = false;
  for (UserPreset& u : g_ui.settings->user) {
    if (u.name != name) continue;
    u.params = p;
    found = true;
  }
  if (!found) {
    if (g_ui.settings->user.size() >= settings::kMaxUserPresets) return;
    g_ui.settings->user.push_back(UserPreset{name, p});
  }
  g_ui.settings->preset = "u:" + name;
  g_ui.save.open = false;
  g_ui.dirty = true;
  schedule_save();
}

// ============================================================================
// [SECTION] Painting
// ============================================================================

void draw_save(float W, float H) {
  const auto& c = theme::colors();
  scrim(W, H);

  const float cw = std::min(W - 30, 460.0f);
  const std::string typed = settings::clean_name(g_ui.save.name);
  const char* message = nullptr;
  if (name_reserved(typed))
    message = i18n::T("preset_reserved");
  else if (!typed.empty() && user_has(typed))
    message = i18n::T("preset_overwrite");
  else if (g_ui.settings->user.size() >= settings::kMaxUserPresets)
    message = i18n::T("preset_full");
  const float msg_h = message ? gfx::wrapped_height(message, 12, cw - 48) : 0;
  const float ch = 206 + msg_h;
  const gfx::Rect card{std::round((W - cw) / 2), std::round((H - ch) / 2), cw, ch};
  g_ui.save.card = card;

  ui::card(card);

  gfx::text({card.x + 24, card.y + 20, card.w - 48, 24}, i18n::T("save_preset"), 17, c[8],
            gfx::Align::Center, true);
  gfx::text({card.x + 24, card.y + 56, card.w - 48, 18}, i18n::T("preset_name"), 12, c[7]);

  const gfx::Rect field{card.x + 24, card.y + 76, card.w - 48, 36};
  g_ui.save.field = field;
  // The field's face is the text field colour of each design (white in the
  // light one): the name is drawn in the strongest text colour over it.
  gfx::fill_round_rect(field, 8, c[24]);
  gfx::stroke_round_rect(field, 8, c[9], 1.5f);
  char counter[32];
  std::snprintf(counter, sizeof counter, "%zu/%zu", utf8_chars(g_ui.save.name), settings::kMaxNameChars);
  const float counter_w = gfx::text_width(counter, 10.5f) + 12;
  const float room = field.w - 20 - counter_w;
  // The name is shown as typed; it is cleaned only when it is saved.
  const std::string shown = ellipsize(g_ui.save.name, false, 14, room);
  const float tw = gfx::text_width(shown, 14);
  if (g_ui.save.replace_on_type && !g_ui.save.name.empty())
    gfx::fill_round_rect({field.x + 9, field.y + 7, tw + 6, field.h - 14}, 4,
                         theme::with_alpha(c[9], 0.35f));
  gfx::text({field.x + 12, field.y, room, 36}, shown, 14, c[8]);
  if (g_ui.caret_on) {
    const float cx = field.x + 12 + tw + 1.5f;
    gfx::line(cx, field.y + 9, cx, field.y + field.h - 9, c[9], 1.6f);
  }
  gfx::text({field.x + field.w - counter_w - 10, field.y, counter_w, 36}, counter, 10.5f, c[7],
            gfx::Align::Right);

  if (message) gfx::text_wrapped({card.x + 24, card.y + 118, card.w - 48, msg_h + 2}, message, 12, c[7]);

  const float by = card.y + card.h - 56;
  const float sw = gfx::text_width(i18n::T("save"), 14, true) + 40;
  const gfx::Rect save_btn{card.x + card.w - 24 - sw, by, sw, 36};
  g_ui.save.confirm_btn = save_btn;
  gfx::fill_round_rect(save_btn, 8, c[9]);
  gfx::text(save_btn, i18n::T("save"), 14, 0xff1b1300, gfx::Align::Center, true);
  const float cancel_w = gfx::text_width(i18n::T("cancel"), 14) + 40;
  const gfx::Rect cancel_btn{save_btn.x - 10 - cancel_w, by, cancel_w, 36};
  g_ui.save.cancel_btn = cancel_btn;
  button_bg(cancel_btn, g_ui.hover == kTargetSaveCancel);
  gfx::text(cancel_btn, i18n::T("cancel"), 14, c[6], gfx::Align::Center);
}

}  // namespace ui
