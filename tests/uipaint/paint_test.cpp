// The base layer drawn offscreen and read back two ways: the text-overlap
// checker tells which texts were drawn where (and whether any is cut off or
// runs into another), pixel probes tell colours and positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "textcheck.h"
#include "gfx/check.h"
#include "support/files.h"
#include "ui/painters.h"

namespace {

using gfx::Rect;
using gfxtest::colour_distance;
using gfxtest::Surface;

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size()) return false;
    for (int k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

class Painted : public uipaint::TextChecked {
 protected:
  Painted() : TextChecked("bw-uipaint") {}

  // Texts of the current pass whose ink lies (mostly) inside r.
  static std::vector<gfx::check::Ink> texts_in(const Rect& r) {
    std::vector<gfx::check::Ink> out;
    for (const auto& ink : gfx::check::items()) {
      const double mx = (ink.x0 + ink.x1) / 2, my = (ink.y0 + ink.y1) / 2;
      if (ink.text != "[Symbol]" && mx >= r.x && mx < r.x + r.w && my >= r.y && my < r.y + r.h)
        out.push_back(ink);
    }
    return out;
  }
  static bool drew(const std::string& text) {
    for (const auto& ink : gfx::check::items())
      if (ink.text == text) return true;
    return false;
  }
};

// ---- Text fitting ---------------------------------------------------------------

TEST_F(Painted, FittedTextShrinksToTheMinimumThenLosesItsEndAtACharacterBoundary) {
  struct Case {
    std::string text;
    float width;
    bool cut;  // ends in "…"
  };
  const std::string longer = "Sidechain high-pass filter frequency";
  const float full = gfx::text_width(longer, 10.5f, true);
  const std::string umlauts = "ÄÖÜäöüÄÖÜäöüÄÖÜäöüÄÖÜ";
  const Case cases[] = {
      {longer, full + 4, false},      // fits as it is
      {longer, full * 0.85f, false},  // fits when shrunk, whole
      {longer, full * 0.5f, true},    // 10.5 -> 8 is not enough: cut
      {umlauts, 40, true},            // two-byte letters: never cut inside one
      {"Ab      cdefghijklmnop", gfx::text_width("Ab", 8, true) + 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
    Surface s(400, 40);
    const Rect r{10, 10, c.width, 16};
    ui::text_fit(r, c.text, 0xffffffff, gfx::Align::Left);
    ASSERT_EQ(gfx::check::items().size(), 1u);
    const auto& ink = gfx::check::items()[0];
    EXPECT_EQ(ends_with(ink.text, "…"), c.cut) << ink.text;
    EXPECT_TRUE(valid_utf8(ink.text)) << ink.text;
    if (c.cut) {
      const std::string kept = ink.text.substr(0, ink.text.size() - std::string("…").size());
      EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << ink.text;
      EXPECT_NE(kept.back(), ' ') << "blanks before the ellipsis are removed";
      // Cut at the minimum size, not smaller: the ink is as tall as 8-unit text.
      EXPECT_GT(ink.y1 - ink.y0, 4.5);
    } else {
      EXPECT_EQ(ink.text, c.text);
    }
    EXPECT_LE(ink.x1, r.x + r.w + 1) << "ink leaves the rectangle";
  }
  EXPECT_EQ(faults(), "");
}

TEST_F(Painted, EllipsizeKeepsFittingTextsAndCutsOthersToTheWidth) {
  const std::string text = "Ausgabegerät nicht verfügbar";
  EXPECT_EQ(ui::ellipsize(text, false, 12, 0), text);
  EXPECT_EQ(ui::ellipsize(text, false, 12, -5), text);
  EXPECT_EQ(ui::ellipsize(text, true, 12, gfx::text_width(text, 12, true)), text);
  for (float w : {150.0f, 90.0f, 60.0f, 20.0f, 3.0f}) {
    SCOPED_TRACE(w);
    const std::string cut = ui::ellipsize(text, false, 12, w);
    ASSERT_TRUE(ends_with(cut, "…"));
    EXPECT_TRUE(valid_utf8(cut));
    const std::string kept = cut.substr(0, cut.size() - std::string("…").size());
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
    if (!kept.empty()) {
      EXPECT_LE(gfx::text_width(cut, 12), w + 0.5f);
    }
  }
}

// ---- Footer -----------------------------------------------------------------------

TEST_F(Painted, StatusLineNamesTheStateWithADotInItsColour) {
  using audio::State;
  using namespace theme;
  struct Case {
    const char* name;
    State state;
    bool engine_active, chained, select_output, snap, unavailable, setting_active;
    std::string text;
    Role dot;
    bool both_bypassed = false;  // both channels' bypass switches on
    const char* after = "";      // the other effects racks before us
    const char* kept_out = "";   // programs kept out, playing straight to the device
    bool muted = false;          // our path (or the device) is muted
  };
  auto T = [](const char* k) { return std::string(i18n::T(k)); };
  const std::string no_device = T("err_no_device") + " — ";
  char after_rack[256];
  std::snprintf(after_rack, sizeof after_rack, i18n::T("status_after"), "Rack");
  char kept[256];
  std::snprintf(kept, sizeof kept, i18n::T("status_kept_out"), "Zoom, Ardour");
  const Case cases[] = {
      {"connecting", State::Connecting, false, false, false, false, false, true,
       T("status_connecting"), kGold},
      {"active", State::Running, true, false, false, false, false, true, T("status_active"),
       kGreen},
      {"chained", State::Running, true, true, false, false, false, true, T("status_chained"),
       kGreen},
      {"switched off", State::Running, false, false, false, false, false, false, T("status_bypass"),
       kIdle},
      {"on but not running", State::Running, false, false, false, false, false, true,
       T("status_bypass"), kGold},
      {"restricted default", State::Running, true, false, true, false, false, true,
       T("status_select_output"), kGold},
      {"restricted, not running", State::Running, false, false, true, false, false, true,
       T("status_select_output"), kGold},
      {"restricted but switched off", State::Running, false, false, true, false, false, false,
       T("status_bypass"), kIdle},
      {"confined without sink", State::Running, false, false, false, true, false, true,
       T("status_snap_no_sink"), kGold},
      {"no server", State::NoServer, false, false, false, false, false, true, T("status_no_server"),
       kDanger},
      {"other installation", State::OtherInstance, false, false, false, false, false, true,
       T("status_other_instance"), kGold},
      {"device lost", State::Running, true, false, false, false, true, true,
       no_device + T("status_active"), kGold},
      {"both channels in bypass", State::Running, true, false, false, false, false, true,
       T("status_unchanged"), kIdle, true},
      {"both in bypass, restricted default", State::Running, true, false, true, false, false, true,
       T("status_select_output"), kGold, true},
      {"after another effects rack", State::Running, true, false, false, false, false, true,
       after_rack, kGreen, false, "Rack"},
      // Programs kept out are named while the limiter runs, not while
      // everything plays straight to the device anyway or it waits for the user.
      {"programs kept out", State::Running, true, false, false, false, false, true,
       T("status_active") + " · " + kept, kGreen, false, "", "Zoom, Ardour"},
      {"programs kept out, switched off", State::Running, false, false, false, false, false, false,
       T("status_bypass"), kIdle, false, "", "Zoom, Ardour"},
      {"programs kept out, restricted default", State::Running, true, false, true, false, false, true,
       T("status_select_output"), kGold, false, "", "Zoom, Ardour"},
      // Muted, the line says so, whatever the path; the programs kept out
      // are still heard and still named. A default to pick by hand stays
      // the thing to do.
      {"muted", State::Running, true, false, false, false, false, true, T("status_muted"), kGold, false, "", "",
       true},
      {"muted after another effects rack", State::Running, true, false, false, false, false, true,
       T("status_muted"), kGold, false, "Rack", "", true},
      {"muted in a chain", State::Running, true, true, false, false, false, true, T("status_muted"), kGold, false,
       "", "", true},
      {"muted, programs kept out", State::Running, true, false, false, false, false, true,
       T("status_muted") + " · " + kept, kGold, false, "", "Zoom, Ardour", true},
      {"muted, restricted default", State::Running, true, false, true, false, false, true,
       T("status_select_output"), kGold, false, "", "", true},
      {"muted while switched off", State::Running, false, false, false, false, false, false, T("status_bypass"),
       kIdle, false, "", "", true},
  };
  for (bool dark : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      theme::set_dark(dark);
      view_.settings.active = c.setting_active;
      view_.settings.params.bypass_l = view_.settings.params.bypass_r = c.both_bypassed;
      audio::Status& st = ui::g_ui.status;
      st = uipaint::running_status();
      st.state = c.state;
      st.active = c.engine_active;
      st.chained = c.chained;
      st.select_output = c.select_output;
      st.snap_no_sink = c.snap;
      st.unavailable = c.unavailable;
      st.after = c.after;
      st.kept_out = c.kept_out;
      st.muted = c.muted;
      auto s = view_.draw(1180, 800);
      const auto found = texts_in(ui::g_ui.layout.status_area);
      ASSERT_EQ(found.size(), 1u);
      const std::string& shown = found[0].text;
      if (ends_with(shown, "…")) {  // long texts are ellipsized to the area
        const std::string kept = shown.substr(0, shown.size() - std::string("…").size());
        EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << shown;
        EXPECT_GT(kept.size(), 20u);
      } else {
        EXPECT_EQ(shown, c.text);
      }
      const Rect& a = ui::g_ui.layout.status_area;
      EXPECT_NEAR(found[0].x1, a.x + a.w, 2.0) << "right-aligned";
      const uint32_t dot = s->at(found[0].x0 - 10.5, a.y + a.h / 2);
      EXPECT_LE(colour_distance(dot, theme::color(c.dot)), 3)
          << std::hex << dot << " vs " << theme::color(c.dot);
    }
  }
  EXPECT_EQ(faults(), "");
}

TEST_F(Painted, DeviceBoxNamesTheFollowedDefaultOrTheChosenDevice) {
  struct Case {
    const char* name;
    std::string output, device, follow, description;
    std::string label;
  };
  const std::string follow = i18n::T("device_follow");
  const Case cases[] = {
      {"following, described", "", "hdmi", "hdmi", "HDMI Audio", follow + "  ·  HDMI Audio"},
      {"following, nothing known yet", "", "", "", "", follow},
      {"following, engine told no default", "", "hdmi", "", "HDMI Audio",
       follow + "  ·  HDMI Audio"},
      {"plays elsewhere than the default", "", "usb", "hdmi", "USB Headset", "USB Headset"},
      {"chosen device", "alsa_output.usb", "usb", "hdmi", "USB Headset", "USB Headset"},
      {"chosen, not described yet", "alsa_output.usb", "", "", "", "alsa_output.usb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_.settings.output = c.output;
    ui::g_ui.status.device = c.device;
    ui::g_ui.status.follow = c.follow;
    ui::g_ui.status.description = c.description;
    auto s = view_.draw(1180, 800);
    const auto found = texts_in(ui::g_ui.layout.device_box);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, c.label);
  }
}

// ---- Knobs and fader ------------------------------------------------------------------

TEST_F(Painted, SidechainHighPassAtItsLowestShowsOff) {
  struct Case {
    float position;
    std::string value;
  };
  const Case cases[] = {{0.0f, i18n::T("power_off")},
                        {0.01f, i18n::T("power_off")},
                        {0.019f, i18n::T("power_off")},
                        {0.02f, "25 Hz"},
                        {1.0f, "400 Hz"}};
  for (const char* lang : {"en", "de"}) {
    i18n::set_language(lang);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lang) + " " + std::to_string(c.position));
      view_.settings.params.knob[fx::kSchpf] = c.position;
      auto s = view_.draw(1180, 800);
      const ui::KnobCircle& k = ui::g_ui.layout.knobs[fx::kSchpf];
      const float below = k.cy + k.r + 11 + 14;  // under the label
      const auto found = texts_in({k.cx - 40, below, 80, 16});
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].text, c.value == "25 Hz" || c.value == "400 Hz"
                                   ? c.value
                                   : std::string(i18n::T("power_off")));
    }
  }
  i18n::set_language("en");
}

