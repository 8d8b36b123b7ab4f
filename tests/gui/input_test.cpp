// Every control of the window driven as a person would, with xdotool: clicks,
// drags, the wheel, double clicks and typed text. The effects are checked
// where a user notices them: the sound at the device, the settings file after
// the save pause (and after a restart), the autostart entry on disk, the
// addresses handed to the desktop, and screenshots of every popup and dialog.
//
// Where things are on screen comes from the interface's own layout: a twin
// of the interface runs in this process on a copy of the settings, laid out
// and painted like the program's window (the same code), and tells the test
// where the program drew each control.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dsp/leveller.h"
#include "dsp/params.h"
#include "dsp/presets.h"
#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "support/gui.h"
#include "keys.h"
#include "ui/dialogs.h"
#include "ui/keys.h"
#include "ui/maker.h"
#include "ui/state.h"

namespace {

using gui::Image;
using namespace std::chrono_literals;

constexpr double kAmp = 0.3;  // the foreign player's sine

void pause(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

double amplitude(double db) { return std::pow(10.0, db / 20.0); }

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

int gfxtest_distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return d;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The interface's twin: same code, same settings, painted offscreen.
class Twin {
 public:
  Twin() {
    gfx::init();
    ui::init(&s, false);
  }
  // Lays out and paints base and overlay at w x h, as the window does.
  void paint(int w = 1180, int h = 800) {
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surf);
    gfx::set_context(cr);
    ui::draw_base(w, h);
    ui::draw_overlay(w, h);
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
  }
  Settings s;
};

float mx(const gfx::Rect& r) { return r.x + r.w / 2; }
float my(const gfx::Rect& r) { return r.y + r.h / 2; }

class Input : public gui::Fixture {
 protected:
  void SetUp() override {
    gui::Fixture::SetUp();
    if (HasFatalFailure()) return;
    // A desktop session's UTF-8 locale, for xdotool (which reads the text to
    // type in it) and the program (whose window library reads typed
    // characters through the X input method of the locale).
    setenv("LANG", "C.UTF-8", 1);
    ASSERT_TRUE(guikeys::bind({0xE9, 0x101D11E}));  // keysyms of "é" and "𝄞"
    // The desktop's address handler: records what the program opens.
    bin_ = home_ + "/bin";
    ::mkdir(bin_.c_str(), 0755);
    opened_ = home_ + "/opened.txt";
    std::ofstream(bin_ + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    ::chmod((bin_ + "/xdg-open").c_str(), 0755);
  }

  bool start(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {}) {
    const std::string path = std::string("PATH=") + bin_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    std::vector<std::string> all = {path, "SDL_MOUSE_FOCUS_CLICKTHROUGH=1"};
    all.insert(all.end(), env.begin(), env.end());
    if (!start_program(args, all)) return false;
    wid_ = window();
    if (wid_.empty()) return false;
    gui::xdotool({"windowfocus", "--sync", wid_});
    pause(300ms);
    return true;
  }
  void stop() {
    gui::signal_program(program_, SIGTERM);
    EXPECT_EQ(gui::wait_exit(&program_, 10000), 0);
  }

  // ---- A person's hand -------------------------------------------------------------
  void move(float x, float y) { gui::xdotool({"mousemove", "--window", wid_, str(x), str(y)}); }
  void click(float x, float y) {
    move(x, y);
    gui::xdotool({"click", "1"});
    pause(650ms);  // the next click is not a double click
  }
  void click(const gfx::Rect& r) { click(mx(r), my(r)); }
  void double_click(float x, float y) {
    move(x, y);
    gui::xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    pause(650ms);
  }
  void wheel(float x, float y, int notches_up) {
    move(x, y);
    gui::xdotool({"click", "--repeat", std::to_string(std::abs(notches_up)), "--delay", "40",
                  notches_up > 0 ? "4" : "5"});
    pause(300ms);
  }
  void key(const std::string& k) {
    gui::xdotool({"key", "--clearmodifiers", k});
    pause(200ms);
  }
  void type(const std::string& text) {
    gui::xdotool({"type", "--delay", "80", "--", text});  // "--": a text may start with "-"
    pause(300ms);
  }
  bool look(const std::string& name, Image* img = nullptr) {
    Image local;
    return shot(wid_, name, img ? img : &local);
  }

  // ---- What a user notices -----------------------------------------------------------
  static sound::Recording listen(const std::string& device = "speakers") {
    pause(350ms);  // the change reaches the device, the old sound drains
    return sound::record(device + ".monitor", 0.6);
  }
  // The settings file once the save pause has passed (for what must not
  // have changed).
  static Settings saved() {
    pause(1700ms);
    return settings::load();
  }
  // The settings file once the deferred save has written what `ready` looks
  // for; the last reading after 8 s, for the expectations to show.
  static Settings saved_when(const std::function<bool(const Settings&)>& ready) {
    Settings s;
    sound::wait_for([&] {
      s = settings::load();
      return ready(s);
    }, 8000);
    return s;
  }
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::ifstream in(opened_);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  std::string bin_, opened_, wid_;
  Twin twin_;
};

// ---- The sound -------------------------------------------------------------------------

TEST_F(Input, KnobsAndSwitchesAtTheDevice) {
  sound::Child player = sound::play("ForeignPlayer", kAmp);
  ASSERT_TRUE(start());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  twin_.paint();
  const ui::KnobCircle ceiling = ui::g_ui.layout.knobs[fx::kCeiling];
  const double standard = amplitude(fx::ceiling_db(fx::standard_params().knob[fx::kCeiling]));
  EXPECT_NEAR(listen().peak(), standard, standard * 0.02) << "limited to the standard ceiling";

  // Drag the left ceiling knob 100 px down: both ceilings (coupled) drop by
  // half their range, snapped to tenths of a decibel.
  move(ceiling.cx, ceiling.cy);
  gui::xdotool({"mousedown", "1"});
  for (int dy = 10; dy <= 100; dy += 10) move(ceiling.cx + 3, ceiling.cy + dy);
  pause(150ms);
  Image bubble;
  ASSERT_TRUE(look("drag-bubble", &bubble));
  gui::xdotool({"mouseup", "1"});
  const auto ceiling_of = [](const Settings& s) { return fx::ceiling_db(s.params.knob[fx::kCeiling]); };
  Settings st = saved_when([&](const Settings& s) { return std::abs(ceiling_of(s) + 12.2f) < 0.11f; });
  const float dragged_db = ceiling_of(st);
  EXPECT_NEAR(dragged_db, -12.2f, 0.11f);
  EXPECT_NEAR(dragged_db * 10, std::round(dragged_db * 10), 1e-3) << "snapped to 0.1 dB";
  EXPECT_FLOAT_EQ(st.params.knob[7 + fx::kCeiling], st.params.knob[fx::kCeiling]) << "coupled";
  EXPECT_NEAR(listen().peak(), amplitude(dragged_db), amplitude(dragged_db) * 0.03);

  // Ten wheel notches up: one decibel higher.
  wheel(ceiling.cx, ceiling.cy, +10);
  st = saved_when([&](const Settings& s) { return std::abs(ceiling_of(s) - dragged_db - 1.0f) < 0.01f; });
  const float wheeled_db = fx::ceiling_db(st.params.knob[fx::kCeiling]);
  EXPECT_NEAR(wheeled_db, dragged_db + 1.0f, 0.01f);
  EXPECT_NEAR(listen().peak(), amplitude(wheeled_db), amplitude(wheeled_db) * 0.03);

  // A double click resets it.
  double_click(ceiling.cx, ceiling.cy);
  st = saved_when([](const Settings& s) { return s.params.knob[fx::kCeiling] == fx::knob_default(fx::kCeiling); });
  EXPECT_FLOAT_EQ(st.params.knob[fx::kCeiling], fx::knob_default(fx::kCeiling));
  EXPECT_NEAR(listen().peak(), standard, standard * 0.02);

  // Bypass on both channels: the sound passes unchanged.
  click(ui::g_ui.layout.bypass_btn[0]);
  click(ui::g_ui.layout.bypass_btn[1]);
  ASSERT_TRUE(look("bypass"));
  sound::Recording rec = listen();
  EXPECT_NEAR(rec.peak(), kAmp, kAmp * 0.02) << "bypass changes the sound";
  EXPECT_NEAR(rec.tone(1000), kAmp, kAmp * 0.02);
  st = saved_when([](const Settings& s) { return s.params.bypass_l && s.params.bypass_r; });
  EXPECT_TRUE(st.params.bypass_l && st.params.bypass_r);
  click(ui::g_ui.layout.bypass_btn[0]);
  click(ui::g_ui.layout.bypass_btn[1]);

  // The power button: off passes the sound straight to the device.
  click(ui::g_ui.layout.power_btn);
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "speakers"; }, 5000));
  rec = listen();
  EXPECT_NEAR(rec.peak(), kAmp, kAmp * 0.02);
  click(ui::g_ui.layout.power_btn);
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  EXPECT_NEAR(listen().peak(), standard, standard * 0.02);

  sound::kill_child(&player);
}

