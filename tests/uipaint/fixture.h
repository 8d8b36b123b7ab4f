#pragma once
// Drawing the interface's base layer offscreen: a settings record bound to
// the interface, a chosen engine status, and draw_base into a real cairo
// image surface (gfxtest::Surface) that tests probe and the sheet saves.
#include <cstdint>
#include <memory>
#include <string>

#include "gfx/gfx.h"
#include "gfx/surface.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "ui/state.h"

namespace uipaint {

// A running engine playing through the limiter to one device.
inline audio::Status running_status() {
  audio::Status st;
  st.state = audio::State::Running;
  st.active = true;
  st.device = "alsa_output.pci-0000_00_1f.3.analog-stereo";
  st.description = "Built-in Audio Analog Stereo";
  st.follow = st.device;
  return st;
}

// Binds a fresh settings record and resets the interface state the views
// read. English texts, dark theme. The window shell's host services work
// without a window (its compact window has no frame).
struct View {
  Settings settings;

  View() {
    static bool inited = gfx::init();
    (void)inited;
    i18n::set_language("en");
    theme::set_dark(true);
    ui::g_ui = {};
    ui::g_ui.settings = &settings;
    ui::g_ui.status = running_status();
  }
  ~View() { ui::g_ui.settings = nullptr; }

  // draw_base(w, h) into a new surface at the given device scale.
  std::unique_ptr<gfxtest::Surface> draw(int w, int h, double scale = 1.0) {
    auto s = std::make_unique<gfxtest::Surface>(w, h, scale);
    ui::set_pixel_scale(float(scale));
    ui::draw_base(w, h);
    return s;
  }
};

}  // namespace uipaint
