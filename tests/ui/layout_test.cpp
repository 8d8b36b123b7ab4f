// Sizing, the layout record and the hit test, without a window.
#include <functional>

#include "ui/host.h"
#include "ui_fixture.h"

namespace {

using gfx::Rect;
using uitest::cx;
using uitest::cy;
using uitest::UiTest;

void expect_rect(const Rect& got, const Rect& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-3) << what;
  EXPECT_NEAR(got.y, want.y, 1e-3) << what;
  EXPECT_NEAR(got.w, want.w, 1e-3) << what;
  EXPECT_NEAR(got.h, want.h, 1e-3) << what;
}

TEST_F(UiTest, ViewScalesAgainstTheReferenceSizeOfTheView) {
  struct Case {
    bool bound, compact, collapsed;
    int w, h;
    ui::View want;
  } cases[] = {
      {true, false, false, 2360, 1600, {2, 1180, 800}},
      {true, false, false, 1180, 1600, {1, 1180, 1600}},  // extra height below the footer
      {true, false, false, 100, 100, {0.25f, 400, 400}},  // the smallest scale
      {true, false, true, 1180, 420, {1, 1180, 420}},
      {true, false, true, 2360, 1000, {2, 1180, 500}},
      {true, true, true, 840, 264, {2, 420, 132}},  // compact wins over folded
      {true, false, false, 0, 500, {1, 0, 500}},
      {true, false, false, 500, -3, {1, 500, -3}},
      {false, false, false, 640, 480, {1, 640, 480}},
  };
  for (const Case& c : cases) {
    s_.compact = c.compact;
    s_.collapsed = c.collapsed;
    ui::g_ui.settings = c.bound ? &s_ : nullptr;
    const ui::View v = ui::view_for(c.w, c.h);
    EXPECT_FLOAT_EQ(v.scale, c.want.scale) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(v.w, c.want.w) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(v.h, c.want.h) << c.w << "x" << c.h;
  }
}

TEST_F(UiTest, ColumnSegmentsSnapToDevicePixels) {
  struct Case {
    float px, w, h;
    bool compact;
    ui::ColumnGeom want;
  } cases[] = {
      {1, 13, 206, false, {13, 3, 5, 41}},
      {1, 13, 206, true, {13, 2, 3, 69}},
      {1, 13, 3, false, {13, 3, 5, 4}},  // never fewer than four
      {1, 0.3f, 50, true, {1, 2, 3, 17}},  // never thinner than a pixel
      {2, 13.3f, 206, false, {13, 3, 5, 41}},
      {2, 4.2f, 166, true, {4, 2, 3, 55}},
      {1.5f, 13, 206, false, {12.6666667f, 5 / 1.5f, 8 / 1.5f, 39}},  // 4.5 px rounds up to 5
      {1.5f, 7, 60, true, {6.6666667f, 2, 5 / 1.5f, 18}},  // a 1-unit gap is 2 pixels
      {0.5f, 13, 206, true, {12, 2, 4, 52}},  // 1 unit is half a pixel: one pixel each
  };
  for (const Case& c : cases) {
    ui::set_pixel_scale(c.px);
    const ui::ColumnGeom g = ui::column_geom(c.w, c.h, c.compact);
    const std::string what = std::to_string(c.px) + " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_NEAR(g.bar_w, c.want.bar_w, 1e-4) << what;
    EXPECT_NEAR(g.seg_h, c.want.seg_h, 1e-4) << what;
    EXPECT_NEAR(g.pitch, c.want.pitch, 1e-4) << what;
    EXPECT_EQ(g.count, c.want.count) << what;
  }
  ui::set_pixel_scale(0);
  EXPECT_EQ(ui::g_ui.px, 1.0f);
  ui::set_pixel_scale(-2);
  EXPECT_EQ(ui::g_ui.px, 1.0f);
}

