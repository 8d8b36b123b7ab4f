// The model's edits (see model.h). GUI thread only. Nothing here calls the
// engine or saves: the frame step sends and schedules (frame.cpp).
#include "ui/model.h"

#include <algorithm>
#include <cmath>

#include "dsp/leveller.h"

#include "ui/dialogs.h"
#include "ui/state.h"

namespace ui {

bool active() { return g_ui.settings && g_ui.settings->active; }
bool muted() { return g_ui.session.muted; }
const std::string& preset() {
  static const std::string none;
  return g_ui.settings ? g_ui.settings->preset : none;
}
const std::string& output() { return g_ui.session.output; }
bool auto_level() { return g_ui.settings && g_ui.settings->auto_level; }
float auto_level_target() {
  return g_ui.settings ? g_ui.settings->auto_level_target : float(fx::kLevellerTargetDefault);
}

void set_active(bool on) {
  if (!g_ui.settings) return;
  g_ui.settings->active = on;
  g_ui.dirty = true;
}

void set_mute(bool on) {
  g_ui.session.muted = on;
  g_ui.dirty = true;
}

void set_output(const std::string& name) {
  if (!g_ui.settings) return;
  g_ui.settings->output = name;
  g_ui.session.output = name;
  g_ui.dirty = true;
}

void set_knob(int k, float v, bool fine) {
  if (!g_ui.settings || k < 0 || k >= fx::kKnobCount) return;
  stop_glide();
  const fx::Params before = g_ui.settings->params;
  knob_set(k, v, fine);
  if (!(g_ui.settings->params == before)) g_ui.dirty = true;
}

void set_bypass(int channel, bool on) {
  if (!g_ui.settings) return;
  stop_glide();
  (channel == 0 ? g_ui.settings->params.bypass_l : g_ui.settings->params.bypass_r) = on;
  g_ui.dirty = true;
}

void set_true_peak(bool on) {
  if (!g_ui.settings) return;
  g_ui.settings->params.true_peak = on;
  // A glide that runs on sets its end values when it ends: it must not take
  // the switch back.
  g_ui.glide.to.true_peak = on;
  g_ui.dirty = true;
}

void set_gang(bool on) {
  if (!g_ui.settings) return;
  g_ui.settings->gang = on;
  if (on)
    std::copy(g_ui.settings->params.knob, g_ui.settings->params.knob + fx::kKnobsPerChannel,
              g_ui.settings->params.knob + fx::kKnobsPerChannel);
  g_ui.dirty = true;
  schedule_save();
}

bool app_excluded(const std::string& identity) {
  if (!g_ui.settings) return false;
  const auto& list = g_ui.settings->excluded;
  return std::find(list.begin(), list.end(), identity) != list.end();
}

bool set_app_excluded(const std::string& identity, bool excluded) {
  if (!g_ui.settings) return false;
  auto& list = g_ui.settings->excluded;
  const std::string id = settings::clean_name(identity);
  const auto it = std::find(list.begin(), list.end(), id);
  if (!excluded) {
    if (it != list.end()) list.erase(it);
  } else if (it == list.end()) {
    if (id.empty() || list.size() >= settings::kMaxExcluded) return false;
    list.push_back(id);
  }
  g_ui.dirty = true;
  return true;
}

void set_auto_level(bool on) {
  if (!g_ui.settings) return;
  g_ui.settings->auto_level = on;
  g_ui.dirty = true;
}

void set_auto_level_target(float lufs) {
  if (!g_ui.settings || !std::isfinite(lufs)) return;
  g_ui.settings->auto_level_target =
      std::clamp(std::round(lufs), float(fx::kLevellerTargetMin), float(fx::kLevellerTargetMax));
  g_ui.dirty = true;
}

void stop_glide() {
  if (!g_ui.glide.active) return;
  g_ui.glide.active = false;
  g_ui.settings->params = g_ui.glide.to;
  g_ui.dirty = true;
}

}  // namespace ui