TEST_F(Painted, OutputFaderAtHalfSitsOnTheMinusTwelveTick) {
  // With the handle at the bottom the scale's ticks are all uncovered.
  view_.settings.params.knob[fx::kKnobOutput] = 0;
  auto bare = view_.draw(1180, 800);
  const Rect f = ui::g_ui.layout.fader;
  std::vector<double> ticks;  // centre rows of the ticks, top to bottom
  const float tx = f.x - 7;   // through the ticks, clear of the labels
  for (float y = f.y - 2; y < f.y + f.h - 12; y += 1) {
    const uint32_t here = bare->at(tx, y);
    if (colour_distance(here, bare->at(tx, y - 3)) > 40 &&
        colour_distance(here, bare->at(tx, y + 3)) > 40)
      ticks.push_back(y + 0.5);
  }
  ASSERT_EQ(ticks.size(), 4u) << "0, -6, -12, -24 (-48 sits by the handle)";

  // The handle's middle grip line is drawn in the accent while the limiter
  // is on: its rows, in a column beside the track, give the handle's centre.
  view_.settings.params.knob[fx::kKnobOutput] = 0.5f;
  auto half = view_.draw(1180, 800);
  double best_y = -1;
  int best = 1000;
  for (float y = f.y - 10; y < f.y + f.h; y += 1) {
    const int d = colour_distance(half->at(f.x + f.w / 2 + 5, y), theme::color(theme::kAccent));
    if (d < best) best = d, best_y = y + 0.5;
  }
  ASSERT_LT(best, 120) << "no grip line in the accent";
  EXPECT_NEAR(best_y, ticks[2], 1.0) << "third tick from the top is -12 dB";
  EXPECT_TRUE(drew("-12.0 dB"));
}