// The same button clicked again 130 ms later, which the window library
// counts as a double click: each click counts (a knob's double click resets
// it instead). Popups and the save dialog opened by the first click are
// closed by the second, which lands outside them; the limiter's power
// follows every click.
TEST_F(Input, ClicksInQuickSuccessionAllCount) {
  ASSERT_TRUE(start());
  twin_.paint();
  Image before;
  ASSERT_TRUE(look("before-quick-clicks", &before));
  const struct {
    const char* what;
    gfx::Rect target;
    int times;
    bool active;  // afterwards
  } cases[] = {
      {"power twice", ui::g_ui.layout.power_btn, 2, true},
      {"power three times", ui::g_ui.layout.power_btn, 3, false},
      {"power once more", ui::g_ui.layout.power_btn, 1, true},
      {"preset box twice", ui::g_ui.layout.preset_box, 2, true},
      {"save button twice", ui::g_ui.layout.save_btn, 2, true},
      {"device box twice", ui::g_ui.layout.device_box, 2, true},
      {"settings and its close button", ui::g_ui.layout.settings_btn, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.times; ++i) {
      move(mx(c.target), my(c.target));
      gui::xdotool({"click", "1"});
      pause(130ms);
    }
    if (c.target.x == ui::g_ui.layout.settings_btn.x) {
      // The panel's close button, twice: the second click lands on the view.
      twin_.paint();
      ui::open_settings();
      twin_.paint();
      const gfx::Rect close = ui::g_ui.layout.settings_close_btn;
      for (int i = 0; i < 2; ++i) {
        move(mx(close), my(close));
        gui::xdotool({"click", "1"});
        pause(130ms);
      }
    }
    move(5, 795);
    const Settings st = saved();
    EXPECT_EQ(st.active, c.active);
    if (c.active) {
      // Nothing left open over the view it began with.
      Image after;
      ASSERT_TRUE(look(std::string("after-") + c.what, &after));
      size_t differ = 0;
      for (size_t i = 0; i < after.px.size() && i < before.px.size(); ++i) differ += after.px[i] != before.px[i];
      EXPECT_LT(differ, after.px.size() / 50) << "a popup, dialog or panel stayed open";
    }
  }
}

