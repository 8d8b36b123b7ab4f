// What the window shows, in screenshots of the real program with music
// playing through a private sound server: both designs; the full, folded and
// compact views; the limiter on, off and with a channel in bypass; muted;
// and the status line for each state the server can be brought into (no
// server, a lost device, a restricted default, a chain with a sister). The
// places to look at come from the interface's own layout record, computed
// here with the same fonts; the pictures stay under shots/ for a look by eye.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "gfx/gfx.h"
#include "gfx/surface.h"
#include "gfx/theme.h"
#include "platform/i18n.h"
#include "settings/settings.h"
#include "support/gui.h"
#include "ui/state.h"

namespace {

using gfx::Rect;
using gui::Image;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using gfxtest::colour_distance;

// Share of the pixels of r (logical = window pixels at scale 1) within
// `tol` of `colour`.
double share_near(const Image& img, const Rect& r, uint32_t colour, int tol) {
  int n = 0, hit = 0;
  for (int y = int(r.y); y < int(r.y + r.h) && y < img.h; ++y)
    for (int x = int(r.x); x < int(r.x + r.w) && x < img.w; ++x, ++n)
      if (colour_distance(img.at(x, y), colour) <= tol) ++hit;
  return n ? double(hit) / n : 0;
}

// Share of bright pixels (some channel above `level`): lit segments and
// bars in the always-dark wells.
double share_lit(const Image& img, const Rect& r, int level = 150) {
  int n = 0, hit = 0;
  for (int y = int(r.y); y < int(r.y + r.h) && y < img.h; ++y)
    for (int x = int(r.x); x < int(r.x + r.w) && x < img.w; ++x, ++n) {
      const uint32_t c = img.at(x, y);
      if (int((c >> 16) & 0xff) > level || int((c >> 8) & 0xff) > level || int(c & 0xff) > level)
        ++hit;
    }
  return n ? double(hit) / n : 0;
}

class Views : public gui::Fixture {
 protected:
  void SetUp() override {
    gui::Fixture::SetUp();
    if (HasFatalFailure()) return;
    static const bool ready = [] {
      i18n::set_language("en");
      return gfx::init();
    }();
    ASSERT_TRUE(ready);
    music_ = home_ + "/music.wav";
    ASSERT_TRUE(make_music(music_));
  }
  void TearDown() override {
    sound::kill_child(&player_);
    if (sister_.pid > 0) {
      close(sister_.in);
      kill(sister_.pid, SIGKILL);
      waitpid(sister_.pid, nullptr, 0);
      if (sister_.out) fclose(sister_.out);
    }
    gui::Fixture::TearDown();
  }

  // 32 s of plucked chords over a kick and hi-hats, peaking at -4 dBFS: the
  // limiter has work to do and the spectrum is full.
  static bool make_music(const std::string& path) {
    const std::string d = path.substr(0, path.rfind('/'));
    std::string cmd = "cd '" + d + "' && ";
    const char* chords[] = {"A2 E3 A3 C4 E4", "F2 C3 F3 A3 C4", "C3 G3 C4 E4 G4", "G2 D3 G3 B3 D4"};
    for (int i = 0; i < 4; ++i) {
      std::string notes;
      std::string c = chords[i];
      for (size_t p = 0; p < c.size();) {
        const size_t e = std::min(c.find(' ', p), c.size());
        notes += " pluck " + c.substr(p, e - p);
        p = e + 1;
      }
      cmd += "sox -n -r 48000 -c 2 c" + std::to_string(i) + ".wav synth 2" + notes + " gain -8 && ";
    }
    cmd +=
        "sox c0.wav c1.wav c2.wav c3.wav chords.wav && "
        "sox -n -r 48000 -c 2 kick.wav synth 0.5 sine 80:40 fade q 0.002 0.5 0.42 gain -4 && "
        "sox -n -r 48000 -c 2 hat.wav synth 0.25 pinknoise highpass 6000 fade q 0.001 0.25 0.22 "
        "gain -14 && "
        "sox kick.wav kick.wav kick.wav kick.wav beat4.wav && sox beat4.wav beat4.wav beat4.wav "
        "beat4.wav beat.wav && "
        "sox hat.wav hat.wav hat.wav hat.wav hat4.wav && sox hat4.wav hat4.wav hat4.wav hat4.wav "
        "hat4.wav hat4.wav hat4.wav hat4.wav hats.wav && "
        "sox -m chords.wav beat.wav hats.wav '" +
        path + "' gain -n -4 repeat 3 && echo made";
    return sound::run(cmd).find("made") != std::string::npos;
  }

