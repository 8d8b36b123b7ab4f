// The overlay layer: gloss, notes, bubble, panels, popups and the crash note.
// (Placeholder bodies.)
#include "ui/state.h"

namespace ui {

bool draw_overlay(int, int) { return false; }
std::string url_encode(const std::string& s) { return s; }

}  // namespace ui
