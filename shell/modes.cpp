// Window modes, size and placement. GUI thread only.
//
// Index
//   [SECTION] State          geometry bookkeeping
//   [SECTION] Placement      apply_mode, place
//   [SECTION] Checks         restore_state: position and size corrections, maximised state
//   [SECTION] Aspect lock    aspect_pass, the X11 aspect hint
//   [SECTION] Hit test       resize zones and dragging of the frameless compact window
//   [SECTION] ui::host::     what the interface asks of the window
//
// Every mode change starts one sequence (times from the request):
//   0 ms     size, position, frame, on-top requested
//   400 ms   check: position corrected by the observed error (then every
//            300 ms, at most 5 corrections), size asked for again if off
//   600 ms   a stored maximised state is restored (pushed back 600 ms by
//            every size correction)
// A new mode change restarts the sequence.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/logger.h"
#include "settings/settings.h"
#include "shell/internal.h"
#include "ui/host.h"

namespace shell {
namespace {

// ---- [SECTION] State ---------------------------------------------------------------------

constexpr int kNoPos = -100000;
constexpr int kFullW = 1180, kFullH = 800, kFoldedH = 420;
constexpr int kMiniW = 420, kMiniH = 132;
constexpr int kMinFullW = 590, kMinFullH = 400, kMinFoldedH = 210;
constexpr int kCompactTitle = 32;  // the compact view's title row, in logical units

int g_norm_x = -1, g_norm_y = -1, g_norm_w = 0, g_norm_h = 0;
int g_pos_want_x = kNoPos, g_pos_want_y = kNoPos;
int g_pos_req_x = 0, g_pos_req_y = 0;
int g_pos_tries = 0;
int g_size_want_w = 0, g_size_want_h = 0;
uint64_t g_size_check_due = 0;
bool g_size_check_compact = false;
bool g_compact_replace = false;
int g_state_pending = 0;
uint64_t g_state_due = 0;
int g_aspect_w = 0, g_aspect_h = 0;
int g_size_w = 0, g_size_h = 0;
uint64_t g_aspect_due = 0;
uint64_t g_onscreen_due = 0;  // the strip's on-screen check after a move

// The window system does not let a client place its window (Wayland).
bool g_no_positions = false;

bool usable(int display, SDL_Rect* r) {
  return SDL_GetDisplayUsableBounds(display, r) == 0 && r->w > 0 && r->h > 0;
}

bool compact_now() { return ui::settings() && ui::settings()->compact; }

}  // namespace

void window_flags(bool* maximised, bool* fullscreen) {
  const uint32_t f = g_win ? SDL_GetWindowFlags(g_win) : 0;
  *maximised = (f & SDL_WINDOW_MAXIMIZED) != 0;
  *fullscreen = (f & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}

namespace {

// What the window's display can show (display 0 when the window's is not
// known); false when no display can be read.
bool screen_area(SDL_Rect* r) {
  const int display = g_win ? SDL_GetWindowDisplayIndex(g_win) : -1;
  return (display >= 0 && usable(display, r)) || usable(0, r);
}

}  // namespace

namespace {

// Moves a window of w x h (its size now or on the way) onto the area whole.
void move_onto(const SDL_Rect& area, int w, int h) {
  int x = 0, y = 0;
  SDL_GetWindowPosition(g_win, &x, &y);
  const SDL_Point p = onto(x, y, w, h, area);
  if (p.x == x && p.y == y) return;
  SDL_SetWindowPosition(g_win, p.x, p.y);
  g_pos_want_x = g_pos_req_x = p.x;
  g_pos_want_y = g_pos_req_y = p.y;
}

// The compact strip stays whole on its display's work area: after the
// aspect correction of a resize and once a move has settled (300 ms after
// the last). The full view is left to the window manager.
void keep_strip_on_screen(int w, int h) {
  SDL_Rect area;
  bool maxed, full;
  window_flags(&maxed, &full);
  if (!compact_now() || maxed || full || !screen_area(&area)) return;
  move_onto(area, w, h);
}

}  // namespace

// ---- [SECTION] Placement ----------------------------------------------------------------

namespace {

}  // namespace

SDL_Point onto(int x, int y, int w, int h, const SDL_Rect& r) {
  // Larger than the area: its top left corner stays on it.
  return {std::max(r.x, std::min(x, r.x + r.w - w)), std::max(r.y, std::min(y, r.y + r.h - h))};
}

SDL_Point default_place(int w, int h, const SDL_Rect& r) {
  if (w >= 600) return {r.x + (r.w - w) / 2, r.y + (r.h - h) / 2};
  return {r.x + r.w - w - 24, r.y + r.h - h - 24};
}

namespace {

// A stored position is taken only when the point just below the middle of
// the title bar lies on a display, and then pulled onto that display's work
// area whole (a strip stored 19 px above the bottom edge came back with
// only those 19 px to be seen); otherwise the default place: centred for the
// full view, bottom right for the compact strip.
void place(int x, int y, int w, int h) {
  bool found = false;
  if (x != -1 && y != -1) {
    const int px = x + w / 2, py = y + 10;
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n && !found; ++i) {
      SDL_Rect r;
      if (!usable(i, &r)) continue;
      found = px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h;
      if (found) {
        const SDL_Point p = onto(x, y, w, h, r);
        x = p.x, y = p.y;
      }
    }
  }
  if (!found) {
    SDL_Rect r{0, 0, 1920, 1080};
    if (!usable(0, &r)) r = {0, 0, 1920, 1080};
    const SDL_Point p = default_place(w, h, r);
    x = p.x, y = p.y;
  }
  SDL_SetWindowPosition(g_win, x, y);
  g_pos_want_x = g_pos_req_x = x;
  g_pos_want_y = g_pos_req_y = y;
  g_pos_tries = 0;
}

}  // namespace

Size mode_size(bool compact, bool collapsed, int stored_w, int stored_h, const SDL_Rect* area) {
  const int ref_w = compact ? kMiniW : kFullW;
  const int ref_h = compact ? kMiniH : (collapsed ? kFoldedH : kFullH);
  const bool stored = compact ? stored_w >= kMiniW && stored_h >= kMiniH : stored_w >= kMinFullW && stored_h >= 120;
  int w = stored ? stored_w : ref_w, h = stored ? stored_h : ref_h;
  if (area && area->w > 0) {
    w = std::min(w, area->w - 20);
    h = std::min(h, area->h - 60);
  }
  const double scale = std::min(double(w) / ref_w, double(h) / ref_h);
  const int ww = int(std::lround(ref_w * scale)), wh = int(std::lround(ref_h * scale));
  if (std::abs(ww - w) > 2 || std::abs(wh - h) > 2) return {ww, wh};
  return {w, h};
}

void apply_mode(bool compact, bool on_top) {
  if (!g_win || !ui::settings()) return;
  const char* video = SDL_GetCurrentVideoDriver();
  g_no_positions = video && std::string(video) == "wayland";
  const Settings& s = *ui::settings();
  SDL_Rect area;
  const bool have_area = usable(0, &area);
  const Size size = compact ? mode_size(true, s.collapsed, s.mini_w, s.mini_h, have_area ? &area : nullptr)
                            : mode_size(false, s.collapsed, s.win_w, s.win_h, have_area ? &area : nullptr);
  const int w = size.w, h = size.h;

  if (!compact) {
    SDL_SetWindowHitTest(g_win, nullptr, nullptr);
    SDL_SetWindowBordered(g_win, SDL_TRUE);
    SDL_SetWindowResizable(g_win, SDL_TRUE);
    SDL_SetWindowMinimumSize(g_win, kMinFullW, s.collapsed ? kMinFoldedH : kMinFullH);
  } else {
    SDL_SetWindowBordered(g_win, SDL_FALSE);
    if (SDL_SetWindowHitTest(g_win, on_hit_test, nullptr) != 0)
      logger::warn(std::string("Verschieben ohne Rahmen nicht verfuegbar: ") + SDL_GetError());
    SDL_SetWindowResizable(g_win, SDL_TRUE);
    SDL_SetWindowMinimumSize(g_win, kMiniW, kMiniH);
  }
  logger::info(std::string("Window: ") + (compact ? "compact" : "normal") + " view at " + std::to_string(w) + "x" +
               std::to_string(h));
  // A window manager keeps it within the screen; a request that bypasses it
  // is brought back by cap_to_screen.
  if (have_area) SDL_SetWindowMaximumSize(g_win, area.w, area.h);
  compat::always_on_top(g_win, compact && on_top);

  const uint64_t now = compat::ticks();
  if (!compact) {
    place(s.win_x, s.win_y, w, h);
    SDL_SetWindowSize(g_win, w, h);
    g_size_want_w = w, g_size_want_h = h;
    g_size_check_due = now + 400;
    g_size_check_compact = false;
    const int state = ui::take_window_state();
    if (state > 0) {
      g_state_pending = state;
      g_state_due = now + 600;
    }
  } else {
    bool maxed, full;
    window_flags(&maxed, &full);
    if (maxed || full) {
      if (full) SDL_SetWindowFullscreen(g_win, 0);
      SDL_RestoreWindow(g_win);
      g_compact_replace = true;
    }
    SDL_SetWindowSize(g_win, w, h);
    place(s.mini_x, s.mini_y, w, h);
    g_size_want_w = w, g_size_want_h = h;
    g_size_check_due = now + 400;
    g_size_check_compact = true;
  }
  update_scale();
}

// ---- [SECTION] Checks ---------------------------------------------------------------------

void restore_state() {
  if (!g_win) return;
  bool maxed, full;
  window_flags(&maxed, &full);
  const bool minimised = (SDL_GetWindowFlags(g_win) & SDL_WINDOW_MINIMIZED) != 0;
  if (!maxed && !full && !minimised) {
    SDL_GetWindowPosition(g_win, &g_norm_x, &g_norm_y);
    SDL_GetWindowSize(g_win, &g_norm_w, &g_norm_h);
  }
  const uint64_t now = compat::ticks();
  if (g_size_check_due && now >= g_size_check_due) {
    g_size_check_due = 0;
    if (g_compact_replace) {
      g_compact_replace = false;
      if (compact_now()) {
        SDL_SetWindowSize(g_win, g_size_want_w, g_size_want_h);
        place(ui::settings()->mini_x, ui::settings()->mini_y, g_size_want_w, g_size_want_h);
      }
      g_size_check_due = now + 400;
      return;
    }
    int w = 0, h = 0, x = 0, y = 0;
    SDL_GetWindowSize(g_win, &w, &h);
    compat::x11_true_pos(g_win, &x, &y);
    // Wayland gives clients no say over their place and reports none, so a
    // correction there would only chase a position that never comes.
    if (!maxed && !full && g_pos_want_x != kNoPos && g_pos_tries < 5 && !g_no_positions) {
      if (std::abs(x - g_pos_want_x) > 2 || std::abs(y - g_pos_want_y) > 2) {
        ++g_pos_tries;
        g_pos_req_x += g_pos_want_x - x;
        g_pos_req_y += g_pos_want_y - y;
        logger::info("Window: at " + std::to_string(x) + "," + std::to_string(y) + ", want " +
                     std::to_string(g_pos_want_x) + "," + std::to_string(g_pos_want_y) + " (try " +
                     std::to_string(g_pos_tries) + ")");
        SDL_SetWindowPosition(g_win, g_pos_req_x, g_pos_req_y);
        g_size_check_due = now + 300;
      }
    }
    if (!g_size_check_compact && !maxed && !full &&
        (std::abs(w - g_size_want_w) >= 3 || std::abs(h - g_size_want_h) >= 3)) {
      logger::info("Window: got " + std::to_string(w) + "x" + std::to_string(h) + ", asking again for " +
                   std::to_string(g_size_want_w) + "x" + std::to_string(g_size_want_h));
      SDL_SetWindowSize(g_win, g_size_want_w, g_size_want_h);
      if (g_state_pending) g_state_due = now + 600;
    }
  }
  if (g_onscreen_due && now >= g_onscreen_due) {
    g_onscreen_due = 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(g_win, &w, &h);
    keep_strip_on_screen(w, h);
  }
  if (g_state_pending && now >= g_state_due) {
    const int st = g_state_pending;
    g_state_pending = 0;
    g_state_due = 0;
    if (g_win && !compact_now() && st > 0) SDL_MaximizeWindow(g_win);
  }
}

// ---- [SECTION] Aspect lock ----------------------------------------------------------------

Size aspect_fit(int rw, int rh, int w, int h, int prev_w, int prev_h, int min_w, int min_h, const SDL_Rect* area) {
  // The side that moved less, relative to the reference, follows the other.
  if (double(std::abs(w - prev_w)) / rw < double(std::abs(h - prev_h)) / rh)
    w = int(std::lround(double(h) * rw / rh));
  else
    h = int(std::lround(double(w) * rh / rw));
  if (w < min_w || h < min_h) {
    const double f = std::max(double(min_h) / rh, double(min_w) / rw);
    w = int(std::lround(rw * f)), h = int(std::lround(rh * f));
  }
  if (area && area->w > 0 && (w > area->w || h > area->h)) {
    const double f = std::min(double(area->w) / rw, double(area->h) / rh);
    w = int(std::floor(rw * f)), h = int(std::floor(rh * f));
  }
  return {w, h};
}

bool aspect_known() { return g_aspect_w > 0 && g_aspect_h > 0; }



bool oversized() {
  SDL_Rect area;
  int w = 0, h = 0;
  if (!g_win || !screen_area(&area)) return false;
  SDL_GetWindowSize(g_win, &w, &h);
  return w > area.w || h > area.h;
}

bool cap_to_screen() {
  if (!oversized()) return false;
  SDL_Rect area;
  screen_area(&area);
  int w = 0, h = 0;
  SDL_GetWindowSize(g_win, &w, &h);
  const int rw = aspect_known() ? g_aspect_w : w, rh = aspect_known() ? g_aspect_h : h;
  const double f = std::min(double(area.w) / rw, double(area.h) / rh);
  w = std::max(1, int(std::floor(rw * f))), h = std::max(1, int(std::floor(rh * f)));
  logger::info("Window: " + std::to_string(w) + "x" + std::to_string(h) + " instead of a size beyond the screen");
  SDL_SetWindowSize(g_win, w, h);
  g_size_w = w, g_size_h = h;
  move_onto(area, w, h);  // where it grew off the screen, it comes back whole
  return true;
}

void schedule_on_screen() { g_onscreen_due = compat::ticks() + 300; }

void schedule_aspect() { g_aspect_due = compat::ticks() + 250; }

void aspect_pass() {
  int rw = 0, rh = 0;
  ui::reference_size(&rw, &rh);
  if (rw != g_aspect_w || rh != g_aspect_h) {
    g_aspect_w = rw, g_aspect_h = rh;
    SDL_GetWindowSize(g_win, &g_size_w, &g_size_h);
    compat::x11_aspect_hint(g_win, rw, rh);
  }
  if (!g_aspect_due || compat::ticks() < g_aspect_due) return;
  g_aspect_due = 0;
  int w = 0, h = 0;
  SDL_GetWindowSize(g_win, &w, &h);
  bool maxed, full;
  window_flags(&maxed, &full);
  if (maxed || full || w <= 0 || h <= 0 || !aspect_known()) {
    g_size_w = w, g_size_h = h;
    return;
  }
  const int cur_w = w, cur_h = h;
  int min_w = 0, min_h = 0;
  SDL_GetWindowMinimumSize(g_win, &min_w, &min_h);
  SDL_Rect area;
  const int display = SDL_GetWindowDisplayIndex(g_win);
  const bool have_area = display >= 0 && usable(display, &area);
  const Size fit = aspect_fit(rw, rh, w, h, g_size_w, g_size_h, min_w, min_h, have_area ? &area : nullptr);
  w = fit.w, h = fit.h;
  g_size_w = w, g_size_h = h;
  if (std::abs(w - cur_w) >= 2 || std::abs(h - cur_h) >= 2) {
    SDL_SetWindowSize(g_win, w, h);
    update_scale();
    g_base.flag = false;
  }
  keep_strip_on_screen(w, h);
}

// ---- [SECTION] Hit test -------------------------------------------------------------------
//
// Zones of the frameless compact window, in window pixels, first match wins:
//   the title row (the top `band` pixels): none, it moves the strip (a grab
//     just below the top edge resized it instead, up to the screen's width)
//   corners: the two bottom ones, 18 px along each edge (bands 10 px deep)
//   edges:   bottom y >= h - 10, left x <= 9, right x >= w - 10
//   then the interface: cursor code 2 drags the window, anything else is a click

namespace {

enum Zone { kNone = -1, kBottomLeft, kBottomRight, kBottom, kLeft, kRight };

Zone zone(int x, int y, int w, int h, int band) {
  if (y < band) return kNone;
  if ((y >= h - 10 && x < 18) || (x <= 9 && y >= h - 18)) return kBottomLeft;
  if ((y >= h - 10 && x >= w - 18) || (x >= w - 10 && y >= h - 18)) return kBottomRight;
  if (y >= h - 10) return kBottom;
  if (x <= 9) return kLeft;
  if (x >= w - 10) return kRight;
  return kNone;
}

}  // namespace

int title_band() { return int(std::lround(kCompactTitle * (g_view.scale > 0 ? g_view.scale : 1))); }

int resize_zone(int x, int y, int w, int h, int band) {
  switch (zone(x, y, w, h, band)) {
    case kBottomRight: return 0;
    case kBottomLeft: return 1;
    case kLeft:
    case kRight: return 2;
    case kBottom: return 3;
    default: return -1;
  }
}

SDL_HitTestResult edge_hit(int x, int y, int w, int h, int band) {
  switch (zone(x, y, w, h, band)) {
    case kBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case kBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case kBottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case kLeft: return SDL_HITTEST_RESIZE_LEFT;
    case kRight: return SDL_HITTEST_RESIZE_RIGHT;
    default: return SDL_HITTEST_NORMAL;
  }
}

SDL_HitTestResult on_hit_test(SDL_Window* win, const SDL_Point* p, void*) {
  if (!compact_now()) return SDL_HITTEST_NORMAL;
  int w = 0, h = 0;
  SDL_GetWindowSize(win, &w, &h);
  const SDL_HitTestResult edge = edge_hit(p->x, p->y, w, h, title_band());
  if (edge != SDL_HITTEST_NORMAL) return edge;
  const float s = g_view.scale > 0 ? g_view.scale : 1;
  if (ui::cursor_at(p->x / s, p->y / s) == int(ui::Cursor::Move)) return SDL_HITTEST_DRAGGABLE;
  return SDL_HITTEST_NORMAL;
}

}  // namespace shell