TEST_F(Painted, ABypassedChannelIsUnlitAndTheMasterOnlyWhenBothAre) {
  struct Case {
    bool active, bypass_l, bypass_r;
    bool lit_l, lit_r, lit_master;
  };
  const Case cases[] = {
      {true, false, false, true, true, true},     {true, true, false, false, true, true},
      {true, false, true, true, false, true},     {true, true, true, false, false, false},
      {false, false, false, false, false, false},
  };
  // Just after the start of each value arc (-135 degrees): the arc's colour.
  auto arc_start = [](const Surface& s, int k) {
    const ui::KnobCircle& c = ui::g_ui.layout.knobs[k];
    const float a = -125 * 3.14159265f / 180, r = c.r + 4.5f;
    return s.at(c.cx + r * std::sin(a), c.cy - r * std::cos(a));
  };
  for (bool dark : {true, false}) {
    theme::set_dark(dark);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.active) + std::to_string(c.bypass_l) +
                   std::to_string(c.bypass_r) + (dark ? " dark" : " light"));
      view_.settings.active = c.active;
      view_.settings.params.bypass_l = c.bypass_l;
      view_.settings.params.bypass_r = c.bypass_r;
      auto s = view_.draw(1180, 800);
      const struct {
        int knob;
        uint32_t colour;
        bool lit;
      } knobs[] = {{0, theme::left_color(), c.lit_l},
                   {7, theme::right_color(), c.lit_r},
                   {fx::kKnobLink, theme::color(theme::kAccent), c.lit_master}};
      for (const auto& k : knobs) {
        const int d = colour_distance(arc_start(*s, k.knob), k.colour);
        if (k.lit)
          EXPECT_LE(d, 40) << "knob " << k.knob;
        else
          EXPECT_GT(d, 40) << "knob " << k.knob;
      }
      // The hint line tells that the limiter is off.
      const std::string hint = i18n::T(c.active ? "hint_reset" : "status_bypass");
      EXPECT_TRUE(drew(hint));
    }
  }
}

