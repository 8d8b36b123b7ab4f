// The per-frame update driven by a given clock and engine feed.
#include <algorithm>
#include <cmath>

#include "ui/model.h"
#include "ui_fixture.h"

namespace {

using uitest::g_engine;
using uitest::UiTest;

// Meters as take_meters hands them: peaks as linear amplitudes.
fx::Meters meters(float in_db, float out_db, float final_db, float gr_db) {
  fx::Meters m;
  for (int c = 0; c < 2; ++c) {
    m.in_peak[c] = std::pow(10.0f, in_db / 20);
    m.peak[c] = std::pow(10.0f, out_db / 20);
    m.out_peak[c] = std::pow(10.0f, final_db / 20);
    m.gr_db[c] = gr_db;
  }
  m.valid = true;
  return m;
}

class FrameTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ui::g_ui.last_frame = kStart;
    g_engine.status.active = true;
    g_engine.status.state = audio::State::Running;
  }
  // Frames every `step_ms` up to and including `until`; returns the last result.
  bool run_until(uint64_t until, uint64_t step_ms = 10) {
    bool moving = false;
    for (uint64_t t = ui::g_ui.last_frame + step_ms; t <= until; t += step_ms) moving = ui::frame::step(t);
    return moving;
  }
  static constexpr uint64_t kStart = 100000;
};

TEST_F(FrameTest, GlideRipplesFromTheFirstLeftKnobToOutputAndEndsAfter736Ms) {
  fx::Params from = s_.params, to = s_.params;
  for (int k = 0; k < fx::kKnobCount; ++k) from.knob[k] = 0.2f, to.knob[k] = 0.6f;
  from.knob[3] = to.knob[3] = 0.4f;  // unchanged: stays put
  to.bypass_l = true;
  s_.params = from;
  ui::g_ui.glide = {true, from, to, kStart};

  struct Point {
    uint64_t t;
    int knob;
    float want;
  } points[] = {
      {0, 0, 0.2f},     {154, 13, 0.2f},  {176, 14, 0.2f},  {176, 15, 0.2f},
      {280, 0, 0.61f},  // e(0.5) = 1.025
      {302, 1, 0.61f},  {434, 13, 0.61f}, {456, 15, 0.61f},
      {582, 0, 0.6f},   {714, 13, 0.6f},  {735, 15, 0.6f},
  };
  for (const Point& p : points) {
    ui::frame::step(kStart + p.t);
    EXPECT_NEAR(s_.params.knob[p.knob], p.want, 2e-4) << "knob " << p.knob << " at " << p.t << " ms";
    EXPECT_FLOAT_EQ(s_.params.knob[3], 0.4f) << p.t;
    EXPECT_TRUE(ui::g_ui.glide.active) << p.t;
    EXPECT_FALSE(s_.params.bypass_l) << "switches change at the end, at " << p.t;
  }
  // Each knob starts moving right after its delay.
  for (int k : {0, 7, 13, 14}) {
    ui::frame::step(kStart + (k < 14 ? 22 * (k % 7 + k / 7) : 176) + 2);
    EXPECT_GT(s_.params.knob[k], 0.2f) << k;
  }
  // The overshoot peaks about 5 % beyond the target, near 64 % of the way.
  ui::frame::step(kStart + 356);
  EXPECT_NEAR(s_.params.knob[0], 0.2f + 0.4f * 1.0529f, 1e-3);

  ui::take_dirty();
  EXPECT_TRUE(ui::frame::step(kStart + 736));
  EXPECT_FALSE(ui::g_ui.glide.active);
  EXPECT_TRUE(s_.params.bypass_l);
  for (int k = 0; k < fx::kKnobCount; ++k) EXPECT_EQ(s_.params.knob[k], to.knob[k]) << k;
  EXPECT_EQ(ui::g_ui.save_at, kStart + 736 + ui::kSaveDelayMs);
  EXPECT_TRUE(ui::take_dirty());
}

