// The selected preset, its label and the preset popup. GUI thread only.
//
// Preset references: "b:" + built-in key, "u:" + user preset name, or empty
// (custom). A reference that no longer resolves (a deleted user preset, a key
// an older version knew) shows as custom and changes nothing else.
#include <algorithm>
#include <string>
#include <vector>

#include "dsp/presets.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "ui/dialogs.h"
#include "ui/host.h"
#include "ui/model.h"
#include "ui/state.h"

namespace ui {
namespace {

bool resolve(const std::string& ref, fx::Params* p, std::string* name) {
  if (ref.rfind("b:", 0) == 0) {
    const int i = fx::find_preset(ref.substr(2));
    if (i < 0) return false;
    const fx::Preset& pr = fx::presets()[i];
    if (p) *p = pr.params;
    if (name) *name = i18n::T(pr.key);
    return true;
  }
  if (ref.rfind("u:", 0) == 0) {
    const std::string want = ref.substr(2);
    for (const UserPreset& u : g_ui.settings->user) {
      if (u.name != want) continue;
      if (p) *p = u.params;
      if (name) *name = u.name;
      return true;
    }
  }
  return false;
}

}  // namespace

bool selected_params_raw(fx::Params* p, std::string* name) {
  return g_ui.settings && resolve(g_ui.settings->preset, p, name);
}

std::string preset_label() {
  fx::Params p;
  std::string name;
  if (!selected_params_raw(&p, &name)) return i18n::T("preset_custom");
  if (!g_ui.glide.active) {
    // The bypass switches are not part of what a preset means.
    fx::Params cur = g_ui.settings->params;
    cur.bypass_l = p.bypass_l;
    cur.bypass_r = p.bypass_r;
    if (!fx::same(cur, p)) name += std::string(" · ") + i18n::T("preset_modified");
  }
  return name;
}

namespace {

// The built-in preset a reference names, or nullptr.
const fx::Preset* built_in(const std::string& ref) {
  const int i = ref.rfind("b:", 0) == 0 ? fx::find_preset(ref.substr(2)) : -1;
  return i < 0 ? nullptr : &fx::presets()[static_cast<size_t>(i)];
}

}  // namespace

std::string preset_name(const std::string& ref) {
  std::string name;
  return g_ui.settings && resolve(ref, nullptr, &name) ? name : std::string();
}

bool choose_preset(const std::string& ref) {
  return g_ui.settings && choose_preset_with_output(ref, g_ui.settings->params.knob[fx::kKnobOutput]);
}

bool choose_preset_with_output(const std::string& ref, float output) {
  fx::Params p;
  if (!g_ui.settings || !resolve(ref, &p, nullptr)) return false;
  // A user preset keeps no Auto level of its own: as with no preset chosen.
  static const fx::Preset kNone{"", {}, 0};
  const fx::Preset* chosen = built_in(ref);
  bool on = auto_level();
  float target = auto_level_target();
  fx::preset_leveller(built_in(g_ui.settings->preset), chosen ? *chosen : kNone, &on, &target);
  set_auto_level(on);
  set_auto_level_target(target);
  g_ui.settings->preset = ref;
  p.knob[fx::kKnobOutput] = clamp_position(output);
  g_ui.glide.active = true;
  g_ui.glide.from = g_ui.settings->params;
  g_ui.glide.to = p;
  g_ui.glide.start = host::ticks_ms();
  g_ui.settings->params.bypass_l = p.bypass_l;
  g_ui.settings->params.bypass_r = p.bypass_r;
  g_ui.settings->params.true_peak = p.true_peak;
  g_ui.dirty = true;
  schedule_save();  // the reference is stored; the knobs are saved as they move
  return true;
}

namespace {

void delete_user_preset(const std::string& name) {
  Settings& s = *g_ui.settings;
  const auto at = std::find_if(s.user.begin(), s.user.end(),
                               [&](const UserPreset& u) { return u.name == name; });
  if (at == s.user.end()) return;
  UndoNote& undo = g_ui.undo;
  undo = UndoNote{};
  undo.shown = true;
  undo.preset = *at;
  undo.index = static_cast<size_t>(at - s.user.begin());
  undo.was_selected = s.preset == "u:" + name;
  undo.until = host::ticks_ms() + kUndoMs;
  // Its ties to devices go with it (and come back with it).
  const std::string ref = "u:" + name;
  for (auto t = s.device_presets.begin(); t != s.device_presets.end();) {
    if (t->preset != ref) {
      ++t;
      continue;
    }
    undo.ties.push_back(*t);
    t = s.device_presets.erase(t);
  }
  s.user.erase(at);
  if (undo.was_selected) s.preset.clear();
  g_ui.dirty = true;
  schedule_save();
}

}  // namespace

bool undo_delete() {
  UndoNote& undo = g_ui.undo;
  if (!g_ui.settings || !undo.shown) return false;
  undo.shown = false;
  g_ui.dirty = true;
  Settings& s = *g_ui.settings;
  const std::string& name = undo.preset.name;
  const bool taken = std::any_of(s.user.begin(), s.user.end(),
                                 [&](const UserPreset& u) { return u.name == name; });
  if (taken || s.user.size() >= settings::kMaxUserPresets) return false;
  s.user.insert(s.user.begin() + static_cast<std::ptrdiff_t>(std::min(undo.index, s.user.size())),
                undo.preset);
  if (undo.was_selected) s.preset = "u:" + name;
  for (const DevicePreset& t : undo.ties) {
    bool taken_since = false;
    for (const DevicePreset& e : s.device_presets) taken_since = taken_since || (e.device == t.device && e.port == t.port);
    if (!taken_since && s.device_presets.size() < settings::kMaxDevicePresets) s.device_presets.push_back(t);
  }
  schedule_save();
  return true;
}

void open_presets() {
  std::vector<std::string> items, refs;
  items.push_back(i18n::T("presets_builtin"));
  refs.emplace_back();
  for (const fx::Preset& p : fx::presets()) {
    items.push_back(i18n::T(p.key));
    refs.push_back(std::string("b:") + p.key);
  }
  const size_t first_user = items.size() + 1;
  if (!g_ui.settings->user.empty()) {
    items.push_back(i18n::T("presets_user"));
    refs.emplace_back();
    for (const UserPreset& u : g_ui.settings->user) {
      items.push_back(u.name);
      refs.push_back("u:" + u.name);
    }
  }
  int selected = -1;
  for (size_t i = 0; i < refs.size(); ++i)
    if (!refs[i].empty() && refs[i] == g_ui.settings->preset) selected = static_cast<int>(i);

  open_popup(g_ui.layout.preset_box, std::move(items), selected,
             [refs](int i) { choose_preset(refs[static_cast<size_t>(i)]); });
  g_ui.popup.disabled[0] = true;
  // One line about each built-in preset, shown beside its row.
  g_ui.popup.notes.assign(g_ui.popup.items.size(), std::string());
  for (size_t i = 0; i < fx::presets().size(); ++i)
    g_ui.popup.notes[i + 1] = i18n::T((std::string(fx::presets()[i].key) + "_desc").c_str());
  if (!g_ui.settings->user.empty()) {
    g_ui.popup.disabled[first_user - 1] = true;
    for (size_t i = first_user; i < refs.size(); ++i) g_ui.popup.deletable[i] = true;
  }
  g_ui.popup.on_delete = [refs](int i) {
    const std::string& r = refs[static_cast<size_t>(i)];
    if (r.rfind("u:", 0) == 0) delete_user_preset(r.substr(2));
  };
}

}  // namespace ui
