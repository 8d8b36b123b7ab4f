#pragma once
// The painters every view shares: one per kind of thing on screen (rack unit,
// screw, display well, push button, lamp switch, group caption, icons, fitted
// text). They draw into the current gfx context and change no state.
#include <cstdint>
#include <string>

#include "gfx/gfx.h"
#include "gfx/theme.h"

namespace ui {

// The dark or the light variant of a fixed colour, by the selected design.
inline uint32_t by_theme(uint32_t dark, uint32_t light) { return theme::dark() ? dark : light; }

void rack_unit(const gfx::Rect& r, uint32_t accent, bool lit, int number);
void screw(float x, float y, float angle_deg);
void display_well(const gfx::Rect& r, float radius);
void button_bg(const gfx::Rect& r, bool hover);
void lamp_button(const gfx::Rect& r, const std::string& text, bool on, bool hover, bool warn,
                 float reserve);
void group_caption(float x0, float x1, float y, const std::string& text, uint32_t colour);
void icon_corners(float cx, float cy, bool small, uint32_t colour);
// A small V of two lines, pointing down (or up).
void chevron(float cx, float cy, uint32_t colour, bool up = false);
// An open ring (40..320 degrees) with a bar through its gap.
void power_symbol(float cx, float cy, float r, uint32_t colour, float width);
// A loudspeaker (magnet and cone) with its waves, or crossed out when muted,
// centred at (cx, cy); it announces its box to the overlap checker.
void speaker_icon(float cx, float cy, bool muted, uint32_t colour);
// The colour of the power button's lamp while the limiter is switched on:
// green while the engine processes or is about to, the status dot's warning
// or danger colour while nothing can be processed (no sound server, another
// installation runs).
uint32_t power_lamp_colour();
// Bold text shrunk towards `minimum` to fit, then cut with an ellipsis.
void text_fit(const gfx::Rect& r, const std::string& text, uint32_t colour, gfx::Align align,
              float size = 10.5f, float minimum = 8.0f);
// The text cut at a UTF-8 boundary so that it and "…" fit max_w.
std::string ellipsize(const std::string& text, bool bold, float size, float max_w);

}  // namespace ui
