// The keyboard without a window: the focus order of every view (mirrored
// for right-to-left languages), that every control a click reaches is in
// it, the typed-value parser, the keys on a knob, the popup's keys, the
// shortcuts (and that none fires while a text field has the keys), and the
// tooltip's place.
#include <set>
#include <string>
#include <vector>

#include "dsp/params.h"
#include "dsp/presets.h"
#include "fixture.h"
#include "gfx/surface.h"
#include "ui/keys.h"
#include "ui/model.h"

namespace {

using namespace ui;
using uitest::cx;
using uitest::cy;

class KeysTest : public UiTest {
 protected:
  // Lays out and draws the view the settings describe, with its layers.
  void draw(int w = 1180, int h = 800) {
    gfxtest::Surface s(w, h);
    draw_base(w, h);
    draw_overlay(w, h);
  }
  // A key, then the frame that sends what it changed, then a redraw.
  void press(Key k, int mods = 0) {
    on_key(k, mods);
    frame();
    draw();
  }
};

constexpr int K(int knob) { return kTargetKnob + knob; }

// ---- Focus order -------------------------------------------------------------------

TEST_F(KeysTest, FocusOrderWalksEachViewInReadingOrder) {
  const std::vector<int> header = {kTargetLoudness, kTargetPreset, kTargetSave, kTargetPower, kTargetMute,
                                   kTargetCompact, kTargetSettings};
  std::vector<int> full = header;
  full.insert(full.end(), {kTargetPeakStrip, kTargetHandle, kTargetBypassL});
  for (int k = 0; k < 7; ++k) full.push_back(K(k));
  full.push_back(kTargetBypassR);
  for (int k = 7; k < 14; ++k) full.push_back(K(k));
  full.insert(full.end(), {K(fx::kKnobLink), kTargetFader, kTargetTruePeak, kTargetCouple,
                           kTargetDevice, kTargetApps});
  // Right to left: each row from the right, the master unit before the
  // channel units, each unit's knobs from the right.
  std::vector<int> full_rtl = {kTargetSettings, kTargetCompact, kTargetMute, kTargetPower, kTargetSave,
                               kTargetPreset, kTargetLoudness, kTargetPeakStrip, kTargetHandle,
                               kTargetFader, K(fx::kKnobLink), kTargetTruePeak, kTargetCouple,
                               kTargetBypassL};
  for (int k = 6; k >= 0; --k) full_rtl.push_back(K(k));
  full_rtl.push_back(kTargetBypassR);
  for (int k = 13; k >= 7; --k) full_rtl.push_back(K(k));
  full_rtl.insert(full_rtl.end(), {kTargetApps, kTargetDevice});

  struct Case {
    const char* what;
    std::function<void()> set;
    bool rtl;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"full view", [] {}, false, full},
      {"full view, right to left", [] {}, true, full_rtl},
      {"limiter off: the preset box, the save and mute buttons and the rack are off", [this] { s_.active = false; },
       false, {kTargetLoudness, kTargetPower, kTargetCompact, kTargetSettings, kTargetPeakStrip, kTargetHandle,
               kTargetDevice, kTargetApps}},
      {"folded", [this] { s_.collapsed = true; }, false,
       {kTargetLoudness, kTargetPreset, kTargetSave, kTargetPower, kTargetMute, kTargetCompact, kTargetSettings,
        kTargetPeakStrip, kTargetHandle}},
      {"compact (framed: no close button)", [this] { s_.compact = true; }, false,
       {kTargetMute, kTargetExpand, kTargetCompactPower}},
      {"compact, right to left", [this] { s_.compact = true; }, true,
       {kTargetExpand, kTargetMute, kTargetCompactPower}},
      {"settings panel", [] { open_settings(); }, false,
       {kTargetAutostart, kTargetFxOnStart, kTargetOnTop, kTargetKeepLimiting, kTargetLanguage, kTargetExcluded,
        kTargetThemeDark,
        kTargetThemeLight, kTargetMailLink, kTargetWebLink, kTargetLinuxLink,
        kTargetSettingsClose}},
      {"settings panel, right to left", [] { open_settings(); }, true,
       {kTargetMailLink, kTargetWebLink, kTargetLinuxLink, kTargetAutostart, kTargetFxOnStart,
        kTargetOnTop, kTargetKeepLimiting, kTargetLanguage, kTargetExcluded, kTargetThemeLight, kTargetThemeDark,
        kTargetSettingsClose}},
      {"save dialog", [] { open_save(); }, false,
       {kTargetSaveField, kTargetSaveCancel, kTargetSaveConfirm}},
      {"crash note", [] { set_crash_report("Signal 11"); }, false,
       {kTargetCrashDiscard, kTargetCrashSend}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitest::reset_interface();
    s_ = Settings{};
    ui::init(&s_, false);
    hoststub::host().framed = true;
    draw();  // the full view's layout, also under the layers
    c.set();
    int w = 0, h = 0;
    reference_size(&w, &h);
    draw(w, h);
    EXPECT_EQ(focus_order(c.rtl), c.order);
  }
}

// Every control that a click reaches in the full view, the settings panel
// and the compact view is in the focus order (the unit captions switch the
// same bypass as the unit's button, which stands for them).
TEST_F(KeysTest, EveryControlThatAClickReachesIsInTheFocusOrder) {
  const std::set<int> not_controls = {kTargetNone, kTargetCaptionL, kTargetCaptionR,
                                      kTargetCompactBackground, kTargetSettingsPanel};
  for (int view = 0; view < 3; ++view) {
    SCOPED_TRACE(view);
    uitest::reset_interface();
    s_ = Settings{};
    ui::init(&s_, false);
    s_.compact = view == 2;
    draw();
    if (view == 1) open_settings();
    int w = 0, h = 0;
    reference_size(&w, &h);
    draw(w, h);
    const std::vector<int> order = focus_order(false);
    std::set<int> missing;
    for (float y = 0; y < h; y += 3)
      for (float x = 0; x < w; x += 3) {
        const int t = hit(x, y);
        if (!not_controls.count(t) && std::find(order.begin(), order.end(), t) == order.end())
          missing.insert(t);
      }
    EXPECT_EQ(missing, std::set<int>{});
  }
}

TEST_F(KeysTest, TabWalksAndWrapsAndShiftTabGoesBack) {
  draw();
  const std::vector<int> order = focus_order(false);
  ASSERT_GT(order.size(), 3u);
  EXPECT_FALSE(g_ui.keys.ring);
  press(Key::Tab);
  EXPECT_EQ(g_ui.keys.focus, order[0]);
  EXPECT_TRUE(g_ui.keys.ring);
  press(Key::Tab);
  EXPECT_EQ(g_ui.keys.focus, order[1]);
  press(Key::Tab, kModShift);
  press(Key::Tab, kModShift);
  EXPECT_EQ(g_ui.keys.focus, order.back());
  // A click hides the ring and puts the focus on what it hit.
  const gfx::Rect r = target_rect(kTargetTruePeak);
  on_mouse_down(r.x + 5, r.y + 5);
  EXPECT_FALSE(g_ui.keys.ring);
  EXPECT_EQ(g_ui.keys.focus, kTargetTruePeak);
}

// ---- Typed values --------------------------------------------------------------------

TEST_F(KeysTest, TypedValuesParseWithTheirUnitsAndClampToTheRange) {
  struct Case {
    int knob;
    const char* text;
    bool ok;
    float want;  // in the knob's unit (dB, ms, Hz, %), or the position for the output
  };
  const Case cases[] = {
      {fx::kGain, "3", true, 3},
      {fx::kGain, "+3,5 dB", true, 3.5f},
      {fx::kGain, "2.25dB", true, 2.25f},
      {fx::kGain, "40 dB", true, 24},  // clamped to the range
      {fx::kGain, "-3", true, 0},
      {fx::kGain, "3 ms", false, 0},  // another knob's unit
      {fx::kGain, "abc", false, 0},
      {fx::kGain, "", false, 0},
      {fx::kGain, "-", false, 0},
      {fx::kCeiling, "−0,3 dB", true, -0.3f},  // Unicode minus, decimal comma
      {fx::kCeiling, "-0.05", true, -0.1f},
      {fx::kCeiling, "-30 DB", true, -24},
      {fx::kAttack, "2,5 ms", true, 2.5f},
      {fx::kAttack, "0.002 s", true, 2},
      {fx::kRelease, "1.5 s", true, 1500},
      {fx::kRelease, "60", true, 60},
      {fx::kRelease, "60 Hz", false, 0},
      {fx::kKnee, "1.5 dB", true, 1.5f},
      {fx::kSchpf, "120 Hz", true, 120},
      {fx::kSchpf, "0,1 kHz", true, 100},
      {fx::kSchpf, "Off", true, 0},
      {fx::kSchpf, "0", true, 0},
      {fx::kMix, "80 %", true, 80},
      {fx::kMix, "150", true, 100},
      {fx::kKnobLink, "50%", true, 50},
      {fx::kKnobOutput, "-12 dB", true, 0.5f},  // position 10^(-12/40)
      {fx::kKnobOutput, "−∞ dB", true, 0},
      {fx::kKnobOutput, "+6 dB", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.knob) + " '" + c.text + "'");
    float p = -1;
    ASSERT_EQ(parse_typed(c.knob, c.text, "Off", &p), c.ok);
    if (!c.ok) continue;
    const int kind = c.knob < fx::kKnobLink ? c.knob % 7 : -1;
    float got = p;
    if (kind == fx::kGain) got = fx::gain_db(p);
    if (kind == fx::kCeiling) got = fx::ceiling_db(p);
    if (kind == fx::kAttack) got = fx::attack_ms(p);
    if (kind == fx::kRelease) got = fx::release_ms(p);
    if (kind == fx::kKnee) got = fx::knee_db(p);
    if (kind == fx::kSchpf) got = fx::schpf_hz(p);
    if (kind == fx::kMix || c.knob == fx::kKnobLink) got = 100 * p;
    const float want = c.knob == fx::kKnobOutput && c.want == 0.5f ? std::pow(10.0f, -12.0f / 40)
                                                                   : c.want;
    EXPECT_NEAR(got, want, std::max(0.01f, std::fabs(want) * 0.002f));
  }
}