// ---- Presets -------------------------------------------------------------------------------

TEST_F(Input, APresetTypedByHandSurvivesARestartAndCanBeDeleted) {
  ASSERT_TRUE(start());
  twin_.paint();
  const gfx::Rect save_btn = ui::g_ui.layout.save_btn, preset_box = ui::g_ui.layout.preset_box;
  click(save_btn);
  ASSERT_TRUE(look("save-dialog-proposal"));
  // "é", a blank, a character outside the BMP and a tab (which is not taken).
  type("Café");
  // Tab takes the focus to the dialog's buttons and Shift+Tab back to the
  // name; the name never takes a tab character.
  key("Tab");
  key("shift+Tab");
  type(" \xF0\x9D\x84\x9E");
  ASSERT_TRUE(look("save-dialog-typed"));
  key("Return");
  const std::string name = "Café \xF0\x9D\x84\x9E";
  Settings st = saved_when([](const Settings& s) { return !s.user.empty(); });
  ASSERT_EQ(st.user.size(), 1u);
  EXPECT_EQ(st.user[0].name, name);
  EXPECT_EQ(st.preset, "u:" + name);

  // A built-in name is refused, in any case of letters.
  click(save_btn);
  type("MAXIMUM");
  key("Return");
  ASSERT_TRUE(look("save-dialog-reserved"));
  key("Escape");
  EXPECT_EQ(saved().user.size(), 1u);

  stop();
  ASSERT_TRUE(start());
  st = settings::load();
  ASSERT_EQ(st.user.size(), 1u);
  EXPECT_EQ(st.user[0].name, name);

  // The preset popup lists it; its delete mark removes it.
  click(preset_box);
  ASSERT_TRUE(look("preset-popup"));
  twin_.s = st;
  ui::open_presets();
  twin_.paint();
  const gfx::Rect box = ui::g_ui.popup.box;
  const int row = 12 - ui::g_ui.popup.scroll;  // header, ten presets, header, ours
  ASSERT_LT(row, ui::g_ui.popup.visible);
  click(box.x + box.w - 14, box.y + 4 + 28 * row + 14);
  ASSERT_TRUE(look("preset-deleted"));
  key("Escape");
  st = saved_when([](const Settings& s) { return s.user.empty(); });
  EXPECT_TRUE(st.user.empty());
  EXPECT_EQ(st.preset, "");
}