TEST_F(FrameTest, PeakMarkerHolds1200MsThenFallsAt14DbPerSecond) {
  g_engine.meters = meters(-6, -6, -6, 0);
  ui::frame::step(kStart);
  ui::g_ui.last_frame = kStart;
  g_engine.meters = meters(-20, -20, -20, 0);
  struct Point {
    uint64_t t;
    float level, peak;
  } points[] = {
      {100, -8.6f, -6},   {500, -19.0f, -6},  {1150, -20, -6},       {1200, -20, -6},
      {1700, -20, -13.0f}, {2100, -20, -18.6f}, {2300, -20, -20}, {4000, -20, -20},
  };
  for (const Point& p : points) {
    run_until(kStart + p.t);
    for (const ui::MeterBallistics* b : {&ui::g_ui.out[0], &ui::g_ui.in[1], &ui::g_ui.vol[0]}) {
      EXPECT_NEAR(b->level, p.level, 0.15f) << p.t;
      EXPECT_NEAR(b->peak, p.peak, 0.15f) << p.t;
    }
  }
  // Without sound the marker falls all the way to the floor and stops there.
  g_engine.meters = {};
  run_until(kStart + 20000);
  EXPECT_EQ(ui::g_ui.out[0].peak, -120);
  EXPECT_NEAR(ui::g_ui.max_out[0], -6, 1e-4);  // the peak strip keeps the highest
}

TEST_F(FrameTest, GainReductionFallsBackToZeroWhenTheLimiterIsOff) {
  g_engine.meters = meters(-3, -1, -1, 6);
  ui::frame::step(kStart + 10);
  EXPECT_FLOAT_EQ(ui::g_ui.gr[0].level, 6);
  for (bool setting_on : {false, true}) {
    s_.active = setting_on;
    g_engine.status.active = !setting_on;  // either one off is enough
    run_until(ui::g_ui.last_frame + 400);
    EXPECT_FLOAT_EQ(ui::g_ui.gr[1].level, 0);
    EXPECT_GT(ui::g_ui.in[0].level, -3.01f);  // the other meters keep moving
    EXPECT_GT(ui::g_ui.out[1].level, -1.01f);
  }
  run_until(ui::g_ui.last_frame + 7000, 33);
  for (int c = 0; c < 2; ++c)
    for (const ui::HistorySlot& s : ui::g_ui.hist[c]) EXPECT_EQ(s.gr, 0);
}

TEST_F(FrameTest, AStallAdvancesByTwoTenthsOfASecondAndSixHistorySlots) {
  g_engine.meters = meters(-2, -6, -7, 9);
  ui::frame::step(kStart + 10);
  EXPECT_EQ(ui::g_ui.hist_head, 0);
  g_engine.meters = {};  // silence during and after the stall
  ui::frame::step(kStart + 10 + 3000);
  EXPECT_EQ(ui::g_ui.hist_head, 6);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(ui::g_ui.hist[c][0].out, -6, 1e-4);
    EXPECT_NEAR(ui::g_ui.hist[c][0].gr, 9, 1e-6);
    for (int j = 1; j < 6; ++j) {
      EXPECT_EQ(ui::g_ui.hist[c][j].out, -120) << j;
      EXPECT_EQ(ui::g_ui.hist[c][j].gr, 0) << j;
    }
    EXPECT_EQ(ui::g_ui.hist_acc_out[c], -120);
    EXPECT_NEAR(ui::g_ui.out[c].level, -6 - 26 * 0.2f, 1e-3);  // fell as after 0.2 s
    EXPECT_NEAR(ui::g_ui.gr[c].level, 9 - 30 * 0.2f, 1e-3);
  }
  // Frames slower than a slot still write one slot per 1/30 s, in order.
  ui::frame::step(kStart + 3010 + 100);
  EXPECT_EQ(ui::g_ui.hist_head, 9);
}

