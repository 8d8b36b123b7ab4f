#pragma once
// What the files of the window shell share: the window, the renderer, the
// scale and the layers. GUI (main) thread only; nothing here is locked. The
// signal handlers touch only their flags in window.cpp.
//
//   window.cpp    run_gui, the main loop, events, cursors, signals, ui::host::
//   renderer.cpp  renderer choice, scale, layers, texture cache, compose, reset
//   modes.cpp     window modes, placement, deferred checks, aspect lock, hit test
//   compat.cpp    the clock and what is looked up at run time (SDL, Xlib)
//   tray.cpp      the session bus: the program's name, its control object,
//                 the tray icon and its menu (tray.h)
#include <SDL.h>
#include <cairo.h>

#include <cstdint>

#include "ui/ui.h"

struct Settings;

namespace shell {

// One cached layer: a cairo surface mirrored in an SDL texture.
struct Layer {
  cairo_surface_t* surface = nullptr;  // ARGB32, device pixels
  SDL_Texture* texture = nullptr;      // ARGB8888, streaming
  int w = 0, h = 0;
  bool flag = false;  // base: content valid; overlay: has content
};

extern SDL_Window* g_win;
extern SDL_Renderer* g_ren;
extern double g_scale;  // renderer output pixels per window pixel
extern double g_k;      // device pixels per logical unit
extern ui::View g_view;
extern Layer g_base, g_over;

// ---- window.cpp -----------------------------------------------------------------------
// The window hidden to the tray and back, and the program's end: what the
// tray and the bus ask for (tray.cpp). Main thread.
void show_window();
void hide_window();
bool window_hidden();   // hidden to the tray (not merely minimised)
void quit_program();    // ends the loop after this pass

// ---- renderer.cpp ---------------------------------------------------------------------
SDL_Renderer* create_renderer();
void update_scale();
void redraw_layers();
void compose();
void clear_cache();
void destroy_layers();
// Rebuilds renderer, layers and cache after a device reset; false when no
// renderer can be made.
bool reset_renderer();

// ---- modes.cpp ------------------------------------------------------------------------
struct Size {
  int w = 0, h = 0;
};
// The pure geometry of the modes (no window needed; tested as tables):
// the window size a mode asks for from its stored size and display 0's
// usable area (null: unreadable);
Size mode_size(bool compact, bool collapsed, int stored_w, int stored_h, const SDL_Rect* area);
// where a window goes when its stored position is not on any display;
SDL_Point default_place(int w, int h, const SDL_Rect& area);
// the nearest position at which a window lies within the area (its top left
// corner on it when it is larger);
SDL_Point onto(int x, int y, int w, int h, const SDL_Rect& area);
// the aspect correction of a size (prev: the size at the last correction);
Size aspect_fit(int rw, int rh, int w, int h, int prev_w, int prev_h, int min_w, int min_h, const SDL_Rect* area);
// the resize zones of the frameless compact window (NORMAL inside them all).
// band: the title row's height in window pixels, which has no zones.
SDL_HitTestResult edge_hit(int x, int y, int w, int h, int band);

void apply_mode(bool compact, bool on_top);
void restore_state();  // the deferred checks, every visible pass
void aspect_pass();    // the aspect lock, every visible pass
bool aspect_known();   // a reference size is known
// The window is larger than its display can show (a client's or a window
// manager's request): nothing is drawn at such a size, which would take
// gigabytes of layers and seconds a frame.
bool oversized();
// Asks for the largest size of the view's aspect that fits the display, when
// the window is oversized; whether it did.
bool cap_to_screen();
// A move of the window was seen: the compact strip is brought back whole
// onto its display once the moves have settled.
void schedule_on_screen();
void schedule_aspect();
// Resize zone of the compact window under a window-pixel point: the index of
// the resize cursor (0 nw/se, 1 ne/sw, 2 w/e, 3 n/s), or -1 outside.
int resize_zone(int x, int y, int w, int h, int band);
// The compact view's title row in window pixels at the current scale.
int title_band();
SDL_HitTestResult on_hit_test(SDL_Window* win, const SDL_Point* p, void* data);
void window_flags(bool* maximised, bool* fullscreen);

}  // namespace shell

namespace compat {

// The 64-bit millisecond clock, from SDL's 32-bit tick counter.
uint64_t ticks();
// One step of that clock: a raw value smaller than the last adds 2^32.
uint64_t extend_ticks(uint32_t raw, uint32_t* last, uint64_t* high);
// A function of SDL's own library, looked up once at run time (null if absent).
void* sdl_symbol(const char* name);
void always_on_top(SDL_Window* win, bool on);

// Xlib, loaded at run time; every call does nothing off X11 or when the
// library or one of its functions is missing.
bool is_x11(SDL_Window* win);
// Installs the error handlers: protocol errors are logged and ignored; a lost
// connection is logged and handed to the handler of on_display_lost.
void install_x11_error_guard(SDL_Window* win);
void set_display_lost(void (*handler)());
void x11_aspect_hint(SDL_Window* win, int w, int h);
// Root coordinates of the client area's origin; SDL's position otherwise.
void x11_true_pos(SDL_Window* win, int* x, int* y);
// SDL_ShowWindow, which on X11 waits without end until the window is mapped.
// A window manager that is just starting can lose the map request, and the
// program would then hang there for good with no window; while it waits, the
// request is repeated now and then on a connection of its own.
void show_window(SDL_Window* win);

}  // namespace compat