  void play_music(const std::string& device = "") {
    std::vector<std::string> argv = {"paplay", "--client-name=Music", "--stream-name=Music"};
    if (!device.empty()) argv.push_back("--device=" + device);
    argv.push_back(music_);
    player_ = sound::spawn(argv);
    ASSERT_TRUE(sound::wait_for([] { return !sound::sink_of("Music").empty(); }, 5000));
  }

  // The layout the program computes for a window of w x h, from the same
  // texts and fonts.
  ui::Layout layout(const Settings& s, int w, int h) {
    Settings copy = s;
    ui::g_ui.settings = &copy;
    ui::g_ui.layout = {};
    ui::layout_full(float(w), float(h));
    ui::g_ui.settings = nullptr;
    return ui::g_ui.layout;
  }

  // A screenshot once the live view has had time to follow the music.
  Image look(const std::string& wid, const std::string& name, int settle_ms = 1500) {
    sleep_ms(settle_ms);
    Image img;
    EXPECT_TRUE(shot(wid, name, &img)) << name;
    return img;
  }

  void click(const std::string& wid, float x, float y) {
    gui::xdotool({"mousemove", "--window", wid, std::to_string(int(x)), std::to_string(int(y)),
                  "click", "1"});
    sleep_ms(650);  // apart from the next click (no double click)
  }

  // The status line's dot: the only pixels of the status area in one of the
  // status colours.
  void expect_status_dot(const Image& img, const ui::Layout& l, theme::Role role) {
    const Rect dots{l.status_area.x, l.status_area.y + 8, l.status_area.w, 20};
    EXPECT_GT(share_near(img, dots, theme::color(role), 12), 0.0005) << "dot colour " << role;
    for (theme::Role other : {theme::kGreen, theme::kGold, theme::kDanger}) {
      if (other != role) {
        EXPECT_EQ(share_near(img, dots, theme::color(other), 12), 0) << other;
      }
    }
  }

  // Music playing, the program started and routed, the dark design chosen
  // for the pictures: the program's window ("" when any of it failed).
  std::string start_with_music() {
    play_music();
    if (!start_program()) return "";
    const std::string wid = window();
    if (wid.empty() || !sound::wait_for([] { return sound::sink_of("Music") == "brimwall"; }, 5000)) return "";
    theme::set_dark(true);
    return wid;
  }

  // The status line says the text of `key`: its dot sits 10 pixels left of
  // where that text, right-aligned, starts, in the colour of `role`.
  void expect_status(const Image& img, const ui::Layout& l, const char* key, theme::Role role) {
    const Rect& a = l.status_area;
    const float tw = gfx::text_width(i18n::T(key), 12);
    const float dx = a.x + a.w - tw - 10, dy = a.y + a.h / 2;
    EXPECT_GT(share_near(img, {dx - 3, dy - 3, 6, 6}, theme::color(role), 12), 0.5) << key << " in " << role;
  }

  // The right end of the device box's label: its last pixel brighter than the
  // box's face, left of the chevron.
  float device_label_end(const Image& img, const ui::Layout& l) {
    const Rect& d = l.device_box;
    float end = d.x;
    for (int y = int(d.y + 8); y < int(d.y + d.h - 8); ++y)
      for (int x = int(d.x + 12); x < int(d.x + d.w - 36); ++x)
        if (share_lit(img, {float(x), float(y), 1, 1}, 120) > 0) end = std::max(end, float(x + 1));
    return end;
  }

