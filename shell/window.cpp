// The window and its event loop, on the main thread.
//
// Index
//   [SECTION] State      loop flags, cursors, signal flags
//   [SECTION] Signals    on_signal
//   [SECTION] Events     handle, the cursor on mouse motion
//   [SECTION] Start-up   video driver, window, renderer, icon
//   [SECTION] Tray       hiding to the tray and back, the program's end
//   [SECTION] Loop       run_gui's main loop and its teardown
//   [SECTION] ui::host:: ticks_ms, quit, open_uri, compact_framed
//
// Frame pacing. Each pass waits for events with the timeout the previous pass
// chose: 1 ms while animating, else 20 ms (full view) or 50 ms (compact view).
// While animating, a frame starts 16 ms (focused) or 33 ms (unfocused) after
// the start of the last one; the full view also composes on any pass more
// than 32 ms after the last frame; nothing is drawn while hidden or minimised.
//
// Closing the window ends the program, unless the user asked to keep limiting
// with the window closed and a tray shows the program: the window is then
// hidden, the sound stays routed, and the tray, the bus or a second start
// brings it back. Quit from the tray, the bus or the command line ends the
// program as closing does otherwise.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "gfx/gfx.h"
#include "platform/env.h"
#include "platform/logger.h"
#include "settings/settings.h"
#include "shell/internal.h"
#include "shell/shell.h"
#include "shell/tray.h"
#include "ui/host.h"