TEST_F(UiTest, FullLayoutAt1180IsMirroredAroundTheBridge) {
  ui::layout_full(1180, 800);
  const ui::Layout& l = ui::g_ui.layout;
  const std::pair<Rect, Rect> fixed[] = {
      {l.settings_btn, {1120, 16, 42, 38}},  {l.compact_btn, {1070, 16, 42, 38}},
      {l.handle, {556, 389, 68, 14}},        {l.top_unit, {18, 70, 1144, 318}},
      {l.bridge, {459, 86, 262, 286}},       {l.peak_strip, {469, 94, 242, 22}},
      {l.panel[0], {40, 84, 401, 290}},      {l.panel[1], {739, 84, 401, 290}},
      {l.spectrum[0], {74, 114, 339, 166}},  {l.spectrum[1], {773, 114, 339, 166}},
      {l.history[0], {74, 302, 339, 62}},    {l.history[1], {773, 302, 339, 62}},
      {l.columns[0], {499, 130, 13, 206}},   {l.columns[1], {525, 130, 13, 206}},
      {l.columns[2], {576.5f, 130, 13, 206}}, {l.columns[3], {602.5f, 130, 13, 206}},
      {l.columns[4], {642, 130, 13, 206}},   {l.columns[5], {668, 130, 13, 206}},
      {l.unit[0], {18, 404, 916, 156}},      {l.unit[1], {18, 572, 916, 156}},
      {l.master, {948, 404, 214, 324}},      {l.fader, {1080, 474, 6, 146}},
      {l.fader_hit, {1054, 462, 58, 170}},   {l.out_meter[0], {1110, 474, 7, 146}},
      {l.out_meter[1], {1121, 474, 7, 146}}, {l.true_peak_btn, {970, 662, 170, 26}},
      {l.couple_btn, {970, 694, 170, 26}},
  };
  for (size_t i = 0; i < std::size(fixed); ++i) expect_rect(fixed[i].first, fixed[i].second, std::to_string(i).c_str());

  // Header widths follow the texts but always chain up to the compact button.
  EXPECT_GE(l.power_btn.w, 112);
  EXPECT_LE(l.power_btn.w, 172);
  EXPECT_FLOAT_EQ(l.header_mute_btn.x + 50, l.compact_btn.x);
  EXPECT_FLOAT_EQ(l.power_btn.x + l.power_btn.w + 14, l.header_mute_btn.x);
  EXPECT_FLOAT_EQ(l.save_btn.x, l.power_btn.x - 52);
  EXPECT_FLOAT_EQ(l.preset_box.w, 250 - (l.power_btn.w - 112));
  EXPECT_FLOAT_EQ(l.preset_box.x + l.preset_box.w + 6, l.save_btn.x);
  for (int c = 0; c < 2; ++c) {
    EXPECT_FLOAT_EQ(l.bypass_btn[c].x + l.bypass_btn[c].w, l.unit[c].x + l.unit[c].w - 26);
    EXPECT_GE(l.bypass_btn[c].w, 96);
    EXPECT_LE(l.bypass_btn[c].w, 150);
    EXPECT_GT(l.unit_caption[c].w, 40);
    EXPECT_LE(l.unit_caption[c].w, 240);
  }
  EXPECT_FLOAT_EQ(l.device_box.y, 750);
  EXPECT_FLOAT_EQ(l.device_box.w, 440);
  // The programs button 10 to the right of the device box, the status after it.
  EXPECT_FLOAT_EQ(l.apps_btn.x, l.device_box.x + 440 + 10);
  EXPECT_FLOAT_EQ(l.apps_btn.y, 750);
  EXPECT_FLOAT_EQ(l.status_area.x, l.apps_btn.x + l.apps_btn.w + 16);
  EXPECT_FLOAT_EQ(l.status_area.x + l.status_area.w, 1162);

  // Knob rows: both channels alike, filling a..b of their unit exactly.
  const float a = 44, b = 908, p = (b - a) / 8.35f;
  for (int c = 0; c < 2; ++c) {
    const float y = l.unit[c].y + 90;
    const float want[7] = {a + 0.575f * p, a + 1.725f * p, 0, 0, 0, 0, b - 0.5f * p};
    for (int k : {0, 1, 6}) EXPECT_NEAR(l.knobs[7 * c + k].cx, want[k], 1e-3) << c << " " << k;
    for (int k = 0; k < 7; ++k) {
      EXPECT_FLOAT_EQ(l.knobs[7 * c + k].cy, y);
      EXPECT_FLOAT_EQ(l.knobs[7 * c + k].r, k < 2 ? 25 : 21);
    }
    EXPECT_NEAR(l.knobs[7 * c + 3].cx - l.knobs[7 * c + 2].cx, p, 1e-3);
    EXPECT_NEAR(l.knobs[7 * c + 5].cx - l.knobs[7 * c + 4].cx, 1.35f * p, 1e-3);  // group gap
  }
  EXPECT_FLOAT_EQ(l.knobs[14].cx, 1000);
  EXPECT_FLOAT_EQ(l.knobs[14].cy, 522);
  EXPECT_FLOAT_EQ(l.knobs[14].r, 24);
  // The output knob rides on its fader and is never hit as a circle.
  EXPECT_FLOAT_EQ(l.knobs[15].cx, 1083);
  EXPECT_FLOAT_EQ(l.knobs[15].cy, 474);
  EXPECT_FLOAT_EQ(l.knobs[15].r, 0);
  for (float v : {0.25f, -1.0f, std::nanf(""), 7.0f}) {
    s_.params.knob[fx::kKnobOutput] = v;
    ui::layout_full(1180, 800);
    const float clamped = v == 0.25f ? 0.25f : (v > 1 ? 1.0f : 0.0f);
    EXPECT_FLOAT_EQ(l.knobs[15].cy, 474 + (1 - clamped) * 146) << v;
  }
}