TEST_F(Input, ChoosingAPresetGlidesTheSoundThere) {
  sound::Child player = sound::play("ForeignPlayer", kAmp);
  ASSERT_TRUE(start());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  twin_.paint();
  click(ui::g_ui.layout.preset_box);
  ui::open_presets();
  twin_.paint();
  const gfx::Rect box = ui::g_ui.popup.box;
  const int night = 1 + fx::find_preset("preset_night");
  click(box.x + 60, box.y + 4 + 28 * (night - ui::g_ui.popup.scroll) + 14);
  pause(800ms);  // the glide takes 736 ms
  const Settings st = saved_when([](const Settings& s) { return s.preset == "b:preset_night"; });
  EXPECT_EQ(st.preset, "b:preset_night");
  // The night preset's sound: its Auto level takes the sine towards its
  // target (within the leveller's range), its gain drives it, its ceiling
  // holds it.
  const fx::Preset& p = fx::presets()[night - 1];
  const double levelled_db = std::clamp(p.auto_level - 20 * std::log10(kAmp), fx::kLevellerMinDb, fx::kLevellerMaxDb);
  const double night_ceiling = amplitude(fx::ceiling_db(p.params.knob[fx::kCeiling]));
  const double want = std::min(night_ceiling, kAmp * amplitude(levelled_db + fx::gain_db(p.params.knob[fx::kGain])));
  EXPECT_NEAR(listen().peak(), want, want * 0.03);
  sound::kill_child(&player);
}

// The Programs list with the keys alone: Tab to the footer's Programs
// button, Return opens the list on the first program, Space switches it out
// of the limiter (it plays straight to the device, unlimited, while the list
// stays open), Space again lets it through, Escape closes; both are saved.
TEST_F(Input, TheProgramsListByKeys) {
  sound::Child kept = sound::play_as("keptout", "KeptOut", kAmp);
  ASSERT_TRUE(sound::wait_for([] { return !sound::sink_of("KeptOut").empty(); }, 5000));
  ASSERT_TRUE(start());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "brimwall"; }, 8000));
  twin_.paint();
  const std::vector<int> order = ui::focus_order(false);
  const int apps = static_cast<int>(std::find(order.begin(), order.end(), ui::kTargetApps) - order.begin());
  ASSERT_LT(apps, static_cast<int>(order.size()));
  for (int i = 0; i <= apps; ++i) key("Tab");
  key("Return");
  ASSERT_TRUE(look("programs-by-keys"));
  const double standard = amplitude(fx::ceiling_db(fx::standard_params().knob[fx::kCeiling]));
  EXPECT_NEAR(listen().peak(), standard, standard * 0.03) << "through the limiter";
  key("space");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "speakers"; }, 5000))
      << "KeptOut plays to " << sound::sink_of("KeptOut");
  EXPECT_NEAR(listen().peak(), kAmp, kAmp * 0.03) << "straight to the device";
  pause(1200ms);  // the list reads the engine once a second
  ASSERT_TRUE(look("programs-by-keys-kept-out"));
  EXPECT_EQ(saved_when([](const Settings& s) { return !s.excluded.empty(); }).excluded,
            std::vector<std::string>{"keptout"});
  key("space");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "brimwall"; }, 5000));
  key("Escape");
  EXPECT_TRUE(saved_when([](const Settings& s) { return s.excluded.empty(); }).excluded.empty());
  sound::kill_child(&kept);
}

// ---- Devices, folding and the views ---------------------------------------------------------

