// The compact view's base layer. (Placeholder until it lands.)
#include "ui/state.h"

namespace ui {

void draw_compact(float, float) {}

}  // namespace ui