namespace shell {
namespace {

// ---- [SECTION] State ---------------------------------------------------------------------

bool g_running = true;
std::atomic<bool> g_sig_raise{false}, g_sig_quit{false}, g_sig_request{false};
bool g_gpu_lost = false;
bool g_hidden = false;         // hidden to the tray
bool g_start_hidden = false;   // "--hidden"
uint64_t g_hidden_since = 0;   // when a hidden start began, for its fallback
constexpr uint64_t kNoTrayMs = 10000;

SDL_Cursor* g_cursors[4] = {};  // by ui::cursor_at code
SDL_Cursor* g_resize[4] = {};   // nw/se, ne/sw, w/e, n/s
int g_cursor_current = -1;
bool g_cursor_forced = false;

// The last press on the compact window's draggable background. Such presses
// go to the window manager (it moves the window), so SDL reports them only
// as hit-test window events, never as clicks; two of them close together in
// time and place are the double click that returns to the full view. The
// place is the pointer's on the screen: a quick second grab at the same spot
// of a strip that the first one moved is another move, not a double click.
uint64_t g_drag_press_ms = 0;
int g_drag_press_x = 0, g_drag_press_y = 0;  // on the screen
constexpr uint64_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;  // screen pixels

// ---- [SECTION] Signals -------------------------------------------------------------------

// Runs in signal context: only the flags, by atomic exchange. SIGUSR1 (a
// second start, `brimwall ctl show` without a bus) shows the window, SIGUSR2
// (a verb without a bus) has its request file answered, the others end.
void on_signal(int sig) {
  if (sig == SIGUSR1)
    g_sig_raise.exchange(true);
  else if (sig == SIGUSR2)
    g_sig_request.exchange(true);
  else
    g_sig_quit.exchange(true);
}

void install_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaction(s, &sa, nullptr);
}

// ---- [SECTION] Tray ----------------------------------------------------------------------

// The window's close button (and the compact view's): hidden to the tray when
// the user keeps limiting with the window closed and a tray shows the
// program, the end otherwise.
void close_window() {
  if (ui::settings() && ui::settings()->keep_limiting && tray::shown_in_tray()) {
    ui::persist();
    hide_window();
  } else {
    g_running = false;
  }
}

// ---- [SECTION] Events --------------------------------------------------------------------

float view_scale() { return g_view.scale > 0 ? g_view.scale : 1.0f; }

void set_cursor(SDL_Cursor* c) {
  if (c) SDL_SetCursor(c);
}

void on_motion(int x, int y) {
  const float s = view_scale();
  ui::on_mouse_move(x / s, y / s);
  if (ui::settings() && ui::settings()->compact) {
    int w = 0, h = 0;
    SDL_GetWindowSize(g_win, &w, &h);
    const int z = resize_zone(x, y, w, h, title_band());
    if (z >= 0) {
      set_cursor(g_resize[z]);
      g_cursor_forced = true;
      return;
    }
  }
  if (g_cursor_forced) {
    g_cursor_forced = false;
    g_cursor_current = -1;
  }
  const int code = ui::cursor_at(x / s, y / s);
  if (code != g_cursor_current && code >= 0 && code < 4 && g_cursors[code]) {
    SDL_SetCursor(g_cursors[code]);
    g_cursor_current = code;
  }
}

void on_background_press(float s) {
  int x = 0, y = 0, screen_x = 0, screen_y = 0;
  SDL_GetMouseState(&x, &y);
  SDL_GetGlobalMouseState(&screen_x, &screen_y);
  if (ui::cursor_at(x / s, y / s) != int(ui::Cursor::Move)) return;
  const uint64_t now = compat::ticks();
  const bool second = g_drag_press_ms != 0 && now - g_drag_press_ms <= kDoubleClickMs &&
                      std::abs(screen_x - g_drag_press_x) <= kDoubleClickSlop &&
                      std::abs(screen_y - g_drag_press_y) <= kDoubleClickSlop;
  if (second) {
    g_drag_press_ms = 0;
    ui::on_double_click(x / s, y / s);
    return;
  }
  g_drag_press_ms = now;
  g_drag_press_x = screen_x, g_drag_press_y = screen_y;
}

int modifiers(Uint16 mod) {
  return ((mod & KMOD_SHIFT) ? ui::kModShift : 0) | ((mod & KMOD_CTRL) ? ui::kModCtrl : 0);
}

// The keys the interface uses; the others are dropped here. A shortcut's
// letter is the one the user's layout puts on the key, or, where that is not
// a Latin letter (Cyrillic, Greek, ...), the one a US keyboard has there.
bool translate_key(const SDL_Keysym& k, ui::Key* out) {
  using ui::Key;
  switch (k.sym) {
    case SDLK_ESCAPE: *out = Key::Escape; return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: *out = Key::Enter; return true;
    case SDLK_BACKSPACE: *out = Key::Backspace; return true;
    case SDLK_TAB: *out = Key::Tab; return true;
    case SDLK_UP: *out = Key::Up; return true;
    case SDLK_DOWN: *out = Key::Down; return true;
    case SDLK_LEFT: *out = Key::Left; return true;
    case SDLK_RIGHT: *out = Key::Right; return true;
    case SDLK_PAGEUP: *out = Key::PageUp; return true;
    case SDLK_PAGEDOWN: *out = Key::PageDown; return true;
    case SDLK_HOME: *out = Key::Home; return true;
    case SDLK_END: *out = Key::End; return true;
    case SDLK_DELETE: *out = Key::Delete; return true;
    case SDLK_SPACE: *out = Key::Space; return true;
    case SDLK_COMMA: *out = Key::Comma; return true;
    default: break;
  }
  if (k.sym >= SDLK_a && k.sym <= SDLK_z) {
    switch (k.sym) {
      case SDLK_b: *out = Key::B; return true;
      case SDLK_m: *out = Key::M; return true;
      case SDLK_s: *out = Key::S; return true;
      case SDLK_q: *out = Key::Q; return true;
      case SDLK_z: *out = Key::Z; return true;
      default: return false;
    }
  }
  if (k.sym < 0x80) return false;  // another ASCII key
  switch (k.scancode) {
    case SDL_SCANCODE_B: *out = Key::B; return true;
    case SDL_SCANCODE_M: *out = Key::M; return true;
    case SDL_SCANCODE_S: *out = Key::S; return true;
    case SDL_SCANCODE_Q: *out = Key::Q; return true;
    case SDL_SCANCODE_Z: *out = Key::Z; return true;
    default: return false;
  }
}

void handle(const SDL_Event& e) {
  const float s = view_scale();
  switch (e.type) {
    case SDL_QUIT: close_window(); break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_LEAVE: ui::on_mouse_leave(); break;
        case SDL_WINDOWEVENT_HIT_TEST: on_background_press(s); break;
        case SDL_WINDOWEVENT_MOVED: schedule_on_screen(); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          if (cap_to_screen())
            break;  // drawn once the size that fits has come
          if (!aspect_known())
            update_scale();
          else
            schedule_aspect();
          [[fallthrough]];
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
          update_scale();
          g_base.flag = false;
          break;
        default: break;
      }
      break;
    case SDL_KEYDOWN: {
      ui::Key key;
      if (translate_key(e.key.keysym, &key)) ui::on_key(key, modifiers(e.key.keysym.mod));
      break;
    }
    case SDL_TEXTINPUT: ui::on_text(e.text.text); break;
    case SDL_MOUSEMOTION:
      ui::set_modifiers(modifiers(SDL_GetModState()));
      on_motion(e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button != SDL_BUTTON_LEFT) break;
      ui::set_modifiers(modifiers(SDL_GetModState()));
      if (e.button.clicks >= 2)
        ui::on_double_click(e.button.x / s, e.button.y / s);
      else
        ui::on_mouse_down(e.button.x / s, e.button.y / s);
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT) ui::on_mouse_up();
      break;
    case SDL_MOUSEWHEEL: {
      ui::set_modifiers(modifiers(SDL_GetModState()));
      int mx = 0, my = 0;
      SDL_GetMouseState(&mx, &my);
      if (e.wheel.y > 0) ui::on_wheel(mx / s, my / s, -1);
      if (e.wheel.y < 0) ui::on_wheel(mx / s, my / s, +1);
      break;
    }
    case SDL_RENDER_TARGETS_RESET: g_base.flag = false; break;
    case SDL_RENDER_DEVICE_RESET: g_gpu_lost = true; break;
    default: break;
  }
}

