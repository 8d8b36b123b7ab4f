// The program on the desktop's session bus: the tray icon and its menu as a
// panel reads and clicks them, the control object as a script uses it, the
// command line's verbs, and the window closed (or never shown) while the
// sound stays limited. Against the real program, a real private sound server
// (the device's monitor is what counts), a private X server and a private
// session bus with a stand-in tray of the tests' own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "dsp/params.h"
#include "dsp/presets.h"
#include "settings/settings.h"
#include "support/gui.h"
#include "support/run_program.h"
#include "support/tray_host.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "com.quarnel.Brimwall";
constexpr const char* kPath = "/com/quarnel/Brimwall";
constexpr const char* kItem = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr double kPlayed = 0.5;  // the foreign player's sine

double amplitude(double db) { return std::pow(10.0, db / 20.0); }

// The ceiling of a built-in preset at the device (the output knob at 0 dB).
double ceiling_of(const char* key) {
  const fx::Params& p = fx::presets()[size_t(fx::find_preset(key))].params;
  return amplitude(fx::ceiling_db(p.knob[fx::kCeiling]));
}

class Tray : public gui::Fixture {
 protected:
  void SetUp() override {
    gui::Fixture::SetUp();
    ASSERT_TRUE(trayhost::start_bus(&bus_, home_)) << "no private session bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address.c_str(), 1);
    setenv("QRNC_LANG", "en", 1);
    ASSERT_TRUE(client_.connect(bus_.address));
  }
  void TearDown() override {
    tray_.stop();
    gui::Fixture::TearDown();
    trayhost::stop_bus(&bus_);
  }

  void write_settings(const Settings& s) {
    ::mkdir(config_dir().c_str(), 0700);
    ASSERT_TRUE(settings::save(s));
  }
  // The device's monitor after a change had time to arrive.
  static sound::Recording listen() {
    std::this_thread::sleep_for(400ms);
    return sound::record("speakers.monitor", 0.6);
  }
  // The device's peak once it has come within 3 % of `want` (a preset's
  // knobs glide there in 0.74 s; a loaded machine takes longer); the last
  // piece's peak after 8 s, for the expectation to show.
  static double peak_near(double want) {
    double peak = 0;
    sound::wait_for(
        [&] {
          peak = sound::record("speakers.monitor", 0.4).peak();
          return std::abs(peak - want) <= want * 0.03;
        },
        8000);
    return peak;
  }
  // A verb of the command line, with this process's environment.
  static testsupport::RunResult verb(const std::vector<std::string>& words,
                                     const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"ctl"};
    args.insert(args.end(), words.begin(), words.end());
    return testsupport::run_program(BRIMWALL_EXE, args, env);
  }
  std::string control_string(const char* name) { return client_.string_property(kName, kPath, kName, name); }
  bool control_flag(const char* name) { return client_.bool_property(kName, kPath, kName, name); }
  bool wait_control(const char* name, const std::string& value, int ms = 5000) {
    return sound::wait_for([&] { return control_string(name) == value; }, ms);
  }
  bool wait_flag(const char* name, bool value, int ms = 5000) {
    return sound::wait_for([&] { return control_flag(name) == value; }, ms);
  }
  std::string item_string(const std::string& item, const char* name) {
    return client_.string_property(item, kItem, kItemIface, name);
  }
  bool wait_icon(const std::string& item, const std::string& icon) {
    return sound::wait_for([&] { return item_string(item, "IconName") == icon; }, 8000);
  }
  // The menu entry with this label, clicked.
  void click(const std::string& item, const std::string& label) {
    const std::vector<trayhost::MenuItem> menu = client_.menu(item);
    const trayhost::MenuItem* m = trayhost::find(menu, label);
    ASSERT_NE(m, nullptr) << "no menu entry " << label;
    ASSERT_TRUE(client_.click(item, m->id)) << label;
  }
  bool has_change(const std::string& text) {
    for (const std::string& c : tray_.changes())
      if (c == text) return true;
    return false;
  }

  trayhost::Bus bus_;
  trayhost::Tray tray_;
  trayhost::Client client_;
};