  std::string music_;
  sound::Child player_;
  sound::Piped sister_;
};

// ---- Both designs, all three views -------------------------------------------------------

TEST_F(Views, DarkDesignFullFoldedAndCompactWithMusic) {
  play_music();
  // The text-overlap checker watches every drawing pass of the window.
  const std::string textcheck = home_ + "/textcheck.txt";
  ASSERT_TRUE(start_program({"--theme", "dark"}, {"QRNC_TEXTCHECK=" + textcheck}));
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Music") == "brimwall"; }, 5000));
  theme::set_dark(true);
  Settings s;
  const ui::Layout full = layout(s, 1180, 800);

  // Long enough for the gain-reduction history to fill most of its well.
  Image img = look(wid, "full", 5000);
  ASSERT_EQ(img.w, 1180);
  ASSERT_EQ(img.h, 800);
  for (int c = 0; c < 2; ++c) {
    EXPECT_GT(share_lit(img, full.spectrum[c]), 0.03) << "spectrum " << c << " dark";
    EXPECT_GT(share_lit(img, full.history[c], 70), 0.05) << "history " << c;
  }
  EXPECT_GT(share_lit(img, full.columns[4]), 0.2) << "output meter";
  // Gain reduction: lit segments or, between two notes, the held peak (all
  // warm colours, where the unlit segments are near black).
  int warm = 0;
  const Rect& gr = full.columns[2];
  for (int y = int(gr.y); y < int(gr.y + gr.h); ++y)
    for (int x = int(gr.x); x < int(gr.x + gr.w); ++x) warm += ((img.at(x, y) >> 16) & 0xff) > 200;
  EXPECT_GE(warm, 20) << "gain reduction";
  expect_status_dot(img, full, theme::kGreen);

  // Folded: the window loses the units and the footer.
  click(wid, full.handle.x + full.handle.w / 2, full.handle.y + full.handle.h / 2);
  Image folded = look(wid, "folded", 800);
  EXPECT_EQ(folded.h, 420);
  s.collapsed = true;
  const ui::Layout fl = layout(s, folded.w, folded.h);
  EXPECT_GT(share_lit(folded, fl.spectrum[0]), 0.03);
  const uint32_t ground = folded.at(3, folded.h - 4);
  EXPECT_LT(1 - share_near(folded, {0, fl.top_unit.y + fl.top_unit.h + 6, fl.handle.x - 4, 10},
                           ground, 6),
            0.01)
      << "nothing but the background below the upper unit";

  // Compact: from the folded view's compact button.
  click(wid, fl.compact_btn.x + fl.compact_btn.w / 2, fl.compact_btn.y + fl.compact_btn.h / 2);
  Image compact = look(wid, "compact");
  EXPECT_EQ(compact.w, 420);
  EXPECT_EQ(compact.h, 132);
  EXPECT_GT(share_lit(compact, {66, 40, 344, 82}), 0.02) << "compact displays";
  EXPECT_GT(share_near(compact, {12, 44, 40, 40}, theme::color(theme::kGreen), 30), 0.02)
      << "power lamp";
  ASSERT_EQ(access(textcheck.c_str(), F_OK), 0) << "the checker never opened its file";
  EXPECT_EQ(gui::read_file(textcheck), "") << "texts cut off or running into each other";
}

TEST_F(Views, LightDesignFullAndCompact) {
  play_music();
  ASSERT_TRUE(start_program({"--theme", "light"}));
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  theme::set_dark(false);
  const ui::Layout full = layout(Settings(), 1180, 800);
  Image img = look(wid, "full", 4000);
  ASSERT_EQ(img.w, 1180);
  EXPECT_LE(colour_distance(img.at(4, 4), theme::color(theme::kWindowTop)), 8)
      << "light background";
  EXPECT_GT(share_lit(img, full.spectrum[1]), 0.03);
  expect_status_dot(img, full, theme::kGreen);
  click(wid, full.compact_btn.x + full.compact_btn.w / 2,
        full.compact_btn.y + full.compact_btn.h / 2);
  Image compact = look(wid, "compact");
  EXPECT_EQ(compact.w, 420);
  EXPECT_LE(colour_distance(compact.at(200, 3), theme::color(theme::kSurface)), 12);
  theme::set_dark(true);
}

// ---- Off, bypass, muted --------------------------------------------------------------------

TEST_F(Views, LimiterOffThenOnWithTheRightChannelInBypassThenMuted) {
  play_music();
  ASSERT_TRUE(start_program({"--off"}));
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  theme::set_dark(true);
  Settings s;
  s.active = false;
  const ui::Layout l = layout(s, 1180, 800);
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Music") == "speakers"; }, 5000));

  Image off = look(wid, "off");
  expect_status_dot(off, l, theme::kIdle);
  // The hint line says so in the warning colour; the meters still follow
  // the sound on its way past.
  const Rect hint{l.unit_caption[0].x + l.unit_caption[0].w + 20, l.unit[0].y + 10,
                  l.bypass_btn[0].x - 20 - (l.unit_caption[0].x + l.unit_caption[0].w + 20), 26};
  EXPECT_GT(share_near(off, hint, theme::color(theme::kGold), 40), 0.01);
  EXPECT_GT(share_lit(off, l.spectrum[0]), 0.03);
  EXPECT_LT(share_near(off, l.unit_caption[0], theme::left_color(), 30), 0.002) << "caption unlit";

  // On again, then the right channel into bypass: its unit goes dark on its
  // own, its bypass lamp lights.
  click(wid, l.power_btn.x + 22, l.power_btn.y + l.power_btn.h / 2);
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Music") == "brimwall"; }, 5000));
  s.active = true;
  const ui::Layout on = layout(s, 1180, 800);
  click(wid, on.bypass_btn[1].x + on.bypass_btn[1].w / 2, on.bypass_btn[1].y + 13);
  Image bypass = look(wid, "bypass-right");
  const Rect lamp_r{on.bypass_btn[1].x + 9, on.bypass_btn[1].y + 9, 8, 8};
  const Rect lamp_l{on.bypass_btn[0].x + 9, on.bypass_btn[0].y + 9, 8, 8};
  EXPECT_GT(share_near(bypass, lamp_r, theme::color(theme::kGold), 40), 0.2) << "bypass lamp R";
  EXPECT_EQ(share_near(bypass, lamp_l, theme::color(theme::kGold), 40), 0) << "bypass lamp L";
  EXPECT_GT(share_near(bypass, on.unit_caption[0], theme::left_color(), 40), 0.005) << "L lit";
  EXPECT_LT(share_near(bypass, on.unit_caption[1], theme::right_color(), 40), 0.002) << "R unlit";
  expect_status_dot(bypass, on, theme::kGreen);

  // Muted from the compact view: the device hears nothing, and its own mute
  // stays as it was (our path is muted).
  click(wid, on.compact_btn.x + on.compact_btn.w / 2, on.compact_btn.y + on.compact_btn.h / 2);
  Image compact = look(wid, "compact-before-mute", 800);
  ASSERT_EQ(compact.w, 420);
  Settings cs;
  cs.compact = true;
  // The mute button is the third from the right edge (frameless strip).
  const float mute_x = 420 - 38 - 4 - 30 - 6 - 15, mute_y = 18;
  click(wid, mute_x, mute_y);
  ASSERT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() < 0.001; }, 4000));
  EXPECT_FALSE(sound::sink_muted("speakers"));
  Image muted = look(wid, "compact-muted", 600);
  EXPECT_GT(share_near(muted, {mute_x - 15, 6, 30, 24}, theme::color(theme::kDanger), 30), 0.05)
      << "mute symbol in red";
}

