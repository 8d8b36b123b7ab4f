// Presets tied to output devices: which tie holds for the device and port the
// sound reaches, and what the frame step makes of a change of either.
#include <gtest/gtest.h>

#include "dsp/presets.h"
#include "ui/dialogs.h"
#include "ui/host.h"
#include "ui/model.h"
#include "ui_fixture.h"

namespace {

using uitest::g_engine;

// A laptop's card with two ports, a headset without ports, and null sinks
// (no ports) as the tests' servers have them.
const std::vector<DevicePreset> kTies = {
    {"card", "headphones", "u:Voice", 0.3f},
    {"card", "", "b:lpreset_safety", 0.5f},  // made while the card reported no port
    {"headset", "", "b:lpreset_max", 0.6f},
    {"speakers", "", "b:lpreset_max", 0.5f},
};

TEST(DevicePresetDecision, ATieHoldsForItsDeviceAndPortElseForTheDeviceWithoutPort) {
  struct Case {
    const char* what;
    const char *last_device, *last_port, *device, *port;
    const char* preset;  // the current preset
    float output;
    int want;
  } cases[] = {
      {"headphones plugged into the card", "card", "speaker", "card", "headphones", "b:lpreset_max", 0.5f, 0},
      {"back to the card's speakers: its port-less tie", "card", "headphones", "card", "speaker", "u:Voice", 0.3f, 1},
      {"another device (a null sink: no ports)", "card", "headphones", "speakers", "", "u:Voice", 0.3f, 3},
      {"a device with nothing tied keeps what is set", "speakers", "", "hdmi", "", "b:lpreset_max", 0.5f, -1},
      {"the same device and port: nothing", "card", "headphones", "card", "headphones", "b:lpreset_max", 0.9f, -1},
      {"no device reached", "card", "headphones", "", "", "b:lpreset_max", 0.5f, -1},
      {"a port of a device tied only by port", "headset", "", "headset", "a2dp", "b:lpreset_max", 0.6f, 2},
      {"even when the tie is already set", "speakers", "", "headset", "", "b:lpreset_max", 0.6f, 2},
      {"start: the first device brings a tie that differs", "", "", "card", "headphones", "b:lpreset_max", 0.3f, 0},
      {"start: its output level differs", "", "", "card", "headphones", "u:Voice", 0.5f, 0},
      {"start: on what is tied, nothing (knobs moved since stay)", "", "", "card", "headphones", "u:Voice", 0.3f, -1},
      {"start on a device with nothing tied", "", "", "hdmi", "", "u:Voice", 0.3f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::device_preset_to_apply(kTies, c.last_device, c.last_port, c.device, c.port, c.preset, c.output),
              c.want);
  }
  EXPECT_EQ(ui::tie_for({}, "card", ""), -1);
}

class DevicePresetTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    fx::Params voice = fx::standard_params();
    voice.knob[fx::kCeiling] = voice.knob[fx::kCeiling + fx::kKnobsPerChannel] = 0.2f;
    s_.user = {{"Voice", voice}};
    g_engine.status.state = audio::State::Running;
    g_engine.status.active = true;
    reach("speakers", "");
  }
  // The engine reports the sound on `device` (port `port`); one frame reads
  // it, and the glide that it started is run to its end.
  void reach(const std::string& device, const std::string& port) {
    g_engine.status.device = device;
    g_engine.status.port = port;
    now_ += 20;
    ui::frame::step(now_);
    if (ui::g_ui.glide.active) ui::frame::step(ui::host::ticks_ms() + 2000);
  }
  fx::Params preset_params(const std::string& ref, float output) const {
    fx::Params p = ref == "u:Voice" ? s_.user[0].params : fx::presets()[fx::find_preset(ref.substr(2))].params;
    p.knob[fx::kKnobOutput] = output;
    return p;
  }
  uint64_t now_ = 100000;
};