class TrayWithWm : public Tray {
  gui::DisplayOptions display_options() const override { return {.wm = true}; }
};

// ---- The tray ------------------------------------------------------------------------------

// The item registers with the tray; its icon, tooltip and menu show the state;
// each menu entry edits the model, which reaches the device.
TEST_F(Tray, ItemShowsTheStateAndItsMenuReachesTheDevice) {
  ASSERT_TRUE(tray_.start(bus_.address));
  sound::Child player = sound::play("ForeignPlayer", kPlayed);
  ASSERT_TRUE(start_program());
  ASSERT_TRUE(tray_.wait_item(5000)) << "the item never registered";
  const std::string item = tray_.items().front();
  EXPECT_EQ(item[0], ':') << "registered under its connection's name";
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(wait_icon(item, "brimwall-limiting")) << item_string(item, "IconName");
  EXPECT_EQ(item_string(item, "Status"), "Active");
  EXPECT_EQ(item_string(item, "Id"), kName);
  std::string title, text;
  ASSERT_TRUE(client_.tooltip(item, &title, &text));
  EXPECT_EQ(title, "Brimwall");
  EXPECT_NE(text.find("Maximum"), std::string::npos) << text;
  EXPECT_NE(text.find("Active — all sound runs through the limiter"), std::string::npos) << text;
  EXPECT_NE(text.find("Speakers"), std::string::npos) << text;
  // The pixmaps: 22, 32 and 48 px, big-endian ARGB; the badge's centre in the
  // state's colour (limiting: green), opaque.
  GVariant* pixmaps = client_.property(item, kItem, kItemIface, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 3u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 2, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(h, 48);
  gsize n = 0;
  const auto* px = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, size_t(48 * 48 * 4));
  const uint8_t* badge = px + (38 * 48 + 38) * 4;
  EXPECT_EQ(badge[0], 0xff);
  EXPECT_EQ(badge[1], 0x3c);
  EXPECT_EQ(badge[2], 0xcf);
  EXPECT_EQ(badge[3], 0x6e);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  const std::vector<trayhost::MenuItem> menu = client_.menu(item);
  struct Want {
    const char* label;
    const char* toggle;
    int state;
    bool enabled;
  } const wants[] = {
      {"On", "checkmark", 1, true},       {"Mute", "checkmark", 0, true},  {"Built-in", "", -1, false},
      {"Maximum", "radio", 1, true},      {"Night mode", "radio", 0, true}, {"Show window", "", -1, true},
      {"Quit Brimwall", "", -1, true},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.label);
    const trayhost::MenuItem* m = trayhost::find(menu, w.label);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->toggle_type, w.toggle);
    EXPECT_EQ(m->toggle_state, w.state);
    EXPECT_EQ(m->enabled, w.enabled);
  }
  EXPECT_EQ(std::count_if(menu.begin(), menu.end(), [](const auto& m) { return m.toggle_type == "radio"; }), 10);

  // A preset from the menu: its ceiling at the device.
  const int layouts = tray_.signals("LayoutUpdated");
  click(item, "Night mode");
  ASSERT_TRUE(wait_control("Preset", "night"));
  EXPECT_GT(tray_.signals("LayoutUpdated"), layouts);
  EXPECT_EQ(trayhost::find(client_.menu(item), "Night mode")->toggle_state, 1);
  const double night = ceiling_of("preset_night");
  EXPECT_NEAR(peak_near(night), night, night * 0.03) << "not at the night preset's ceiling";

  // Mute and back (mute silences the limiter's path).
  click(item, "Mute");
  ASSERT_TRUE(wait_flag("Muted", true));
  EXPECT_TRUE(wait_icon(item, "brimwall-muted"));
  EXPECT_LT(listen().peak(), 0.001) << "muted, yet sound at the device";
  click(item, "Mute");
  ASSERT_TRUE(wait_flag("Muted", false));
  EXPECT_TRUE(wait_icon(item, "brimwall-limiting"));

  // Off: the icon says so, and the sound passes unlimited.
  const int icons = tray_.signals("NewIcon");
  click(item, "On");
  ASSERT_TRUE(wait_flag("Active", false));
  EXPECT_TRUE(wait_icon(item, "brimwall-off"));
  EXPECT_GT(tray_.signals("NewIcon"), icons);
  EXPECT_TRUE(has_change("Active=false"));
  EXPECT_NEAR(listen().peak(), kPlayed, kPlayed * 0.03) << "off, yet not the played sound";
  click(item, "On");
  ASSERT_TRUE(wait_flag("Active", true));
  EXPECT_TRUE(wait_icon(item, "brimwall-limiting"));
  EXPECT_NEAR(peak_near(night), night, night * 0.03);

  // Quit ends the program as closing does: the routing goes back.
  click(item, "Quit Brimwall");
  EXPECT_EQ(gui::wait_exit(&program_, 30000), 0);
  EXPECT_TRUE(restored());
  EXPECT_EQ(log_count("Beendet"), 1);
  sound::kill_child(&player);
}

