#pragma once
// A bound interface without a window: English texts measured by the real
// drawing layer, a private configuration directory, every interface global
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
    [](const fx::Params& p) { g_engine.params.push_back(p); },
    [](bool on) { g_engine.active.push_back(on); },
    [](const std::string& name) { g_engine.outputs.push_back(name); },
    [](bool on) {
      g_engine.mutes.push_back(on);
      g_engine.status.muted = on;  // the engine reports a mute wish at once
    },
    [](const std::string& name) { g_engine.hints.push_back(name); },
};

inline void reset_interface() {
  using namespace ui;
  g_dirty = true;
  g_px = 1;
  g_hover = g_drag = 0;
  g_popup = {};
  g_save = {};
  g_crash = {};
  g_settings_open = false;
  g_settings_at_start = false;
  g_note_click = {};
  g_status = {};
  g_last_frame = 0;
  g_save_at = 0;
  g_glide = {};
  g_caret_on = true;
  for (int c = 0; c < 2; ++c) {
    g_in[c] = g_out[c] = g_gr[c] = g_vol[c] = {};
    g_max_in[c] = g_max_out[c] = -120;
    g_max_gr[c] = 0;
    for (auto& s : g_hist[c]) s = {};
    g_hist_acc_out[c] = -120;
    g_hist_acc_gr[c] = 0;
    g_spec_in[c] = analyzer::Ballistics();
    g_spec_out[c] = analyzer::Ballistics();
  }
  g_hist_head = 0;
  g_hist_t = 0;
  L = {};
  S = nullptr;
  connect_engine(uitest::kRecorder, "");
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
  void TearDown() override { ui::S = nullptr; }

  Settings s_;
  testsupport::TempDir dir_{"bw-ui-test"};
};

inline float cx(const gfx::Rect& r) { return r.x + r.w / 2; }
inline float cy(const gfx::Rect& r) { return r.y + r.h / 2; }

}  // namespace uitest
