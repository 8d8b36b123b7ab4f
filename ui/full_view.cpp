// The full view's base layer. (Placeholder until it lands.)
#include "gfx/theme.h"
#include "ui/state.h"

namespace ui {

void draw_base(int w, int h) {
  if (!gfx::begin()) return;
  gfx::fill_rect_vgrad({0, 0, float(w), float(h)}, theme::colors()[0], theme::colors()[1]);
}

void draw_spectrum_panel(int, bool) {}

}  // namespace ui