// ---- Status line: what the server did --------------------------------------------------------

TEST_F(Views, NoSoundServer) {
  sound::stop(&server_);
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(wait_log("Kein Tonserver erreichbar", 10000));
  theme::set_dark(true);
  Image img = look(wid, "no-server", 600);
  const ui::Layout l = layout(Settings(), 1180, 800);
  expect_status_dot(img, l, theme::kDanger);
  // Switched on, but nothing is processed: the power lamp is not green.
  EXPECT_GT(share_near(img, l.power_btn, theme::color(theme::kDanger), 12), 0.02) << "power lamp in the danger colour";
  EXPECT_EQ(share_near(img, l.power_btn, theme::color(theme::kGreen), 12), 0) << "no green power lamp";
}

// ---- A status that tells what the sound really does -----------------------------------------

// Both channels in bypass: the limiter is in the path but changes nothing,
// and the status says that the sound passes unchanged, in the idle colour.
TEST_F(Views, BothChannelsInBypassSayTheSoundPassesUnchanged) {
  const std::string wid = start_with_music();
  ASSERT_FALSE(wid.empty());
  const ui::Layout l = layout(Settings(), 1180, 800);
  expect_status(look(wid, "status-active", 800), l, "status_active", theme::kGreen);
  for (int c = 0; c < 2; ++c) click(wid, l.bypass_btn[c].x + l.bypass_btn[c].w / 2, l.bypass_btn[c].y + 13);
  Image img = look(wid, "status-unchanged", 800);
  expect_status(img, l, "status_unchanged", theme::kIdle);
  EXPECT_EQ(share_near(img, {l.status_area.x, l.status_area.y + 8, l.status_area.w, 20},
                       theme::color(theme::kGreen), 12), 0);
}

// Muted from the header's button: the status says the limited sound is
// silent, in gold, not that all sound runs through the limiter; unmuted it
// says so again.
TEST_F(Views, MutedTheStatusSaysSo) {
  const std::string wid = start_with_music();
  ASSERT_FALSE(wid.empty());
  const ui::Layout l = layout(Settings(), 1180, 800);
  expect_status(look(wid, "status-active", 800), l, "status_active", theme::kGreen);
  const Rect& m = l.header_mute_btn;
  click(wid, m.x + m.w / 2, m.y + m.h / 2);
  Image img = look(wid, "status-muted", 800);
  expect_status(img, l, "status_muted", theme::kGold);
  expect_status_dot(img, l, theme::kGold);
  click(wid, m.x + m.w / 2, m.y + m.h / 2);
  expect_status(look(wid, "status-unmuted", 800), l, "status_active", theme::kGreen);
}

