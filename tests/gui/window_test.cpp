// The whole program in its window: start-up, the sound through the limiter,
// a second start, the ways it ends, placement and the renderer fallbacks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "dsp/presets.h"
#include "settings/savecrypt.h"
#include "settings/settings.h"
#include "settings/settings_text.h"
#include "support/gui.h"

namespace {

using gui::Image;

constexpr const char* kFirstFrame = "Erstes Bild nach";

// The limiter's ceiling with the standard preset, as a sample value.
double standard_ceiling() {
  const fx::Params p = fx::standard_params();
  return std::pow(10.0, fx::ceiling_db(p.knob[fx::kCeiling]) / 20.0) * fx::output_gain(p.knob[fx::kKnobOutput]);
}

class Window : public gui::Fixture {
 protected:
  // Writes a settings file whose text is the defaults with `lines` put in
  // place of the fields they name ("win_w=nan"): what a damaged or hostile
  // file would hold.
  void write_settings(const std::vector<std::string>& lines) {
    ::mkdir(config_dir().c_str(), 0700);
    std::string text = settings::text::serialize(Settings());
    for (const std::string& l : lines) {
      const std::string key = l.substr(0, l.find('='));
      text = std::regex_replace(text, std::regex("(^|\n)" + key + "=[^\n]*"), "$1" + l);
    }
    std::ofstream(config_dir() + "/settings.dat", std::ios::binary) << savecrypt::encrypt(text);
  }
  // The settings the program left behind (the file is in our private home).
  Settings saved() const { return settings::load(); }
  // The window's client area lies wholly on the 1920 x 1080 screen.
  static bool on_screen(const gui::Geometry& g) {
    return g.x >= 0 && g.y >= 0 && g.x + g.w <= 1920 && g.y + g.h <= 1080 && g.w > 0 && g.h > 0;
  }
};

class WindowWithWm : public Window {
  gui::DisplayOptions display_options() const override { return {.wm = true}; }

 protected:
  // The compact strip started and settled (the start's checks done); its
  // window id, "" on failure, and its geometry in *g.
  std::string start_strip(gui::Geometry* g) {
    if (!start_program({"--compact"})) return "";
    const std::string wid = window();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (wid.empty() || !gui::geometry(wid, g) || g->w != 420) return "";
    return wid;
  }
  // A press at (x, y), moved by (dx, dy) in ten steps, released.
  static void drag(int x, int y, int dx, int dy) {
    gui::xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
    gui::xdotool({"mousedown", "1"});
    for (int i = 1; i <= 10; ++i)
      gui::xdotool({"mousemove", "--sync", std::to_string(x + dx * i / 10), std::to_string(y + dy * i / 10)});
    gui::xdotool({"mouseup", "1"});
  }
};

// ---- Start-up and the sound ------------------------------------------------------------

TEST_F(Window, OpensPlaysThroughTheLimiterAndEndsOnSigterm) {
  sound::Child player = sound::play("ForeignPlayer", 0.3);
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  EXPECT_TRUE(gui::viewable(wid));
  gui::Geometry g;
  ASSERT_TRUE(gui::geometry(wid, &g));
  EXPECT_EQ(g.w, 1180);
  EXPECT_EQ(g.h, 800);
  // Centred on the only display.
  EXPECT_EQ(g.x, (1920 - 1180) / 2);
  EXPECT_EQ(g.y, (1080 - 800) / 2);

  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  // 0.3 with the standard preset's gain lies far above the ceiling: the
  // device must get the ceiling, neither the raw 0.3 nor more.
  // The device's monitor in half seconds until the limited sound is there
  // (a loaded machine takes a while to fill the path): then at the ceiling,
  // and never above it in any piece.
  const double ceiling = standard_ceiling();
  double first = 0, highest = 0;
  for (int i = 0; i < 16 && first < ceiling * 0.93; ++i) {
    const sound::Recording rec = sound::record("speakers.monitor", 0.5);
    ASSERT_FALSE(rec.samples.empty());
    first = rec.peak();
    highest = std::max(highest, first);
  }
  EXPECT_GE(first, ceiling * 0.93) << "not limited to the ceiling";
  const sound::Recording rec = sound::record("speakers.monitor", 1.0);
  highest = std::max(highest, rec.peak());
  EXPECT_LE(highest, ceiling * 1.0012) << "over the ceiling";

  // The window manager's class and the icon painted from the logo.
  EXPECT_NE(sound::run("xprop -id " + wid + " WM_CLASS").find("\"brimwall\""), std::string::npos);
  EXPECT_NE(sound::run("xprop -id " + wid + " _NET_WM_ICON").find("Icon (64 x 64)"), std::string::npos);

  Image img;
  ASSERT_TRUE(shot(wid, "full", &img));
  EXPECT_EQ(img.w, 1180);
  // Painted: not one flat colour, and not the renderer's black clear.
  EXPECT_GT(img.colours(), 1u);
  EXPECT_GT(img.share_not(0xff000000, 4), 0.5) << "the window shows black";

  EXPECT_EQ(stop_program(), 0);
  EXPECT_EQ(log_count(kFirstFrame), 1);
  EXPECT_EQ(log_count("Beendet"), 1);
  EXPECT_TRUE(restored());
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "speakers"; }, 2000));
  sound::kill_child(&player);
}

// ---- The programs list ----------------------------------------------------------------------

// Two programs play through the limiter; the footer's Programs button lists
// them with where their sound goes, and a click on a row's switch keeps that
// program out: it plays straight to the device, and after a restart still
// does (the choice is saved), while the other one stays in the limiter.
TEST_F(Window, ProgramsListKeepsAProgramOutOfTheLimiter) {
  sound::Child kept = sound::play_as("keptout", "KeptOut", 0.3);
  ASSERT_TRUE(sound::wait_for([] { return !sound::sink_of("KeptOut").empty(); }, 5000));
  sound::Child through = sound::play_as("through", "Through", 0.3);
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "brimwall" && sound::sink_of("Through") == "brimwall"; }, 8000));
  // The footer: the device box (from the width of "Device" + 30, 440 wide),
  // then 10 to the Programs button, 36 high at 800 - 50.
  gui::xdotool({"mousemove", "--window", wid, "--sync", "560", "768"});
  gui::xdotool({"click", "1"});
  Image img;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the list reads the engine once a second
  ASSERT_TRUE(shot(wid, "programs", &img));
  // The list opens upwards with two rows of 28 above the button: the first
  // row (the first program to play) holds the switch at its right end.
  gui::xdotool({"mousemove", "--window", wid, "--sync", "600", "700"});
  gui::xdotool({"click", "1"});
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "speakers"; }, 5000))
      << "KeptOut plays to " << sound::sink_of("KeptOut");
  EXPECT_EQ(sound::sink_of("Through"), "brimwall");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(shot(wid, "programs-one-kept-out", &img));
  EXPECT_EQ(stop_program(), 0);
  EXPECT_EQ(saved().excluded, std::vector<std::string>{"keptout"});

  ASSERT_TRUE(start_program());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("Through") == "brimwall"; }, 5000));
  EXPECT_TRUE(sound::holds([] { return sound::sink_of("KeptOut") == "speakers"; }, 3000))
      << "after the restart KeptOut plays to " << sound::sink_of("KeptOut");
  EXPECT_EQ(stop_program(), 0);
  sound::kill_child(&kept);
  sound::kill_child(&through);
}

