// The selected preset, its label and the preset popup. GUI thread only.
//
// Preset references: "b:" + built-in key, "u:" + user preset name, or empty
// (custom). A reference that no longer resolves (a deleted user preset, a key
// an older version knew) shows as custom and changes nothing else.
#include <string>
#include <vector>

#include "dsp/presets.h"
#include "platform/i18n.h"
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

bool choose_preset(const std::string& ref) {
  fx::Params p;
  if (!g_ui.settings || !resolve(ref, &p, nullptr)) return false;
  g_ui.settings->preset = ref;
  p.knob[fx::kKnobOutput] = g_ui.settings->params.knob[fx::kKnobOutput];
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
  std::erase_if(g_ui.settings->user, [&](const UserPreset& u) { return u.name == name; });
  if (g_ui.settings->preset == "u:" + name) g_ui.settings->preset.clear();
  schedule_save();
}

}  // namespace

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
