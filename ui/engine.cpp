// The bound engine port and the idle engine that stands in until one is bound.
// GUI thread only.
#include "ui/engine.h"

#include "ui/state.h"

namespace ui {

const Engine kIdleEngine = {
    [] { return audio::Status{}; },
    [](fx::Meters* out) { *out = fx::Meters{}; },
    [](fx::Scope*) { return false; },
    [] { return std::vector<audio::Device>{}; },
    [] { return std::vector<audio::App>{}; },
    [](const fx::Params&) {},
    [](bool) {},
    [](const std::string&) {},
    [](bool) {},
    [](const std::string&) {},
    [](const std::vector<std::string>&) {},
    [](bool, float) {},
    [](double*, int) { return 0; },
};

const Engine& engine() { return *g_ui.engine; }

void connect_engine(const Engine& e, const std::string& start_output) {
  g_ui.engine = &e;
  if (!g_ui.settings) return;
  if (!start_output.empty()) g_ui.session.output = start_output;
  g_ui.sent.params = g_ui.settings->params;
  g_ui.sent.active = g_ui.settings->active;
  g_ui.sent.output = g_ui.session.output;
  g_ui.sent.stored_output = g_ui.settings->output;
  g_ui.sent.restore_hint = g_ui.settings->last_default;
  g_ui.sent.excluded = g_ui.settings->excluded;
  g_ui.sent.device_presets = g_ui.settings->device_presets;
  g_ui.sent.leveller = {g_ui.settings->auto_level, g_ui.settings->auto_level_target};
  e.set_restore_hint(g_ui.sent.restore_hint);
  e.set_excluded(g_ui.sent.excluded);
  e.set_output(g_ui.sent.output);
  e.set_params(g_ui.sent.params);
  e.set_active(g_ui.sent.active);
  e.set_leveller(g_ui.sent.leveller.first, g_ui.sent.leveller.second);
}

}  // namespace ui