TEST_F(Input, DevicePopupAndFold) {
  sound::Child player = sound::play("ForeignPlayer", kAmp);
  ASSERT_TRUE(start());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  twin_.paint();
  const gfx::Rect device = ui::g_ui.layout.device_box;
  click(device);
  ASSERT_TRUE(look("device-popup"));
  // Four rows (follow, speakers, headphones, the switch that ties a preset)
  // open upwards from the footer.
  const float h = 4 * 28 + 8;
  const float top = device.y - 4 - h;
  click(device.x + 60, top + 4 + 28 * 2 + 14);
  EXPECT_NEAR(listen("headphones").peak(), amplitude(fx::ceiling_db(fx::knob_default(1))), 0.03);
  EXPECT_LT(listen("speakers").peak(), 0.001);
  EXPECT_EQ(saved_when([](const Settings& s) { return s.output == "headphones"; }).output, "headphones");

  // Fold and unfold with the handle.
  click(ui::g_ui.layout.handle);
  gui::Geometry g;
  ASSERT_TRUE(sound::wait_for([&] { return gui::geometry(wid_, &g) && g.h == 420; }, 3000)) << g.h;
  ASSERT_TRUE(look("folded"));
  twin_.s.collapsed = true;
  twin_.paint(1180, 420);
  click(ui::g_ui.layout.handle);
  ASSERT_TRUE(sound::wait_for([&] { return gui::geometry(wid_, &g) && g.h == 800; }, 3000)) << g.h;
  EXPECT_FALSE(saved_when([](const Settings& s) { return !s.collapsed; }).collapsed);

  sound::kill_child(&player);
}

// The compact view: its mute button silences the device, its expand button
// leads back. (Its background drags the frameless window, so the window
// library keeps the clicks there to itself.)
TEST_F(Input, CompactViewMuteAndBack) {
  sound::Child player = sound::play("ForeignPlayer", kAmp);
  ASSERT_TRUE(start());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  const double standard = amplitude(fx::ceiling_db(fx::knob_default(fx::kCeiling)));
  twin_.paint();
  const gfx::Rect compact_btn = ui::g_ui.layout.compact_btn;
  click(compact_btn);
  gui::Geometry g;
  ASSERT_TRUE(sound::wait_for([&] { return gui::geometry(wid_, &g) && g.w == 420 && g.h == 132; }, 3000));
  EXPECT_EQ(log_count("Window: leaving normal view, kept 1180x800 at "), 1);
  twin_.s.compact = true;
  twin_.paint(420, 132);
  ASSERT_GT(ui::g_ui.layout.mute_btn.w, 0) << "the compact view has no mute button";
  click(ui::g_ui.layout.mute_btn);
  ASSERT_TRUE(look("compact-muted"));
  EXPECT_LT(listen().peak(), 0.001) << "mute lets sound through";
  click(ui::g_ui.layout.mute_btn);
  EXPECT_NEAR(listen().peak(), standard, standard * 0.02);
  click(ui::g_ui.layout.expand_btn);
  ASSERT_TRUE(sound::wait_for([&] { return gui::geometry(wid_, &g) && g.w == 1180; }, 3000));
  EXPECT_EQ(log_count("Window: leaving compact view, kept 420x132 at "), 1);

  // A double click on the strip's background leads back as well, although
  // that background moves the frameless window.
  twin_.s.compact = false;
  twin_.paint();
  click(ui::g_ui.layout.compact_btn);
  ASSERT_TRUE(sound::wait_for([&] { return gui::geometry(wid_, &g) && g.w == 420 && g.h == 132; }, 3000));
  twin_.s.compact = true;
  twin_.paint(420, 132);
  float bx = -1, by = -1;
  for (float y = 40; y < 120 && bx < 0; y += 2)
    for (float x = 20; x < 400 && bx < 0; x += 2)
      if (ui::hit(x, y) == ui::kTargetCompactBackground && ui::hit(x + 6, y + 6) == ui::kTargetCompactBackground &&
          ui::hit(x - 6, y - 6) == ui::kTargetCompactBackground)
        bx = x, by = y;
  ASSERT_GE(bx, 0) << "the compact view has no free background";
  double_click(bx, by);
  EXPECT_TRUE(sound::wait_for([&] { return gui::geometry(wid_, &g) && g.w == 1180; }, 3000))
      << "a double click on the background did not return to the full view";
  EXPECT_EQ(log_count("Window: leaving compact view, kept 420x132 at "), 2);
  sound::kill_child(&player);
}

// ---- The settings panel ----------------------------------------------------------------------

