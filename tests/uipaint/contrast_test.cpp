// Contrast of the interface's small text, measured in the rendered pixels:
// every text the views draw is found through the text-overlap checker, its
// background is the colour that most of the ring around its ink shows, and
// its colour the glyph pixel farthest from that background. Each must reach
// 4.5:1 (relative luminance as the web's accessibility guidelines define it)
// in both designs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "textcheck.h"
#include "gfx/check.h"
#include "support/files.h"
#include "ui/keys.h"
#include "ui/state.h"
#include "ui/ui.h"

namespace {

double channel(uint32_t c, int shift) {
  const double v = ((c >> shift) & 0xFF) / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance(uint32_t c) {
  return 0.2126 * channel(c, 16) + 0.7152 * channel(c, 8) + 0.0722 * channel(c, 0);
}

double contrast(uint32_t a, uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Measured {
  std::string text;
  double ratio;
  uint32_t fg, bg;
};

// The ratio of every text of the last pass, measured on the surface.
std::vector<Measured> measure(const gfxtest::Surface& s) {
  std::vector<Measured> out;
  const double k = s.scale();
  for (const gfx::check::Ink& ink : gfx::check::items()) {
    if (ink.text == "[Symbol]" || ink.x1 - ink.x0 < 1 || ink.y1 - ink.y0 < 1) continue;
    const int x0 = static_cast<int>(std::floor(ink.x0 * k)), x1 = static_cast<int>(std::ceil(ink.x1 * k));
    const int y0 = static_cast<int>(std::floor(ink.y0 * k)), y1 = static_cast<int>(std::ceil(ink.y1 * k));
    // The background: the most common colour of a ring 1..3 device pixels out.
    std::map<uint32_t, int> ring;
    for (int y = y0 - 3; y < y1 + 3; ++y)
      for (int x = x0 - 3; x < x1 + 3; ++x)
        if (x < x0 - 1 || x >= x1 + 1 || y < y0 - 1 || y >= y1 + 1) ++ring[s.pixel(x, y) | 0xFF000000u];
    uint32_t bg = 0;
    int most = -1;
    for (const auto& [c, n] : ring)
      if (n > most) bg = c, most = n;
    uint32_t fg = bg;
    double best = 1;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint32_t c = s.pixel(x, y) | 0xFF000000u;
        const double r = contrast(c, bg);
        if (r > best) best = r, fg = c;
      }
    out.push_back({ink.text, best, fg, bg});
  }
  return out;
}

class Contrast : public uipaint::TextChecked {
 protected:
  Contrast() : TextChecked("bw-contrast") {}
};

// The measurement itself: the smallest text of the views, drawn in known
// colours, measures as the colours' own ratio (glyph stems reach full
// coverage at the scale used), so a failure below is the colours' fault.
TEST_F(Contrast, MeasuresTheRatioOfTheColoursDrawn) {
  struct Case {
    uint32_t fg, bg;
  };
  const Case kCases[] = {
      {0xff777777, 0xffffffff}, {0xff6b7784, 0xffd9dee6}, {0xff7c8898, 0xff23262b},
      {0xffffffff, 0xff000000}, {0xff0f86b8, 0xffe8ebee},
  };
  for (const Case& c : kCases) {
    gfxtest::Surface s(200, 40, 3.0);
    gfx::check::new_pass();
    gfx::fill_rect({0, 0, 200, 40}, c.bg);
    gfx::text({10, 10, 100, 12}, "-48 Limited", 8, c.fg);
    const std::vector<Measured> m = measure(s);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NEAR(m[0].ratio, contrast(c.fg, c.bg), 0.05) << std::hex << c.fg << " on " << c.bg;
    EXPECT_EQ(m[0].bg, c.bg);
  }
}

// One scene: the settings as the view shows them, then a layer opened over
// the base layer (or none).
struct Scene {
  const char* name;
  bool compact, collapsed, active;
  void (*open)();
  bool modal;  // the layer dims what lies under it: only its own texts count
};

const Scene kScenes[] = {
    {"full view", false, false, true, nullptr, false},
    {"full view, limiter off", false, false, false, nullptr, false},
    {"folded view", false, true, true, nullptr, false},
    {"compact view", true, false, true, nullptr, false},
    {"compact view, limiter off", true, false, false, nullptr, false},
    {"settings panel", false, false, true, [] { ui::open_settings(); }, true},
    {"preset popup", false, false, true,
     [] {
       ui::g_ui.settings->user = {{"Evening", {}}};
       ui::open_presets();
     },
     false},
    {"save dialog", false, false, true, [] { ui::open_save(); }, true},
    // The keyboard's layers: a tooltip, the value field with its hint, the
    // undo note, a preset's line beside the list.
    {"tooltip", false, false, true,
     [] {
       ui::g_ui.keys.tip_target = ui::kTargetPeakStrip;
       ui::g_ui.keys.tip_shown = true;
     },
     false},
    {"value field, refused", false, false, true,
     [] {
       ui::g_ui.keys.field.open = true;
       ui::g_ui.keys.field.knob = 1;
       ui::g_ui.keys.field.text = "abc";
       ui::g_ui.keys.field.replace_on_type = false;
       ui::g_ui.keys.field.refused = true;
     },
     false},
    {"undo note", false, false, true,
     [] {
       ui::g_ui.undo.shown = true;
       ui::g_ui.undo.preset.name = "Evening";
     },
     false},
    {"preset popup, a preset's line", false, false, true,
     [] {
       ui::open_presets();
       ui::g_ui.popup.hover = 3;
     },
     false},
};

TEST_F(Contrast, SmallTextReachesFourAndAHalfInBothDesigns) {
  for (bool dark : {true, false})
    for (const Scene& sc : kScenes) {
      SCOPED_TRACE(std::string(dark ? "dark, " : "light, ") + sc.name);
      theme::set_dark(dark);
      view_.settings = Settings{};
      ui::g_ui.settings = &view_.settings;
      view_.settings.theme = dark ? "dark" : "light";
      view_.settings.compact = sc.compact;
      view_.settings.collapsed = sc.collapsed;
      view_.settings.active = sc.active;
      ui::g_ui.popup = {};
      ui::g_ui.keys = {};
      ui::g_ui.undo = {};
      ui::g_ui.save = {};
      ui::g_ui.settings_open = false;
      ui::g_ui.layout = {};
      int w = 0, h = 0;
      ui::reference_size(&w, &h);
      auto s = view_.draw(w, h, 3.0);
      if (sc.open) {
        sc.open();
        if (sc.modal) gfx::check::new_pass();
        ui::draw_overlay(w, h);
      }
      for (const Measured& m : measure(*s)) {
        std::ostringstream o;
        o << std::hex << m.fg << " on " << m.bg;
        EXPECT_GE(m.ratio, 4.5) << "\"" << m.text << "\" " << o.str() << " = " << m.ratio;
      }
    }
}

// The output fader's two lowest marks, 9 units apart on the scale, keep
// their labels apart: the gap between their inks is a line of text.
TEST_F(Contrast, FaderLowestMarksStandApart) {
  auto s = view_.draw(1180, 800, 1.0);
  const gfx::check::Ink *m48 = nullptr, *inf = nullptr;
  for (const gfx::check::Ink& ink : gfx::check::items()) {
    const bool by_fader = ink.x1 <= ui::g_ui.layout.fader.x && ink.x0 > ui::g_ui.layout.fader.x - 60 &&
                          ink.y0 > ui::g_ui.layout.fader.y && ink.y1 < ui::g_ui.layout.fader.y + ui::g_ui.layout.fader.h + 20;
    if (by_fader && ink.text == "-48") m48 = &ink;
    if (by_fader && ink.text == "−∞") inf = &ink;
  }
  ASSERT_TRUE(m48 && inf);
  // As far apart as a line of their own 8-unit text is high (they were 5).
  EXPECT_GE(inf->y0 - m48->y1, 8.0) << "-48 ends at " << m48->y1 << ", −∞ starts at " << inf->y0;
}

}  // namespace