// ---- [SECTION] ui::host:: -----------------------------------------------------------------

namespace ui::host {

void set_compact(bool compact, bool on_top) { shell::apply_mode(compact, on_top); }

WindowState window_state() {
  if (!shell::g_win) return WindowState::Normal;
  bool maxed, full;
  shell::window_flags(&maxed, &full);
  if (full) return WindowState::FullScreen;
  return maxed ? WindowState::Maximised : WindowState::Normal;
}

void window_pos(int* x, int* y) {
  if (!shell::g_win) return;
  bool maxed, full;
  shell::window_flags(&maxed, &full);
  if (maxed && shell::g_norm_w > 0) {
    *x = shell::g_norm_x, *y = shell::g_norm_y;
    return;
  }
  compat::x11_true_pos(shell::g_win, x, y);
}

void window_size(int* w, int* h) {
  if (!shell::g_win) return;
  bool maxed, full;
  shell::window_flags(&maxed, &full);
  if (maxed && shell::g_norm_w > 0) {
    *w = shell::g_norm_w, *h = shell::g_norm_h;
    return;
  }
  SDL_GetWindowSize(shell::g_win, w, h);
}

void resize_window(int w, int h, int min_w, int min_h) {
  if (!shell::g_win) return;
  SDL_SetWindowMinimumSize(shell::g_win, min_w, min_h);
  SDL_SetWindowSize(shell::g_win, w, h);
  shell::update_scale();
  shell::g_base.flag = false;
}

}  // namespace ui::host
