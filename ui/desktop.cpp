// The model as the desktop sees it (the tray, the bus's control object, the
// command line's verbs), and its writers. GUI thread only.
//
// The writers are the model's edits (ui/model.h), the same ones a click in
// the window makes: the frame step sends them on to the engine and schedules
// the save.
#include <algorithm>
#include <string>

#include "dsp/presets.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "ui/model.h"
#include "ui/state.h"

namespace ui {
namespace {

// A built-in preset's short key, as "--preset" and `brimwall ctl preset`
// take it: "lpreset_max" -> "max", "preset_night" -> "night".
std::string short_key(const std::string& key) {
  for (const char* prefix : {"lpreset_", "preset_"})
    if (key.rfind(prefix, 0) == 0) return key.substr(std::string(prefix).size());
  return key;
}

bool same_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

// The one word scripts and the tray icon read.
const char* status_word(const audio::Status& st) {
  using audio::State;
  if (st.state == State::Connecting) return "connecting";
  if (st.state != State::Running || st.unavailable || st.snap_no_sink || (active() && st.select_output))
    return "problem";
  if (muted()) return "muted";
  if (!active()) return "off";
  if (!st.active || (g_ui.settings->params.bypass_l && g_ui.settings->params.bypass_r)) return "bypassed";
  return "limiting";
}

}  // namespace

Outside outside() {
  Outside o;
  o.active = active();
  o.muted = muted();
  if (g_ui.settings->preset.rfind("b:", 0) == 0 && fx::find_preset(g_ui.settings->preset.substr(2)) >= 0) o.preset = short_key(g_ui.settings->preset.substr(2));
  if (g_ui.settings->preset.rfind("u:", 0) == 0 && selected_params_raw(nullptr, nullptr)) o.preset = g_ui.settings->preset.substr(2);
  o.preset_label = preset_label();
  o.output = g_ui.status.device;
  o.device_label = device_label(g_ui.status);
  o.status = status_word(g_ui.status);
  o.status_line = status_line(g_ui.status).text;
  for (const fx::Preset& p : fx::presets()) o.presets.push_back({short_key(p.key), i18n::T(p.key), true});
  for (const UserPreset& u : g_ui.settings->user) o.presets.push_back({u.name, u.name, false});
  o.language = i18n::effective_language();
  return o;
}

void outside_set_active(bool on) { set_active(on); }

void outside_set_muted(bool on) { set_mute(on); }

bool outside_choose_preset(const std::string& typed, std::string* valid) {
  const std::string name = settings::clean_name(typed);
  std::string ref;
  for (const fx::Preset& p : fx::presets())
    if (ref.empty() && !name.empty() && (same_ascii_case(name, short_key(p.key)) || name == i18n::T(p.key)))
      ref = std::string("b:") + p.key;
  for (const UserPreset& u : g_ui.settings->user)
    if (ref.empty() && !name.empty() && u.name == name) ref = "u:" + u.name;
  if (ref.empty()) {
    if (valid) {
      valid->clear();
      for (const Outside::Choice& c : outside().presets) *valid += (valid->empty() ? "" : ", ") + c.name;
    }
    return false;
  }
  return choose_preset(ref);
}

}  // namespace ui