// A sine of the given amplitude on every scope channel.
void loud_scope(float amplitude) {
  for (int i = 0; i < fx::kScopeLen; ++i) {
    const float v = amplitude * std::sin(6.2831853f * 1000.0f * i / 48000.0f);
    for (int c = 0; c < 2; ++c) {
      g_engine.scope.input[c * fx::kScopeLen + i] = v;
      g_engine.scope.output[c * fx::kScopeLen + i] = v;
    }
  }
  g_engine.scope_fresh = true;
}

// One loud frame, then nothing: the display keeps moving until the last
// thing to settle is at rest, and then reports so for good.
TEST_F(FrameTest, WithoutSoundTheDisplaySettlesWhenItsSlowestPartRests) {
  struct Case {
    const char* what;
    float db, gr_db;
    double settle_s;  // after the loud frame
  } cases[] = {
      // Markers at 0 dB: hold 1.2 s, then 119 dB at 14 dB/s.
      {"peak markers last", 0, 2, 1.2 + 119.0 / 14},
      // The markers rest after 1.2 + 71.5/14 s, but the loud history slot
      // (written 32 ms after the loud frame) scrolls out 200 slots later.
      {"history output last", -47.5f, 0, 201.0 / 30 - 0.016},
      {"history reduction last", -100, 3, 201.0 / 30 - 0.016},
      // No meters at all: the spectra fall at 30 dB/s from their highest band.
      {"spectra last", NAN, 0, -1},
  };
  for (const Case& c : cases) {
    uitest::reset_interface();
    ui::init(&s_, false);
    ui::g_ui.last_frame = kStart - 16;
    g_engine.status.active = true;
    g_engine.meters = std::isnan(c.db) ? fx::Meters{} : meters(c.db, c.db, c.db, c.gr_db);
    loud_scope(0.5f);
    ASSERT_TRUE(ui::frame::step(kStart));
    EXPECT_GT(ui::g_ui.spec_out[0].level[34], -60) << c.what;  // 1 kHz band lit
    float top = -72;
    for (int b = 0; b < analyzer::kBands; ++b) top = std::max({top, ui::g_ui.spec_in[1].level[b], ui::g_ui.spec_out[0].level[b]});
    const double want = c.settle_s >= 0 ? c.settle_s : (top + 72) / 30.0;
    g_engine.meters = {};
    g_engine.scope_fresh = false;
    double settled = -1;
    for (uint64_t t = kStart + 16; t < kStart + 15000; t += 16) {
      const bool moving = ui::frame::step(t);
      if (!moving && settled < 0) settled = (t - kStart) / 1000.0;
      if (moving && settled >= 0) ADD_FAILURE() << c.what << ": moving again at " << t - kStart;
    }
    EXPECT_NEAR(settled, want, 0.04) << c.what;
  }
  // An engine that hands over nothing, nothing moves.
  uitest::reset_interface();
  ui::init(&s_, false);
  EXPECT_FALSE(ui::on_frame());
}

TEST_F(FrameTest, StatusChangesRedrawAndAFollowedDefaultIsSavedLater) {
  ui::frame::step(kStart + 10);
  EXPECT_TRUE(ui::take_dirty());
  struct Change {
    const char* what;
    void (*apply)(audio::Status&);
    bool redraw;
  } changes[] = {
      {"device alone", [](audio::Status& s) { s.device = "sink-b"; }, false},
      {"followed default alone", [](audio::Status& s) { s.follow = "sink-c"; }, false},
      {"description", [](audio::Status& s) { s.description = "Speakers"; }, true},
      {"muted", [](audio::Status& s) { s.muted = true; }, true},
      {"chained", [](audio::Status& s) { s.chained = true; }, true},
      {"unavailable", [](audio::Status& s) { s.unavailable = true; }, true},
      {"an underflow", [](audio::Status& s) { s.underflows = 1; }, true},
      {"state", [](audio::Status& s) { s.state = audio::State::NoServer; }, true},
      {"nothing", [](audio::Status&) {}, false},
  };
  uint64_t now = kStart + 10;
  for (const Change& c : changes) {
    c.apply(g_engine.status);
    ui::frame::step(now += 10);
    EXPECT_EQ(ui::take_dirty(), c.redraw) << c.what;
  }
  EXPECT_EQ(s_.last_default, "sink-c");
  const uint64_t due = ui::g_ui.save_at;
  EXPECT_EQ(due, kStart + 30 + ui::kSaveDelayMs);
  ui::frame::step(due - 1);
  EXPECT_EQ(settings::load().last_default, "");
  ui::frame::step(due);
  EXPECT_EQ(ui::g_ui.save_at, 0u);
  EXPECT_EQ(settings::load().last_default, "sink-c");
}

