// The per-frame update. (Placeholder until it lands.)
#include "ui/state.h"

namespace ui {

bool on_frame() { return false; }

}  // namespace ui