// ---- The control object --------------------------------------------------------------------

// What a script sees and does: the properties, their change signals, and each
// method, checked at the device; an unknown preset names the valid ones.
TEST_F(Tray, ControlObjectReadsSetsAndSignals) {
  Settings s;
  UserPreset mine;
  mine.name = "Mein Klang";
  mine.params = fx::presets()[size_t(fx::find_preset("lpreset_loud"))].params;
  s.user.push_back(mine);
  write_settings(s);
  sound::Child player = sound::play("ForeignPlayer", kPlayed);
  // A watcher without a host: the control object needs no tray.
  ASSERT_TRUE(tray_.start(bus_.address, false));
  ASSERT_TRUE(start_program());
  ASSERT_TRUE(sound::wait_for([&] { return client_.has_owner(kName); }, 5000));
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  ASSERT_TRUE(wait_control("Status", "limiting"));
  EXPECT_TRUE(control_flag("Active"));
  EXPECT_FALSE(control_flag("Muted"));
  EXPECT_EQ(control_string("Preset"), "max");
  EXPECT_EQ(control_string("OutputDevice"), "speakers");

  struct Case {
    const char* typed;  // as a script passes it
    const char* preset; // the property afterwards
    double ceiling;
  } const cases[] = {
      {"night", "night", ceiling_of("preset_night")},
      {"  Loud\u200b ", "loud", ceiling_of("lpreset_loud")},  // cleaned as a typed name is
      {"Mein  Klang", "Mein Klang", ceiling_of("lpreset_loud")},
      {"Maximum", "max", ceiling_of("lpreset_max")},  // the name the menu shows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(client_.call(kName, kPath, kName, "SetPreset", g_variant_new("(s)", c.typed)), "");
    ASSERT_TRUE(wait_control("Preset", c.preset));
    EXPECT_TRUE(has_change(std::string("Preset='") + c.preset + "'"));
    EXPECT_NEAR(peak_near(c.ceiling), c.ceiling, c.ceiling * 0.03) << "not at the preset's ceiling";
  }
  const std::string err = client_.call(kName, kPath, kName, "SetPreset", g_variant_new("(s)", "/etc/passwd"));
  EXPECT_EQ(err.rfind(std::string(kName) + ".Error.UnknownPreset: ", 0), 0u) << err;
  EXPECT_NE(err.find("Valid presets: gentle, transparent, loud, max, voice, night, broadcast, bass, pump, safety, "
                     "Mein Klang"),
            std::string::npos)
      << err;
  EXPECT_EQ(control_string("Preset"), "max") << "an unknown name changed the preset";

  EXPECT_EQ(client_.call(kName, kPath, kName, "SetMuted", g_variant_new("(b)", TRUE)), "");
  ASSERT_TRUE(wait_flag("Muted", true));
  EXPECT_TRUE(has_change("Muted=true"));
  EXPECT_TRUE(wait_control("Status", "muted"));
  EXPECT_LT(listen().peak(), 0.001);
  EXPECT_EQ(client_.call(kName, kPath, kName, "SetMuted", g_variant_new("(b)", FALSE)), "");
  EXPECT_EQ(client_.call(kName, kPath, kName, "SetActive", g_variant_new("(b)", FALSE)), "");
  ASSERT_TRUE(wait_control("Status", "off"));
  EXPECT_TRUE(has_change("Active=false"));
  EXPECT_NEAR(listen().peak(), kPlayed, kPlayed * 0.03);
  EXPECT_EQ(client_.call(kName, kPath, kName, "Show", nullptr), "");
  // A wrong argument type is refused by the bus library, not guessed at.
  EXPECT_NE(client_.call(kName, kPath, kName, "SetActive", g_variant_new("(s)", "yes")), "");

  EXPECT_EQ(client_.call(kName, kPath, kName, "Quit", nullptr), "");
  EXPECT_EQ(gui::wait_exit(&program_, 30000), 0);
  EXPECT_TRUE(restored());
  // What the bus changed is saved like a change in the window.
  EXPECT_FALSE(settings::load().active);
  sound::kill_child(&player);
}