TEST_F(UiTest, FoldedLayoutGivesTheWindowToTheUpperUnit) {
  s_.collapsed = true;
  ui::layout_full(1180, 420);
  const ui::Layout& l = ui::g_ui.layout;
  expect_rect(l.top_unit, {18, 70, 1144, 320}, "top");
  expect_rect(l.bridge, {459, 86, 262, 288}, "bridge");
  expect_rect(l.panel[1], {739, 84, 401, 292}, "panel");
  expect_rect(l.columns[0], {499, 130, 13, 208}, "column");
  const float hist = 0.24f * 292;  // above the 64 minimum
  expect_rect(l.spectrum[0], {74, 114, 339, 234 - hist - 4}, "spectrum");
  expect_rect(l.history[1], {773, 136 + 234 - hist - 4, 339, hist}, "history");
  expect_rect(l.handle, {556, 395, 68, 18}, "handle");
  EXPECT_FLOAT_EQ(l.unit[0].y, 406);  // below the window
  EXPECT_FLOAT_EQ(l.unit[1].y, 574);
  EXPECT_FLOAT_EQ(l.master.y, 406);

  // Short windows keep the history well at 64.
  ui::layout_full(1180, 300);
  EXPECT_FLOAT_EQ(l.history[0].h, 64);
}

// ---- Hit test ------------------------------------------------------------------------

struct HitCase {
  const char* what;
  std::function<void(Settings&)> setup;  // before the layout
  std::function<std::pair<float, float>()> point;
  int want;
};

std::pair<float, float> centre(const Rect& r) { return {cx(r), cy(r)}; }

