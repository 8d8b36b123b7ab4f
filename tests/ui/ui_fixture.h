#pragma once
// A bound interface without a window: English texts measured by the real
// drawing layer, a private configuration directory, the interface's state
// back at its start value, and a recorder in the engine's place.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "support/files.h"
#include "ui/engine.h"
#include "ui/frame.h"
#include "ui/state.h"

namespace uitest {

// The engine as the interface sees it through its port: what the next
// frames read, and every wish the interface sent, in order.
struct Recorder {
  audio::Status status;
  fx::Meters meters;
  bool scope_fresh = false;
  fx::Scope scope;
  std::vector<audio::Device> devices;
  std::vector<fx::Params> params;
  std::vector<bool> active, mutes;
  std::vector<std::string> outputs, hints;
  std::vector<audio::App> apps;
  std::vector<std::vector<std::string>> excluded;
  std::vector<std::pair<bool, float>> levellers;
  std::vector<double> loudness;  // block powers the engine will hand over
};
inline Recorder g_engine;

inline const ui::Engine kRecorder = {
    [] { return g_engine.status; },
    [](fx::Meters* m) { *m = g_engine.meters; },
    [](fx::Scope* s) {
      if (!g_engine.scope_fresh) return false;
      *s = g_engine.scope;
      return true;
    },
    [] { return g_engine.devices; },
    [] { return g_engine.apps; },
    [](const fx::Params& p) { g_engine.params.push_back(p); },
    [](bool on) { g_engine.active.push_back(on); },
    [](const std::string& name) { g_engine.outputs.push_back(name); },
    [](bool on) {
      g_engine.mutes.push_back(on);
      g_engine.status.muted = on;  // the engine reports a mute wish at once
    },
    [](const std::string& name) { g_engine.hints.push_back(name); },
    [](const std::vector<std::string>& ids) { g_engine.excluded.push_back(ids); },
    [](bool on, float target) { g_engine.levellers.emplace_back(on, target); },
    [](double* powers, int cap) {
      int n = 0;
      for (; n < cap && !g_engine.loudness.empty(); ++n) {
        powers[n] = g_engine.loudness.front();
        g_engine.loudness.erase(g_engine.loudness.begin());
      }
      return n;
    },
};

// A fresh interface, unbound, with the recorder in the engine's place.
inline void reset_interface() {
  ui::g_ui = {};
  ui::connect_engine(uitest::kRecorder, "");
  uitest::g_engine = {};
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool ready = [] {
      i18n::set_language("en");
      return gfx::init();
    }();
    ASSERT_TRUE(ready);
    ASSERT_FALSE(dir_.path().empty());
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    theme::set_dark(true);
    reset_interface();
    ui::init(&s_, false);
  }
  void TearDown() override { ui::g_ui.settings = nullptr; }

  Settings s_;
  testsupport::TempDir dir_{"bw-ui-test"};
};

inline float cx(const gfx::Rect& r) { return r.x + r.w / 2; }
inline float cy(const gfx::Rect& r) { return r.y + r.h / 2; }

}  // namespace uitest
