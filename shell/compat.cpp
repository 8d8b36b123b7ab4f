// The clock and what the shell finds only at run time: functions of newer
// SDL versions, and the few Xlib calls SDL does not offer. Xlib is opened with
// dlopen so that the program neither links it nor needs it off X11; its
// headers give only the types. GUI thread only, except that the X11 error
// handlers run inside Xlib calls made on the GUI thread, and that
// show_window's repeater thread makes its requests on an xcb connection of
// its own while the GUI thread waits.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/logger.h"
#include "shell/internal.h"
#include "shell/shell.h"

// Last: Xlib's headers define macros (Status, Bool, None) that would clash
// with names in the project's headers.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

namespace compat {
namespace {

uint32_t g_tick_last = 0;
uint64_t g_tick_high = 0;

void* g_sdl_lib = nullptr;
bool g_sdl_tried = false;

// ---- Xlib ------------------------------------------------------------------------
using SetErrorHandlerFn = XErrorHandler (*)(XErrorHandler);
using SetIOErrorHandlerFn = XIOErrorHandler (*)(XIOErrorHandler);
using GetWMNormalHintsFn = Status (*)(Display*, Window, XSizeHints*, long*);
using SetWMNormalHintsFn = void (*)(Display*, Window, XSizeHints*);
using FlushFn = int (*)(Display*);
using TranslateFn = Bool (*)(Display*, Window, Window, int, int, int*, int*, Window*);
using DefaultRootFn = Window (*)(Display*);
using DisplayStringFn = char* (*)(Display*);

struct Xlib {
  bool tried = false;
  void* lib = nullptr;
  GetWMNormalHintsFn get_hints = nullptr;
  SetWMNormalHintsFn set_hints = nullptr;
  FlushFn flush = nullptr;
  TranslateFn translate = nullptr;
  DefaultRootFn root = nullptr;
  DisplayStringFn display_string = nullptr;
};
Xlib g_x;
int g_x_errors = 0;
DisplayLost g_display_lost = nullptr;  // the program's answer to a lost display

void* open_x11() { return dlopen("libX11.so.6", RTLD_LAZY); }

const Xlib& xlib() {
  if (!g_x.tried) {
    g_x.tried = true;
    g_x.lib = open_x11();
    if (g_x.lib) {
      g_x.get_hints = reinterpret_cast<GetWMNormalHintsFn>(dlsym(g_x.lib, "XGetWMNormalHints"));
      g_x.set_hints = reinterpret_cast<SetWMNormalHintsFn>(dlsym(g_x.lib, "XSetWMNormalHints"));
      g_x.flush = reinterpret_cast<FlushFn>(dlsym(g_x.lib, "XFlush"));
      g_x.translate = reinterpret_cast<TranslateFn>(dlsym(g_x.lib, "XTranslateCoordinates"));
      g_x.root = reinterpret_cast<DefaultRootFn>(dlsym(g_x.lib, "XDefaultRootWindow"));
      g_x.display_string = reinterpret_cast<DisplayStringFn>(dlsym(g_x.lib, "XDisplayString"));
    }
  }
  return g_x;
}

bool x11_info(SDL_Window* win, Display** dpy, Window* w) {
  if (!win) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *dpy = info.info.x11.display;
  *w = info.info.x11.window;
  return *dpy != nullptr;
}

// Called by Xlib for every protocol error: a failed request of SDL or of the
// window-manager helpers is never a reason to end the program.
int on_x_error(Display*, XErrorEvent* e) {
  if (++g_x_errors <= 10) {
    char res[32];
    std::snprintf(res, sizeof res, "%lx", static_cast<unsigned long>(e->resourceid));
    logger::warn("X11 error " + std::to_string(e->error_code) + " (request " +
                 std::to_string(e->request_code) + ", resource 0x" + res + ") ignored");
  }
  return 0;
}

// Called by Xlib when the display connection is gone; Xlib ends the process
// when this returns. The window layer only says so: what has to happen before
// the end is the program's (on_display_lost).
int on_x_io_error(Display*) {
  logger::warn("X connection lost - shutting down");
  if (g_display_lost) g_display_lost();
  return 0;
}

// ---- xcb, for the repeated map request ------------------------------------------
// The repeat runs on a thread of its own while the GUI thread is blocked inside
// Xlib; it uses its own xcb connection (xcb is thread-safe), never SDL's.
struct Xcb {
  using ConnectFn = xcb_connection_t* (*)(const char*, int*);
  using HasErrorFn = int (*)(xcb_connection_t*);
  using MapFn = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t);
  using CheckFn = xcb_generic_error_t* (*)(xcb_connection_t*, xcb_void_cookie_t);
  using DisconnectFn = void (*)(xcb_connection_t*);
  ConnectFn connect = nullptr;
  HasErrorFn has_error = nullptr;
  MapFn map_checked = nullptr;
  CheckFn check = nullptr;
  DisconnectFn disconnect = nullptr;
};

bool load_xcb(Xcb* x) {
  void* lib = dlopen("libxcb.so.1", RTLD_LAZY);
  if (!lib) return false;
  x->connect = reinterpret_cast<Xcb::ConnectFn>(dlsym(lib, "xcb_connect"));
  x->has_error = reinterpret_cast<Xcb::HasErrorFn>(dlsym(lib, "xcb_connection_has_error"));
  x->map_checked = reinterpret_cast<Xcb::MapFn>(dlsym(lib, "xcb_map_window_checked"));
  x->check = reinterpret_cast<Xcb::CheckFn>(dlsym(lib, "xcb_request_check"));
  x->disconnect = reinterpret_cast<Xcb::DisconnectFn>(dlsym(lib, "xcb_disconnect"));
  return x->connect && x->has_error && x->map_checked && x->check && x->disconnect;
}

// The request is checked, a round trip, before the connection closes: an X
// server that sees the hang-up first closes the client without carrying out
// what it had sent (a flush alone lost about one map request in two).
void request_map(const Xcb& x, const std::string& display, xcb_window_t w) {
  xcb_connection_t* c = x.connect(display.c_str(), nullptr);
  if (!x.has_error(c)) std::free(x.check(c, x.map_checked(c, w)));
  x.disconnect(c);
}

constexpr auto kMapPatience = std::chrono::milliseconds(1500);
constexpr int kMapRepeats = 20;

}  // namespace