TEST_F(Input, SettingsPanelAutostartThemeLanguageAndLinks) {
  ASSERT_TRUE(start());
  twin_.paint();
  click(ui::g_ui.layout.settings_btn);
  ui::g_ui.settings_open = true;
  twin_.paint();
  ASSERT_TRUE(look("settings"));

  const std::string entry = home_ + "/home/.config/autostart/Brimwall.desktop";
  click(ui::g_ui.layout.autostart_row);
  ASSERT_TRUE(sound::wait_for([&] { return exists(entry); }, 2000)) << "no autostart entry";
  EXPECT_NE(gui::read_file(entry).find("Exec=\"" BRIMWALL_EXE "\""), std::string::npos)
      << gui::read_file(entry);
  ASSERT_TRUE(look("settings-autostart-on"));
  click(ui::g_ui.layout.autostart_row);
  EXPECT_TRUE(sound::wait_for([&] { return !exists(entry); }, 2000));

  click(ui::g_ui.layout.fx_on_start_row);
  click(ui::g_ui.layout.on_top_row);
  click(ui::g_ui.layout.theme_light_btn);
  ASSERT_TRUE(look("settings-light"));
  Settings st = saved_when(
      [](const Settings& s) { return !s.active_on_start && !s.compact_on_top && s.theme == "light"; });
  EXPECT_FALSE(st.active_on_start);
  EXPECT_FALSE(st.compact_on_top);
  EXPECT_EQ(st.theme, "light");
  theme::set_dark(false);

  click(ui::g_ui.layout.mail_link);
  click(ui::g_ui.layout.web_link);
  click(ui::g_ui.layout.linux_link);
  const std::vector<std::string> want{std::string("mailto:") + maker::kBugMail, maker::kWebPage,
                                      maker::kLinuxPage};
  EXPECT_TRUE(sound::wait_for([&] { return opened().size() >= 3; }, 3000));
  EXPECT_EQ(opened(), want);

  // The language popup: scroll it with the wheel, choose German.
  const gfx::Rect lang = ui::g_ui.layout.language_box;
  click(lang);
  ui::open_languages();
  twin_.paint();
  ASSERT_TRUE(look("language-popup"));
  const gfx::Rect box = ui::g_ui.popup.box;
  wheel(mx(box), my(box), -3);  // three notches down
  ui::on_wheel(0, 0, 1), ui::on_wheel(0, 0, 1), ui::on_wheel(0, 0, 1);
  twin_.paint();
  ASSERT_TRUE(look("language-popup-scrolled"));
  const auto& items = ui::g_ui.popup.items;
  const int de =
      static_cast<int>(std::find(items.begin(), items.end(), "Deutsch") - items.begin()) -
      ui::g_ui.popup.scroll;
  ASSERT_GE(de, 0);
  ASSERT_LT(de, ui::g_ui.popup.visible);
  click(box.x + 60, box.y + 4 + 28 * de + 14);
  ASSERT_TRUE(look("settings-german"));
  EXPECT_EQ(saved_when([](const Settings& s) { return s.language == "de"; }).language, "de");

  // Escape closes the language popup first, then the panel.
  i18n::set_language("de");
  ui::g_ui.popup.open = false;
  twin_.paint();
  click(ui::g_ui.layout.language_box);
  key("Escape");
  ASSERT_TRUE(look("settings-after-escape"));
  key("Escape");
  Image closed;
  ASSERT_TRUE(look("panel-closed", &closed));
  // Opened again, the close button closes it.
  click(ui::g_ui.layout.settings_btn);
  click(ui::g_ui.layout.settings_close_btn);
  ASSERT_TRUE(look("panel-closed-by-button"));
}

// ---- The crash note ----------------------------------------------------------------------------

TEST_F(Input, CrashNoteOpensAMailWithTheReportCutAtACharacter) {
  // A 10 000-byte report of two-, three- and four-byte characters.
  std::string report = "=== Brimwall crash report ===\n";
  while (report.size() < 10000) report += "é€\xF0\x9F\x8E\xB5 ";
  ::mkdir(config_dir().c_str(), 0700);
  std::ofstream(config_dir() + "/crash_report.txt") << report;
  ASSERT_TRUE(start());
  ASSERT_TRUE(look("crash-note"));
  ui::set_crash_report(report);
  twin_.paint();
  click(ui::g_ui.crash.send_btn);
  ASSERT_TRUE(sound::wait_for([&] { return !opened().empty(); }, 3000)) << "no mail opened";
  const std::string uri = opened()[0];
  const std::string head = std::string("mailto:") + maker::kBugMail +
                           "?subject=Brimwall%201.0.3%20%28Build%201042%29%20crash%20report&body=";
  ASSERT_EQ(uri.substr(0, head.size()), head);
  std::string body;
  for (size_t i = head.size(); i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      body += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      body += uri[i];
    }
  }
  const std::string tail = "\n[...]";
  ASSERT_GT(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
  const std::string kept = body.substr(0, body.size() - tail.size());
  EXPECT_LE(kept.size(), ui::kCrashMailBytes);
  EXPECT_EQ(kept, report.substr(0, kept.size()));
  // The cut ends after a whole character: the report's next byte starts one.
  ASSERT_LT(kept.size(), report.size());
  EXPECT_FALSE(ui::utf8_continuation(report[kept.size()])) << "a character was split";
  ASSERT_TRUE(look("crash-note-sent"));
  EXPECT_FALSE(exists(config_dir() + "/crash_report.txt"));
  stop();
  ASSERT_TRUE(start());
  EXPECT_EQ(log_count("Absturzbericht vom letzten Lauf gefunden"), 0);
}

