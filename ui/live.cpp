// The live view, the title view and the cached looks the compositor paints.
// (Placeholder bodies until they land.)
#include "ui/state.h"

namespace ui {

LiveView live_view() { return {}; }
TitleView title_view() { return {}; }
uint32_t title_color(int, int, double) { return 0xffffffff; }
void paint_glyph(const std::string&, float, float, float) {}
void paint_column(int, int, float, float, bool) {}
void paint_logo(float) {}

}  // namespace ui