// ---- The command line's verbs ----------------------------------------------------------------

// Every verb against a running instance, then with none, then against an
// instance that runs without a session bus.
TEST_F(TrayWithWm, VerbsActOnTheRunningInstance) {
  const std::string not_running = "Brimwall laeuft nicht.\n";
  const std::string usage = "Aufruf: brimwall ctl on|off|toggle|mute|unmute|preset <name>|show|quit|status\n";
  for (const auto& words : std::vector<std::vector<std::string>>{{}, {"bogus"}, {"preset"}, {"on", "now"}}) {
    const testsupport::RunResult r = verb(words);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, usage);
  }

  ASSERT_TRUE(start_program());
  ASSERT_TRUE(sound::wait_for([&] { return client_.has_owner(kName); }, 5000));
  ASSERT_TRUE(wait_control("Status", "limiting"));
  struct Case {
    std::vector<std::string> words;
    int rc;
    std::string out;  // what the output holds
    const char* property;
    const char* value;  // afterwards
  } const cases[] = {
      {{"status"}, 0, "Brimwall laeuft.\nAktiv: ja\nStumm: nein\nVoreinstellung: max\nAusgabegeraet: speakers\n"
                      "Zustand: limiting\n", "Active", "true"},
      {{"off"}, 0, "", "Active", "false"},
      {{"on"}, 0, "", "Active", "true"},
      {{"toggle"}, 0, "", "Active", "false"},
      {{"toggle"}, 0, "", "Active", "true"},
      {{"mute"}, 0, "", "Muted", "true"},
      {{"unmute"}, 0, "", "Muted", "false"},
      {{"preset", "gentle"}, 0, "", "Preset", "gentle"},
      {{"preset", "nothing"}, 1,
       "Unbekannte Voreinstellung: nothing\nBekannt sind: gentle, transparent, loud, max, voice, night, broadcast, "
       "bass, pump, safety\n",
       "Preset", "gentle"},
      {{"show"}, 0, "", "Preset", "gentle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const testsupport::RunResult r = verb(c.words);
    EXPECT_EQ(r.exit_code, c.rc);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    const std::string want = c.value;
    EXPECT_TRUE(sound::wait_for(
        [&] {
          return want == "true" || want == "false" ? control_flag(c.property) == (want == "true")
                                                   : control_string(c.property) == want;
        },
        3000));
  }
  const testsupport::RunResult q = verb({"quit"});
  EXPECT_EQ(q.exit_code, 0);
  EXPECT_EQ(gui::wait_exit(&program_, 30000), 0);
  EXPECT_TRUE(restored());

  // No instance: every verb says so, with its own exit code; with no bus at
  // all the same.
  const std::string no_run = home_ + "/run-without-bus";
  ::mkdir(no_run.c_str(), 0700);
  const std::vector<std::string> no_bus = {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + no_run};
  for (const auto& env : {std::vector<std::string>{}, no_bus})
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"on"}, {"off"}, {"toggle"}, {"mute"}, {"unmute"}, {"preset", "max"}, {"show"}, {"quit"}, {"status"}}) {
      SCOPED_TRACE(words.front() + (env.empty() ? "" : " (no bus)"));
      const testsupport::RunResult r = verb(words, env);
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_EQ(r.out, not_running);
    }

  // An instance without a session bus: the lock file's way (a request file
  // and SIGUSR2; show and quit as a second start's signals).
  ASSERT_TRUE(start_program({}, no_bus));
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  EXPECT_FALSE(client_.has_owner(kName));
  EXPECT_NE(log().find("Kein Sitzungsbus"), std::string::npos);
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  const auto status_says = [&](const std::string& want) {
    return sound::wait_for([&] { return verb({"status"}, no_bus).out.find(want) != std::string::npos; }, 3000);
  };
  EXPECT_TRUE(status_says("Brimwall laeuft.\nAktiv: ja\nStumm: nein\nVoreinstellung: gentle\n"));  // as stored
  testsupport::RunResult r = verb({"off"}, no_bus);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(status_says("Aktiv: nein\n"));
  EXPECT_EQ(verb({"toggle"}, no_bus).exit_code, 0);
  EXPECT_TRUE(status_says("Aktiv: ja\n"));
  EXPECT_EQ(verb({"mute"}, no_bus).exit_code, 0);
  EXPECT_TRUE(status_says("Stumm: ja\n"));
  EXPECT_EQ(verb({"unmute"}, no_bus).exit_code, 0);
  EXPECT_EQ(verb({"preset", "night"}, no_bus).exit_code, 0);
  EXPECT_TRUE(status_says("Voreinstellung: night\n"));
  r = verb({"preset", "nothing"}, no_bus);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("Unbekannte Voreinstellung: nothing\nBekannt sind: gentle, transparent,", 0), 0u) << r.out;
  // What the verbs changed reached the device: the night preset's ceiling.
  sound::Child player = sound::play("ForeignPlayer", kPlayed);
  const double night = ceiling_of("preset_night");
  EXPECT_NEAR(peak_near(night), night, night * 0.03);
  sound::kill_child(&player);
  gui::xdotool({"windowminimize", "--sync", wid});
  ASSERT_TRUE(sound::wait_for([&] { return !gui::viewable(wid); }, 5000));
  EXPECT_EQ(verb({"show"}, no_bus).exit_code, 0);
  EXPECT_TRUE(sound::wait_for([&] { return gui::viewable(wid); }, 5000)) << "show did not bring the window";
  EXPECT_EQ(verb({"quit"}, no_bus).exit_code, 0);
  EXPECT_EQ(gui::wait_exit(&program_, 30000), 0);
  EXPECT_TRUE(restored());
}

