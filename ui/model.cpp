// The model's edits (see model.h). GUI thread only. Nothing here calls the
// engine or saves: the frame step sends and schedules (frame.cpp).
#include "ui/model.h"

#include <algorithm>

#include "ui/dialogs.h"
#include "ui/state.h"

namespace ui {

bool active() { return S && S->active; }
bool muted() { return g_session.muted; }
const std::string& preset() {
  static const std::string none;
  return S ? S->preset : none;
}
const std::string& output() { return g_session.output; }

void set_active(bool on) {
  if (!S) return;
  S->active = on;
  g_dirty = true;
}

void set_mute(bool on) {
  g_session.muted = on;
  g_dirty = true;
}

void set_output(const std::string& name) {
  if (!S) return;
  S->output = name;
  g_session.output = name;
  g_dirty = true;
}

void set_knob(int k, float v) {
  if (!S || k < 0 || k >= fx::kKnobCount) return;
  stop_glide();
  const fx::Params before = S->params;
  knob_set(k, v);
  if (!(S->params == before)) g_dirty = true;
}

void set_bypass(int channel, bool on) {
  if (!S) return;
  stop_glide();
  (channel == 0 ? S->params.bypass_l : S->params.bypass_r) = on;
  g_dirty = true;
}

void set_true_peak(bool on) {
  if (!S) return;
  S->params.true_peak = on;
  // A glide that runs on sets its end values when it ends: it must not take
  // the switch back.
  g_glide.to.true_peak = on;
  g_dirty = true;
}

void set_gang(bool on) {
  if (!S) return;
  S->gang = on;
  if (on)
    std::copy(S->params.knob, S->params.knob + fx::kKnobsPerChannel, S->params.knob + fx::kKnobsPerChannel);
  g_dirty = true;
  schedule_save();
}

void stop_glide() {
  if (!g_glide.active) return;
  g_glide.active = false;
  S->params = g_glide.to;
  g_dirty = true;
}

}  // namespace ui
