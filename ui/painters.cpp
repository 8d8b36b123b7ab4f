// The shared painters (see painters.h). (Placeholder bodies until they land.)
#include "ui/painters.h"

namespace ui {

void rack_unit(const gfx::Rect&, uint32_t, bool, int) {}
void screw(float, float, float) {}
void display_well(const gfx::Rect&, float) {}
void button_bg(const gfx::Rect&, bool) {}
void lamp_button(const gfx::Rect&, const std::string&, bool, bool, bool, float) {}
void group_caption(float, float, float, const std::string&, uint32_t) {}
void icon_corners(float, float, bool, uint32_t) {}
void chevron(float, float, uint32_t) {}
void power_symbol(float, float, float, uint32_t, float) {}
void text_fit(const gfx::Rect&, const std::string&, uint32_t, gfx::Align, float, float) {}
std::string ellipsize(const std::string& text, bool, float, float) { return text; }

}  // namespace ui