// ---- The keyboard alone -------------------------------------------------------------------

// From start to quit without the pointer: Tab to a knob, the arrows and a
// typed value move the ceiling (measured at the device), a list opens and
// chooses, every view and layer is reached and left, and Ctrl+Q ends it.
TEST_F(Input, TheKeyboardAloneFromStartToQuit) {
  sound::Child player = sound::play("ForeignPlayer", kAmp);
  ASSERT_TRUE(start());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  twin_.paint();
  const std::vector<int> order = ui::focus_order(false);
  const auto index_of = [&](int t) {
    return static_cast<int>(std::find(order.begin(), order.end(), t) - order.begin());
  };
  const auto ceiling_of = [](const Settings& s) { return fx::ceiling_db(s.params.knob[fx::kCeiling]); };
  const float standard_db = fx::ceiling_db(fx::standard_params().knob[fx::kCeiling]);

  // Tab to the left ceiling knob: the ring shows.
  const int ceiling_at = index_of(ui::kTargetKnob + fx::kCeiling);
  ASSERT_LT(ceiling_at, static_cast<int>(order.size()));
  for (int i = 0; i <= ceiling_at; ++i) key("Tab");
  Image ring;
  ASSERT_TRUE(look("focus-ring-ceiling", &ring));
  const ui::KnobCircle kc = ui::g_ui.layout.knobs[fx::kCeiling];
  const uint32_t accent = theme::colors()[9];
  int ring_pixels = 0;
  for (int a = 0; a < 360; a += 5) {
    const double rad = a * M_PI / 180, rr = kc.r + 13;
    const uint32_t px = ring.at(static_cast<int>(std::lround(kc.cx + rr * std::sin(rad))),
                                static_cast<int>(std::lround(kc.cy - rr * std::cos(rad))));
    if (gfxtest_distance(px, accent) < 60) ++ring_pixels;
  }
  EXPECT_GT(ring_pixels, 50) << "no focus ring around the focused knob";
  pause(700ms);  // the tooltip of the focused knob
  ASSERT_TRUE(look("focus-tooltip"));

  // Ten steps down: one decibel lower (coupled: both channels).
  for (int i = 0; i < 10; ++i) key("Down");
  Settings st = saved_when([&](const Settings& s) { return std::abs(ceiling_of(s) - (standard_db - 1)) < 0.01f; });
  EXPECT_NEAR(ceiling_of(st), standard_db - 1, 0.01f);
  EXPECT_NEAR(listen().peak(), amplitude(standard_db - 1), amplitude(standard_db - 1) * 0.03);
  // Shift+Up ten times: a tenth of a step each, one step in all.
  for (int i = 0; i < 10; ++i) key("shift+Up");
  st = saved_when([&](const Settings& s) { return std::abs(ceiling_of(s) - (standard_db - 0.9f)) < 0.005f; });
  EXPECT_NEAR(ceiling_of(st), standard_db - 0.9f, 0.005f);

  // Return: the field; a typed value with a decimal comma in German would be
  // the same; here "-6.5 dB".
  key("Return");
  ASSERT_TRUE(look("value-field"));
  type("abc");
  key("Return");
  ASSERT_TRUE(look("value-field-refused"));
  for (int i = 0; i < 3; ++i) key("BackSpace");
  type("-6.5 dB");
  key("Return");
  st = saved_when([&](const Settings& s) { return std::abs(ceiling_of(s) + 6.5f) < 0.005f; });
  EXPECT_NEAR(ceiling_of(st), -6.5f, 0.005f);
  EXPECT_NEAR(listen().peak(), amplitude(-6.5), amplitude(-6.5) * 0.03);
  key("Delete");  // the reset
  st = saved_when([](const Settings& s) { return s.params.knob[fx::kCeiling] == fx::knob_default(fx::kCeiling); });
  EXPECT_NEAR(listen().peak(), amplitude(standard_db), amplitude(standard_db) * 0.02);

  // The preset box: Shift+Tab back to it, Space opens, Down and Return choose.
  for (int i = ceiling_at; i > index_of(ui::kTargetPreset); --i) key("shift+Tab");
  key("space");
  ASSERT_TRUE(look("preset-popup-by-keys"));
  key("Home");
  key("Return");
  st = saved_when([](const Settings& s) { return s.preset == std::string("b:") + fx::presets()[0].key; });
  EXPECT_EQ(st.preset, std::string("b:") + fx::presets()[0].key);

  // Save a preset: Ctrl+S, a name, Return.
  key("ctrl+s");
  type("Keys");
  ASSERT_TRUE(look("save-dialog-by-keys"));
  key("Return");
  st = saved_when([](const Settings& s) { return !s.user.empty(); });
  ASSERT_EQ(st.user.size(), 1u);
  EXPECT_EQ(st.user[0].name, "Keys");
  // Delete it from the list with the keys and bring it back with Ctrl+Z.
  key("space");
  key("End");
  key("Delete");
  key("Escape");
  ASSERT_TRUE(look("undo-note"));
  st = saved_when([](const Settings& s) { return s.user.empty(); });
  EXPECT_TRUE(st.user.empty());
  key("ctrl+z");
  st = saved_when([](const Settings& s) { return !s.user.empty(); });
  ASSERT_EQ(st.user.size(), 1u);
  EXPECT_EQ(st.preset, "u:Keys");

  // Settings: Ctrl+comma, Tab to the light design, Space; Escape closes.
  key("ctrl+comma");
  // From autostart: start, on top, keep limiting, language, programs kept out, dark, light.
  for (int i = 0; i < 7; ++i) key("Tab");
  key("space");
  st = saved_when([](const Settings& s) { return s.theme == "light"; });
  EXPECT_EQ(st.theme, "light");
  ASSERT_TRUE(look("settings-light-ring"));
  key("Escape");

  // Fold and unfold with the handle (the focus came back to the preset box).
  for (int i = index_of(ui::kTargetPreset); i < index_of(ui::kTargetHandle); ++i) key("Tab");
  key("space");
  st = saved_when([](const Settings& s) { return s.collapsed; });
  EXPECT_TRUE(st.collapsed);
  ASSERT_TRUE(look("folded-ring"));
  key("space");
  st = saved_when([](const Settings& s) { return !s.collapsed; });
  EXPECT_FALSE(st.collapsed);

  // The compact view and back.
  key("ctrl+shift+m");
  st = saved_when([](const Settings& s) { return s.compact; });
  EXPECT_TRUE(st.compact);
  key("Tab");
  ASSERT_TRUE(look("compact-ring"));
  key("ctrl+shift+m");
  st = saved_when([](const Settings& s) { return !s.compact; });
  EXPECT_FALSE(st.compact);

  // Power off and on.
  key("ctrl+b");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "speakers"; }, 5000));
  key("ctrl+b");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));

  // Quit.
  key("ctrl+q");
  EXPECT_EQ(gui::wait_exit(&program_, 15000), 0);
  EXPECT_TRUE(restored());
  sound::kill_child(&player);
}