// ---- [SECTION] Start-up ------------------------------------------------------------------

// X11 is pinned when a display is named, so that a Wayland session with
// XWayland behaves like X11; without it SDL picks its own default. SDL's
// drivers without a screen (offscreen, dummy) are taken only when the user
// names them: chosen by SDL as its last resort they would give a window that
// nobody sees, and so a program that takes over the sound with no way to
// close it. *why gets the reason of a failure (also logged).
bool init_video(std::string* why) {
  const char* forced = SDL_getenv(env::kSdlVideoDriver);
  const std::string asked = forced ? forced : "";
  const char* display = SDL_getenv(env::kDisplay);
  if (!forced && display && *display) {
    SDL_setenv(env::kSdlVideoDriver, "x11", 1);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    logger::warn(std::string("X11 nicht erreichbar (") + SDL_GetError() + "), versuche die Vorgabe von SDL");
    unsetenv(env::kSdlVideoDriver);
    SDL_Quit();
  }
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_Init(SDL_INIT_VIDEO) != 0) {
    *why = std::string("SDL_Init: ") + SDL_GetError();
    logger::error(*why);
    return false;
  }
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && driver != asked) {
    *why = "kein Bildschirm erreichbar ueber DISPLAY oder WAYLAND_DISPLAY, SDL bot nur " + driver;
    logger::error(*why);
    SDL_Quit();
    return false;
  }
  return true;
}

void make_cursors() {
  const SDL_SystemCursor ui_ids[4] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_SIZEALL,
                                      SDL_SYSTEM_CURSOR_HAND};
  const SDL_SystemCursor resize_ids[4] = {SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW,
                                          SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENS};
  for (int i = 0; i < 4; ++i) {
    g_cursors[i] = SDL_CreateSystemCursor(ui_ids[i]);
    g_resize[i] = SDL_CreateSystemCursor(resize_ids[i]);
  }
}