void set_display_lost(DisplayLost handler) { g_display_lost = handler; }

uint64_t extend_ticks(uint32_t raw, uint32_t* last, uint64_t* high) {
  if (raw < *last) *high += uint64_t(1) << 32;
  *last = raw;
  return *high | raw;
}

uint64_t ticks() { return extend_ticks(SDL_GetTicks(), &g_tick_last, &g_tick_high); }

void* sdl_symbol(const char* name) {
  if (!g_sdl_tried) {
    g_sdl_tried = true;
    g_sdl_lib = SDL_LoadObject("libSDL2-2.0.so.0");
  }
  return g_sdl_lib ? SDL_LoadFunction(g_sdl_lib, name) : nullptr;
}

void always_on_top(SDL_Window* win, bool on) {
  using Fn = void (*)(SDL_Window*, SDL_bool);
  static Fn fn = reinterpret_cast<Fn>(sdl_symbol("SDL_SetWindowAlwaysOnTop"));
  if (fn && win) fn(win, on ? SDL_TRUE : SDL_FALSE);
}

bool is_x11(SDL_Window* win) {
  Display* d;
  Window w;
  return x11_info(win, &d, &w);
}

void install_x11_error_guard(SDL_Window* win) {
  if (!is_x11(win)) return;
  void* lib = open_x11();
  if (!lib) return;
  auto set_error = reinterpret_cast<SetErrorHandlerFn>(dlsym(lib, "XSetErrorHandler"));
  if (!set_error) return;
  set_error(on_x_error);
  auto set_io = reinterpret_cast<SetIOErrorHandlerFn>(dlsym(lib, "XSetIOErrorHandler"));
  if (set_io) set_io(on_x_io_error);
}

void x11_aspect_hint(SDL_Window* win, int w, int h) {
  const Xlib& x = xlib();
  Display* dpy;
  Window xw;
  if (!x.get_hints || !x.set_hints || !x.flush || !x11_info(win, &dpy, &xw) || w <= 0 || h <= 0) return;
  XSizeHints hints{};
  long supplied = 0;
  if (!x.get_hints(dpy, xw, &hints, &supplied)) hints = XSizeHints{};
  hints.flags |= PAspect;
  hints.min_aspect.x = hints.max_aspect.x = w;
  hints.min_aspect.y = hints.max_aspect.y = h;
  x.set_hints(dpy, xw, &hints);
  x.flush(dpy);
}

void show_window(SDL_Window* win) {
  const Xlib& xl = xlib();
  Display* dpy;
  Window xw;
  Xcb xcb;
  const bool watch = (SDL_GetWindowFlags(win) & SDL_WINDOW_HIDDEN) && xl.display_string &&
                     x11_info(win, &dpy, &xw) && load_xcb(&xcb);
  if (!watch) {
    SDL_ShowWindow(win);
    return;
  }
  const std::string display = xl.display_string(dpy);
  std::mutex m;
  std::condition_variable cv;
  bool shown = false;
  std::thread repeater([&] {
    std::unique_lock<std::mutex> lock(m);
    for (int i = 0; i < kMapRepeats; ++i) {
      if (cv.wait_for(lock, kMapPatience, [&] { return shown; })) return;
      if (i == 0) logger::warn("Fenstermanager zeigt das Fenster nicht — Anzeige noch einmal angefordert");
      request_map(xcb, display, static_cast<xcb_window_t>(xw));
    }
  });
  SDL_ShowWindow(win);
  {
    std::lock_guard<std::mutex> lock(m);
    shown = true;
  }
  cv.notify_one();
  repeater.join();
}

void x11_true_pos(SDL_Window* win, int* x, int* y) {
  const Xlib& xl = xlib();
  Display* dpy;
  Window xw, child;
  int rx = 0, ry = 0;
  if (xl.translate && xl.root && x11_info(win, &dpy, &xw) &&
      xl.translate(dpy, xw, xl.root(dpy), 0, 0, &rx, &ry, &child)) {
    *x = rx, *y = ry;
    return;
  }
  SDL_GetWindowPosition(win, x, y);
}

}  // namespace compat
