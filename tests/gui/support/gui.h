#pragma once
// The window tests' harness: the real program in a real window on a private
// X server (Xvfb, optionally with openbox as window manager) or a headless
// Wayland compositor (weston), with a private sound server, driven with
// xdotool and looked at through screenshots. See tests/gui/README.md.
//
// Typical test (one fixture per test; every case gets fresh servers):
//
//   class MyWindow : public gui::Fixture {};
//   TEST_F(MyWindow, Opens) {
//     ASSERT_TRUE(start_program({"--compact"}));   // waits for the first frame
//     const std::string wid = window();            // xdotool search
//     gui::Image img;
//     ASSERT_TRUE(shot(wid, "compact", &img));     // kept under shots/
//     EXPECT_EQ(img.w, 420);
//   }
//
// Everything the program writes goes to a private XDG_CONFIG_HOME and HOME
// (config_dir() is its Brimwall folder, with the log, lock and settings).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/sound.h"

namespace gui {

// ---- Displays ----------------------------------------------------------------------

struct DisplayOptions {
  bool wm = false;   // openbox as window manager
  bool glx = true;   // false: Xvfb without the GLX extension (no OpenGL renderer)
  std::string screen = "1920x1080x24";
};

struct Display {
  pid_t xvfb = -1;
  pid_t wm = -1;
  pid_t weston = -1;
  std::string name;  // ":N", or the Wayland socket name for weston
};

// Starts Xvfb on a free display (-displayfd), and openbox if asked for;
// exports DISPLAY and SDL_VIDEODRIVER=x11 is *not* set (the program chooses).
bool start_x(Display* d, const DisplayOptions& o = {});
// Kills the X server (the program then loses its display).
void kill_x(Display* d);
// Starts weston as a Wayland compositor in a window of the running Xvfb
// (its X11 backend), exports WAYLAND_DISPLAY and unsets DISPLAY, so that the
// program sees Wayland only. Needs XDG_RUNTIME_DIR (the sound server's
// sandbox sets it). Not weston's headless backend: it offers no seat, and
// SDL 2.26 crashes in SDL_Init on a compositor without one.
bool start_weston(Display* d);
void stop_display(Display* d);

// ---- The program --------------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  std::string out;  // file with its standard output and error
};

// Starts the built program with args and extra "K=V" environment entries.
bool spawn_program(Program* p, const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Waits for the end; the exit code, -1 on timeout (still running), or
// 128 + signal when killed by one.
int wait_exit(Program* p, int timeout_ms);
void signal_program(const Program& p, int sig);
std::string read_file(const std::string& path);

// ---- X tools --------------------------------------------------------------------------

// Runs xdotool with the arguments (one shell word each, quoted here); stdout.
std::string xdotool(const std::vector<std::string>& args);
// The client window whose name is exactly `title`, "" when none shows up.
std::string find_window(const std::string& title, int timeout_ms);
struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};
// Root position and size of a window's client area (xwininfo).
bool geometry(const std::string& wid, Geometry* g);
// Whether the window is viewable (mapped and not iconified).
bool viewable(const std::string& wid);
// The id of the window that has the keyboard focus (xdotool getwindowfocus).
std::string focused_window();

// ---- Pictures ---------------------------------------------------------------------------

struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;  // 0xAARRGGBB, row by row
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  // Share of pixels whose colour differs from `colour` by more than `tol`
  // in any channel.
  double share_not(uint32_t colour, int tol = 8) const;
  // Number of distinct colours (a painted window has many, a blank one 1).
  size_t colours() const;
};
bool screenshot(const std::string& wid, const std::string& path, Image* img);
bool load_png(const std::string& path, Image* img);

// ---- The fixture ------------------------------------------------------------------------

// A private sound server (BW_SOUND_SERVER), an X server and a private home
// for every case. Override display_options() for openbox or no GLX.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void describe_hang();
  virtual DisplayOptions display_options() const { return {}; }
  // When false, SetUp starts no X server (a test starts its own display).
  virtual bool wants_x() const { return true; }

  // The program's folder in the private configuration directory.
  std::string config_dir() const { return home_ + "/config/Brimwall"; }
  std::string log() const { return read_file(config_dir() + "/Brimwall.log"); }
  // Occurrences of `text` in the program's log.
  int log_count(const std::string& text) const;
  bool wait_log(const std::string& text, int timeout_ms, int count = 1) const;

  // Starts the program and waits for its first frame ("Erstes Bild nach").
  bool start_program(const std::vector<std::string>& args = {}, const std::vector<std::string>& env = {},
                     int timeout_ms = 20000);
  // Signals the program (SIGTERM by default) and waits for its end: the exit
  // code, or -1 when it is still running after 30 s (a sanitizer build on a
  // loaded machine takes seconds to put the routing back).
  int stop_program(int sig = 15);
  // The program's window (exact title "Brimwall").
  std::string window(int timeout_ms = 10000) const { return find_window("Brimwall", timeout_ms); }
  // A screenshot of the window, kept as DIR/<suite>.<test>-<name>.png, DIR
  // being $BW_GUI_SHOTS or else shots/<server kind> in the working directory
  // (ctest: build/tests/gui).
  bool shot(const std::string& wid, const std::string& name, Image* img);
  // The sound server's routing as the program leaves it: our sink and the
  // default device.
  bool routed() const;    // "brimwall" exists and is the default
  bool restored() const;  // no "brimwall", default back on "speakers"

  sound::Server server_;
  Display display_;
  std::string home_;
  Program program_;
};

}  // namespace gui
