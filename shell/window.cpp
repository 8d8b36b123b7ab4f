// The window and its event loop. (Placeholder until the window lands.)
#include <SDL.h>

#include "shell/shell.h"
#include "ui/host.h"

int run_gui(Settings*) { return 0; }

namespace platform {

uint64_t ticks_ms() { return SDL_GetTicks64(); }
void quit() {}
void open_uri(const std::string&) {}
bool compact_framed() { return false; }
void set_compact(bool, bool) {}
WindowState window_state() { return WindowState::Normal; }
void window_pos(int*, int*) {}
void window_size(int*, int*) {}
void resize_window(int, int, int, int) {}

}  // namespace platform
