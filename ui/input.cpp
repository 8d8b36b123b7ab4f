// Pointer and keyboard input. (Placeholder bodies until they land.)
#include "ui/state.h"

namespace ui {

int cursor_at(float, float) { return static_cast<int>(Cursor::Arrow); }
void on_mouse_move(float, float) {}
void on_mouse_down(float, float) {}
void on_double_click(float, float) {}
void on_mouse_up() {}
void on_mouse_leave() {}
void on_wheel(float, float, int) {}
void on_key(Key) {}
void on_text(const std::string&) {}
void set_compact(bool) {}

}  // namespace ui