TEST_F(UiTest, HitTestTakesTheFirstMatchInItsOrder) {
  using namespace ui;
  auto none = [](Settings&) {};
  auto off = [](Settings& s) { s.active = false; };
  auto folded = [](Settings& s) { s.collapsed = true; };
  auto compact = [](Settings& s) {
    s.compact = true;
    g_ui.layout.close_btn = {382, 6, 28, 24};
    g_ui.layout.expand_btn = {348, 6, 30, 24};
    g_ui.layout.mute_btn = {312, 6, 30, 24};
    g_ui.layout.compact_power = {10, 42, 44, 44};
  };
  auto crash = [](Settings&) {
    g_ui.crash.shown = true;
    g_ui.crash.send_btn = {500, 500, 100, 30};
    g_ui.crash.discard_btn = {620, 500, 100, 30};
  };
  auto save = [](Settings&) {
    g_ui.save.open = true;
    g_ui.save.card = {400, 300, 380, 200};
    g_ui.save.field = {420, 360, 340, 30};
    g_ui.save.confirm_btn = {600, 440, 80, 30};
    g_ui.save.cancel_btn = {690, 440, 80, 30};
  };
  auto panel = [](Settings&) {
    g_ui.settings_open = true;
    g_ui.layout.settings_panel = {40, 70, 1100, 700};
    g_ui.layout.autostart_row = {60, 100, 400, 30};
    g_ui.layout.language_box = {60, 200, 200, 30};
    g_ui.layout.linux_link = {700, 300, 200, 18};
  };
  const auto at = [](float x, float y) { return [x, y] { return std::pair{x, y}; }; };
  const auto mid = [](const Rect& r) { return [&r] { return centre(r); }; };
  const auto knob = [](int k, float dx = 0, float dy = 0) {
    return [=] { return std::pair{g_ui.layout.knobs[k].cx + dx, g_ui.layout.knobs[k].cy + dy}; };
  };
  const HitCase cases[] = {
      {"power", none, mid(g_ui.layout.power_btn), kTargetPower},
      {"power, left edge inside", none, [] { return std::pair{g_ui.layout.power_btn.x, cy(g_ui.layout.power_btn)}; }, kTargetPower},
      {"power, right edge outside", none, [] { return std::pair{g_ui.layout.power_btn.x + g_ui.layout.power_btn.w, cy(g_ui.layout.power_btn)}; }, kTargetNone},
      {"power, bottom edge outside", none, [] { return std::pair{cx(g_ui.layout.power_btn), g_ui.layout.power_btn.y + g_ui.layout.power_btn.h}; }, kTargetNone},
      {"compact", none, mid(g_ui.layout.compact_btn), kTargetCompact},
      {"settings", none, mid(g_ui.layout.settings_btn), kTargetSettings},
      {"handle", none, mid(g_ui.layout.handle), kTargetHandle},
      {"peak strip", none, mid(g_ui.layout.peak_strip), kTargetPeakStrip},
      {"preset", none, mid(g_ui.layout.preset_box), kTargetPreset},
      {"save", none, mid(g_ui.layout.save_btn), kTargetSave},
      {"mute", none, mid(g_ui.layout.header_mute_btn), kTargetMute},
      {"device", none, mid(g_ui.layout.device_box), kTargetDevice},
      {"caption L", none, mid(g_ui.layout.unit_caption[0]), kTargetCaptionL},
      {"bypass L", none, mid(g_ui.layout.bypass_btn[0]), kTargetBypassL},
      {"caption R", none, mid(g_ui.layout.unit_caption[1]), kTargetCaptionR},
      {"bypass R", none, mid(g_ui.layout.bypass_btn[1]), kTargetBypassR},
      {"true peak", none, mid(g_ui.layout.true_peak_btn), kTargetTruePeak},
      {"couple", none, mid(g_ui.layout.couple_btn), kTargetCouple},
      {"fader", none, mid(g_ui.layout.fader_hit), kTargetFader},
      {"output knob centre is the fader", none, knob(15), kTargetFader},
      {"gain L, radius + 8", none, knob(0, 33), kTargetKnob},
      {"gain L, just beyond", none, knob(0, 33.2f), kTargetNone},
      {"attack R, radius + 8", none, knob(9, 0, 29), kTargetKnob + 9},
      {"attack R, just beyond", none, knob(9, 0, 29.2f), kTargetNone},
      {"mix R", none, knob(13), kTargetKnob + 13},
      {"link", none, knob(14, -32), kTargetKnob + 14},
      {"spectrum well", none, mid(g_ui.layout.spectrum[0]), kTargetNone},
      // Off: the controls are drawn but inert; the frame of the window still answers.
      {"off: preset", off, mid(g_ui.layout.preset_box), kTargetNone},
      {"off: save", off, mid(g_ui.layout.save_btn), kTargetNone},
      {"off: mute", off, mid(g_ui.layout.header_mute_btn), kTargetNone},
      {"off: knob", off, knob(0), kTargetNone},
      {"off: bypass", off, mid(g_ui.layout.bypass_btn[1]), kTargetNone},
      {"off: fader", off, mid(g_ui.layout.fader_hit), kTargetNone},
      {"off: power", off, mid(g_ui.layout.power_btn), kTargetPower},
      {"off: compact", off, mid(g_ui.layout.compact_btn), kTargetCompact},
      {"off: settings", off, mid(g_ui.layout.settings_btn), kTargetSettings},
      {"off: handle", off, mid(g_ui.layout.handle), kTargetHandle},
      {"off: peak strip", off, mid(g_ui.layout.peak_strip), kTargetPeakStrip},
      {"off: device", off, mid(g_ui.layout.device_box), kTargetDevice},
      // Folded: no footer, no units.
      {"folded: handle", folded, mid(g_ui.layout.handle), kTargetHandle},
      {"folded: preset", folded, mid(g_ui.layout.preset_box), kTargetPreset},
      {"folded: device", folded, mid(g_ui.layout.device_box), kTargetNone},
      {"folded: knob", folded, knob(0), kTargetNone},
      // Modal layers and the status note.
      {"crash: send", crash, at(550, 510), kTargetCrashSend},
      {"crash: discard", crash, at(650, 510), kTargetCrashDiscard},
      {"crash: covers the power button", crash, mid(g_ui.layout.power_btn), kTargetCrashBackground},
      {"crash: not in the compact view", [&](Settings& s) { crash(s), compact(s); }, at(200, 100), kTargetCompactBackground},
      {"save: confirm", save, at(640, 450), kTargetSaveConfirm},
      {"save: cancel", save, at(700, 450), kTargetSaveCancel},
      {"save: field", save, at(500, 370), kTargetSaveField},
      {"save: card", save, at(410, 310), kTargetSaveCard},
      {"save: outside is nothing", save, mid(g_ui.layout.power_btn), kTargetNone},
      {"save above the status note", [&](Settings& s) { save(s), g_ui.note_click = {0, 0, 1180, 800}; }, at(500, 370), kTargetSaveField},
      {"status note over the power button", [](Settings&) { g_ui.note_click = {900, 0, 280, 60}; }, mid(g_ui.layout.power_btn), kTargetStatusNote},
      {"status note without width", [](Settings&) { g_ui.note_click = {900, 0, 0, 60}; }, mid(g_ui.layout.power_btn), kTargetPower},
      // Compact view.
      {"compact: close", compact, at(390, 10), kTargetClose},
      {"compact: expand", compact, at(350, 10), kTargetExpand},
      {"compact: mute", compact, at(320, 10), kTargetMute},
      {"compact: power", compact, at(30, 60), kTargetCompactPower},
      {"compact: background", compact, at(200, 100), kTargetCompactBackground},
      {"compact: framed, no close button", [&](Settings& s) { compact(s), g_ui.layout.close_btn = {}; }, at(390, 10), kTargetCompactBackground},
      // Settings panel.
      {"panel: autostart", panel, at(100, 110), kTargetAutostart},
      {"panel: language", panel, at(100, 210), kTargetLanguage},
      {"panel: remove filter not drawn", panel, at(60, 260), kTargetSettingsPanel},
      {"panel: Linux link", panel, at(800, 305), kTargetLinuxLink},
      {"panel: covers the knobs", panel, knob(0), kTargetSettingsPanel},
      {"panel: outside", panel, at(10, 790), kTargetNone},
  };
  for (const HitCase& c : cases) {
    uitest::reset_interface();
    s_ = Settings();
    ui::init(&s_, false);
    c.setup(s_);
    ui::layout_full(1180, s_.collapsed ? 420 : 800);
    const auto [x, y] = c.point();
    EXPECT_EQ(ui::hit(x, y), c.want) << c.what << " at " << x << ", " << y;
  }
}