// Started switched off with the headphones chosen: the programs play on the
// default, the speakers, and the device box names them.
TEST_F(Views, SwitchedOffTheDeviceBoxNamesWhereTheSoundPlays) {
  play_music();
  ASSERT_TRUE(start_program({"--off", "--device", "headphones"}));
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_EQ(sound::sink_of("Music"), "speakers");
  theme::set_dark(true);
  Settings s;
  s.active = false;
  s.output = "headphones";
  const ui::Layout l = layout(s, 1180, 800);
  Image img = look(wid, "off-device", 1200);
  // The followed default and what it is; the choice alone would read "Headphones".
  const std::string label = std::string(i18n::T("device_follow")) + "  ·  Speakers";
  const float want = l.device_box.x + 12 + gfx::text_width(label, 14);
  EXPECT_NEAR(device_label_end(img, l), want, 3) << "the label is not \"" << label << "\" (\"Headphones\" ends at "
                                                  << l.device_box.x + 12 + gfx::text_width("Headphones", 14) << ")";
}

// The full view's mute button: the device hears nothing, the speaker turns
// red, the device's own mute stays off; a second press brings the sound back.
TEST_F(Views, FullViewMuteButton) {
  const std::string wid = start_with_music();
  ASSERT_FALSE(wid.empty());
  const ui::Layout l = layout(Settings(), 1180, 800);
  const Rect& m = l.header_mute_btn;
  click(wid, m.x + m.w / 2, m.y + m.h / 2);
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() < 0.001; }, 4000));
  EXPECT_FALSE(sound::sink_muted("speakers"));
  Image muted = look(wid, "full-muted", 600);
  EXPECT_GT(share_near(muted, m, theme::color(theme::kDanger), 30), 0.02) << "speaker in red";
  click(wid, m.x + m.w / 2, m.y + m.h / 2);
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() > 0.05; }, 4000));
  Image unmuted = look(wid, "full-unmuted", 600);
  EXPECT_EQ(share_near(unmuted, m, theme::color(theme::kDanger), 30), 0) << "speaker no longer red";
}

TEST_F(Views, ChosenDeviceLost) {
  play_music();
  ASSERT_TRUE(start_program({"--device", "headphones"}));
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Brimwall") == "headphones"; }, 5000));
  ASSERT_TRUE(sound::remove_device("headphones"));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Brimwall") == "speakers"; }, 6000));
  theme::set_dark(true);
  Settings s;
  s.output = "headphones";
  Image img = look(wid, "device-lost", 800);
  expect_status_dot(img, layout(s, 1180, 800), theme::kGold);
}

TEST_F(Views, RestrictedDefault) {
  play_music("speakers");
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([&] { return routed(); }, 5000));
  // Another program keeps putting the default back: after the fourth time
  // within 20 s the limiter stops taking it and asks the user instead.
  bool restricted = false;
  for (int i = 0; i < 8 && !restricted; ++i) {
    sound::pactl(std::string("set-default-sink ") + (i % 2 ? "speakers" : "headphones"));
    restricted =
        wait_log("Ein anderes Programm stellt das Standardgeraet staendig zurueck", 2500) ||
        log_count("Standardgeraet laesst sich hier nicht setzen") > 0;
  }
  ASSERT_TRUE(restricted);
  theme::set_dark(true);
  Image img = look(wid, "restricted", 800);
  expect_status_dot(img, layout(Settings(), 1180, 800), theme::kGold);
}

TEST_F(Views, ChainedBehindASister) {
  ASSERT_TRUE(sound::start_piped(&sister_, BW_SISTER_EXE,
                                 {"Ferrowtone", "--sink", "ferrowtone", "--chain2", "--version",
                                  "3.0.1", "--default", "--play", "brimwall"},
                                 false));
  play_music("ferrowtone");
  ASSERT_TRUE(start_program());
  const std::string wid = window();
  ASSERT_FALSE(wid.empty());
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Ferrowtone") == "brimwall"; }, 8000));
  ASSERT_TRUE(wait_log("Sound chain: ferrowtone -> brimwall -> speakers", 8000));
  theme::set_dark(true);
  const ui::Layout l = layout(Settings(), 1180, 800);
  Image img = look(wid, "chained");
  expect_status_dot(img, l, theme::kGreen);
  EXPECT_GT(share_lit(img, l.spectrum[0]), 0.03) << "the sister's sound reaches the meters";
}

}  // namespace
