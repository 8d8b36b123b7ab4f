#pragma once
// The keyboard: which control has the focus and in what order Tab walks the
// controls, what each key does to the focused control, the shortcuts, the
// field for typing a knob's value, and the tooltips. GUI thread only, like
// everything in ui/; shared with ui/*.cpp and their tests.
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "ui/ui.h"

namespace ui {

// Tooltip places that are no click target: the legend entries.
inline constexpr int kTipLegend = 200;  // + 2 * channel + (0 limited, 1 raised)

// ---- Focus order (keys.cpp) --------------------------------------------------------
// The controls of the view on screen that a key can reach, in reading order:
// the rows of the view from the top, each row from its start (left, or right
// in a right-to-left language). Only controls that a click on their middle
// would reach are listed, so a control that is switched off (the knobs with
// the limiter off) or covered (the rack under a dialog) is left out.
std::vector<int> focus_order(bool rtl);
// Where target t is drawn; a knob's box is its circle's bounding square.
gfx::Rect target_rect(int t);

// ---- Typed values (keys.cpp) -------------------------------------------------------
// The decimal separator of a language ("," for German, "." for English).
char decimal_separator(const std::string& language_code);
// Knob k's value as the field proposes it: the number with its unit, in the
// language's number format (describe's text with its decimal point replaced).
std::string typed_text(int knob, float position, char separator);
// A typed value: a number (either decimal separator, an ASCII or Unicode
// minus), optionally followed by the knob's unit (dB; ms or s; Hz or kHz; %),
// or "-inf"/"−∞" for the output level and the "Off" text or 0 for the side
// chain filter. The value is clamped to the knob's range. False when the text
// holds no number or a unit of another knob.
bool parse_typed(int knob, const std::string& text, const char* off_text, float* position);

// ---- Handling (keys.cpp) -----------------------------------------------------------
// A key for the keyboard's part of the interface (focus, controls, field,
// shortcuts); true when it was used.
bool key_press(Key key, int mods);
// Text typed while the value field is open; true when the field took it.
bool field_text(const std::string& utf8);
// Whether a text field has the keyboard (the save dialog's name, the value
// field): then no shortcut acts.
bool text_field_focused();
// The tooltip place at a point that is no click target (a legend entry), or 0.
int tip_zone(float x, float y);
// The pointer went to target t (0: nowhere): the tooltip follows it.
void pointer_target(int t);
// Per frame: shows the tooltip once the pointer or the focus rested 0.6 s.
void keys_frame(uint64_t now);
// The focus ring, the value field and the tooltip, over everything else.
void draw_keys_layer(float W, float H);
// Where a tooltip of size w x h for a control at r goes in a W x H view:
// below it, else above it, else beside it; inside the view and never over r.
gfx::Rect place_tip(const gfx::Rect& r, float w, float h, float W, float H);
// The tooltip's text for target t ("" for none).
std::string tip_text(int t);

}  // namespace ui