void free_cursors() {
  for (int i = 0; i < 4; ++i) {
    if (g_cursors[i]) SDL_FreeCursor(g_cursors[i]);
    if (g_resize[i]) SDL_FreeCursor(g_resize[i]);
    g_cursors[i] = g_resize[i] = nullptr;
  }
}

void set_icon() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(s);
    gfx::set_context(cr);
    ui::paint_logo(64);
    gfx::set_context(nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(s), 64, 64, 32,
                                                           cairo_image_surface_get_stride(s),
                                                           SDL_PIXELFORMAT_ARGB8888);
    if (icon) {
      SDL_SetWindowIcon(g_win, icon);
      SDL_FreeSurface(icon);
    }
  }
  cairo_surface_destroy(s);
}

void teardown_sdl() {
  if (g_ren) SDL_DestroyRenderer(g_ren);
  if (g_win) SDL_DestroyWindow(g_win);
  g_ren = nullptr;
  g_win = nullptr;
  SDL_Quit();
}

}  // namespace

// ---- [SECTION] Loop -----------------------------------------------------------------------

namespace {
uint64_t g_t_start = 0;  // start of the first-frame measurement
bool g_open = false;     // open_window succeeded
}  // namespace

int open_window(std::string* why) {
  g_t_start = compat::ticks();

  SDL_SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
  install_signals();
  SDL_setenv(env::kSdlWmClass, "brimwall", 0);
  SDL_SetHint("SDL_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR", "0");
  SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");

  if (!init_video(why)) return 1;
  g_win = SDL_CreateWindow("Brimwall", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1180, 800,
                           SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!g_win) {
    *why = std::string("SDL_CreateWindow: ") + SDL_GetError();
    logger::error(*why);
    SDL_Quit();
    return 1;
  }
  compat::install_x11_error_guard(g_win);
  g_ren = create_renderer();
  if (!g_ren) {
    *why = std::string("kein Renderer: ") + SDL_GetError();
    teardown_sdl();
    return 1;
  }
  if (!gfx::init()) {
    *why = "Cairo/Pango nicht verfuegbar";
    logger::error(*why);
    teardown_sdl();
    return 1;
  }
  g_open = true;
  return 0;
}

