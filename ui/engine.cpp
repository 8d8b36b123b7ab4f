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
    [](const fx::Params&) {},
    [](bool) {},
    [](const std::string&) {},
    [](bool) {},
    [](const std::string&) {},
};

namespace {

const Engine* g_engine = &kIdleEngine;

}  // namespace

const Engine& engine() { return *g_engine; }

void connect_engine(const Engine& e, const std::string& start_output) {
  g_engine = &e;
  if (!S) return;
  if (!start_output.empty()) g_session.output = start_output;
  g_sent.params = S->params;
  g_sent.active = S->active;
  g_sent.output = g_session.output;
  g_sent.stored_output = S->output;
  g_sent.restore_hint = S->last_default;
  e.set_restore_hint(g_sent.restore_hint);
  e.set_output(g_sent.output);
  e.set_params(g_sent.params);
  e.set_active(g_sent.active);
}

}  // namespace ui
