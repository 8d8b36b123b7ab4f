#pragma once
// The interface's state, shared by the files of ui/ and their tests only.
// Everything here belongs to the GUI thread and is not locked; the only
// exchange with other threads goes through the engine port's copying calls.
//
// Index
//   [SECTION] Targets           hit-test results
//   [SECTION] Records           layout, popup, dialogs, meters
//   [SECTION] State             the one record g_ui (defined in state.cpp)
//   [SECTION] Shared functions  implemented across ui/*.cpp
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analyzer.h"
#include "ui/engine.h"
#include "dsp/loudness.h"
#include "dsp/params.h"
#include "gfx/gfx.h"
#include "settings/settings.h"
#include "ui/ui.h"

namespace ui {

// ---- [SECTION] Targets -------------------------------------------------------------
// Hit-test targets. The values are fixed: drawing compares g_ui.hover with them,
// and a knob target minus kTargetKnob is the knob index.
enum Target : int {
  kTargetNone = 0,
  kTargetPower = 1,
  kTargetCompact = 2,
  kTargetSettings = 3,
  kTargetDevice = 4,
  kTargetHandle = 5,
  kTargetMute = 6,
  kTargetPreset = 7,
  kTargetSave = 8,
  kTargetCaptionL = 9,
  kTargetCaptionR = 10,
  kTargetBypassL = 11,
  kTargetBypassR = 12,
  kTargetTruePeak = 13,
  kTargetCouple = 14,
  kTargetPeakStrip = 15,
  kTargetExpand = 16,
  kTargetCompactPower = 17,
  kTargetCompactBackground = 18,
  kTargetClose = 19,
  kTargetAutostart = 20,
  kTargetFxOnStart = 21,
  kTargetOnTop = 22,
  kTargetLanguage = 23,
  kTargetThemeDark = 24,
  kTargetThemeLight = 25,
  kTargetSettingsClose = 26,
  kTargetMailLink = 27,
  kTargetWebLink = 28,
  kTargetLinuxLink = 29,
  kTargetSettingsPanel = 30,
  kTargetPopup = 31,
  kTargetSaveField = 32,
  kTargetSaveConfirm = 33,
  kTargetSaveCancel = 34,
  kTargetSaveCard = 35,
  kTargetCrashSend = 36,
  kTargetCrashDiscard = 37,
  kTargetCrashBackground = 38,
  // 39 was a platform's system-filter button; the numbers stay.
  kTargetStatusNote = 40,
  kTargetFileNote = 41,
  kTargetUndo = 42,  // the note that brings a deleted user preset back
  kTargetApps = 44,  // the footer's programs button (the apps list)
  kTargetLoudness = 45,  // the header's loudness box (the Auto level popup)
  kTargetKeepLimiting = 43,
  kTargetExcluded = 46,  // the settings panel's box of the programs kept out
  kTargetKnob = 100,              // 100..115: knob 0..15
  kTargetFader = kTargetKnob + 15,  // the output fader
};

// ---- [SECTION] Records -------------------------------------------------------------

struct KnobCircle {
  float cx = 0, cy = 0, r = 0;  // r 0: never drawn, never hit
};

// Every rectangle of both views, shared by drawing and hit testing. Fields not
// filled for the view on screen keep their last value.
struct Layout {
  // Header and fold handle (layout_full).
  gfx::Rect power_btn, compact_btn, settings_btn, preset_box, save_btn, handle;
  gfx::Rect header_mute_btn;  // the full view's mute (the compact view has mute_btn)
  // The output's loudness: the full view's box in the header (four cells,
  // loudness_cell) and the compact strip's short-term slot in its title row.
  gfx::Rect loudness_box, compact_loudness;
  gfx::Rect title;  // set by draw_base
  // Upper unit (layout_full).
  gfx::Rect top_unit, panel[2], spectrum[2], history[2], bridge, peak_strip, columns[6];
  // Channel and master units (layout_full).
  gfx::Rect unit[2], unit_caption[2], bypass_btn[2], master, true_peak_btn, couple_btn, fader,
      fader_hit, out_meter[2];
  KnobCircle knobs[fx::kKnobCount];
  // Footer (layout_full).
  gfx::Rect device_box, apps_btn, status_area;
  // Compact view (draw_compact).
  gfx::Rect expand_btn, compact_power, mute_btn, close_btn, compact_display[2];
  // The compact view's live meter columns, set by draw_compact beside the
  // displays: output L, reduction L, output R, reduction R (width 0: none).
  gfx::Rect compact_columns[4];
  // Settings panel (draw_settings).
  gfx::Rect settings_panel, autostart_row, fx_on_start_row, on_top_row, keep_limiting_row, language_box, excluded_box,
      theme_dark_btn, theme_light_btn, settings_close_btn, mail_link, web_link,
      linux_link;
};

// The one list popup (presets, devices, programs, kept-out programs, languages).
struct Popup {
  bool open = false;
  gfx::Rect anchor;
  std::vector<std::string> items;
  int selected = -1;
  int hover = -1;
  int scroll = 0;
  std::function<void(int)> choose;
  std::vector<bool> disabled;   // section headers
  std::vector<bool> deletable;  // rows with a delete mark
  std::function<void(int)> on_delete;
  // Rows with a switch at their right end (-1 none, 0 off, 1 on); empty for
  // a popup without switches. A choice in such a popup keeps it open: it is
  // built again by `rebuild`, which also refreshes it while it is open.
  std::vector<int> switches;
  std::function<void()> rebuild;
  // Rows whose choice closes a popup that `rebuild` otherwise keeps open
  // (the device popup's devices beside its switch); empty: none.
  std::vector<bool> closes;
  int divider = -1;  // a line above this row, setting it apart from those above (-1 none)
  std::vector<std::string> notes;  // one line about a row, shown beside it ("" none)
  std::vector<std::string> tags;   // a short text at a row's right end, dimmed ("" none; may be empty)
  gfx::Rect box;    // where it was drawn (set by drawing, read by input)
  int visible = 0;  // rows that fit (set by drawing)
};

struct SaveDialog {
  bool open = false;
  std::string name;
  bool replace_on_type = true;  // the first key replaces the proposed name
  gfx::Rect card, field, confirm_btn, cancel_btn;  // set by drawing
};

struct CrashNote {
  bool shown = false;
  std::string report;
  gfx::Rect card, send_btn, discard_btn;  // set by drawing
};

// What the window says about the settings file; a click on the note hides it.
struct FileNote {
  bool save_failed = false;  // the last save failed (retried until one succeeds)
  bool save_hidden = false;  // that note was clicked away; a new failure shows it again
  bool newer_kept = false;   // a file of a newer version was kept aside at start
  gfx::Rect box;             // set by drawing; empty while no note is shown
};

// The user preset deleted last, which the note offers to bring back for a
// few seconds (a click on it or Ctrl+Z).
struct UndoNote {
  bool shown = false;
  UserPreset preset;
  size_t index = 0;           // its place in the list
  bool was_selected = false;  // it was the selected preset
  std::vector<DevicePreset> ties;  // its ties to devices, untied with it
  uint64_t until = 0;         // ms: the note goes then
  gfx::Rect box;              // set by drawing; empty while no note is shown
};
inline constexpr uint64_t kUndoMs = 8000;

// The field that a knob's exact value is typed into (Return on a focused
// knob or the fader).
struct ValueField {
  bool open = false;
  int knob = -1;
  std::string text;
  bool replace_on_type = true;  // the first typed character replaces the proposed text
  bool refused = false;         // the last Return found no number: the hint shows
  gfx::Rect box;                // set by drawing
};

// The keyboard's part (keys.cpp): the focus, the value field, the tooltip.
struct Keyboard {
  int focus = 0;      // hit-test target with the keyboard focus, 0 none
  bool ring = false;  // shown once a key moved or used the focus; a click hides it
  int mods = 0;       // KeyMod bits of the last event the shell passed
  ValueField field;
  int layer = 0;         // the layer that had the keys last (keys.cpp, layer())
  int focus_before = 0;  // the full view's focus while another layer has the keys
  // Tooltip: the target under the pointer (or the focus) and since when.
  int tip_target = 0;
  uint64_t tip_since = 0;
  bool tip_shown = false;
  bool tip_by_focus = false;  // the tip follows the focus, not the pointer
  gfx::Rect tip_box;          // set by drawing
  // The spectrum legend's "Limited" and "Raised" entries per channel (set by
  // the full view's drawing; empty in the other views).
  gfx::Rect legend[2][2];
};

// Displayed value of one meter of one channel.
struct MeterBallistics {
  float level = -120;  // dB, what the bar shows
  float peak = -120;   // dB, the peak-hold marker
  float hold = 0;      // s left before the marker starts to fall
};

// One 1/30 s slot of the gain-reduction history.
struct HistorySlot {
  float out = -120;  // highest output peak, dBFS
  float gr = 0;      // highest gain reduction, dB
};
inline constexpr int kHistorySlots = 200;
inline constexpr float kHistorySlotSeconds = 1.0f / 30.0f;

// Preset-change animation.
struct Glide {
  bool active = false;
  fx::Params from, to;
  uint64_t start = 0;  // ms
};

inline constexpr uint64_t kSaveDelayMs = 1200;
inline constexpr uint64_t kPopupReadMs = 1000;
inline constexpr uint64_t kSaveRetryMs = 5000;  // after a failed save

// The model's wishes of this run that are not stored (model.h).
struct Session {
  std::string output;  // what the engine plays to; a start option may differ from the stored one
  bool muted = false;  // follows the engine's report while no wish is unsent
  // The device and port the sound last reached ("" none yet this run): a
  // change brings the preset tied to the new one.
  std::string reached_device, reached_port;
};

// What the frame step last sent to the engine, and the stored values it
// last scheduled a save for; it sends and saves the model's differences.
struct Sent {
  fx::Params params;
  bool active = false;
  std::string output;         // the session's output
  std::string stored_output;  // Settings::output
  bool muted = false;
  std::string restore_hint;   // Settings::last_default
  std::vector<std::string> excluded;  // Settings::excluded
  std::pair<bool, float> leveller{false, -16.0f};  // Settings::auto_level, auto_level_target
  std::vector<DevicePreset> device_presets;  // Settings::device_presets (stored only)
};

// The product name as the interface shows it (title, compact title, about
// panel, report subjects).
inline constexpr const char* kProductName = "Brimwall";

// ---- [SECTION] State -----------------------------------------------------------------
// Everything the interface holds between calls, in one record: a fresh
// interface is one assignment (g_ui = State{}). Defined in state.cpp.

struct State {
  // The model: the record being edited (owned by the program, bound by init)
  // and this run's wishes that are not stored.
  Settings* settings = nullptr;
  Session session;
  // The engine: its port, what the frame step last sent, its last report.
  const Engine* engine = &kIdleEngine;
  Sent sent;
  audio::Status status;
  // The view.
  bool dirty = true;  // the static layers need a repaint
  float px = 1.0f;    // device pixels per logical unit
  // Set by the window shell. While the window is hidden or minimised nobody
  // sees the spectra, and their analysis (two transforms per channel and
  // frame) is most of what a frame costs: the scope is then left with the
  // engine and the spectra fall as in silence, to rise again with the first
  // frames after the window shows.
  bool window_visible = true;
  Layout layout;
  // Pointer.
  int hover = 0;
  int drag = 0;  // knob target being dragged, 0 none
  float drag_y0 = 0, drag_v0 = 0;
  bool drag_fine = false;  // the drag moves ten times finer (Shift held when it last moved)
  // Popup, dialogs, panel and notes.
  Popup popup;
  // The last pointer seen over the open popup, so that a wheel turn can move
  // the hover along with the rows.
  float popup_x = 0, popup_y = 0;
  SaveDialog save;
  bool caret_on = true;
  CrashNote crash;
  FileNote file_note;
  UndoNote undo;
  Keyboard keys;
  bool settings_open = false;
  bool settings_at_start = false;  // open the panel with the window (start option)
  bool autostart = false;          // the autostart entry, as last read
  gfx::Rect note_click;
  int test_hook_step = 0;  // QRNC_TEST_OPEN's progress (frame.cpp)
  // Time.
  uint64_t last_frame = 0;
  uint64_t popup_read_at = 0;  // ms: the apps list last read from the engine
  uint64_t save_at = 0;  // 0: nothing pending
  Glide glide;
  // Meters, peak strip, gain-reduction history and spectra.
  MeterBallistics in[2], out[2], gr[2], vol[2];
  float max_in[2] = {-120, -120}, max_out[2] = {-120, -120}, max_gr[2] = {0, 0};
  HistorySlot hist[2][kHistorySlots];
  int hist_head = 0;
  float hist_t = 0;
  float hist_acc_out[2] = {-120, -120}, hist_acc_gr[2] = {0, 0};
  analyzer::Ballistics spec_in[2], spec_out[2];
  // The output's loudness since the peak strip was last reset (fed by the
  // frame step, read again only when a block arrived: at most ten a second).
  fx::LoudnessMeter loudness;
  fx::LoudnessReading loudness_now;
};

extern State g_ui;

// ---- [SECTION] Shared functions --------------------------------------------------------

// Layout and hit testing (layout.cpp).
void layout_full(float w, float h);
// Cell k of the loudness box: 0 momentary, 1 short-term, 2 integrated, 3
// range; its label sits at the left, its unit at the right, and the live
// number ends kLoudnessUnitW before the right edge.
gfx::Rect loudness_cell(int k);
inline constexpr float kLoudnessUnitW = 28;
inline constexpr float kLoudnessBoxMinW = 120;  // narrower, the box is neither drawn nor hit
inline constexpr const char* kLoudnessLabels[4] = {"M", "S", "I", "LRA"};  // EBU R 128's symbols
inline constexpr const char* kLoudnessUnits[4] = {"LUFS", "LUFS", "LUFS", "LU"};
int hit(float x, float y);

// The bound engine port (engine.cpp; an idle engine until one is bound).
const Engine& engine();

// Schedules the deferred save 1.2 s from now (a pending one moves out).
void schedule_save();

// Presets (presets.cpp).
bool selected_params_raw(fx::Params* p, std::string* name);
std::string preset_label();
// A preset reference's shown name; "" when it names no preset.
std::string preset_name(const std::string& ref);
// Glides to the preset with the output knob at `output` (0..1); false, and
// nothing changes, when the reference names no preset.
bool choose_preset_with_output(const std::string& ref, float output);

// Presets tied to devices (device_presets.cpp).
// The tie that holds for a device on a port: the one of that device and
// port, else the device's tie made without a port; -1 none.
int tie_for(const std::vector<DevicePreset>& ties, const std::string& device, const std::string& port);
// The tie to apply when the sound comes to reach `device` on `port` after
// `last_device` on `last_port` ("" none yet): -1 when nothing changes (no
// device, the same device and port, nothing tied to it). The first device
// of a run (no last one) brings its tie only where the current preset or
// output level differ from it, so that a start keeps what was set there.
int device_preset_to_apply(const std::vector<DevicePreset>& ties, const std::string& last_device,
                           const std::string& last_port, const std::string& device, const std::string& port,
                           const std::string& preset, float output);
// Brings the user preset deleted last back to its place (while the note
// offers it); false when there is none or the list has no room.
bool undo_delete();
// What the status line says, and the colour of its dot (full_view.cpp).
struct StatusLine {
  std::string text;
  uint32_t colour;
};
StatusLine status_line(const audio::Status& st);
// The device box's label (full_view.cpp).
std::string device_label(const audio::Status& st);

// Popups and dialogs (popup.cpp, save_dialog.cpp, settings_panel.cpp).
void open_presets();
void open_devices();
// The programs playing now (the engine's last reading), each with where its
// sound goes and a switch: through the limiter or straight to the device.
void open_apps();
// The programs kept out of the limiter (settings panel), each to be forgotten.
void open_excluded();
void open_languages();
// "Auto level": its switch, then its targets (one a row, the current one
// marked); a choice keeps the list open.
void open_loudness();
void open_save();
void commit_save();
bool name_reserved(const std::string& name);
std::string url_encode(const std::string& s);

// Input (input.cpp).
void set_compact(bool compact);

// Compact view (compact_view.cpp).
void draw_compact(float w, float h);
// Spectrum well of one channel, full view or compact view (full_view.cpp).
void draw_spectrum_panel(int channel, bool compact);

// A knob position clamped the way every consumer clamps it: NaN, infinite or
// negative -> 0, above 1 -> 1.
inline float clamp_position(float p) {
  if (!std::isfinite(p) || p < 0) return 0;
  return p > 1 ? 1 : p;
}

// Whether channel c is processed (limiter on and the channel not bypassed).
bool channel_lit(int c);

}  // namespace ui
