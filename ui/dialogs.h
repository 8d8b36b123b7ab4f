#pragma once
// What the input handlers, the popups, the save dialog, the settings panel,
// the crash note and the overlay share among themselves (and with their
// tests). GUI thread only, like everything in ui/.
#include <functional>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "ui/state.h"

namespace ui {

// A byte inside a UTF-8 character (not its first byte).
inline bool utf8_continuation(char ch) {
  const unsigned char b = static_cast<unsigned char>(ch);
  return b >= 0x80 && b <= 0xBF;
}

// ---- Overlay (overlay.cpp) --------------------------------------------------------
// The dimming scrim over the whole window, under a modal card.
void scrim(float W, float H);
// An opaque card: shadow, face, outline; announced to the text-overlap
// checker, so call it before the card's texts.
void card(const gfx::Rect& r);

// ---- Knobs (input.cpp) ------------------------------------------------------------
// Clamps v to 0..1, snaps gain knobs to 0.5 dB and ceiling knobs to 0.1 dB
// (fine: to a tenth of that, for Shift and typed values), stores it and, with
// `gang` on, in the same knob of the other channel: the rule under set_knob,
// which also ends a glide.
void knob_set(int knob, float v, bool fine = false);
// The position one wheel notch gives (dir -1 up raises, +1 down lowers),
// before knob_set snaps it.
float wheel_step(int knob, float v, int dir);
// What a click on hit-test target t at height y does, once the open popup
// and the save dialog have had their turn.
void click_target(int t, float y);
// Ends a running preset glide at its target (a direct knob action or a save
// takes over from it); a model edit like those of model.h.
void stop_glide();

// ---- List popup (popup.cpp) -------------------------------------------------------
inline constexpr float kRowHeight = 28;
inline constexpr float kDeleteZone = 34;  // the delete mark's width at a row's right end

void open_popup(const gfx::Rect& anchor, std::vector<std::string> items, int selected,
                std::function<void(int)> choose);
// Where a popup with `count` rows of the wanted width goes in a W x H view,
// and how many rows fit. `scroll` is clamped into the result.
struct PopupPlace {
  gfx::Rect box;
  int visible = 0;
  int scroll = 0;
  bool upwards = false;
};
PopupPlace place_popup(const gfx::Rect& anchor, int count, float width, int scroll, float W,
                       float H);
// The popup's width for its items (text widths at 14 plus room for the dot
// and, on deletable rows, the delete mark).
float popup_width(const Popup& p, float W);
// What choosing item i of the open popup does, by pointer or key: in a popup
// that is built again while open (`rebuild`) the choice is taken and the
// popup stays open, built anew, unless the row closes it (`closes`); any
// other popup closes and takes its action.
void popup_pick(int item);
// Deletes item i (a row with a delete mark) and builds the popup again.
void popup_delete(int item);
// The row index under a point of the open popup's last drawn box, or -1.
int popup_row_at(float x, float y);
void draw_popup(float W, float H);

// ---- Save dialog (save_dialog.cpp) -------------------------------------------------
// Whether typed text s may be appended to the name being typed: at most 64
// bytes at once, nothing the name cleaner would drop or change, at most 32
// characters in all.
bool text_acceptable(const std::string& name, const std::string& s);
// Removes the last UTF-8 character (a lead byte with its continuation bytes).
void erase_last_char(std::string* s);
size_t utf8_chars(const std::string& s);  // bytes outside 0x80..0xBF
std::string default_name(int i);          // the text for preset_default_name with i
void draw_save(float W, float H);

// ---- Settings and about panel (settings_panel.cpp) ------------------------------------
void draw_settings(float W, float H);
// The version line of the about panel, with a plausible SNAP_REVISION.
std::string version_line();

// ---- Crash note (crash_note.cpp) ----------------------------------------------------------
inline constexpr size_t kCrashMailBytes = 6000;
// The mail body: the report, then the last 40 log lines; above 6000 bytes cut
// at the last character boundary within them, and "\n[...]" appended.
std::string crash_mail_body(const std::string& report, const std::vector<std::string>& log);
// The whole "mailto:" address of the crash mail.
std::string crash_mail_uri(const std::string& report, const std::vector<std::string>& log);
void send_crash_report();
void discard_crash_report();
void draw_crash(float W, float H);

}  // namespace ui