// Without a window the position is unknown: it stays as stored, and the
// file holds where a running glide was heading.
TEST_F(UiTest, PersistKeepsAnUnknownPositionAndTheGlidesEnd) {
  for (bool compact : {false, true}) {
    s_ = Settings();
    s_.compact = compact;
    s_.win_x = 300, s_.win_y = 200, s_.win_w = 1000, s_.win_h = 700;
    s_.mini_x = 40, s_.mini_y = 50, s_.mini_w = 500, s_.mini_h = 160;
    ui::g_ui.glide.active = true;
    ui::g_ui.glide.from = s_.params;
    ui::g_ui.glide.to = s_.params;
    ui::g_ui.glide.to.knob[3] = 0.25f;
    ui::g_ui.glide.to.bypass_r = true;
    s_.params.knob[3] = 0.7f;
    ui::persist();
    EXPECT_FALSE(ui::g_ui.glide.active);
    EXPECT_EQ(s_.params.knob[3], 0.25f);

    const Settings back = settings::load();
    EXPECT_EQ(back.compact, compact);
    EXPECT_EQ(back.win_x, 300);
    EXPECT_EQ(back.win_y, 200);
    EXPECT_EQ(back.win_w, 1000);
    EXPECT_EQ(back.mini_x, 40);
    EXPECT_EQ(back.mini_y, 50);
    EXPECT_EQ(back.mini_h, 160);
    EXPECT_EQ(back.params.knob[3], 0.25f);
    EXPECT_TRUE(back.params.bypass_r);
  }
}

TEST_F(UiTest, InitAndOpenSettingsBindTheRecordAndMarkTheViewDirty) {
  EXPECT_EQ(ui::g_ui.settings, &s_);
  EXPECT_FALSE(ui::g_ui.settings_open);
  ui::g_ui.settings_at_start = true;
  ui::init(&s_, true);
  EXPECT_TRUE(ui::g_ui.settings_open);  // and g_ui.autostart from the real entry
  EXPECT_FALSE(ui::g_ui.autostart);     // the private configuration has none
  ui::take_dirty();
  EXPECT_FALSE(ui::take_dirty());
  ui::g_ui.settings_open = false;
  ui::g_ui.popup.open = true;
  ui::open_settings();
  EXPECT_TRUE(ui::g_ui.settings_open);
  EXPECT_FALSE(ui::g_ui.popup.open);
  EXPECT_TRUE(ui::take_dirty());
  EXPECT_FALSE(ui::take_dirty());
}

}  // namespace