// Gaps in the sound of our own streams are shown with their count, where the
// status line would otherwise say that all is well; what it says otherwise
// stays.
TEST_F(FrameTest, StatusLineShowsDropoutsWhileTheLimiterRuns) {
  struct Case {
    const char* what;
    bool chained;
    uint64_t underflows;
    const char* text;
    bool gold;
  } cases[] = {
      {"none", false, 0, "Active — all sound runs through the limiter", false},
      {"three", false, 3, "Active — dropouts in the sound: 3", true},
      {"in a chain", true, 3, "Active — at the end of the chain, after the other Quarnel effects", false},
  };
  for (const Case& c : cases) {
    audio::Status st;
    st.state = audio::State::Running;
    st.active = true;
    st.chained = c.chained;
    st.underflows = c.underflows;
    const ui::StatusLine line = ui::status_line(st);
    EXPECT_EQ(line.text, c.text) << c.what;
    EXPECT_EQ(line.colour == theme::colors()[theme::kGold], c.gold) << c.what;
  }
}

// The programs kept out of the limiter: the stored list reaches the engine
// when it is bound (so a restart starts with it), and an edit reaches it with
// the next frame, once, and is saved; at most 100, each once.
TEST_F(FrameTest, ProgramsKeptOutReachTheEngineAndAreSaved) {
  s_.excluded = {"zoom"};
  ui::connect_engine(uitest::kRecorder, "");
  ASSERT_EQ(g_engine.excluded.size(), 1u);
  EXPECT_EQ(g_engine.excluded[0], std::vector<std::string>{"zoom"});

  EXPECT_TRUE(ui::set_app_excluded("  /usr/bin/ardour ", true));  // cleaned like a preset name
  EXPECT_TRUE(ui::set_app_excluded("/usr/bin/ardour", true));     // once only
  EXPECT_TRUE(ui::app_excluded("/usr/bin/ardour"));
  ui::frame::step(kStart + 10);
  ui::frame::step(kStart + 20);
  ASSERT_EQ(g_engine.excluded.size(), 2u);
  EXPECT_EQ(g_engine.excluded[1], (std::vector<std::string>{"zoom", "/usr/bin/ardour"}));
  EXPECT_EQ(ui::g_ui.save_at, kStart + 10 + ui::kSaveDelayMs);
  ui::frame::step(ui::g_ui.save_at);
  EXPECT_EQ(settings::load().excluded, (std::vector<std::string>{"zoom", "/usr/bin/ardour"}));

  EXPECT_TRUE(ui::set_app_excluded("zoom", false));
  ui::frame::step(kStart + 3000);
  EXPECT_EQ(g_engine.excluded.back(), std::vector<std::string>{"/usr/bin/ardour"});

  for (int i = 0; i < 99; ++i) EXPECT_TRUE(ui::set_app_excluded("p" + std::to_string(i), true));
  EXPECT_FALSE(ui::set_app_excluded("one too many", true));
  EXPECT_FALSE(ui::set_app_excluded("\xE2\x80\x8B", true));  // nothing left after cleaning
  EXPECT_EQ(s_.excluded.size(), 100u);
}