// The ring in both designs and a right-to-left language, for a look by eye:
// Shift+Tab from the start reaches the last control of the row order.
TEST_F(Input, FocusRingInBothDesignsAndRightToLeft) {
  // Where Tab goes in Arabic, from the twin laid out in Arabic too.
  i18n::set_language("ar");
  twin_.paint();
  const std::vector<int> order = ui::focus_order(true);
  i18n::set_language("en");
  const auto tabs_to = [&](int t) {
    return static_cast<int>(std::find(order.begin(), order.end(), t) - order.begin()) + 1;
  };
  const int power = tabs_to(ui::kTargetPower), knee = tabs_to(ui::kTargetKnob + fx::kKnee),
            preset = tabs_to(ui::kTargetPreset);
  ASSERT_LT(knee, static_cast<int>(order.size()));
  EXPECT_LT(power, preset) << "right to left: the header from the right";
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(start({"--theme", theme}, {"QRNC_LANG=ar"}));
    for (int i = 0; i < power; ++i) key("Tab");
    pause(700ms);  // and the tooltip
    ASSERT_TRUE(look(std::string("ring-ar-power-") + theme));
    for (int i = power; i < knee; ++i) key("Tab");
    pause(700ms);
    ASSERT_TRUE(look(std::string("ring-ar-knee-") + theme));
    for (int i = knee; i > preset; --i) key("shift+Tab");
    key("space");  // the preset box: a preset's line beside the list
    ASSERT_TRUE(look(std::string("preset-line-ar-") + theme));
    stop();
  }
}

}  // namespace
