#pragma once
// A fresh interface over a fresh settings record for every test, with the
// stand-in host reset and HOME / XDG_CONFIG_HOME in a scratch directory (the
// autostart entry, the settings file and the crash report land there).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "host_stub.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "support/files.h"
#include "ui/dialogs.h"
#include "ui/frame.h"
#include "ui/ui_fixture.h"
#include "ui/state.h"

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(gfx::init());  // text widths (popup width, wrapped messages)
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
    unsetenv("SNAP");
    unsetenv("SNAP_REAL_HOME");
    hoststub::reset();
    i18n::set_language("en");
    theme::set_dark(true);
    s_ = Settings{};
    uitest::reset_interface();
    ui::init(&s_, false);
  }
  void TearDown() override { i18n::set_language("en"); }

  // One frame at the stand-in host's time: it sends what the model changed.
  static void frame() { ui::frame::step(hoststub::host().now_ms); }

  // n user presets "P1" .. "Pn".
  void add_presets(int n) {
    for (int i = 1; i <= n; ++i) s_.user.push_back(UserPreset{"P" + std::to_string(i), s_.params});
  }

  testsupport::TempDir dir_{"bw-uiinput"};
  Settings s_;
};