// The switch ties the current preset and output level to the device and port
// the sound reaches; a change to another device brings its tie, a device
// without one keeps what is set, and the tie is saved.
TEST_F(DevicePresetTest, TheSwitchTiesAndAChangeOfDeviceOrPortBringsTheTie) {
  ASSERT_TRUE(ui::choose_preset("b:lpreset_max"));
  ui::stop_glide();
  ui::set_knob(fx::kKnobOutput, 0.45f);
  EXPECT_FALSE(ui::device_preset_on());
  ASSERT_TRUE(ui::set_device_preset(true));
  EXPECT_TRUE(ui::device_preset_on());

  reach("card", "headphones");  // nothing tied there: everything stays
  EXPECT_EQ(s_.preset, "b:lpreset_max");
  ASSERT_TRUE(ui::choose_preset("u:Voice"));
  ui::set_knob(fx::kKnobOutput, 0.3f);
  ASSERT_TRUE(ui::set_device_preset(true));
  ASSERT_EQ(s_.device_presets.size(), 2u);
  EXPECT_EQ(s_.device_presets[1], (DevicePreset{"card", "headphones", "u:Voice", 0.3f}));
  // Tying again replaces the tie of that device and port.
  ASSERT_TRUE(ui::choose_preset("b:lpreset_safety"));
  ASSERT_TRUE(ui::set_device_preset(true));
  EXPECT_EQ(s_.device_presets.size(), 2u);
  EXPECT_EQ(s_.device_presets[1].preset, "b:lpreset_safety");
  ASSERT_TRUE(ui::choose_preset("u:Voice"));
  ASSERT_TRUE(ui::set_device_preset(true));
  ui::stop_glide();

  reach("card", "speaker");  // the jack pulled out: a port with nothing tied
  EXPECT_EQ(s_.preset, "u:Voice");
  reach("speakers", "");
  EXPECT_EQ(s_.preset, "b:lpreset_max");
  EXPECT_EQ(s_.params, preset_params("b:lpreset_max", 0.45f));
  reach("card", "headphones");
  EXPECT_EQ(s_.preset, "u:Voice");
  EXPECT_EQ(s_.params, preset_params("u:Voice", 0.3f));

  // A reading without a device (a reconnection) and the same device again
  // bring nothing: the knobs moved meanwhile stay.
  s_.params.knob[fx::kCeiling] = 0.9f;
  g_engine.status.state = audio::State::Connecting;
  reach("", "");
  g_engine.status.state = audio::State::Running;
  reach("card", "headphones");
  EXPECT_EQ(s_.params.knob[fx::kCeiling], 0.9f);

  ui::frame::step(now_ + ui::kSaveDelayMs + 100);
  EXPECT_EQ(settings::load().device_presets, s_.device_presets);

  EXPECT_TRUE(ui::set_device_preset(false));
  EXPECT_FALSE(ui::device_preset_on());
  EXPECT_EQ(s_.device_presets.size(), 1u);
}

// Without a device reached, or without a current preset, the switch cannot
// tie; a tied user preset that is deleted unties, and brought back by the
// undo note it is tied again.
TEST_F(DevicePresetTest, NoTieWithoutDeviceOrPresetAndADeletedPresetUnties) {
  s_.preset.clear();  // custom
  EXPECT_FALSE(ui::set_device_preset(true));
  ASSERT_TRUE(ui::choose_preset("u:Voice"));
  ASSERT_TRUE(ui::set_device_preset(true));
  g_engine.status.device.clear();
  ui::g_ui.status.device.clear();
  EXPECT_FALSE(ui::set_device_preset(false));
  EXPECT_EQ(s_.device_presets.size(), 1u);

  ui::open_presets();
  const int row = static_cast<int>(ui::g_ui.popup.items.size()) - 1;  // the user preset
  ASSERT_EQ(ui::g_ui.popup.items[static_cast<size_t>(row)], "Voice");
  ui::popup_delete(row);
  EXPECT_TRUE(s_.device_presets.empty());
  ASSERT_TRUE(ui::undo_delete());
  EXPECT_EQ(s_.device_presets, (std::vector<DevicePreset>{{"speakers", "", "u:Voice", s_.params.knob[fx::kKnobOutput]}}));
}

// The device popup: each device with the preset tied to its active port at
// its right end, and the switch row, which switches and keeps it open; a
// device row chooses the device and closes it.
TEST_F(DevicePresetTest, ThePopupShowsEachDevicesTieAndItsSwitchKeepsItOpen) {
  g_engine.devices = {{"speakers", "Speakers", "", ""}, {"card", "Built-in Audio", "headphones", "Headphones"}};
  s_.device_presets = {{"card", "headphones", "u:Voice", 0.5f}};
  ASSERT_TRUE(ui::choose_preset("b:lpreset_max"));
  ui::open_devices();
  const ui::Popup& p = ui::g_ui.popup;
  EXPECT_EQ(p.items, (std::vector<std::string>{"System default", "Speakers", "Built-in Audio (Headphones)",
                                               "Use this preset on this device"}));
  EXPECT_EQ(p.tags, (std::vector<std::string>{"", "", "Voice", ""}));
  EXPECT_EQ(p.switches, (std::vector<int>{-1, -1, -1, 0}));
  ui::popup_pick(3);
  EXPECT_TRUE(ui::g_ui.popup.open);
  EXPECT_EQ(ui::g_ui.popup.switches[3], 1);
  EXPECT_EQ(ui::g_ui.popup.tags[1], "Maximum");
  ui::popup_pick(2);
  EXPECT_FALSE(ui::g_ui.popup.open);
  EXPECT_EQ(s_.output, "card");
}

}  // namespace