TEST_F(KeysTest, TheFieldProposesTheValueInTheLanguagesNumberFormat) {
  EXPECT_EQ(decimal_separator("de"), ',');
  EXPECT_EQ(decimal_separator("en"), '.');
  EXPECT_EQ(decimal_separator("ja"), '.');
  EXPECT_EQ(typed_text(fx::kCeiling, fx::v_ceiling(-0.3f), ','), "-0,3 dB");
  EXPECT_EQ(typed_text(fx::kAttack, fx::v_attack(1), '.'), "1.0 ms");
  // What the field proposes reads back as the same value.
  for (int k = 0; k < fx::kKnobCount; ++k) {
    const float v = fx::knob_default(k);
    float back = -1;
    ASSERT_TRUE(parse_typed(k, typed_text(k, v, ','), "Off", &back)) << k;
    EXPECT_EQ(fx::describe(k, back), fx::describe(k, v)) << k;
  }
}

TEST_F(KeysTest, TypedValueTakesExactValuesAndRefusesOthersWithAHint) {
  i18n::set_language("de");
  draw();
  g_ui.keys.focus = K(fx::kCeiling);
  press(Key::Enter);
  ASSERT_TRUE(g_ui.keys.field.open);
  EXPECT_EQ(g_ui.keys.field.text, typed_text(fx::kCeiling, s_.params.knob[1], ','));
  on_text("x");  // replaces the proposal
  press(Key::Enter);
  EXPECT_TRUE(g_ui.keys.field.open);
  EXPECT_TRUE(g_ui.keys.field.refused);
  press(Key::Backspace);
  for (const char* ch : {"-", "2", ",", "2", "5"}) on_text(ch);
  const float before = s_.params.knob[1];
  press(Key::Enter);
  EXPECT_FALSE(g_ui.keys.field.open);
  EXPECT_NEAR(fx::ceiling_db(s_.params.knob[1]), -2.25f, 0.006f);
  EXPECT_NE(s_.params.knob[1], before);
  EXPECT_NE(g_ui.save_at, 0u);
  // Typed as a keyboard sends it: a key and its character, one by one.
  press(Key::Enter);
  for (const char* ch : {"-", "6", ".", "5", " ", "d", "B"}) {
    if (*ch == ' ') on_key(Key::Space);
    if (*ch == 'B') on_key(Key::B, kModShift);
    on_text(ch);
  }
  press(Key::Enter);
  EXPECT_NEAR(fx::ceiling_db(s_.params.knob[1]), -6.5f, 0.006f);
  // Escape leaves the field without a change.
  press(Key::Enter);
  on_text("-9");
  press(Key::Escape);
  EXPECT_FALSE(g_ui.keys.field.open);
  EXPECT_NEAR(fx::ceiling_db(s_.params.knob[1]), -6.5f, 0.006f);
}

