#pragma once
// The user interface: one immediate-mode module that edits the Settings
// record in place, through the model's edits (model.h) alone, and reaches the
// sound engine only through its port (engine.h), once per frame. It owns no
// window and no thread; the window shell calls everything here on the GUI
// thread:
//   events        -> on_mouse_*, on_wheel, on_key, on_text
//   every pass    -> on_frame, then take_dirty
//   layer redraws -> draw_base, draw_overlay (into the current gfx context)
//   every frame   -> live_view, title_view (what the compositor paints)
// Coordinates are logical units: window pixels divided by the view scale.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "gfx/gfx.h"

struct Settings;

namespace ui {

// Keys the shell passes on; every other key is dropped by the shell. The
// letters are the shortcuts' (by the key's letter in the user's layout, or
// its place on a US keyboard where the layout has no Latin letter there).
enum class Key : int {
  Escape = 0,
  Enter = 1,  // Return and keypad Enter
  Backspace = 2,
  Tab,
  Up,
  Down,
  Left,
  Right,
  PageUp,
  PageDown,
  Home,
  End,
  Delete,
  Space,
  B,
  M,
  S,
  Q,
  Z,
  Comma,
};

// Modifier bits that come with a key (on_key) or with the pointer
// (set_modifiers).
enum KeyMod : int { kModShift = 1, kModCtrl = 2 };

// Cursor codes of cursor_at.
enum class Cursor : int {
  Arrow = 0,
  Hand = 1,  // something clickable
  Move = 2,  // the point drags the frameless compact window
  Drag = 3,  // a control is being dragged
};

// Scale and logical size of the view for a window size.
struct View {
  float scale = 1, w = 0, h = 0;
};

// Segment geometry of an LED-style meter column; segment i (0 = top) spans
// y = i*pitch .. i*pitch + seg_h.
struct ColumnGeom {
  float bar_w = 0, seg_h = 0, pitch = 0;
  int count = 0;
};

// ---- What the compositor paints every frame ---------------------------------

// Colour schemes of paint_column.
enum ColumnKind : int {
  kColLevel = 0,     // level meter, -60..0 dBFS
  kColReduction = 1, // gain reduction, lit from the top
  kColSpecLeft = 2,  // spectrum bar, left channel
  kColCut = 3,       // limited part of a spectrum bar
  kColBoost = 4,     // raised part of a spectrum bar
  kColSpecRight = 5, // spectrum bar, right channel
  kColInput = 6,     // input mark in a spectrum bar
};

// Segment looks of paint_column.
enum ColumnState : int { kSegUnlit = 0, kSegLit = 1, kSegPeak = 2 };

struct Column {
  gfx::Rect rect;
  int kind = kColLevel;
  int lit = 0;    // lit segments
  int peak = -1;  // segment with the peak marker, -1 none
};

struct Spectrum {
  gfx::Rect rect;
  int channel = 0;  // 0 left, 1 right
  float cell = 0;   // width of one band cell, rect.w / 61
  ColumnGeom geom;  // one band bar
  // Per band, in segments counted from the bottom.
  int in[analyzer::kBands] = {};
  int out[analyzer::kBands] = {};
  int drive[analyzer::kBands] = {};
  int peak[analyzer::kBands] = {};  // -1: no held peak
};

struct History {
  gfx::Rect rect;
  uint32_t color = 0;
  uint32_t gr_color = 0xffff4a3a;
  std::vector<gfx::Rect> out_bars;
  std::vector<gfx::Rect> gr_bars;
};

struct TextRun {
  float x = 0, y = 0;
  float height = 14;
  float size = 9.5f;
  uint32_t color = 0;
  std::vector<std::string> glyphs;  // single UTF-8 characters
  std::vector<float> offsets;       // width of the text before each glyph
  std::vector<float> advances;      // width each glyph adds
};

struct LiveView {
  std::vector<Column> columns;
  std::vector<Spectrum> spectra;
  std::vector<History> histories;
  std::vector<TextRun> texts;
  bool compact = false;
};

struct TitleView {
  bool visible = false;
  float x = 0, y = 0;  // origin: top left of the title area
  float height = 38;
  float size = 20;  // bold
  std::vector<std::string> glyphs;
  std::vector<float> offsets;   // width of the text before each glyph
  std::vector<float> advances;  // at least 1
};

// ---- Lifecycle ------------------------------------------------------------------
// Binds the record the interface edits (owned by the caller, which loads it
// before and saves it after the run); every edit during the run is the
// interface's.
void init(Settings* s, bool autostart);
// The bound record, for the window shell to read (null before init).
const Settings* settings();
// The window state stored for the normal view (a host::WindowState code),
// for the shell to restore once; the record holds "normal" from then until
// the normal view is left again.
int take_window_state();
void open_settings_at_start();
void open_settings();
void set_crash_report(const std::string& text);
// The settings file was written by a newer version and kept aside: the
// window says so once.
void set_newer_settings_kept();
bool take_dirty();
// Writes the record (with the window's place and a running glide's end);
// false when the file could not be written (the window then says so and the
// save is tried again).
bool persist();

// ---- Sizing --------------------------------------------------------------------
void reference_size(int* w, int* h);
View view_for(int w, int h);
void set_pixel_scale(float k);
ColumnGeom column_geom(float w, float h, bool compact);

// ---- Frames and layers ----------------------------------------------------------
bool on_frame();  // true while something on screen moves
// Whether the window is shown (not hidden or minimised); on_frame leaves out
// the spectrum analysis while it is not.
void set_window_visible(bool visible);
void draw_base(int w, int h);
bool draw_overlay(int w, int h);  // true when it drew anything
LiveView live_view();
// The same into *out, reusing its storage: what a compositor that keeps one
// LiveView across frames calls to build a frame without allocating.
void live_view(LiveView* out);
TitleView title_view();
uint32_t title_color(int i, int n, double t);
// One glyph bold in white (the compositor tints it), the top left of its line
// at (x + 8, y).
void paint_glyph(const std::string& glyph, float size, float x, float y);
void paint_column(int kind, int state, float w, float h, bool compact);
void paint_logo(float size);

// ---- Input -----------------------------------------------------------------------
int cursor_at(float x, float y);  // a Cursor value
void on_mouse_move(float x, float y);
void on_mouse_down(float x, float y);
void on_double_click(float x, float y);
void on_mouse_up();
void on_mouse_leave();
void on_wheel(float x, float y, int dir);  // -1 away from the user (up), +1 towards
void on_key(Key key, int mods = 0);
// The modifiers held now (KeyMod bits): Shift makes a drag or the wheel ten
// times finer. The shell passes them before every pointer event.
void set_modifiers(int mods);
void on_text(const std::string& utf8);

// ---- The model as the desktop sees and edits it --------------------------------
// The tray icon, the bus's control object and `brimwall ctl` read this and
// change the model through the writers below, like a click in the window: the
// frame step sends the change on to the engine and schedules the save.

struct Outside {
  // One entry of the preset menu: `name` is what outside_choose_preset takes
  // (a built-in preset's short key as "--preset" takes it, or a user preset's
  // name), `label` what the menu shows.
  struct Choice {
    std::string name, label;
    bool builtin = false;
    bool operator==(const Choice&) const = default;
  };
  bool active = false;  // the user's on/off
  bool muted = false;
  std::string preset;        // the selected preset's name; "" for custom
  std::string preset_label;  // as the preset box shows it
  std::string output;        // the device played to
  std::string device_label;  // its description
  // One word: limiting, bypassed (on, but the sound passes unlimited), off,
  // muted, problem, connecting.
  std::string status;
  std::string status_line;  // the status line's text
  std::vector<Choice> presets;
  std::string language;  // the interface language the texts are in
  bool operator==(const Outside&) const = default;
};
Outside outside();
void outside_set_active(bool on);
void outside_set_muted(bool on);
// False for a name that matches no preset; *valid then lists the names that
// do, comma-separated. The name is cleaned as a typed preset name is.
bool outside_choose_preset(const std::string& name, std::string* valid);

}  // namespace ui