// ---- Views ------------------------------------------------------------------------

TEST_F(Painted, FoldedViewPaintsNoUnitsAndNoFooter) {
  view_.settings.collapsed = true;
  auto s = view_.draw(1180, 420);
  EXPECT_TRUE(drew(std::string(i18n::T("spectrum")) + "  ·  L"));
  EXPECT_TRUE(drew(i18n::T("vu_gr")));
  for (const char* key : {"unit_left", "unit_right", "unit_master", "bypass", "knob_gain",
                          "true_peak", "gang", "device", "status_active"})
    EXPECT_FALSE(drew(i18n::T(key))) << key;
  // Below the upper unit only the fold handle is painted.
  const Rect& top = ui::g_ui.layout.top_unit;
  const Rect& handle = ui::g_ui.layout.handle;
  for (float y = top.y + top.h + 6; y < 420; y += 3)
    for (float x = 4; x < 1176; x += 7) {
      if (x >= handle.x - 2 && x < handle.x + handle.w + 2 && y >= handle.y - 2 &&
          y < handle.y + handle.h + 2)
        continue;
      ASSERT_LE(colour_distance(s->at(x, y), s->at(2, y)), 2) << x << "," << y;
    }
  EXPECT_EQ(faults(), "");
}

TEST_F(Painted, EveryViewDrawsItsTextsUncutAndApart) {
  struct Case {
    const char* name;
    int w, h;
    bool compact, collapsed, active, dark;
  };
  const Case cases[] = {
      {"full", 1180, 800, false, false, true, true},
      {"full light, off", 1180, 800, false, false, false, false},
      {"full wide", 1700, 800, false, false, true, true},
      {"folded", 1180, 420, false, true, true, true},
      {"compact", 420, 132, true, false, true, true},
      {"compact off", 420, 132, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_.settings.compact = c.compact;
    view_.settings.collapsed = c.collapsed;
    view_.settings.active = c.active;
    theme::set_dark(c.dark);
    auto s = view_.draw(c.w, c.h);
    EXPECT_GT(gfx::check::items().size(), c.compact ? 2u : c.collapsed ? 60u : 100u);
  }
  EXPECT_EQ(faults(), "");
}

}  // namespace

namespace {

// Every interface language: the full view, the folded view's header and the
// compact view draw without a text cut off or running into another.
TEST_F(Painted, EveryLanguageFitsTheViews) {
  for (const auto& lang : i18n::languages()) {
    i18n::set_language(lang.code);
    for (bool compact : {false, true}) {
      view_.settings.compact = compact;
      view_.settings.active = true;
      auto on = view_.draw(compact ? 420 : 1180, compact ? 132 : 800);
      view_.settings.active = false;
      auto off = view_.draw(compact ? 420 : 1180, compact ? 132 : 800);
    }
    const std::string f = faults();
    EXPECT_EQ(f, "") << lang.code;
    if (!f.empty()) testsupport::write_file(report_, "");
  }
  i18n::set_language("en");
}

}  // namespace