// ---- Closed but limiting ---------------------------------------------------------------------

// With the setting on and a tray there, closing the window hides it; the
// device stays limited for the next 10 s; the tray brings the window back;
// Quit restores the routing. Without a tray the same close ends the program.
TEST_F(TrayWithWm, ClosedWindowKeepsLimitingUntilQuit) {
  Settings s;
  s.keep_limiting = true;
  write_settings(s);
  ASSERT_TRUE(tray_.start(bus_.address));
  sound::Child player = sound::play("ForeignPlayer", kPlayed);
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(tray_.wait_item(5000));
  const std::string item = tray_.items().front();
  ASSERT_TRUE(wait_icon(item, "brimwall-limiting"));
  ASSERT_TRUE(wait_log("Im Infobereich angezeigt", 5000));
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  const double ceiling = ceiling_of("lpreset_max");
  ASSERT_TRUE(sound::wait_for([&] { return std::abs(listen().peak() - ceiling) < ceiling * 0.03; }, 8000));

  gui::xdotool({"windowactivate", "--sync", wid});
  gui::xdotool({"key", "--clearmodifiers", "alt+F4"});
  ASSERT_TRUE(wait_log("Fenster nicht sichtbar", 5000));
  EXPECT_TRUE(sound::wait_for([&] { return !gui::viewable(wid); }, 5000)) << "the window still shows";
  // Ten seconds at the device, in pieces: the program runs, every piece is at
  // the ceiling (limited, not raw, not silent).
  for (int i = 0; i < 10; ++i) {
    const sound::Recording rec = sound::record("speakers.monitor", 1.0);
    ASSERT_FALSE(rec.samples.empty());
    EXPECT_NEAR(rec.peak(), ceiling, ceiling * 0.03) << "second " << i;
  }
  EXPECT_EQ(gui::wait_exit(&program_, 0), -1) << "closing ended the program";
  EXPECT_TRUE(routed());
  EXPECT_EQ(log_count("Erstes Bild nach"), 1);

  // Each way back, from the window closed again each time.
  struct Way {
    const char* what;
    std::function<void()> ask;
  } const ways[] = {
      {"the tray's Show", [&] { click(item, "Show window"); }},
      {"a second start", [&] {
         gui::Program second;
         ASSERT_TRUE(gui::spawn_program(&second, {}));
         EXPECT_EQ(gui::wait_exit(&second, 20000), 0);
       }},
      {"brimwall ctl show", [&] { EXPECT_EQ(verb({"show"}).exit_code, 0); }},
      {"the bus's Show", [&] { EXPECT_EQ(client_.call(kName, kPath, kName, "Show", nullptr), ""); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    if (gui::viewable(wid)) {
      gui::xdotool({"windowactivate", "--sync", wid});
      gui::xdotool({"key", "--clearmodifiers", "alt+F4"});
    }
    ASSERT_TRUE(sound::wait_for([&] { return !gui::viewable(wid); }, 5000)) << "the window still shows";
    way.ask();
    EXPECT_TRUE(sound::wait_for([&] { return gui::viewable(wid); }, 5000)) << "the window did not come back";
  }
  EXPECT_TRUE(routed());
  click(item, "Quit Brimwall");
  EXPECT_EQ(gui::wait_exit(&program_, 30000), 0);
  EXPECT_TRUE(restored());

  // No tray: the setting alone does not keep a program without a window.
  tray_.stop();
  ASSERT_TRUE(start_program());
  const std::string again = window();
  ASSERT_FALSE(again.empty());
  gui::xdotool({"windowactivate", "--sync", again});
  gui::xdotool({"key", "--clearmodifiers", "alt+F4"});
  EXPECT_EQ(gui::wait_exit(&program_, 30000), 0);
  EXPECT_TRUE(restored());
  sound::kill_child(&player);
}

// "--hidden": only the tray shows the program; the tray's click on the icon
// brings the window. Without a tray the window comes after 10 s after all.
TEST_F(TrayWithWm, HiddenStartShowsOnlyTheTray) {
  ASSERT_TRUE(tray_.start(bus_.address));
  ::unlink((config_dir() + "/Brimwall.log").c_str());
  ASSERT_TRUE(gui::spawn_program(&program_, {"--hidden"}));
  ASSERT_TRUE(wait_log("Versteckt gestartet", 20000));
  ASSERT_TRUE(tray_.wait_item(5000));
  const std::string item = tray_.items().front();
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  EXPECT_TRUE(gui::find_window("Brimwall", 1500).empty() ||
              !gui::viewable(gui::find_window("Brimwall", 100)))
      << "a hidden start showed its window";
  EXPECT_EQ(log_count("Erstes Bild nach"), 0) << "a hidden start drew";
  EXPECT_EQ(client_.call(item, kItem, kItemIface, "Activate", g_variant_new("(ii)", 0, 0)), "");
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  EXPECT_TRUE(sound::wait_for([&] { return gui::viewable(wid); }, 5000));
  EXPECT_TRUE(wait_log("Erstes Bild nach", 5000));
  EXPECT_EQ(stop_program(), 0);

  tray_.stop();
  ::unlink((config_dir() + "/Brimwall.log").c_str());
  ASSERT_TRUE(gui::spawn_program(&program_, {"--hidden"}));
  ASSERT_TRUE(wait_log("Kein Infobereich da — Fenster wird gezeigt", 20000));
  EXPECT_TRUE(wait_log("Erstes Bild nach", 5000));
  EXPECT_EQ(stop_program(), 0);
}

}  // namespace
