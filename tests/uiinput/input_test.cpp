// Pointer and keyboard rules without a window: knob snapping, coupling,
// drags and wheel steps, the action of every click target, the list popup's
// clicks, the keys and the cursor codes.
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/params.h"
#include "dsp/presets.h"
#include "fixture.h"
#include "gfx/surface.h"
#include "platform/crash_handler.h"
#include "platform/logger.h"
#include "ui/frame.h"
#include "ui/maker.h"
#include "ui/model.h"

namespace {

using namespace ui;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---- Knobs ---------------------------------------------------------------------

TEST_F(UiTest, KnobSetClampsSnapsAndCouples) {
  struct Case {
    const char* what;
    int knob;
    float v;
    bool gang;
    std::function<void(const fx::Params&)> check;
  };
  const Case cases[] = {
      {"gain +2.7 dB is stored as +2.5 dB", fx::kGain, fx::v_gain(2.7f), false,
       [](const fx::Params& p) { EXPECT_NEAR(fx::gain_db(p.knob[0]), 2.5f, 1e-4); }},
      {"gain +2.8 dB rounds up to +3.0 dB", fx::kGain, fx::v_gain(2.8f), false,
       [](const fx::Params& p) { EXPECT_NEAR(fx::gain_db(p.knob[0]), 3.0f, 1e-4); }},
      {"ceiling -0.94 dB is stored as -0.9 dB", fx::kCeiling, fx::v_ceiling(-0.94f), false,
       [](const fx::Params& p) { EXPECT_NEAR(fx::ceiling_db(p.knob[1]), -0.9f, 1e-4); }},
      {"right ceiling snaps too", 7 + fx::kCeiling, fx::v_ceiling(-6.04f), false,
       [](const fx::Params& p) { EXPECT_NEAR(fx::ceiling_db(p.knob[8]), -6.0f, 1e-4); }},
      {"attack is not snapped", fx::kAttack, 0.4321f, false,
       [](const fx::Params& p) { EXPECT_FLOAT_EQ(p.knob[2], 0.4321f); }},
      {"above 1 is 1", fx::kMix, 1.7f, false,
       [](const fx::Params& p) { EXPECT_FLOAT_EQ(p.knob[6], 1.0f); }},
      {"NaN is 0", fx::kMix, std::nanf(""), false,
       [](const fx::Params& p) { EXPECT_FLOAT_EQ(p.knob[6], 0.0f); }},
      {"link is stored unchanged and never coupled", fx::kKnobLink, 0.333f, true,
       [](const fx::Params& p) {
         EXPECT_FLOAT_EQ(p.knob[fx::kKnobLink], 0.333f);
         EXPECT_FLOAT_EQ(p.knob[fx::kKnobOutput], 1.0f);
       }},
      {"coupled: left attack moves the right one", fx::kAttack, 0.25f, true,
       [](const fx::Params& p) { EXPECT_FLOAT_EQ(p.knob[9], 0.25f); }},
      {"coupled: right release moves the left one", 7 + fx::kRelease, 0.75f, true,
       [](const fx::Params& p) { EXPECT_FLOAT_EQ(p.knob[3], 0.75f); }},
      {"uncoupled: only the left attack moves", fx::kAttack, 0.25f, false,
       [](const fx::Params& p) {
         EXPECT_FLOAT_EQ(p.knob[2], 0.25f);
         EXPECT_FLOAT_EQ(p.knob[9], fx::knob_default(9));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_.params = fx::standard_params();
    s_.gang = c.gang;
    knob_set(c.knob, c.v);
    c.check(s_.params);
  }
}

TEST_F(UiTest, WheelNotchesByKind) {
  struct Case {
    const char* what;
    int knob;
    float from;
    int dir;
    std::function<void(float)> check;
  };
  const Case cases[] = {
      {"gain +3.0 dB, a notch up, +3.5 dB", 0, fx::v_gain(3), -1,
       [](float v) { EXPECT_NEAR(fx::gain_db(v), 3.5f, 1e-4); }},
      {"gain +3.0 dB, a notch down, +2.5 dB", 7, fx::v_gain(3), +1,
       [](float v) { EXPECT_NEAR(fx::gain_db(v), 2.5f, 1e-4); }},
      {"ceiling -1.0 dB, a notch down, -1.1 dB", 1, fx::v_ceiling(-1), +1,
       [](float v) { EXPECT_NEAR(fx::ceiling_db(v), -1.1f, 1e-4); }},
      {"mix 0.5, a notch up, 0.52", 6, 0.5f, -1, [](float v) { EXPECT_NEAR(v, 0.52f, 1e-6); }},
      {"link 0.6, a notch down, 0.58", 14, 0.6f, +1, [](float v) { EXPECT_NEAR(v, 0.58f, 1e-6); }},
      {"mix 0.99, a notch up, stops at 1", 6, 0.99f, -1, [](float v) { EXPECT_FLOAT_EQ(v, 1.0f); }},
      {"gain +24 dB, a notch up, stays at +24", 0, 1.0f, -1,
       [](float v) { EXPECT_FLOAT_EQ(v, 1.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_.params = fx::standard_params();
    s_.gang = false;
    s_.params.knob[c.knob] = c.from;
    knob_set(c.knob, wheel_step(c.knob, c.from, c.dir));
    c.check(s_.params.knob[c.knob]);
  }
}

TEST_F(UiTest, DragTurnsTheKnobByTheSpan) {
  struct Case {
    const char* what;
    int target;
    float v0, dy;  // dy > 0: upwards
    float fader_h;
    float want;
  };
  const Case cases[] = {
      {"mix from 0.3 by 50 up", kTargetKnob + 6, 0.3f, 50, 0, 0.55f},
      {"mix from 0.3 by 400 up stops at 1", kTargetKnob + 6, 0.3f, 400, 0, 1.0f},
      {"mix from 0.3 by 100 down", kTargetKnob + 6, 0.3f, -100, 0, 0.0f},
      {"fader over its height of 146", kTargetFader, 0.5f, 73, 146, 1.0f},
      {"fader without a laid-out height uses 200", kTargetFader, 0.5f, 50, 0, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_.params = fx::standard_params();
    const int k = c.target - kTargetKnob;
    s_.params.knob[k] = c.v0;
    g_ui.layout.fader.h = c.fader_h;
    g_ui.drag = c.target, g_ui.drag_y0 = 300, g_ui.drag_v0 = c.v0;
    on_mouse_move(10, 300 - c.dy);
    EXPECT_NEAR(s_.params.knob[k], c.want, 1e-6);
    frame();
    EXPECT_EQ(g_ui.save_at, hoststub::host().now_ms + kSaveDelayMs);
    ASSERT_FALSE(uitest::g_engine.params.empty());
    EXPECT_NEAR(uitest::g_engine.params.back().knob[k], c.want, 1e-6);
    on_mouse_up();
    EXPECT_EQ(g_ui.drag, 0);
  }
}

TEST_F(UiTest, DragKeepsHoverAndSurvivesLeavingTheWindow) {
  g_ui.hover = kTargetKnob + 2;
  g_ui.drag = kTargetKnob + 2, g_ui.drag_y0 = 100, g_ui.drag_v0 = 0.5f;
  on_mouse_move(5000, 90);
  on_mouse_leave();
  EXPECT_EQ(g_ui.hover, kTargetKnob + 2);
  EXPECT_EQ(g_ui.drag, kTargetKnob + 2);
  EXPECT_EQ(cursor_at(0, 0), static_cast<int>(Cursor::Drag));
  EXPECT_NEAR(s_.params.knob[2], 0.55f, 1e-6);
  on_mouse_up();
  on_mouse_leave();
  EXPECT_EQ(g_ui.hover, 0);
}

// ---- Click targets ----------------------------------------------------------------

// A click edits the model; the engine hears of it in the next frame, once,
// and that frame schedules the save of what is stored.
TEST_F(UiTest, SwitchTargetsToggleAndSave) {
  using uitest::g_engine;
  struct Case {
    int target;
    std::function<bool()> read;
    bool saves;
    std::function<size_t()> heard;  // wishes the engine has heard of this kind
  };
  const auto params = [] { return g_engine.params.size(); };
  const std::function<size_t()> none;  // not the engine's
  const Case cases[] = {
      {kTargetPower, [&] { return s_.active; }, true, [] { return g_engine.active.size(); }},
      {kTargetCompactPower, [&] { return s_.active; }, true, [] { return g_engine.active.size(); }},
      {kTargetCaptionL, [&] { return s_.params.bypass_l; }, true, params},
      {kTargetBypassL, [&] { return s_.params.bypass_l; }, true, params},
      {kTargetCaptionR, [&] { return s_.params.bypass_r; }, true, params},
      {kTargetBypassR, [&] { return s_.params.bypass_r; }, true, params},
      {kTargetTruePeak, [&] { return s_.params.true_peak; }, true, params},
      {kTargetFxOnStart, [&] { return s_.active_on_start; }, true, none},
      {kTargetOnTop, [&] { return s_.compact_on_top; }, true, none},
      {kTargetKeepLimiting, [&] { return s_.keep_limiting; }, true, none},
      {kTargetMute, [] { return ui::muted(); }, false, [] { return g_engine.mutes.size(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (int round = 0; round < 2; ++round) {
      g_ui.save_at = 0;
      const bool before = c.read();
      const auto heard = [&] { return c.heard ? c.heard() : 0; };
      const size_t earlier = heard();
      click_target(c.target, 0);
      EXPECT_NE(c.read(), before);
      EXPECT_EQ(heard(), earlier) << "before the frame";
      frame();
      frame();
      EXPECT_EQ(c.read(), !before) << "after the frames";
      EXPECT_EQ(heard(), earlier + (c.heard ? 1 : 0));
      EXPECT_EQ(g_ui.save_at != 0, c.saves);
    }
  }
}

TEST_F(UiTest, CoupleCopiesTheLeftKnobsWhenSwitchedOn) {
  s_.gang = false;
  for (int k = 0; k < 7; ++k) s_.params.knob[k] = 0.1f * k;
  click_target(kTargetCouple, 0);
  EXPECT_TRUE(s_.gang);
  for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(s_.params.knob[k + 7], 0.1f * k) << k;
  s_.params.knob[2] = 0.9f;
  click_target(kTargetCouple, 0);
  EXPECT_FALSE(s_.gang);
  EXPECT_FLOAT_EQ(s_.params.knob[9], 0.2f);  // switching off copies nothing
  EXPECT_NE(g_ui.save_at, 0u);
}

TEST_F(UiTest, PanelLinksThemesAndPeaks) {
  click_target(kTargetSettings, 0);
  EXPECT_TRUE(g_ui.settings_open);
  click_target(kTargetThemeLight, 0);
  EXPECT_EQ(s_.theme, "light");
  EXPECT_FALSE(theme::dark());
  click_target(kTargetThemeDark, 0);
  EXPECT_EQ(s_.theme, "dark");
  EXPECT_TRUE(theme::dark());
  click_target(kTargetMailLink, 0);
  click_target(kTargetWebLink, 0);
  click_target(kTargetLinuxLink, 0);
  const std::vector<std::string> want{std::string("mailto:") + maker::kBugMail, maker::kWebPage,
                                      maker::kLinuxPage};
  EXPECT_EQ(hoststub::host().uris, want);
  click_target(kTargetSettingsPanel, 0);  // absorbed
  EXPECT_TRUE(g_ui.settings_open);
  click_target(kTargetNone, 0);
  EXPECT_FALSE(g_ui.settings_open);
  click_target(kTargetSettings, 0);
  click_target(kTargetSettingsClose, 0);
  EXPECT_FALSE(g_ui.settings_open);

  g_ui.max_in[0] = g_ui.max_out[1] = -3;
  g_ui.max_gr[0] = 6;
  for (int k = 0; k < 40; ++k) fx::loudness_add(&g_ui.loudness, 0.01);
  g_ui.loudness_now = fx::loudness_read(g_ui.loudness);
  click_target(kTargetPeakStrip, 0);
  EXPECT_EQ(g_ui.max_in[0], -120);
  EXPECT_EQ(g_ui.max_out[1], -120);
  EXPECT_EQ(g_ui.max_gr[0], 0);
  // The loudness figures start again with the strip.
  EXPECT_EQ(g_ui.loudness.blocks, 0u);
  EXPECT_EQ(g_ui.loudness_now.integrated, fx::kNoLoudness);
}

TEST_F(UiTest, AutostartRowWritesAndRemovesTheEntry) {
  const std::string entry = dir_.path() + "/.config/autostart/Brimwall.desktop";
  click_target(kTargetSettings, 0);
  EXPECT_FALSE(g_ui.autostart);
  click_target(kTargetAutostart, 0);
  EXPECT_TRUE(g_ui.autostart);
  EXPECT_TRUE(exists(entry));
  EXPECT_NE(testsupport::read_file(entry).find("Exec="), std::string::npos);
  click_target(kTargetAutostart, 0);
  EXPECT_FALSE(g_ui.autostart);
  EXPECT_FALSE(exists(entry));

  // Keeping on limiting with the window closed: a login start shows only the
  // tray, and the entry follows the setting both ways while it exists.
  const auto exec_line = [&] {
    const std::string text = testsupport::read_file(entry);
    const size_t at = text.find("Exec=");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  };
  click_target(kTargetKeepLimiting, 0);
  click_target(kTargetAutostart, 0);
  EXPECT_EQ(exec_line().substr(exec_line().size() - 9), " --hidden") << exec_line();
  click_target(kTargetKeepLimiting, 0);
  EXPECT_EQ(exec_line().find("--hidden"), std::string::npos) << exec_line();
  click_target(kTargetKeepLimiting, 0);
  EXPECT_NE(exec_line().find(" --hidden"), std::string::npos) << exec_line();
  click_target(kTargetAutostart, 0);
  EXPECT_FALSE(exists(entry));

  // No home: the toggle stays as it was.
  unsetenv("HOME");
  click_target(kTargetAutostart, 0);
  EXPECT_FALSE(g_ui.autostart);
}

TEST_F(UiTest, FoldResizesAtTheViewScale) {
  struct Case {
    int w, h;
    bool collapsed_before;
    hoststub::Resize want;
  };
  const Case cases[] = {
      {1180, 800, false, {1180, 420, 590, 210}},
      {2360, 1600, false, {2360, 840, 590, 210}},
      {1180, 420, true, {1180, 800, 590, 400}},
      {1770, 630, true, {1770, 1200, 590, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    hoststub::reset();
    hoststub::host().w = c.w, hoststub::host().h = c.h;
    s_.collapsed = c.collapsed_before;
    click_target(kTargetHandle, 0);
    EXPECT_EQ(s_.collapsed, !c.collapsed_before);
    ASSERT_EQ(hoststub::host().resizes.size(), 1u);
    const hoststub::Resize r = hoststub::host().resizes[0];
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
    EXPECT_EQ(r.min_w, c.want.min_w);
    EXPECT_EQ(r.min_h, c.want.min_h);
  }
}

TEST_F(UiTest, ViewSwitchRemembersGeometryAndLogsIt) {
  auto& h = hoststub::host();
  h.x = 100, h.y = 50, h.w = 1180, h.h = 800, h.state = 1;
  g_ui.settings_open = true;
  open_popup({0, 0, 100, 30}, {"a"}, 0, nullptr);
  click_target(kTargetCompact, 0);
  EXPECT_TRUE(s_.compact);
  EXPECT_EQ(s_.win_x, 100);
  EXPECT_EQ(s_.win_w, 1180);
  EXPECT_EQ(s_.win_state, 1);
  EXPECT_EQ(s_.mini_x, 100 + 1180 - 420);  // the right end of the full window
  EXPECT_EQ(s_.mini_y, 50);
  EXPECT_FALSE(g_ui.settings_open);
  EXPECT_FALSE(g_ui.popup.open);
  ASSERT_EQ(h.compacts.size(), 1u);
  EXPECT_EQ(h.compacts[0], std::make_pair(true, true));
  EXPECT_EQ(logger::tail(1)[0].substr(9), "INFO  Window: leaving normal view, kept 1180x800 at 100,50");

  click_target(kTargetCompact, 0);  // already compact: nothing
  EXPECT_EQ(h.compacts.size(), 1u);

  h.x = 900, h.y = 60, h.w = 420, h.h = 132;
  click_target(kTargetExpand, 0);
  EXPECT_FALSE(s_.compact);
  EXPECT_EQ(s_.mini_x, 900);
  EXPECT_EQ(s_.mini_h, 132);
  EXPECT_EQ(logger::tail(1)[0].substr(9), "INFO  Window: leaving compact view, kept 420x132 at 900,60");

  // A window that has never been placed keeps the compact position unknown.
  s_ = Settings{};
  h = hoststub::Host{};
  click_target(kTargetCompact, 0);
  EXPECT_EQ(s_.mini_x, -1);
  EXPECT_EQ(logger::tail(1)[0].substr(9), "INFO  Window: leaving normal view, kept 0x0 at -1,-1");
}

TEST_F(UiTest, CloseButtonSavesAndQuits) {
  click_target(kTargetClose, 0);
  EXPECT_EQ(hoststub::host().quits, 1);
}

TEST_F(UiTest, KnobTargetStartsADragAndEndsAGlide) {
  g_ui.glide.active = true;
  g_ui.glide.to = fx::standard_params();
  g_ui.glide.to.knob[4] = 0.9f;
  click_target(kTargetKnob + 4, 321);
  EXPECT_FALSE(g_ui.glide.active);
  EXPECT_EQ(g_ui.drag, kTargetKnob + 4);
  EXPECT_EQ(g_ui.drag_y0, 321);
  EXPECT_FLOAT_EQ(g_ui.drag_v0, 0.9f);  // the glide's end, where the knob jumped
}

TEST_F(UiTest, CrashNoteSendsOneMailAndForgetsTheReport) {
  const std::string report_path = dir_.path() + "/crash_report.txt";
  crash_handler::set_report_path(report_path);
  testsupport::write_file(report_path, "=== Brimwall crash report ===\n");
  ui::set_crash_report("=== Brimwall crash report ===\n");
  click_target(kTargetCrashSend, 0);
  EXPECT_FALSE(g_ui.crash.shown);
  EXPECT_FALSE(exists(report_path));
  ASSERT_EQ(hoststub::host().uris.size(), 1u);
  const std::string& uri = hoststub::host().uris[0];
  const std::string head = std::string("mailto:") + maker::kBugMail +
                           "?subject=Brimwall%201.0.3%20%28Build%201042%29%20crash%20report&body=";
  EXPECT_EQ(uri.substr(0, head.size()), head);

  testsupport::write_file(report_path, "x");
  ui::set_crash_report("x");
  click_target(kTargetCrashDiscard, 0);
  EXPECT_FALSE(g_ui.crash.shown);
  EXPECT_FALSE(exists(report_path));
  EXPECT_EQ(hoststub::host().uris.size(), 1u);
}

TEST_F(UiTest, StatusNoteClickOpensTheDownloadPageForSnap) {
  g_ui.status.snap_no_sink = true;
  click_target(kTargetStatusNote, 0);
  ASSERT_EQ(hoststub::host().uris.size(), 1u);
  EXPECT_EQ(hoststub::host().uris[0], maker::kLinuxPage);
}

// ---- The road to the engine ---------------------------------------------------------

// Whether the engine's last parameters are the ones on screen.
void expect_engine_hears(const fx::Params& shown, const std::string& what) {
  ASSERT_FALSE(uitest::g_engine.params.empty()) << what;
  const fx::Params& heard = uitest::g_engine.params.back();
  EXPECT_EQ(heard.bypass_l, shown.bypass_l) << what;
  EXPECT_EQ(heard.bypass_r, shown.bypass_r) << what;
  EXPECT_EQ(heard.true_peak, shown.true_peak) << what;
  for (int k = 0; k < fx::kKnobCount; ++k) EXPECT_EQ(heard.knob[k], shown.knob[k]) << what << ", knob " << k;
}

// What the limiter runs is what the knobs show, however they got there. A
// preset's knobs glide over frames; a touch on a knob or a switch ends the
// glide where it was heading, and that jump must reach the engine too.
TEST_F(UiTest, EveryWayOutOfAGlideLeavesTheEngineOnTheShownValues) {
  const auto knob_at = [](int k) { return g_ui.layout.knobs[k]; };
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"press and release on a knob",
       [&] {
         on_mouse_down(knob_at(fx::kRelease).cx, knob_at(fx::kRelease).cy);
         on_mouse_up();
       }},
      {"wheel on a knob", [&] { on_wheel(knob_at(fx::kRelease).cx, knob_at(fx::kRelease).cy, +1); }},
      {"double click on a knob",
       [&] { on_double_click(knob_at(fx::kRelease).cx, knob_at(fx::kRelease).cy); }},
      {"left bypass", [] { click_target(kTargetBypassL, 0); }},
  };
  uint64_t& now = hoststub::host().now_ms;
  for (const Case& c : cases) {
    s_ = Settings{};
    uitest::reset_interface();
    ui::init(&s_, false);
    layout_full(1180, 800);
    open_presets();
    g_ui.popup.open = false;
    g_ui.popup.choose(3);  // "Loud": every knob glides
    for (int i = 0; i < 15; ++i) frame::step(now += 16);
    ASSERT_TRUE(g_ui.glide.active) << c.what;
    c.act();
    EXPECT_FALSE(g_ui.glide.active) << c.what;
    frame::step(now += 16);
    expect_engine_hears(s_.params, c.what);
  }
}

// The true-peak switch does not end a glide, and the glide's end, which sets
// the preset's values, must not take the switch back.
TEST_F(UiTest, TruePeakSwitchedDuringAGlideStaysWhenItEnds) {
  uint64_t& now = hoststub::host().now_ms;
  ASSERT_TRUE(choose_preset("b:lpreset_loud"));
  const bool preset_true_peak = s_.params.true_peak;
  frame::step(now += 100);
  click_target(kTargetTruePeak, 0);
  EXPECT_TRUE(g_ui.glide.active);
  for (int i = 0; i < 60; ++i) frame::step(now += 16);
  ASSERT_FALSE(g_ui.glide.active);
  EXPECT_EQ(s_.params.true_peak, !preset_true_peak);
  expect_engine_hears(s_.params, "after the glide");
}

// The mute is the engine's fact (anyone may mute the device): the model
// follows the engine's report, except for a wish that has not been sent yet.
TEST_F(UiTest, MuteFollowsTheEngineAndAClickTurnsWhatItShows) {
  using uitest::g_engine;
  g_engine.status.muted = true;  // muted outside the program
  frame();
  EXPECT_TRUE(muted());
  EXPECT_TRUE(g_engine.mutes.empty()) << "a report is not sent back";
  click_target(kTargetMute, 0);
  EXPECT_FALSE(muted()) << "shown at once";
  frame();
  EXPECT_EQ(g_engine.mutes, std::vector<bool>{false});
  g_engine.status.muted = true;  // muted outside again
  frame();
  click_target(kTargetMute, 0);
  frame();
  EXPECT_EQ(g_engine.mutes, (std::vector<bool>{false, false}));
}

// ---- The list popup ------------------------------------------------------------------

class PopupTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    g_ui.layout.preset_box = {600, 16, 250, 38};
    g_ui.layout.device_box = {120, 750, 440, 36};
  }
  // The middle of visible row i of the drawn popup.
  float row_y(int i) const { return g_ui.popup.box.y + 4 + 28 * i + 14; }
  float left() const { return g_ui.popup.box.x + 40; }
  float del() const { return g_ui.popup.box.x + g_ui.popup.box.w - 10; }
};

TEST_F(PopupTest, PresetRowsHeadersAndChoice) {
  add_presets(2);
  s_.params.knob[fx::kKnobOutput] = 0.4f;
  s_.params.bypass_l = true;
  open_presets();
  ASSERT_EQ(g_ui.popup.items.size(), 1u + 10 + 1 + 2);
  EXPECT_EQ(g_ui.popup.items[0], "Built-in");
  EXPECT_EQ(g_ui.popup.items[11], "My presets");
  EXPECT_EQ(g_ui.popup.selected, 4);  // "Maximum", the default
  EXPECT_EQ(g_ui.popup.scroll, 0);
  EXPECT_TRUE(g_ui.popup.disabled[0] && g_ui.popup.disabled[11]);
  EXPECT_TRUE(g_ui.popup.deletable[12] && g_ui.popup.deletable[13]);
  EXPECT_FALSE(g_ui.popup.deletable[4]);
  draw_popup(1180, 800);
  EXPECT_EQ(g_ui.popup.visible, 14);

  on_mouse_down(left(), row_y(0));  // a header: ignored, the popup stays
  EXPECT_TRUE(g_ui.popup.open);
  g_ui.dirty = false;
  on_mouse_down(left(), row_y(11));
  EXPECT_TRUE(g_ui.popup.open);
  EXPECT_FALSE(g_ui.dirty);

  on_mouse_down(left(), row_y(3));  // "Loud"
  EXPECT_FALSE(g_ui.popup.open);
  EXPECT_EQ(s_.preset, "b:lpreset_loud");
  ASSERT_TRUE(g_ui.glide.active);
  EXPECT_EQ(g_ui.glide.start, hoststub::host().now_ms);
  EXPECT_FLOAT_EQ(g_ui.glide.to.knob[fx::kKnobOutput], 0.4f);  // the output level stays
  EXPECT_FLOAT_EQ(g_ui.glide.to.knob[0], fx::presets()[2].params.knob[0]);
  EXPECT_FALSE(s_.params.bypass_l);  // switches at once
  EXPECT_NE(g_ui.save_at, 0u);
}

TEST_F(PopupTest, ClickOutsideClosesWithoutAChoice) {
  open_presets();
  draw_popup(1180, 800);
  on_mouse_down(10, 790);
  EXPECT_FALSE(g_ui.popup.open);
  EXPECT_EQ(s_.preset, "b:lpreset_max");
  EXPECT_FALSE(g_ui.glide.active);
}

TEST_F(PopupTest, DeletingTheSelectedPresetKeepsScrollAndShowsCustom) {
  add_presets(3);
  s_.preset = "u:P2";
  ASSERT_EQ(preset_label(), "P2");
  open_presets();
  draw_popup(1180, 160);  // a short window: the popup scrolls
  ASSERT_EQ(g_ui.popup.visible, 3);
  on_wheel(0, 0, +1);  // "P2" (item 13) to the middle row
  on_wheel(0, 0, +1);
  on_wheel(0, 0, +1);
  const int scroll = g_ui.popup.scroll;
  ASSERT_EQ(scroll, 12);
  const int row = 13 - scroll;
  on_mouse_down(del(), row_y(row));
  EXPECT_TRUE(g_ui.popup.open);
  EXPECT_EQ(g_ui.popup.scroll, scroll);
  EXPECT_EQ(s_.user.size(), 2u);
  EXPECT_EQ(s_.user[1].name, "P3");
  EXPECT_EQ(s_.preset, "");
  EXPECT_EQ(preset_label(), "Custom");
  EXPECT_EQ(g_ui.popup.items.size(), 1u + 10 + 1 + 2);
}

// A start option's device is this run's output, never stored; a choice in the
// popup is both, and the engine hears it even when the stored value stays.
TEST_F(PopupTest, DeviceChoiceFollowsOrPins) {
  using uitest::g_engine;
  open_devices();
  // No devices: "System default" and the switch that ties a preset, off
  // while no device is reached.
  ASSERT_EQ(g_ui.popup.items.size(), 2u);
  EXPECT_EQ(g_ui.popup.items[0], "System default");
  EXPECT_EQ(g_ui.popup.switches, (std::vector<int>{-1, -1}));
  g_ui.popup.open = false;

  g_engine.devices = {{"sink-a", "Speakers"}, {"sink-b", "Headphones"}};
  connect_engine(uitest::kRecorder, "sink-b");
  EXPECT_EQ(g_engine.outputs, std::vector<std::string>{"sink-b"});
  EXPECT_EQ(output(), "sink-b");
  struct Step {
    int row;
    const char* stored;
    const char* heard;
    bool saves;
  } steps[] = {{0, "", "", false}, {2, "sink-b", "sink-b", true}, {0, "", "", true}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.row);
    g_ui.save_at = 0;
    open_devices();
    ASSERT_EQ(g_ui.popup.items.size(), 4u);
    draw_popup(1180, 800);
    on_mouse_down(left(), row_y(st.row));
    EXPECT_EQ(s_.output, st.stored);
    frame();
    EXPECT_EQ(g_engine.outputs.back(), st.heard);
    EXPECT_EQ(g_ui.save_at != 0, st.saves);
  }
  EXPECT_EQ(g_engine.outputs.size(), 4u);
}

TEST_F(PopupTest, LanguageChoiceSwitchesTheTexts) {
  g_ui.layout.language_box = {100, 300, 260, 36};
  open_languages();
  ASSERT_EQ(g_ui.popup.items.size(), 84u);
  EXPECT_EQ(g_ui.popup.selected, 0);  // "auto"
  // By shown name: Afrikaans, Azərbaycanca, Bahasa Indonesia, Bahasa Melayu,
  // Bosanski, Català, Čeština, Dansk, then Deutsch.
  const int de = 9;
  ASSERT_EQ(g_ui.popup.items[de], "Deutsch");
  EXPECT_EQ(g_ui.popup.items[7], "Čeština");
  g_ui.popup.choose(de);
  EXPECT_EQ(s_.language, "de");
  EXPECT_STREQ(i18n::effective_language().c_str(), "de");
  EXPECT_STRNE(i18n::T("preset_custom"), "Custom");
  open_languages();
  EXPECT_EQ(g_ui.popup.selected, de);
  EXPECT_EQ(g_ui.popup.scroll, de - 4);
}

TEST_F(PopupTest, HoverFollowsRowsAndTheDeleteZone) {
  add_presets(1);
  open_presets();
  draw_popup(1180, 800);
  on_mouse_move(left(), row_y(12));
  EXPECT_EQ(g_ui.popup.hover, 12);
  EXPECT_EQ(g_ui.hover, kTargetPopup);
  g_ui.dirty = false;
  on_mouse_move(left() + 5, row_y(12));
  EXPECT_FALSE(g_ui.dirty);
  on_mouse_move(del(), row_y(12));  // into the delete zone: redraw the mark
  EXPECT_TRUE(g_ui.dirty);
  on_mouse_move(5, 790);
  EXPECT_EQ(g_ui.popup.hover, -1);
  EXPECT_EQ(cursor_at(5, 790), static_cast<int>(Cursor::Arrow));
  EXPECT_EQ(cursor_at(left(), row_y(2)), static_cast<int>(Cursor::Hand));
}

TEST_F(PopupTest, WheelScrollsWithinRange) {
  open_presets();
  draw_popup(1180, 160);
  on_wheel(0, 0, +1);
  on_wheel(0, 0, +1);
  on_mouse_move(left(), row_y(0));
  EXPECT_EQ(g_ui.popup.hover, 2);  // the item under the pointer, not the visible row
  on_wheel(0, 0, +1);
  EXPECT_EQ(g_ui.popup.hover, 3);  // the rows moved under the resting pointer
  const int most = static_cast<int>(g_ui.popup.items.size()) - g_ui.popup.visible;
  for (int i = 0; i < 40; ++i) on_wheel(0, 0, +1);
  EXPECT_EQ(g_ui.popup.scroll, most);
  for (int i = 0; i < 40; ++i) on_wheel(0, 0, -1);
  EXPECT_EQ(g_ui.popup.scroll, 0);
}

// ---- Keys --------------------------------------------------------------------------

TEST_F(UiTest, EscapeClosesThePopupBeforeThePanel) {
  g_ui.settings_open = true;
  open_popup({0, 0, 100, 30}, {"a", "b"}, 0, nullptr);
  on_key(Key::Escape);
  EXPECT_FALSE(g_ui.popup.open);
  EXPECT_TRUE(g_ui.settings_open);
  on_key(Key::Escape);
  EXPECT_FALSE(g_ui.settings_open);
  g_ui.dirty = false;
  on_key(Key::Escape);
  on_key(Key::Enter);
  on_key(Key::Backspace);
  EXPECT_FALSE(g_ui.dirty);  // nothing to act on
}

TEST_F(UiTest, SaveDialogKeys) {
  open_save();
  ASSERT_EQ(g_ui.save.name, "My setting 1");
  on_key(Key::Backspace);  // replace-on-type: the whole proposal goes
  EXPECT_EQ(g_ui.save.name, "");
  EXPECT_FALSE(g_ui.save.replace_on_type);
  on_text("Caf");
  on_text("é");
  EXPECT_EQ(g_ui.save.name, "Café");
  on_key(Key::Backspace);  // both bytes of "é"
  EXPECT_EQ(g_ui.save.name, "Caf");
  on_text("\xF0\x9D\x84\x9E");  // U+1D11E, four bytes
  on_key(Key::Backspace);
  EXPECT_EQ(g_ui.save.name, "Caf");
  on_key(Key::Enter);
  EXPECT_FALSE(g_ui.save.open);
  ASSERT_EQ(s_.user.size(), 1u);
  EXPECT_EQ(s_.preset, "u:Caf");

  open_save();
  EXPECT_EQ(g_ui.save.name, "Caf");  // the current user preset: saving overwrites it
  on_key(Key::Escape);
  EXPECT_FALSE(g_ui.save.open);
  EXPECT_EQ(s_.user.size(), 1u);
}

TEST_F(UiTest, CursorCodes) {
  EXPECT_EQ(cursor_at(5, 5), static_cast<int>(Cursor::Arrow));
  g_ui.drag = kTargetKnob;
  EXPECT_EQ(cursor_at(5, 5), static_cast<int>(Cursor::Drag));
}

}  // namespace

// ---- Through the hit test of the laid-out full view ------------------------------------

namespace {

class LaidOutTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    layout_full(1180, 800);
  }
  static float mx(const gfx::Rect& r) { return r.x + r.w / 2; }
  static float my(const gfx::Rect& r) { return r.y + r.h / 2; }
  // A person's double click: the first press, a release, the second press.
  static void double_click(float x, float y) {
    on_mouse_down(x, y);
    on_mouse_up();
    on_double_click(x, y);
    on_mouse_up();
  }
};

TEST_F(LaidOutTest, DoubleClicks) {
  double_click(mx(g_ui.layout.power_btn), my(g_ui.layout.power_btn));
  EXPECT_TRUE(s_.active);  // toggled twice: the second click is one more click
  layout_full(1180, 800);
  double_click(mx(g_ui.layout.bypass_btn[0]), my(g_ui.layout.bypass_btn[0]));
  EXPECT_FALSE(s_.params.bypass_l);  // toggled twice
  double_click(mx(g_ui.layout.true_peak_btn), my(g_ui.layout.true_peak_btn));
  EXPECT_TRUE(s_.params.true_peak);

  s_.gang = false;
  s_.params.knob[3] = 0.9f;
  const KnobCircle k = g_ui.layout.knobs[3];
  double_click(k.cx, k.cy);
  EXPECT_FLOAT_EQ(s_.params.knob[3], fx::knob_default(3));
  EXPECT_EQ(g_ui.drag, 0);

  g_ui.popup.open = true;  // with a popup open it is a click on the popup: outside its rows, it closes
  s_.params.knob[3] = 0.9f;
  on_double_click(k.cx, k.cy);
  EXPECT_FALSE(g_ui.popup.open);
  EXPECT_FLOAT_EQ(s_.params.knob[3], 0.9f);
}

TEST_F(LaidOutTest, DragAWheelOnTheRealKnobs) {
  const KnobCircle mix = g_ui.layout.knobs[6];
  s_.params.knob[6] = 0.3f;
  on_mouse_down(mix.cx, mix.cy);
  ASSERT_EQ(g_ui.drag, kTargetKnob + 6);
  on_mouse_move(mix.cx + 40, mix.cy - 50);  // sideways does not matter
  EXPECT_NEAR(s_.params.knob[6], 0.55f, 1e-6);
  EXPECT_NEAR(s_.params.knob[13], 0.55f, 1e-6);  // coupled by default
  on_mouse_up();

  const KnobCircle gain = g_ui.layout.knobs[7];
  s_.params.knob[7] = fx::v_gain(3);
  on_wheel(gain.cx, gain.cy, -1);
  EXPECT_NEAR(fx::gain_db(s_.params.knob[7]), 3.5f, 1e-4);
  EXPECT_NEAR(fx::gain_db(s_.params.knob[0]), 3.5f, 1e-4);

  on_mouse_down(mx(g_ui.layout.fader_hit), my(g_ui.layout.fader_hit));
  ASSERT_EQ(g_ui.drag, kTargetFader);
  s_.params.knob[fx::kKnobOutput] = 1;
  g_ui.drag_v0 = 1;
  on_mouse_move(0, g_ui.drag_y0 + 73);  // half the fader's 146
  EXPECT_NEAR(s_.params.knob[fx::kKnobOutput], 0.5f, 1e-6);
  on_mouse_up();

  on_wheel(5, 5, -1);  // not on a knob: nothing
  EXPECT_NEAR(s_.params.knob[fx::kKnobOutput], 0.5f, 1e-6);
}

TEST_F(LaidOutTest, SwitchedOffKnobsAndPresetsAreInert) {
  s_.active = false;
  layout_full(1180, 800);
  const KnobCircle mix = g_ui.layout.knobs[6];
  on_mouse_down(mix.cx, mix.cy);
  EXPECT_EQ(g_ui.drag, 0);
  on_mouse_down(mx(g_ui.layout.preset_box), my(g_ui.layout.preset_box));
  EXPECT_FALSE(g_ui.popup.open);
  on_mouse_down(mx(g_ui.layout.device_box), my(g_ui.layout.device_box));
  EXPECT_TRUE(g_ui.popup.open);  // the device box still answers
}

TEST_F(LaidOutTest, CursorByTarget) {
  EXPECT_EQ(cursor_at(mx(g_ui.layout.power_btn), my(g_ui.layout.power_btn)), static_cast<int>(Cursor::Hand));
  EXPECT_EQ(cursor_at(g_ui.layout.knobs[0].cx, g_ui.layout.knobs[0].cy), static_cast<int>(Cursor::Hand));
  EXPECT_EQ(cursor_at(600, 790), static_cast<int>(Cursor::Arrow));
  s_.compact = true;
  EXPECT_EQ(cursor_at(5, 70), static_cast<int>(Cursor::Move));  // the frameless background
  hoststub::host().framed = true;
  EXPECT_EQ(cursor_at(5, 70), static_cast<int>(Cursor::Arrow));
}

TEST_F(LaidOutTest, SaveDialogTakesOnlyItsButtons) {
  on_mouse_down(mx(g_ui.layout.save_btn), my(g_ui.layout.save_btn));
  ASSERT_TRUE(g_ui.save.open);
  // The dialog is placed when drawn.
  gfxtest::Surface surface(1180, 800);
  ASSERT_TRUE(draw_overlay(1180, 800));
  on_mouse_down(mx(g_ui.save.field), my(g_ui.save.field));
  EXPECT_TRUE(g_ui.save.open);
  on_mouse_down(mx(g_ui.save.confirm_btn), my(g_ui.save.confirm_btn));
  EXPECT_FALSE(g_ui.save.open);
  ASSERT_EQ(s_.user.size(), 1u);
  EXPECT_EQ(s_.user[0].name, "My setting 1");

  on_mouse_down(mx(g_ui.layout.save_btn), my(g_ui.layout.save_btn));
  draw_overlay(1180, 800);
  on_mouse_down(5, 790);  // outside the card: closes, saves nothing
  EXPECT_FALSE(g_ui.save.open);
  EXPECT_EQ(s_.user.size(), 1u);
}

}  // namespace