// ---- Keys on a knob --------------------------------------------------------------------

TEST_F(KeysTest, KnobKeysStepAsTheWheelDoesAndReachTheEnds) {
  struct Case {
    const char* what;
    int knob;
    Key key;
    int mods;
    bool rtl;
    std::function<void(float before, float after)> check;
  };
  const Case cases[] = {
      {"Up raises the gain by 0.5 dB", fx::kGain, Key::Up, 0, false,
       [](float b, float a) { EXPECT_NEAR(fx::gain_db(a) - fx::gain_db(b), 0.5f, 1e-3); }},
      {"Shift+Up by 0.05 dB", fx::kGain, Key::Up, kModShift, false,
       [](float b, float a) { EXPECT_NEAR(fx::gain_db(a) - fx::gain_db(b), 0.05f, 1e-3); }},
      {"Down lowers the ceiling by 0.1 dB", fx::kCeiling, Key::Down, 0, false,
       [](float b, float a) { EXPECT_NEAR(fx::ceiling_db(a) - fx::ceiling_db(b), -0.1f, 1e-3); }},
      {"Right raises the mix", fx::kMix, Key::Right, 0, false,
       [](float b, float a) { EXPECT_NEAR(a - b, 0.02f, 1e-5); }},
      {"right to left: Left raises the mix", fx::kMix, Key::Left, 0, true,
       [](float b, float a) { EXPECT_NEAR(a - b, 0.02f, 1e-5); }},
      {"Page Down: ten steps", fx::kKnobLink, Key::PageDown, 0, false,
       [](float b, float a) { EXPECT_NEAR(a - b, -0.2f, 1e-5); }},
      {"Shift+Page Up: ten fine steps, one step", fx::kAttack, Key::PageUp, kModShift, false,
       [](float b, float a) { EXPECT_NEAR(a - b, 0.02f, 1e-5); }},
      {"Home: the lowest", 7 + fx::kRelease, Key::Home, 0, false,
       [](float, float a) { EXPECT_EQ(a, 0.0f); }},
      {"End: the highest", fx::kKnobOutput, Key::End, 0, false,
       [](float, float a) { EXPECT_EQ(a, 1.0f); }},
      {"Delete: the reset of a double click", fx::kKnee, Key::Delete, 0, false,
       [](float, float a) { EXPECT_EQ(a, fx::knob_default(fx::kKnee)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    i18n::set_language(c.rtl ? "ar" : "en");
    s_.params = fx::standard_params();
    s_.params.knob[fx::kKnee] = 0.9f;
    s_.params.knob[fx::kMix] = 0.5f;
    s_.params.knob[fx::kKnobOutput] = 0.5f;
    draw();
    g_ui.keys.focus = K(c.knob);
    const float before = s_.params.knob[c.knob];
    frame();  // the engine has the case's start values
    g_ui.save_at = 0;
    press(c.key, c.mods);
    c.check(before, s_.params.knob[c.knob]);
    EXPECT_NE(g_ui.save_at, 0u);
    EXPECT_TRUE(g_ui.keys.ring);
  }
}

// Shift makes a drag and a wheel notch ten times finer; pressing it in the
// middle of a drag goes on from where the knob is, without a jump.
TEST_F(KeysTest, ShiftDragsAndTurnsTenTimesFiner) {
  draw();
  s_.params.knob[fx::kMix] = 0.5f;
  g_ui.drag = K(fx::kMix), g_ui.drag_y0 = 300, g_ui.drag_v0 = 0.5f;
  set_modifiers(0);
  on_mouse_move(10, 250);  // 50 up: a quarter of the range
  EXPECT_NEAR(s_.params.knob[fx::kMix], 0.75f, 1e-5);
  set_modifiers(kModShift);
  on_mouse_move(10, 250);  // Shift pressed: no jump
  EXPECT_NEAR(s_.params.knob[fx::kMix], 0.75f, 1e-5);
  on_mouse_move(10, 150);  // 100 more with Shift: a twentieth
  EXPECT_NEAR(s_.params.knob[fx::kMix], 0.8f, 1e-5);
  on_mouse_up();
  // The wheel: a gain notch is 0.5 dB, with Shift 0.05 dB (kept, not snapped away).
  const KnobCircle gain = g_ui.layout.knobs[fx::kGain];
  s_.params.knob[fx::kGain] = fx::v_gain(3);
  on_wheel(gain.cx, gain.cy, -1);
  EXPECT_NEAR(fx::gain_db(s_.params.knob[fx::kGain]), 3.05f, 1e-3);
  set_modifiers(0);
  on_wheel(gain.cx, gain.cy, -1);
  EXPECT_NEAR(fx::gain_db(s_.params.knob[fx::kGain]), 3.5f, 1e-3);
}

TEST_F(KeysTest, SpaceAndReturnPressButtonsAndOpenLists) {
  draw();
  g_ui.keys.focus = kTargetTruePeak;
  const bool tp = s_.params.true_peak;
  press(Key::Space);
  EXPECT_NE(s_.params.true_peak, tp);
  g_ui.keys.focus = kTargetPreset;
  press(Key::Enter);
  ASSERT_TRUE(g_ui.popup.open);
  const int first = g_ui.popup.hover;
  press(Key::Down);
  EXPECT_GT(g_ui.popup.hover, first);
  const std::string choice = g_ui.popup.items[static_cast<size_t>(g_ui.popup.hover)];
  press(Key::Enter);
  EXPECT_FALSE(g_ui.popup.open);
  EXPECT_EQ(preset_label(), choice);
  EXPECT_EQ(g_ui.keys.focus, kTargetPreset);  // back on the box
  // Escape closes a popup without a choice.
  press(Key::Space);
  ASSERT_TRUE(g_ui.popup.open);
  press(Key::End);
  press(Key::Escape);
  EXPECT_FALSE(g_ui.popup.open);
  EXPECT_EQ(preset_label(), choice);
}

// The loudness box opens Auto level's list: row 0 its switch, row 1 a
// heading, then the targets from -24 up. A choice by pointer keeps the list
// open and shows at once; the frame step sends it and schedules the save.
TEST_F(KeysTest, AutoLevelFromTheLoudnessBoxByPointerAndKeys) {
  using uitest::g_engine;
  draw();
  const gfx::Rect box = target_rect(kTargetLoudness);
  ASSERT_GT(box.w, 0);
  on_mouse_down(box.x + box.w / 2, box.y + box.h / 2);
  ASSERT_TRUE(g_ui.popup.open);
  ASSERT_EQ(g_ui.popup.items.size(), 2u + 15);
  EXPECT_EQ(g_ui.popup.items[2], "-24 LUFS");
  EXPECT_EQ(g_ui.popup.selected, 2 + 8);  // -16, the default
  EXPECT_EQ(g_ui.popup.switches[0], 0);
  const auto row_y = [](int i) { return g_ui.popup.box.y + 4 + 28 * i + 14; };
  struct Step {
    int row;
    bool on;
    float target;
  } steps[] = {{0, true, -16}, {1, true, -16}, {6, true, -20}, {16, true, -10}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.row);
    g_ui.save_at = 0;
    draw();
    on_mouse_down(g_ui.popup.box.x + 40, row_y(st.row - g_ui.popup.scroll));
    ASSERT_TRUE(g_ui.popup.open);
    EXPECT_EQ(s_.auto_level, st.on);
    EXPECT_EQ(s_.auto_level_target, st.target);
    EXPECT_EQ(g_ui.popup.switches[0], st.on ? 1 : 0);
    frame();
    ASSERT_FALSE(g_engine.levellers.empty());
    EXPECT_EQ(g_engine.levellers.back(), std::make_pair(st.on, st.target));
    EXPECT_EQ(g_ui.save_at != 0, st.row != 1);  // the heading changes nothing
  }
  EXPECT_EQ(g_engine.levellers.size(), 3u);  // three changes; the heading sent none

  // By keys: the box is first in the header's order; Return opens the list
  // on the current target, Home goes to the switch, Return turns it off.
  press(Key::Escape);
  ASSERT_FALSE(g_ui.popup.open);
  g_ui.keys.focus = 0;
  press(Key::Tab);
  EXPECT_EQ(g_ui.keys.focus, kTargetLoudness);
  press(Key::Enter);
  ASSERT_TRUE(g_ui.popup.open);
  press(Key::Home);
  EXPECT_EQ(g_ui.popup.hover, 0);
  press(Key::Enter);
  EXPECT_FALSE(s_.auto_level);
  EXPECT_EQ(g_engine.levellers.back(), std::make_pair(false, -10.0f));
  EXPECT_EQ(g_ui.keys.focus, kTargetLoudness);
}

// Choosing the night preset (here from its popup row) brings Auto level
// with it, sent like any wish; another preset takes it back.
TEST_F(KeysTest, TheNightPresetBringsAutoLevelAndTakesItBack) {
  using uitest::g_engine;
  draw();
  ASSERT_TRUE(choose_preset("b:preset_night"));
  EXPECT_TRUE(auto_level());
  EXPECT_EQ(auto_level_target(), -24.0f);
  frame();
  ASSERT_FALSE(g_engine.levellers.empty());
  EXPECT_EQ(g_engine.levellers.back(), std::make_pair(true, -24.0f));
  ASSERT_TRUE(choose_preset("b:lpreset_loud"));
  EXPECT_FALSE(auto_level());
  frame();
  EXPECT_EQ(g_engine.levellers.back(), std::make_pair(false, -24.0f));
}

// The Programs list by keys: Return on the button opens it, Down reaches a
// program, Space switches it and the list stays open on that row (the
// engine hears it in the next frame); the settings panel's list of the
// programs kept out forgets one with Delete.
TEST_F(KeysTest, AProgramsRowSwitchesByKeyAndTheListStaysOpen) {
  using audio::Place;
  uitest::g_engine.apps = {{"firefox", "Firefox", "", Place::Limiter, "brimwall", false},
                           {"zoom", "Zoom", "", Place::Limiter, "brimwall", false}};
  draw();
  g_ui.keys.focus = kTargetApps;
  press(Key::Enter);
  ASSERT_TRUE(g_ui.popup.open);
  press(Key::Down);
  press(Key::Down);
  ASSERT_EQ(g_ui.popup.hover, 1);
  EXPECT_EQ(g_ui.popup.switches, (std::vector<int>{1, 1}));
  press(Key::Space);
  EXPECT_TRUE(g_ui.popup.open);
  EXPECT_EQ(g_ui.popup.hover, 1);
  EXPECT_EQ(g_ui.popup.switches, (std::vector<int>{1, 0}));
  EXPECT_EQ(s_.excluded, std::vector<std::string>{"zoom"});
  ASSERT_FALSE(uitest::g_engine.excluded.empty());
  EXPECT_EQ(uitest::g_engine.excluded.back(), std::vector<std::string>{"zoom"});
  press(Key::Enter);  // back through the limiter
  EXPECT_EQ(g_ui.popup.switches, (std::vector<int>{1, 1}));
  EXPECT_TRUE(s_.excluded.empty());
  press(Key::Space);
  press(Key::Escape);
  EXPECT_FALSE(g_ui.popup.open);

  s_.excluded = {"zoom", "ardour"};
  open_settings();
  draw();
  for (int i = 0; i < 20 && g_ui.keys.focus != kTargetExcluded; ++i) press(Key::Tab);
  ASSERT_EQ(g_ui.keys.focus, kTargetExcluded);
  press(Key::Space);
  ASSERT_TRUE(g_ui.popup.open);
  EXPECT_EQ(g_ui.popup.items, (std::vector<std::string>{"zoom", "ardour"}));
  press(Key::Down);
  press(Key::Delete);
  EXPECT_EQ(s_.excluded, std::vector<std::string>{"zoom"});
  EXPECT_EQ(g_ui.popup.items, std::vector<std::string>{"zoom"});
  press(Key::Delete);
  EXPECT_TRUE(s_.excluded.empty());
  EXPECT_EQ(g_ui.popup.items, std::vector<std::string>{"None"});
  frame();
  EXPECT_TRUE(uitest::g_engine.excluded.back().empty());
  EXPECT_NE(g_ui.save_at, 0u);
}

// ---- Shortcuts -----------------------------------------------------------------------

TEST_F(KeysTest, ShortcutsActButNotWhileATextFieldHasTheKeys) {
  draw();
  const bool active = s_.active;
  press(Key::B, kModCtrl);
  EXPECT_NE(s_.active, active);
  press(Key::B, kModCtrl);
  EXPECT_EQ(s_.active, active);
  press(Key::B);  // without Ctrl: nothing
  EXPECT_EQ(s_.active, active);

  g_ui.keys.focus = kTargetSave;
  press(Key::S, kModCtrl);
  ASSERT_TRUE(g_ui.save.open);
  EXPECT_EQ(g_ui.keys.focus, kTargetSaveField);
  EXPECT_TRUE(text_field_focused());
  press(Key::B, kModCtrl);
  press(Key::Q, kModCtrl);
  press(Key::Comma, kModCtrl);
  EXPECT_EQ(s_.active, active);
  EXPECT_EQ(hoststub::host().quits, 0);
  EXPECT_FALSE(g_ui.settings_open);
  // Tab to the buttons: no text field has the keys, the shortcuts act again.
  press(Key::Tab);
  EXPECT_EQ(g_ui.keys.focus, kTargetSaveCancel);
  press(Key::Space);
  EXPECT_FALSE(g_ui.save.open);
  EXPECT_EQ(g_ui.keys.focus, kTargetSave);  // back where the dialog was opened from

  press(Key::Comma, kModCtrl);
  EXPECT_TRUE(g_ui.settings_open);
  press(Key::Escape);
  EXPECT_FALSE(g_ui.settings_open);
  press(Key::M, kModCtrl | kModShift);
  EXPECT_TRUE(s_.compact);
  press(Key::M, kModCtrl | kModShift);
  EXPECT_FALSE(s_.compact);
  // The value field is a text field too.
  g_ui.keys.focus = K(fx::kGain);
  press(Key::Enter);
  ASSERT_TRUE(g_ui.keys.field.open);
  press(Key::Q, kModCtrl);
  EXPECT_EQ(hoststub::host().quits, 0);
  press(Key::Escape);
  press(Key::Q, kModCtrl);
  EXPECT_EQ(hoststub::host().quits, 1);
}

// ---- Tooltips ------------------------------------------------------------------------

TEST_F(KeysTest, TooltipsStayOnScreenAndNeverCoverTheirControl) {
  const float W = 420, H = 132;
  const gfx::Rect controls[] = {{10, 42, 44, 44},  {380, 6, 30, 24}, {0, 0, 420, 20},
                                {0, 100, 420, 32}, {400, 50, 20, 20}};
  for (const gfx::Rect& r : controls)
    for (float w : {60.0f, 200.0f, 380.0f}) {
      const gfx::Rect b = place_tip(r, w, 30, W, H);
      SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " w " + std::to_string(w));
      EXPECT_GE(b.x, 0);
      EXPECT_GE(b.y, 0);
      EXPECT_LE(b.x + b.w, W);
      EXPECT_LE(b.y + b.h, H);
      const bool apart = b.x + b.w <= r.x || r.x + r.w <= b.x || b.y + b.h <= r.y ||
                         r.y + r.h <= b.y;
      if (r.w < W - 60) EXPECT_TRUE(apart) << "covers the control";
    }
}

TEST_F(KeysTest, TooltipsNameTheControlItsValueAndItsShortcut) {
  draw();
  EXPECT_EQ(tip_text(K(fx::kCeiling)), "Ceiling · L: " + fx::describe(1, s_.params.knob[1]));
  EXPECT_NE(tip_text(kTargetPower).find("Ctrl+B"), std::string::npos);
  EXPECT_NE(tip_text(kTargetSave).find("Ctrl+g_ui.settings"), std::string::npos);
  EXPECT_EQ(tip_text(kTargetPeakStrip), i18n::T("tip_peak_strip"));
  // Shown 0.6 s after the pointer came to rest on a control, not before.
  const gfx::Rect r = target_rect(kTargetTruePeak);
  on_mouse_move(r.x + 5, r.y + 5);
  hoststub::host().now_ms += 500;
  on_frame();
  EXPECT_FALSE(g_ui.keys.tip_shown);
  hoststub::host().now_ms += 150;
  on_frame();
  EXPECT_TRUE(g_ui.keys.tip_shown);
  draw();
  const gfx::Rect b = g_ui.keys.tip_box;
  EXPECT_GT(b.w, 0);
  EXPECT_TRUE(b.y >= r.y + r.h || b.y + b.h <= r.y);
}

// ---- Undo of a deleted preset --------------------------------------------------------

TEST_F(KeysTest, ADeletedUserPresetComesBackByTheNoteOrCtrlZ) {
  add_presets(3);
  s_.preset = "u:P2";
  draw();
  for (bool by_click : {true, false}) {
    SCOPED_TRACE(by_click ? "a click on the note" : "Ctrl+Z");
    open_presets();
    draw();
    const int p2 = static_cast<int>(std::find(g_ui.popup.items.begin(), g_ui.popup.items.end(), "P2") -
                                    g_ui.popup.items.begin());
    g_ui.popup.hover = p2;
    press(Key::Delete);
    ASSERT_EQ(s_.user.size(), 2u);
    EXPECT_EQ(s_.preset, "");
    press(Key::Escape);
    ASSERT_TRUE(g_ui.undo.shown);
    ASSERT_GT(g_ui.undo.box.w, 0);
    if (by_click)
      on_mouse_down(cx(g_ui.undo.box), cy(g_ui.undo.box));
    else
      press(Key::Z, kModCtrl);
    frame();
    ASSERT_EQ(s_.user.size(), 3u);
    EXPECT_EQ(s_.user[1].name, "P2");  // at its place
    EXPECT_EQ(s_.preset, "u:P2");      // and selected again
    EXPECT_FALSE(g_ui.undo.shown);
    EXPECT_NE(g_ui.save_at, 0u);
  }
  // The note goes after a few seconds; then nothing comes back.
  open_presets();
  g_ui.popup.hover = static_cast<int>(g_ui.popup.items.size()) - 1;
  press(Key::Delete);
  press(Key::Escape);
  ASSERT_TRUE(g_ui.undo.shown);
  hoststub::host().now_ms += kUndoMs;
  frame();
  EXPECT_FALSE(g_ui.undo.shown);
  press(Key::Z, kModCtrl);
  EXPECT_EQ(s_.user.size(), 2u);
}

TEST_F(KeysTest, BuiltInPresetsAndTheLegendExplainThemselves) {
  draw();
  open_presets();
  draw();
  for (size_t i = 0; i < fx::presets().size(); ++i) {
    const std::string& note = g_ui.popup.notes[i + 1];
    EXPECT_FALSE(note.empty());
    EXPECT_EQ(note.find("_desc"), std::string::npos) << "untranslated key: " << note;
  }
  g_ui.popup.hover = 3;
  draw();
  const gfx::Rect b = g_ui.keys.tip_box, box = g_ui.popup.box;
  EXPECT_GT(b.w, 0);
  EXPECT_TRUE(b.x >= box.x + box.w || b.x + b.w <= box.x) << "the line covers the popup";
  press(Key::Escape);
  // The legend: its entries for limited and raised cells have tooltips.
  const gfx::Rect cut = g_ui.keys.legend[0][0];
  ASSERT_GT(cut.w, 0);
  EXPECT_EQ(tip_zone(cx(cut), cy(cut)), kTipLegend);
  EXPECT_EQ(tip_text(kTipLegend), std::string("Limited: ") + i18n::T("tip_limited"));
  EXPECT_EQ(tip_text(kTipLegend + 3), std::string("Raised: ") + i18n::T("tip_raised"));
}

}  // namespace