int run() {
  const Settings* settings = ui::settings();
  if (!settings) return 1;
  if (!g_open) {
    std::string why;
    if (const int rc = open_window(&why); rc != 0) return rc;
  }
  const uint64_t t_start = g_t_start;
  make_cursors();
  set_icon();
  apply_mode(settings->compact, settings->compact_on_top);
  tray::start();
  if (g_start_hidden) {
    g_hidden = true;
    g_hidden_since = compat::ticks();
    logger::info("Versteckt gestartet");
  } else {
    compat::show_window(g_win);
    SDL_PumpEvents();
    apply_mode(settings->compact, settings->compact_on_top);
  }

  uint32_t timeout = 1;
  bool animating = false, was_invisible = false, first_frame = true;
  uint64_t last_frame = 0;
  while (true) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, int(timeout))) {
      handle(e);
      while (SDL_PollEvent(&e)) handle(e);
    }
    if (g_sig_quit.exchange(false)) g_running = false;
    if (g_sig_raise.exchange(false)) show_window();
    if (g_sig_request.exchange(false)) tray::answer_request();
    tray::pump(compat::ticks());
    if (g_start_hidden && g_hidden && !tray::shown_in_tray() && compat::ticks() - g_hidden_since > kNoTrayMs) {
      // A hidden start that no tray shows must not leave an invisible program.
      logger::info("Kein Infobereich da — Fenster wird gezeigt");
      show_window();
    }
    if (!g_running) break;
    if (g_gpu_lost) {
      g_gpu_lost = false;
      if (!reset_renderer()) break;
    }
    const uint32_t flags = SDL_GetWindowFlags(g_win);
    const bool compact = settings->compact;
    const bool invisible = (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0;
    if (invisible != was_invisible) {
      logger::info(invisible ? "Fenster nicht sichtbar — Anzeige ruht" : "Fenster wieder sichtbar");
      was_invisible = invisible;
      ui::set_window_visible(!invisible);
    }
    if (invisible || oversized()) {
      // Oversized: the size that fits has been asked for (cap_to_screen);
      // the interface goes on, nothing is drawn at the size on the way.
      ui::on_frame();
      if (!g_running) break;
    } else {
      const uint64_t interval = (flags & SDL_WINDOW_INPUT_FOCUS) ? 16 : 33;
      const uint64_t since = compat::ticks() - last_frame;
      if (animating && since < interval) SDL_Delay(uint32_t(interval - since));
      // A frame's time is when its pass begins, before the interface moves
      // on and a layer is redrawn, so that frames follow each other every
      // 16 ms (33 ms) however long that work takes within the interval.
      const uint64_t pass_start = compat::ticks();
      animating = ui::on_frame();
      aspect_pass();
      restore_state();
      const bool slow = !compact && compat::ticks() - last_frame > 32;
      update_scale();
      const bool redraw = ui::take_dirty() || !g_base.flag;
      if (redraw) redraw_layers();
      if (redraw || slow || animating) {
        last_frame = pass_start;
        compose();
        if (first_frame) {
          first_frame = false;
          logger::info("Erstes Bild nach " + std::to_string(compat::ticks() - t_start) + " ms");
        }
        if (!g_running) break;
        if (animating) {
          timeout = 1;
          continue;
        }
      }
    }
    // Idle: nothing moves, the next pass waits longer.
    timeout = compact ? 50 : 20;
    animating = false;
  }

  tray::stop();
  ui::persist();
  destroy_layers();
  free_cursors();
  gfx::shutdown();
  teardown_sdl();
  return 0;
}

}  // namespace shell

// ---- [SECTION] Tray (the shell's side) ------------------------------------------------------

namespace shell {

void show_window() {
  if (!g_win) return;
  if (g_hidden) {
    g_hidden = false;
    compat::show_window(g_win);
    SDL_PumpEvents();
    if (const Settings* s = ui::settings()) apply_mode(s->compact, s->compact_on_top);
  }
  if (SDL_GetWindowFlags(g_win) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(g_win);
  SDL_RaiseWindow(g_win);
}

void hide_window() {
  if (!g_win || g_hidden) return;
  g_hidden = true;
  SDL_HideWindow(g_win);
}

bool window_hidden() { return g_hidden; }

void quit_program() { g_running = false; }

}  // namespace shell

void on_display_lost(DisplayLost handler) { compat::set_display_lost(handler); }
int open_gui(std::string* why) { return shell::open_window(why); }
int run_gui() { return shell::run(); }

void start_hidden() { shell::g_start_hidden = true; }

// ---- [SECTION] ui::host:: -----------------------------------------------------------------

namespace ui::host {

uint64_t ticks_ms() { return compat::ticks(); }

// The interface's own close button: as the window's.
void quit() { shell::close_window(); }

// The address goes to the desktop's handler as one argument, never through a
// shell, so no character of it can become a command.
void open_uri(const std::string& uri) {
  using OpenFn = int (*)(const char*);
  static bool looked = false;
  static OpenFn open_url = nullptr;
  if (!looked) {
    looked = true;
    open_url = reinterpret_cast<OpenFn>(compat::sdl_symbol("SDL_OpenURL"));
  }
  if (open_url) {
    if (open_url(uri.c_str()) != 0) logger::warn("Adresse nicht zu oeffnen: " + uri);
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    logger::warn("Adresse nicht zu oeffnen: " + uri);
    return;
  }
  if (child == 0) {
    // The grandchild is adopted by init, so no zombie is left behind.
    if (fork() == 0) {
      execlp("xdg-open", "xdg-open", uri.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

bool compact_framed() { return false; }

}  // namespace ui::host