// "Auto level" is a model edit like a knob: the frame step sends the switch
// and target once and saves them; the engine's loudness blocks become the
// figures the views show.
TEST_F(FrameTest, LevellerWishIsSentOnceAndSavedAndLoudnessBlocksBecomeFigures) {
  ui::frame::step(kStart + 10);
  EXPECT_TRUE(g_engine.levellers.empty());  // connect_engine sent the start wish
  s_.auto_level = true;
  s_.auto_level_target = -20;
  ui::frame::step(kStart + 20);
  ui::frame::step(kStart + 30);
  ASSERT_EQ(g_engine.levellers.size(), 1u);
  EXPECT_EQ(g_engine.levellers[0], std::make_pair(true, -20.0f));
  const uint64_t due = ui::g_ui.save_at;
  EXPECT_EQ(due, kStart + 20 + ui::kSaveDelayMs);
  ui::frame::step(due);
  const Settings back = settings::load();
  EXPECT_TRUE(back.auto_level);
  EXPECT_EQ(back.auto_level_target, -20.0f);

  // Four seconds of blocks at -20 LUFS, handed over in one frame.
  g_engine.loudness.assign(40, std::pow(10.0, (-20 + 0.691) / 10));
  EXPECT_TRUE(ui::frame::step(due + 10));
  EXPECT_NEAR(ui::g_ui.loudness_now.momentary, -20, 0.01);
  EXPECT_NEAR(ui::g_ui.loudness_now.short_term, -20, 0.01);
  EXPECT_NEAR(ui::g_ui.loudness_now.integrated, -20, 0.01);
  EXPECT_NEAR(ui::g_ui.loudness_now.range, 0, 0.05);
}

TEST_F(FrameTest, CaretBlinksWhileTheSaveDialogIsOpen) {
  ui::g_ui.save.open = true;
  ui::frame::step(530 * 400 + 5);  // even period
  EXPECT_TRUE(ui::g_ui.caret_on);
  ui::take_dirty();
  ui::frame::step(530 * 401 + 5);
  EXPECT_FALSE(ui::g_ui.caret_on);
  EXPECT_TRUE(ui::take_dirty());
  ui::frame::step(530 * 401 + 100);
  EXPECT_FALSE(ui::take_dirty());
}

}  // namespace

namespace {

// The hook's variable is set before the text layer starts: pango's font
// thread reads the environment while it loads fontconfig, and a setenv beside
// it crashed under the address sanitizer.
class FrameTestWithHook : public FrameTest {
 protected:
  void SetUp() override {
    setenv("QRNC_TEST_OPEN", "languages", 1);
    FrameTest::SetUp();
  }
};

// The hook runs once per process, so this is the only test here that lays
// out the full view.
TEST_F(FrameTestWithHook, TestHookOpensTheSettingsPanelThenTheLanguagePopup) {
  ui::frame::step(kStart + 10);
  EXPECT_FALSE(ui::g_ui.settings_open) << "waits for the full view's first layout";
  ui::layout_full(1180, 800);
  ui::take_dirty();
  ui::frame::step(kStart + 20);
  EXPECT_TRUE(ui::g_ui.settings_open);
  EXPECT_TRUE(ui::take_dirty());
  ui::frame::step(kStart + 30);
  EXPECT_FALSE(ui::g_ui.popup.open) << "waits for the panel's language box";
  ui::g_ui.layout.language_box = {600, 300, 240, 30};
  ui::frame::step(kStart + 40);
  EXPECT_TRUE(ui::g_ui.popup.open);
  EXPECT_EQ(ui::g_ui.popup.items.size(), i18n::languages().size() + 1);
  ui::g_ui.popup.open = false;
  ui::g_ui.settings_open = false;
  ui::frame::step(kStart + 50);
  EXPECT_FALSE(ui::g_ui.settings_open) << "done after one round";
  EXPECT_FALSE(ui::g_ui.popup.open);
  unsetenv("QRNC_TEST_OPEN");
}

}  // namespace