// ---- Auto level ---------------------------------------------------------------------------

// A 1 kHz tone of amplitude 0.1 (-20 LUFS) through "Protection only" (no
// gain, a -1 dBFS ceiling): it reaches the device as it is. Auto level,
// switched on in the loudness box's list, brings it to the -16 LUFS target
// (amplitude 0.158); a target of -20 chosen in the same list takes it back
// to its own level, and both are saved. Then the same window in the light
// design, and the compact strip in both, for a look at the loudness box,
// the list and the strip's figure.
TEST_F(Window, AutoLevelFromTheLoudnessBoxLevelsWhatTheDeviceGets) {
  sound::Child tone = sound::play("Tone", 0.1);
  const auto at_device = [](double amp) {
    return sound::wait_for([amp] { return std::fabs(sound::record("speakers.monitor", 0.5).tone(1000) - amp) < 0.04 * amp; },
                           8000);
  };
  // The list opens under the box (x 384, bottom 54) with rows of 28 from 62.
  const auto click_row = [](const std::string& wid, int row) {
    gui::xdotool({"mousemove", "--window", wid, "--sync", "424", std::to_string(62 + 28 * row + 14)});
    gui::xdotool({"click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  };
  const auto open_list = [](const std::string& wid) {
    gui::xdotool({"mousemove", "--window", wid, "--sync", "470", "35"});
    gui::xdotool({"click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  };
  Image img;
  for (const std::string theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(start_program({"--preset", "safety", "--theme", theme}));
    const std::string wid = window();
    ASSERT_FALSE(wid.empty());
    ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Tone") == "brimwall"; }, 8000));
    // Off (first start) or on at the tone's own -20 LUFS (second): unchanged.
    EXPECT_TRUE(at_device(0.1)) << sound::record("speakers.monitor", 0.5).tone(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // the short-term figure needs 3 s
    ASSERT_TRUE(shot(wid, "loudness-" + theme, &img));
    open_list(wid);
    ASSERT_TRUE(shot(wid, "auto-level-list-" + theme, &img));
    if (theme == "dark") {
      click_row(wid, 0);  // the switch
      EXPECT_TRUE(at_device(0.1 * std::pow(10.0, 4.0 / 20))) << sound::record("speakers.monitor", 0.5).tone(1000);
      ASSERT_TRUE(shot(wid, "auto-level-on", &img));
      click_row(wid, 2 + 4);  // -20 LUFS
      EXPECT_TRUE(at_device(0.1)) << sound::record("speakers.monitor", 0.5).tone(1000);
    }
    gui::xdotool({"key", "--window", wid, "Escape"});
    EXPECT_EQ(stop_program(), 0);
    EXPECT_TRUE(saved().auto_level);
    EXPECT_EQ(saved().auto_level_target, -20.0f);
  }
  for (const std::string theme : {"dark", "light"}) {
    ASSERT_TRUE(start_program({"--compact", "--theme", theme}));
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    ASSERT_TRUE(shot(window(), "compact-loudness-" + theme, &img));
    EXPECT_EQ(stop_program(), 0);
  }
  sound::kill_child(&tone);
}

// ---- Presets per device and the programs kept out ---------------------------------------

// The peak a device's monitor settles at: half seconds until it lies within
// 7 % under `want` (the glide and a loaded machine take a while), for at most
// 8 s; the last reading.
double settled_peak(const std::string& monitor, double want) {
  double peak = 0;
  for (int i = 0; i < 16; ++i) {
    peak = sound::record(monitor, 0.5).peak();
    if (peak >= want * 0.93 && peak <= want * 1.0012) break;
  }
  return peak;
}

// The sample peak at the device of a preset's ceiling and output level.
double ceiling_at_device(const fx::Params& p) {
  return std::pow(10.0, fx::ceiling_db(p.knob[fx::kCeiling]) / 20.0) * fx::output_gain(p.knob[fx::kKnobOutput]);
}

// The device popup's switch ties the current preset and output level to the
// device the sound reaches: with a quiet user preset on the headphones and
// the standard preset tied to the speakers, a change of the default brings
// each device's preset (its ceiling at the device after the glide), and the
// ties are saved.
TEST_F(Window, ADevicesPresetFollowsTheDefaultDevice) {
  fx::Setting quiet;
  quiet.gain_db = 14;
  quiet.ceiling_db = -6;
  fx::Params leise = fx::params_of(quiet);
  leise.knob[fx::kKnobOutput] = 0.8f;  // 0.64: tied with the preset
  Settings s;
  s.user = {{"Leise", leise}};
  s.preset = "u:Leise";
  s.params = leise;
  const fx::Params max = fx::standard_params();
  s.device_presets = {{"speakers", "", "b:lpreset_max", max.knob[fx::kKnobOutput]}};
  ::mkdir(config_dir().c_str(), 0700);
  std::ofstream(config_dir() + "/settings.dat", std::ios::binary) << savecrypt::encrypt(settings::text::serialize(s));

  ASSERT_TRUE(sound::set_default_sink("headphones"));
  sound::Child player = sound::play("Player", 0.3);
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Player") == "brimwall"; }, 8000));
  // Nothing tied to the headphones: the preset of the file plays there.
  const double quiet_peak = ceiling_at_device(leise), max_peak = ceiling_at_device(max);
  const double first = settled_peak("headphones.monitor", quiet_peak);
  EXPECT_NEAR(first, quiet_peak, quiet_peak * 0.07) << "headphones before the tie";

  // The device popup opens upwards over the device box (440 wide from the
  // width of "Output device" + 30, 36 high at 800 - 50): System default,
  // Speakers (with its tied preset at the right end), Headphones, then the
  // switch, in rows of 28 ending 4 above the box.
  gui::xdotool({"mousemove", "--window", wid, "--sync", "300", "768"});
  gui::xdotool({"click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Image img;
  ASSERT_TRUE(shot(wid, "device-popup", &img));
  gui::xdotool({"mousemove", "--window", wid, "--sync", "300", "728"});
  gui::xdotool({"click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(shot(wid, "device-popup-tied", &img));
  gui::xdotool({"key", "--window", wid, "Escape"});

  ASSERT_TRUE(sound::set_default_sink("speakers"));
  const double at_speakers = settled_peak("speakers.monitor", max_peak);
  EXPECT_NEAR(at_speakers, max_peak, max_peak * 0.07) << "speakers: the standard preset tied to them";
  ASSERT_TRUE(sound::set_default_sink("headphones"));
  const double back = settled_peak("headphones.monitor", quiet_peak);
  EXPECT_NEAR(back, quiet_peak, quiet_peak * 0.07) << "headphones: the preset tied to them";
  std::printf("device peaks: headphones %.4f (want %.4f), speakers %.4f (want %.4f), headphones again %.4f\n", first,
              quiet_peak, at_speakers, max_peak, back);
  ASSERT_TRUE(shot(wid, "headphones-again", &img));

  EXPECT_EQ(stop_program(), 0);
  const std::vector<DevicePreset> want = {{"speakers", "", "b:lpreset_max", max.knob[fx::kKnobOutput]},
                                          {"headphones", "", "u:Leise", 0.8f}};
  EXPECT_EQ(saved().device_presets, want);
  sound::kill_child(&player);
}

// A program kept out of the limiter is named in the status line; the
// settings panel lists it, and its delete mark forgets it: its sound goes
// through the limiter again, and the choice is saved.
TEST_F(Window, SettingsPanelForgetsAProgramKeptOut) {
  Settings s;
  s.excluded = {"keptout"};
  ::mkdir(config_dir().c_str(), 0700);
  std::ofstream(config_dir() + "/settings.dat", std::ios::binary) << savecrypt::encrypt(settings::text::serialize(s));
  sound::Child kept = sound::play_as("keptout", "KeptOut", 0.3);
  ASSERT_TRUE(sound::wait_for([] { return !sound::sink_of("KeptOut").empty(); }, 5000));
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 8000));
  // (PipeWire moves a stream that nothing pinned along with the default into
  // our sink; the engine sends it straight out again.)
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "speakers"; }, 5000));
  EXPECT_TRUE(sound::holds([] { return sound::sink_of("KeptOut") == "speakers"; }, 2000));
  Image img;
  ASSERT_TRUE(shot(wid, "status-kept-out", &img));

  gui::xdotool({"key", "--window", wid, "ctrl+comma"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(shot(wid, "settings-panel", &img));
  // The panel's card: 980 x 520 in the middle of 1180 x 800, its settings
  // column 28 in; the kept-out box (260 wide, 36 high) under the language box.
  gui::xdotool({"mousemove", "--window", wid, "--sync", "250", "494"});
  gui::xdotool({"click", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(shot(wid, "kept-out-list", &img));
  // Its list opens below the box; the delete mark at the row's right end.
  gui::xdotool({"mousemove", "--window", wid, "--sync", "370", "534"});
  gui::xdotool({"click", "1"});
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "brimwall"; }, 5000))
      << "KeptOut plays to " << sound::sink_of("KeptOut");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(shot(wid, "kept-out-forgotten", &img));
  EXPECT_EQ(stop_program(), 0);
  EXPECT_TRUE(saved().excluded.empty());
  sound::kill_child(&kept);
}

// ---- A second start -----------------------------------------------------------------------

TEST_F(WindowWithWm, SecondStartRaisesTheFirstAndTouchesNothingOfIt) {
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  // Another window covers ours and has the focus.
  sound::Child cover = sound::spawn({"xmessage", "-name", "cover", "-geometry", "1900x1000+0+0", "cover"});
  ASSERT_TRUE(sound::wait_for([&] { return !gui::find_window("cover", 1000).empty(); }, 5000));
  const std::string cover_id = gui::find_window("cover", 1000);
  gui::xdotool({"windowactivate", "--sync", cover_id});
  ASSERT_EQ(gui::focused_window(), cover_id);

  const std::string log_before = log();
  const std::string lock_before = gui::read_file(config_dir() + "/Brimwall.lock");
  EXPECT_EQ(lock_before, std::to_string(program_.pid) + "\n");
  // Both a second window start and a device listing run while we run.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--compact"}}) {
    gui::Program second;
    ASSERT_TRUE(gui::spawn_program(&second, args));
    EXPECT_EQ(gui::wait_exit(&second, 30000), 0);
    EXPECT_EQ(gui::read_file(second.out), "Brimwall laeuft bereits — Fenster nach vorn geholt.\n");
  }
  gui::Program listing;
  ASSERT_TRUE(gui::spawn_program(&listing, {"--devices"}));
  EXPECT_EQ(gui::wait_exit(&listing, 30000), 0);
  EXPECT_NE(gui::read_file(listing.out).find("speakers"), std::string::npos);

  // The first window came to the front.
  EXPECT_TRUE(sound::wait_for([&] { return gui::focused_window() == wid; }, 3000));
  // Nothing of the first instance changed: the log (apart from what the
  // first instance itself adds), the lock, the routing.
  const std::string log_after = log();
  EXPECT_EQ(log_after.substr(0, log_before.size()), log_before);
  EXPECT_EQ(log_after.find("Brimwall 1.0.3", log_before.size()), std::string::npos) << log_after;
  EXPECT_EQ(gui::read_file(config_dir() + "/Brimwall.lock"), lock_before);
  EXPECT_TRUE(routed());
  EXPECT_TRUE(gui::viewable(wid));
  gui::Geometry g;
  ASSERT_TRUE(gui::geometry(wid, &g));
  EXPECT_EQ(g.w, 1180) << "the second start's --compact reached the first";
  sound::kill_child(&cover);
}

// A minimised window rests; the signal of a second start brings it back.
TEST_F(WindowWithWm, SigusrRestoresAMinimisedWindowAndTheRestIsLoggedOnce) {
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  gui::xdotool({"windowminimize", "--sync", wid});
  EXPECT_TRUE(wait_log("Fenster nicht sichtbar — Anzeige ruht", 3000));
  EXPECT_FALSE(gui::viewable(wid));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  gui::signal_program(program_, SIGUSR1);
  EXPECT_TRUE(sound::wait_for([&] { return gui::viewable(wid); }, 3000));
  EXPECT_TRUE(wait_log("Fenster wieder sichtbar", 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(log_count("Fenster nicht sichtbar — Anzeige ruht"), 1);
  EXPECT_EQ(log_count("Fenster wieder sichtbar"), 1);
  Image img;
  ASSERT_TRUE(shot(wid, "restored", &img));
  EXPECT_GT(img.share_not(0xff000000, 4), 0.5) << "nothing drawn after the rest";
}

// ---- How the program ends --------------------------------------------------------------

// Ending by signal or by closing the window: the routing is put back and
// the start options are kept in the settings.
TEST_F(WindowWithWm, EveryNormalEndRestoresTheRoutingAndSavesTheSettings) {
  const struct {
    const char* how;
    std::vector<std::string> args;
  } cases[] = {
      {"SIGTERM", {"--theme", "light"}},
      {"SIGINT", {"--collapsed"}},
      {"close", {"--preset", "night"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ::unlink((config_dir() + "/settings.dat").c_str());
    ASSERT_TRUE(start_program(c.args));
    const std::string wid = window();
    ASSERT_FALSE(wid.empty());
    ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
    if (std::string(c.how) == "SIGTERM") gui::signal_program(program_, SIGTERM);
    if (std::string(c.how) == "SIGINT") gui::signal_program(program_, SIGINT);
    if (std::string(c.how) == "close") {
      // The window manager's close: WM_DELETE_WINDOW to the window.
      gui::xdotool({"windowactivate", "--sync", wid});
      gui::xdotool({"key", "--clearmodifiers", "alt+F4"});
    }
    ASSERT_EQ(gui::wait_exit(&program_, 30000), 0);
    EXPECT_TRUE(restored());
    const Settings s = saved();
    if (std::string(c.how) == "SIGTERM") {
      EXPECT_EQ(s.theme, "light");
    } else if (std::string(c.how) == "SIGINT") {
      EXPECT_TRUE(s.collapsed);
    } else {
      EXPECT_EQ(s.preset, "b:preset_night");
    }
    ::unlink((config_dir() + "/Brimwall.log").c_str());
  }
}

TEST_F(Window, GuardRepairsTheRoutingWhenTheProgramIsKilled) {
  sound::Child player = sound::play("ForeignPlayer", 0.3);
  ASSERT_TRUE(start_program());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  gui::signal_program(program_, SIGKILL);
  EXPECT_EQ(gui::wait_exit(&program_, 2000), 128 + SIGKILL);
  EXPECT_TRUE(sound::wait_for([&] { return restored(); }, 1000));
  sound::kill_child(&player);
}

TEST_F(Window, LostDisplayEndsTheProgramWithTheRoutingRestored) {
  ASSERT_TRUE(start_program());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  gui::kill_x(&display_);
  const int rc = gui::wait_exit(&program_, 30000);
  EXPECT_NE(rc, -1) << "still running without its display";
  EXPECT_LT(rc, 128) << "ended by a signal";
  EXPECT_TRUE(restored());
  EXPECT_EQ(log_count("X connection lost - shutting down"), 1);
  EXPECT_EQ(log_count("Quit (X connection lost)"), 1);
}

// ---- Placement -------------------------------------------------------------------------------

TEST_F(Window, CompactStartPlacesTheStripBottomRight) {
  ASSERT_TRUE(start_program({"--compact"}));
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  gui::Geometry g;
  ASSERT_TRUE(gui::geometry(wid, &g));
  EXPECT_EQ(g.w, 420);
  EXPECT_EQ(g.h, 132);
  EXPECT_EQ(g.x, 1920 - 420 - 24);
  EXPECT_EQ(g.y, 1080 - 132 - 24);
  Image img;
  ASSERT_TRUE(shot(wid, "compact", &img));
  EXPECT_EQ(img.w, 420);
  EXPECT_GT(img.share_not(0xff000000, 4), 0.5);
}

// A damaged or hostile file, or one from a machine with another screen,
// still gives a visible window of a usable size on this screen.
TEST_F(Window, StoredGeometryFromElsewhereStillGivesAVisibleWindow) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    bool compact;
  } cases[] = {
      {"position on a display that is gone", {"win_x=2500", "win_y=300", "win_w=1180", "win_h=800"}, false},
      {"not a number", {"win_x=nan", "win_y=nan", "win_w=nan", "win_h=-nan"}, false},
      {"huge", {"win_x=0", "win_y=0", "win_w=90000", "win_h=60000"}, false},
      {"beyond every range", {"win_x=1e300", "win_w=1e300", "win_h=inf"}, false},
      {"negative", {"win_x=-5000", "win_y=-5000", "win_w=-500", "win_h=-500"}, false},
      {"title bar above the screen", {"win_x=100", "win_y=-400", "win_w=1180", "win_h=800"}, false},
      {"compact off screen, tiny", {"compact=1", "mini_x=-3000", "mini_y=99999", "mini_w=5", "mini_h=1"}, true},
      {"compact huge", {"compact=1", "mini_x=0", "mini_y=0", "mini_w=99999", "mini_h=99999"}, true},
      {"compact 19 px above the bottom", {"compact=1", "mini_x=1000", "mini_y=1061"}, true},
      {"compact beyond the right edge", {"compact=1", "mini_x=1700", "mini_y=500"}, true},
      {"mostly below the screen", {"win_x=300", "win_y=1000", "win_w=1180", "win_h=800"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_settings(c.lines);
    ASSERT_TRUE(start_program());
    const std::string wid = window();
    ASSERT_FALSE(wid.empty());
    EXPECT_TRUE(gui::viewable(wid));
    gui::Geometry g;
    ASSERT_TRUE(gui::geometry(wid, &g));
    EXPECT_TRUE(on_screen(g)) << g.x << "," << g.y << " " << g.w << "x" << g.h;
    if (c.compact) {
      EXPECT_GE(g.w, 420);
      EXPECT_GE(g.h, 132);
    } else {
      EXPECT_GE(g.w, 590);
      EXPECT_GE(g.h, 400);
    }
    ASSERT_EQ(stop_program(), 0);
    // What it saved opens the same way next time.
    const Settings s = saved();
    EXPECT_GE(c.compact ? s.mini_w : s.win_w, c.compact ? 420 : 590);
  }
}

// Under a window manager the stored place is the client area's, and a stored
// maximised state comes back; what is saved is the normal geometry.
TEST_F(WindowWithWm, StoredPlaceAndMaximisedStateComeBack) {
  write_settings({"win_x=200", "win_y=150", "win_w=1180", "win_h=800", "win_state=1"});
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  EXPECT_TRUE(sound::wait_for(
      [&] { return sound::run("xprop -id " + wid + " _NET_WM_STATE").find("MAXIMIZED_VERT") != std::string::npos; },
      3000));
  gui::Geometry g;
  ASSERT_TRUE(gui::geometry(wid, &g));
  EXPECT_GT(g.w, 1180) << "not maximised";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(log_count("Window: at"), 0) << log();  // placed right the first time
  ASSERT_EQ(stop_program(), 0);
  const Settings s = saved();
  EXPECT_EQ(s.win_x, 200);
  EXPECT_EQ(s.win_y, 150);
  EXPECT_EQ(s.win_w, 1180);
  EXPECT_EQ(s.win_h, 800);
}

TEST_F(WindowWithWm, AspectLockHoldsWhenAnEdgeIsDragged) {
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  // The window manager was told the aspect ratio.
  const std::string hints = sound::run("xprop -id " + wid + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum aspect ratio: 1180/800"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum aspect ratio: 1180/800"), std::string::npos) << hints;
  // After the start's placement checks (at most 5 corrections 300 ms apart,
  // the first 400 ms after the start), which ask for the wanted size again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // The width asked for by a client, then the bottom edge dragged with the
  // pointer: each time the other side follows to 1180:800.
  auto keeps_aspect = [&](int changed_w, int changed_h) {
    gui::Geometry g;
    const bool ok = sound::wait_for([&] {
      return gui::geometry(wid, &g) && (changed_w < 0 || g.w == changed_w) && (changed_h < 0 || std::abs(g.h - changed_h) <= 6) &&
             std::abs(double(g.w) / g.h - 1180.0 / 800.0) < 0.01;
    }, 3000);
    EXPECT_TRUE(ok) << g.w << "x" << g.h;
    return g;
  };
  gui::xdotool({"windowsize", "--sync", wid, "900", "800"});
  gui::Geometry g = keeps_aspect(900, -1);
  // Openbox's bottom frame edge lies just below the client area.
  const int x = g.x + g.w / 2, y = g.y + g.h + 2;
  gui::xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  gui::xdotool({"mousedown", "1"});
  for (int dy = 10; dy <= 100; dy += 10)
    gui::xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y - dy)});
  gui::xdotool({"mouseup", "1"});
  const gui::Geometry after = keeps_aspect(-1, g.h - 100);
  EXPECT_LT(after.w, g.w) << "the width did not follow the dragged height";
  Image img;
  ASSERT_TRUE(shot(wid, "after-drag", &img));
  EXPECT_EQ(img.w, after.w);
}

// The frameless strip is resized through its own edge (the hit test hands the
// drag to the window manager), and keeps its 420:132.
TEST_F(WindowWithWm, CompactStripResizedThroughItsEdge) {
  gui::Geometry g;
  const std::string wid = start_strip(&g);
  ASSERT_FALSE(wid.empty());
  // 4 px inside the left edge, half way down: the left resize zone.
  drag(g.x + 4, g.y + g.h / 2, -200, 0);
  gui::Geometry after;
  EXPECT_TRUE(sound::wait_for([&] {
    return gui::geometry(wid, &after) && after.w > 500 && std::abs(after.h - after.w * 132 / 420) <= 2;
  }, 3000)) << after.w << "x" << after.h;
  EXPECT_EQ(after.x + after.w, g.x + g.w) << "the right edge stays";
  Image img;
  ASSERT_TRUE(shot(wid, "compact-wider", &img));
}

// Two quick grabs at the same spot of the strip, the first of which moved it,
// are two moves: the second press is far from the first on the screen, so it
// is no double click (which would end the compact view).
TEST_F(WindowWithWm, CompactStripGrabbedTwiceQuicklyMovesTwice) {
  gui::Geometry g;
  const std::string wid = start_strip(&g);
  ASSERT_FALSE(wid.empty());
  // One xdotool run: the second press follows the first by about 300 ms,
  // well within the double-click time, at the spot of the strip the first
  // drag took 300 px to the left.
  const int x = g.x + 200, y = g.y + 20;
  std::vector<std::string> args = {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"};
  const auto step_to = [&](int to_x) {
    for (const std::string& a : {std::string("sleep"), std::string("0.03"), std::string("mousemove"),
                                 std::to_string(to_x), std::to_string(y)})
      args.push_back(a);
  };
  for (int i = 1; i <= 4; ++i) step_to(x - 75 * i);
  for (const char* a : {"sleep", "0.05", "mouseup", "1", "sleep", "0.05", "mousedown", "1"}) args.push_back(a);
  for (int i = 3; i >= 0; --i) step_to(x - 75 * i);
  for (const char* a : {"sleep", "0.05", "mouseup", "1"}) args.push_back(a);
  gui::xdotool(args);
  gui::Geometry after;
  EXPECT_TRUE(sound::holds([&] { return gui::geometry(wid, &after) && after.w == 420; }, 1500))
      << "the compact view ended: " << after.w << "x" << after.h;
  EXPECT_EQ(log_count("leaving compact view"), 0) << log();
}

// The strip's title row moves it, right up to its top edge; a resize through
// its corner stops at the screen, and the strip stays whole on it.
TEST_F(WindowWithWm, CompactStripMovesByItsTitleRowAndStaysOnTheScreen) {
  gui::Geometry g;
  const std::string wid = start_strip(&g);
  ASSERT_FALSE(wid.empty());
  const struct {
    const char* what;
    int grab_y;  // below the top edge
  } grabs[] = {{"2 px below the top edge", 2}, {"5 px below the top edge", 5}, {"in the title row", 20}};
  int dx = -300;
  for (const auto& c : grabs) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gui::geometry(wid, &g));
    drag(g.x + 200, g.y + c.grab_y, dx, -200);
    gui::Geometry after;
    EXPECT_TRUE(sound::wait_for([&] { return gui::geometry(wid, &after) && after.x == g.x + dx; }, 3000))
        << "not moved: " << after.x << "," << after.y;
    EXPECT_EQ(after.w, 420) << "resized instead";
    EXPECT_EQ(after.h, 132);
    dx = -dx;
  }
  // Its bottom right corner dragged to the screen's corner (where the pointer
  // stops): the view's aspect would take it past the screen's edge.
  ASSERT_TRUE(gui::geometry(wid, &g));
  drag(g.x + g.w - 3, g.y + g.h - 3, 1919 - (g.x + g.w - 3), 1079 - (g.y + g.h - 3));
  gui::Geometry after;
  EXPECT_TRUE(sound::wait_for([&] { return gui::geometry(wid, &after) && after.w > 420 && on_screen(after); }, 4000))
      << after.x << "," << after.y << " " << after.w << "x" << after.h;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the aspect correction and its frame
  Image img;
  ASSERT_TRUE(shot(wid, "after-corner", &img));
  ASSERT_EQ(stop_program(), 0);
  const Settings s = saved();
  EXPECT_TRUE(s.mini_x >= 0 && s.mini_y >= 0 && s.mini_x + s.mini_w <= 1920 && s.mini_y + s.mini_h <= 1080)
      << s.mini_x << "," << s.mini_y << " " << s.mini_w << "x" << s.mini_h;
}

// A window resized far beyond the screen and back, again and again (a
// client or a window manager asking for 1 x 1, then 20000 x 20000): the
// window stays within what the screen can show, the content fills it at its
// latest size, and SIGTERM still ends the program promptly with the routing
// restored. Prints the peak memory and the time SIGTERM took (figures, not
// verdicts).
TEST_F(Window, AResizeStormBeyondTheScreenStaysOnTheScreen) {
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  auto status_kb = [&](const char* key) {
    const std::string st = gui::read_file("/proc/" + std::to_string(program_.pid) + "/status");
    const size_t at = st.find(key);
    return at == std::string::npos ? 0L : std::atol(st.c_str() + at + std::strlen(key));
  };
  const long rss_before = status_kb("VmRSS:");
  for (int round = 0; round < 5; ++round)
    for (const char* size : {"1 1", "20000 20000", "1180 800"}) {
      const std::string cmd = std::string("xdotool windowsize ") + wid + " " + size;
      sound::run(cmd);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  sound::run("xdotool windowsize " + wid + " 20000 20000");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  gui::Geometry g;
  ASSERT_TRUE(gui::geometry(wid, &g));
  EXPECT_TRUE(on_screen(g)) << g.x << "," << g.y << " " << g.w << "x" << g.h;
  Image img;
  ASSERT_TRUE(shot(wid, "after-storm", &img));
  // Drawn at its size: the far corner is painted like the rest, not left
  // black by content drawn for another size.
  if (img.w > 100 && img.h > 100) {
    int black = 0;
    for (int y = img.h - 60; y < img.h - 10; ++y)
      for (int x = img.w - 60; x < img.w - 10; ++x) black += (img.at(x, y) & 0xffffff) == 0;
    EXPECT_LT(black, 2500 / 2) << "the bottom right corner is black";
  }
  // SIGTERM in the middle of a storm that goes on.
  sound::Child storm = sound::spawn({"sh", "-c", "while :; do for s in '1 1' '20000 20000' '1180 800'; do xdotool windowsize " +
                                                     wid + " $s; done; done"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long peak = status_kb("VmHWM:");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(stop_program(), 0);
  const double end_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sound::kill_child(&storm);
  std::printf("resize storm: RSS %ld MB before, peak %ld MB; SIGTERM during a storm to the end %.2f s\n",
              rss_before / 1024, peak / 1024, end_s);
  EXPECT_TRUE(restored());
}

// ---- Renderers and display systems ----------------------------------------------------------

// A window manager that is just starting can lose the map request of a
// window; SDL then waits for the mapping without end. The request is made
// again, and the window shows once a manager carries it out (here: once the
// stand-in that loses them has gone).
TEST_F(Window, AMapRequestTheWindowManagerLostIsMadeAgain) {
  const std::string ready = config_dir() + "-wm-ready";
  sound::Child wm = sound::spawn({"sh", "-c", "exec " + std::string(BW_LOSSY_WM_EXE) + " 3 > " + ready});
  ASSERT_TRUE(sound::wait_for([&] { return gui::read_file(ready) == "ready\n"; }, 10000));
  ASSERT_TRUE(start_program({}, {}, 30000));
  EXPECT_EQ(log_count("Fenstermanager zeigt das Fenster nicht"), 1) << log();
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  EXPECT_TRUE(gui::viewable(wid));
  EXPECT_EQ(stop_program(), 0);
  EXPECT_TRUE(restored());
  sound::kill_child(&wm);
}

class WindowWithoutGlx : public Window {
  gui::DisplayOptions display_options() const override { return {.glx = false}; }
};

TEST_F(WindowWithoutGlx, FallsBackToTheSoftwareRenderer) {
  ASSERT_TRUE(start_program());
  EXPECT_EQ(log_count("(Software!)"), 1) << log();
  const std::string wid = window();
  Image img;
  ASSERT_TRUE(shot(wid, "software", &img));
  EXPECT_GT(img.share_not(0xff000000, 4), 0.5);
}

// A renderer named in the environment is what SDL makes, and the program
// keeps it (also an OpenGL without a graphics chip, which it would otherwise
// trade for the software renderer on X11).
TEST_F(Window, RendererChosenThroughTheEnvironment) {
  const struct {
    const char* driver;
    const char* line;
  } cases[] = {
      {"software", "Renderer software (Software!)"},
      {"opengl", "Renderer opengl (beschleunigt)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    ASSERT_TRUE(start_program({}, {std::string("SDL_RENDER_DRIVER=") + c.driver}));
    EXPECT_EQ(log_count(std::string("Renderer vorgegeben: ") + c.driver), 1) << log();
    EXPECT_EQ(log_count(c.line), 1) << log();
    EXPECT_EQ(log_count("Software-Renderer genommen"), 0);
    Image img;
    ASSERT_TRUE(shot(window(), std::string("forced-") + c.driver, &img));
    EXPECT_GT(img.share_not(0xff000000, 4), 0.5);
    ASSERT_EQ(stop_program(), 0);
  }
}

TEST_F(Window, OpensThroughSdlsDefaultDriverOnWaylandWithoutDisplay) {
  ASSERT_TRUE(gui::start_weston(&display_)) << gui::read_file(std::string(getenv("XDG_RUNTIME_DIR")) + "/weston.log");
  ASSERT_TRUE(start_program());
  EXPECT_EQ(log_count("Video: wayland"), 1) << log();
  EXPECT_EQ(log_count("X11 nicht erreichbar"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(log_count("Window: at"), 0) << "chasing a place Wayland never reports";
  EXPECT_EQ(stop_program(), 0);
  EXPECT_TRUE(restored());
}

// No usable display: the program ends at once with the reason on standard
// error and an exit code other than 0, before its sink is loaded or any
// stream moved; SDL's drivers without a screen run only when named.
TEST_F(Window, WithoutAUsableDisplayTheSoundIsNotTakenOver) {
  const struct {
    const char* what;
    std::vector<std::string> env;  // "NAME" alone unsets it
    bool runs;
  } cases[] = {
      {"DISPLAY names no server", {"DISPLAY=:999", "WAYLAND_DISPLAY"}, false},
      {"no DISPLAY, no WAYLAND_DISPLAY", {"DISPLAY", "WAYLAND_DISPLAY"}, false},
      {"offscreen asked for", {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen"}, true},
      {"dummy asked for", {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=dummy"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sound::Child player = sound::play("ForeignPlayer", 0.3);
    ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "speakers"; }, 5000));
    ::unlink((config_dir() + "/Brimwall.log").c_str());
    ASSERT_TRUE(gui::spawn_program(&program_, {}, c.env));
    if (c.runs) {
      EXPECT_TRUE(wait_log(kFirstFrame, 20000)) << log();
      EXPECT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
      EXPECT_EQ(stop_program(), 0);
      EXPECT_TRUE(restored());
    } else {
      const int rc = gui::wait_exit(&program_, 20000);
      EXPECT_NE(rc, -1) << "still running without a display";
      EXPECT_NE(rc, 0);
      EXPECT_LT(rc, 128) << "ended by a signal";
      const std::string said = gui::read_file(program_.out);
      EXPECT_NE(said.find("Brimwall: kein Fenster moeglich — "), std::string::npos) << said;
      EXPECT_EQ(log_count("Virtuelle Senke geladen"), 0) << log();
      EXPECT_EQ(log_count("X11 nicht erreichbar ("), c.env[0] == "DISPLAY=:999" ? 1 : 0) << log();
      EXPECT_EQ(sound::count_sinks("brimwall"), 0);
      EXPECT_EQ(sound::sink_of("ForeignPlayer"), "speakers");
    }
    sound::kill_child(&player);
  }
}

// A "--device" that no device has (a USB device unplugged, or mistyped): the
// program plays to the default device meanwhile and says so once, in the log
// and on standard error, naming the devices there are.
TEST_F(Window, AStartDeviceThatIsMissingIsSaidAndTheDefaultPlays) {
  sound::Child player = sound::play("ForeignPlayer", 0.3);
  ASSERT_TRUE(start_program({"--device", "nosuchdevice"}));
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("ForeignPlayer") == "brimwall"; }, 5000));
  EXPECT_GT(sound::record("speakers.monitor", 1.0).peak(), 0.05) << "the default device gets no sound";
  const std::string line = "Ausgabegeraet nicht vorhanden: nosuchdevice — es spielt speakers, bis es da ist (vorhanden: ";
  EXPECT_EQ(log_count(line), 1) << log();
  EXPECT_EQ(stop_program(), 0);
  const std::string said = gui::read_file(program_.out);
  EXPECT_NE(said.find("Brimwall: " + line), std::string::npos) << said;
  EXPECT_NE(said.find("speakers", said.find("vorhanden: ")), std::string::npos) << said;
  sound::kill_child(&player);
}

// ---- Start-up details -------------------------------------------------------------------------

// The three files the program writes in its configuration directory, each
// replaced by a symlink to another file of the user's, a directory or a FIFO:
// the start neither hangs nor fails, nothing is written through the link,
// and the unusable file is named (in the log, or for the log itself on
// standard error).
TEST_F(Window, FilesInTheConfigDirectoryThatAreNoOwnFilesAreNotWrittenThrough) {
  const struct {
    const char* file;
    const char* said;  // "" : the file is made anew and used
  } files[] = {
      {"Brimwall.lock", "Sperrdatei unbrauchbar (keine eigene Datei)"},
      {"Brimwall.log", "Protokolldatei unbrauchbar (keine eigene Datei)"},
      {"settings.dat.tmp", ""},
  };
  const std::string victim = home_ + "/home/precious.txt";
  for (const auto& f : files) {
    for (const char* kind : {"symlink", "directory", "fifo"}) {
      SCOPED_TRACE(std::string(f.file) + " as " + kind);
      sound::run("rm -rf '" + config_dir() + "'");
      ASSERT_EQ(::mkdir(config_dir().c_str(), 0700), 0);
      std::ofstream(victim) << "precious\n";
      const std::string path = config_dir() + "/" + f.file;
      const std::string k = kind;
      const int made = k == "symlink"     ? ::symlink(victim.c_str(), path.c_str())
                       : k == "directory" ? ::mkdir(path.c_str(), 0700)
                                          : ::mkfifo(path.c_str(), 0600);
      ASSERT_EQ(made, 0);
      ASSERT_TRUE(gui::spawn_program(&program_, {"--theme", "light"}));
      ASSERT_FALSE(window(20000).empty()) << gui::read_file(program_.out);
      ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
      ASSERT_EQ(stop_program(), 0);
      EXPECT_EQ(gui::read_file(victim), "precious\n") << "written through the link";
      const std::string said = std::string(f.file) == "Brimwall.log" ? gui::read_file(program_.out) : log();
      if (*f.said) {
        const size_t at = said.find(f.said);
        EXPECT_NE(at, std::string::npos) << said;
        EXPECT_NE(said.find(path, at), std::string::npos) << said;
      } else {
        EXPECT_EQ(saved().theme, "light") << "the settings were not saved";
        struct stat st {};
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << "a temporary file left behind";
      }
    }
  }
}

// A settings file of a newer version: the program starts with what it knows,
// keeps the file aside and says so once in the window, in both designs; a
// click on the note hides it.
TEST_F(Window, SettingsOfANewerVersionAreKeptAsideAndTheWindowSaysSo) {
  const struct {
    const char* theme;
    bool compact;
    int x, y;     // the note's middle: near the bottom of the upper unit, or the strip's middle
    gui::Geometry at;  // where it shows
  } cases[] = {
      {"dark", false, 590, 345, {420, 300, 340, 90}},
      {"light", false, 590, 345, {420, 300, 340, 90}},
      {"dark", true, 210, 82, {60, 60, 300, 44}},
      {"light", true, 210, 82, {60, 60, 300, 44}},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.theme) + (c.compact ? "-compact" : "");
    SCOPED_TRACE(name);
    sound::run("rm -rf '" + config_dir() + "'");
    ::mkdir(config_dir().c_str(), 0700);
    Settings s;
    s.theme = c.theme;
    s.compact = c.compact;
    s.win_w = 1180, s.win_h = 800;
    const std::string sealed = savecrypt::encrypt(settings::text::serialize(s) + "loudness_target=-14\n");
    std::ofstream(config_dir() + "/settings.dat", std::ios::binary) << sealed;
    ASSERT_TRUE(start_program());
    EXPECT_EQ(log_count("Einstellungen einer neueren Fassung — unveraendert beiseitegelegt als " + config_dir() +
                        "/settings.dat.newer"),
              1)
        << log();
    // Connected: the status note, which the strip would show in its place,
    // has gone.
    ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string wid = window();
    Image with, without;
    ASSERT_TRUE(shot(wid, "newer-note-" + name, &with));
    gui::xdotool({"mousemove", "--window", wid, std::to_string(c.x), std::to_string(c.y), "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    gui::xdotool({"mousemove", "--window", wid, "2", "2"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(shot(wid, "newer-note-gone-" + name, &without));
    int changed = 0;
    for (int y = c.at.y; y < c.at.y + c.at.h; ++y)
      for (int x = c.at.x; x < c.at.x + c.at.w; ++x) changed += with.at(x, y) != without.at(x, y);
    EXPECT_GT(changed, c.at.w * c.at.h / 8) << "the note did not show, or a click did not hide it";
    ASSERT_EQ(stop_program(), 0);
    EXPECT_EQ(gui::read_file(config_dir() + "/settings.dat.newer"), sealed);
    EXPECT_EQ(saved().theme, c.theme);
  }
}

// Settings that cannot be saved (the configuration directory read-only, or
// on a full file system): the window says so, the file on disk stays as it
// was, the save is tried again and succeeds once the fault is gone, and a
// save that fails at quit is named on standard error. Mounting needs root
// (CI runs as root); as another user the read-only case takes away the
// directory's write permission instead, and the full case is skipped.
TEST_F(Window, SettingsThatCannotBeSavedAreSaidAndSavedLater) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* fault;
    const char* theme;
  } cases[] = {{"read-only", "dark"}, {"full", "light"}};
  const std::string dir = config_dir();
  auto sh = [](const std::string& cmd) { return std::system(cmd.c_str()) == 0; };
  auto lift = [&] { return root ? sh("umount -l '" + dir + "'") : ::chmod(dir.c_str(), 0700) == 0; };
  auto read_only = [&] {
    if (!root) return ::chmod(dir.c_str(), 0500) == 0;
    return sh("mount --bind '" + dir + "' '" + dir + "' && mount -o remount,ro,bind '" + dir + "'");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const bool full = std::string(c.fault) == "full";
    if (full && !root) {
      std::printf("skipped the full file system: mounting a small tmpfs needs root\n");
      continue;
    }
    sound::run("rm -rf '" + dir + "'");
    ::mkdir(dir.c_str(), 0700);
    Settings s;
    s.theme = c.theme;
    s.win_w = 1180, s.win_h = 800;
    ASSERT_TRUE(settings::save(s));
    const std::string before = gui::read_file(dir + "/settings.dat");
    if (full) {
      // The file's own bytes on a 64 KiB tmpfs, the rest taken by a filler.
      ASSERT_TRUE(sh("mount -t tmpfs -o size=64k tmpfs '" + dir + "'")) << "no tmpfs";
      std::ofstream(dir + "/settings.dat", std::ios::binary) << before;
      sh("dd if=/dev/zero of='" + dir + "/filler' bs=4k 2>/dev/null");
    } else {
      ASSERT_TRUE(read_only()) << "cannot make the directory read-only";
    }
    ASSERT_TRUE(gui::spawn_program(&program_, {}));
    const std::string wid = window(20000);
    ASSERT_FALSE(wid.empty()) << gui::read_file(program_.out);
    Image noted, cleared;
    // A wheel notch up on the left gain knob: +0.5 dB, saved 1.2 s later.
    const float gain = fx::gain_db(s.params.knob[fx::kGain]);
    gui::xdotool({"mousemove", "--window", wid, "103", "492", "click", "4"});
    gui::xdotool({"mousemove", "--window", wid, "20", "780"});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(shot(wid, std::string("save-failed-") + c.fault, &noted));
    auto note_pixels = [](const Image& a, const Image& b) {
      int n = 0;
      for (int y = 300; y < 390; ++y)
        for (int x = 420; x < 760; ++x) n += a.at(x, y) != b.at(x, y);
      return n;
    };
    EXPECT_EQ(gui::read_file(dir + "/settings.dat"), before) << "the old file was touched";

    // The fault lifted: a later try saves the change, and the note goes.
    ASSERT_TRUE(lift());
    EXPECT_TRUE(sound::wait_for([&] { return gui::read_file(dir + "/settings.dat") != before; }, 8000))
        << "not saved again";
    EXPECT_NEAR(fx::gain_db(settings::load().params.knob[fx::kGain]), gain + 0.5f, 0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(shot(wid, std::string("save-again-") + c.fault, &cleared));
    EXPECT_GT(note_pixels(noted, cleared), 2000) << "no note while failing, or it stayed after the save";

    // A save that fails at quit: named on standard error, the file kept.
    const std::string saved_later = gui::read_file(dir + "/settings.dat");
    ASSERT_TRUE(read_only());
    EXPECT_EQ(stop_program(), 0);
    EXPECT_NE(gui::read_file(program_.out).find("Einstellungen nicht gespeichert"), std::string::npos)
        << gui::read_file(program_.out);
    EXPECT_EQ(gui::read_file(dir + "/settings.dat"), saved_later);
    ASSERT_TRUE(lift());
  }
}

// A crash report of the last run is found at start and needs the full view.
TEST_F(Window, CrashReportOfTheLastRunOpensTheFullView) {
  ::mkdir(config_dir().c_str(), 0700);
  std::ofstream(config_dir() + "/crash_report.txt") << "=== Brimwall crash report ===\n";
  ASSERT_TRUE(start_program({"--compact"}));
  EXPECT_EQ(log_count("WARN  Absturzbericht vom letzten Lauf gefunden: " + config_dir() + "/crash_report.txt"), 1)
      << log();
  gui::Geometry g;
  ASSERT_TRUE(gui::geometry(window(), &g));
  EXPECT_EQ(g.w, 1180);
  // The report stays until the interface's note removes it.
  EXPECT_EQ(access((config_dir() + "/crash_report.txt").c_str(), F_OK), 0);
}

}  // namespace
