#pragma once
// What the interface needs from the window that hosts it. Declared here, on
// the interface's side, and implemented by the window shell (shell/), so that
// the interface never depends on the window library. GUI thread only.
#include <cstdint>
#include <string>

namespace ui::host {

// Window state codes, also stored as `win_state` in the settings.
enum class WindowState : int { Normal = 0, Maximised = 1, FullScreen = 2 };

// Milliseconds since the window library started, 64 bits wide.
uint64_t ticks_ms();
// Ends the main loop after the current pass.
void quit();
// Opens a web address or "mailto:" link with the desktop's handler.
void open_uri(const std::string& uri);
// Whether the compact window has a system frame (false here: the interface
// moves and resizes it through its own hit test).
bool compact_framed();
void set_compact(bool compact, bool on_top);
WindowState window_state();
// The window's normal geometry (the one a maximised window returns to);
// outputs untouched when there is no window.
void window_pos(int* x, int* y);
void window_size(int* w, int* h);
// Minimum size first, then the size; redraws at the new scale.
void resize_window(int w, int h, int min_w, int min_h);

}  // namespace ui::host
