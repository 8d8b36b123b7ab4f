// Binding the settings record, the dirty flag and persisting. GUI thread.
#include "platform/autostart.h"
#include "ui/host.h"
#include "ui/state.h"

namespace ui {

void init(Settings* s, bool autostart) {
  S = s;
  // What the engine holds until the frame step sends: the record as bound
  // (connect_engine tells the engine so).
  g_session = Session{s ? s->output : std::string(), false};
  g_sent = s ? Sent{s->params, s->active, s->output, s->output, false, s->last_default} : Sent{};
  g_autostart = autostart;
  g_last_frame = platform::ticks_ms();
  if (g_settings_at_start) {
    g_settings_open = true;
    g_autostart = autostart::enabled();
  }
}

const Settings* settings() { return S; }

int take_window_state() {
  if (!S) return 0;
  const int state = S->win_state;
  S->win_state = 0;
  return state;
}

void open_settings_at_start() { g_settings_at_start = true; }

void open_settings() {
  set_compact(false);
  g_popup.open = false;
  g_settings_open = true;
  g_autostart = autostart::enabled();
  g_dirty = true;
}

void set_crash_report(const std::string& text) {
  g_crash.shown = true;
  g_crash.report = text;
}

void set_newer_settings_kept() { g_file_note.newer_kept = true; }

bool take_dirty() {
  const bool d = g_dirty;
  g_dirty = false;
  return d;
}

bool persist() {
  if (!S) return false;
  // The file holds where a running preset change was heading, not a frame of it.
  if (g_glide.active) {
    g_glide.active = false;
    S->params = g_glide.to;
  }
  int x = -1, y = -1;
  platform::window_pos(&x, &y);
  const bool compact = S->compact;
  if (x >= 0 || y >= 0) {  // both negative: the position is unknown
    (compact ? S->mini_x : S->win_x) = x;
    (compact ? S->mini_y : S->win_y) = y;
  }
  platform::window_size(compact ? &S->mini_w : &S->win_w, compact ? &S->mini_h : &S->win_h);
  if (settings::save(*S)) {
    if (g_file_note.save_failed) g_dirty = true;
    g_file_note.save_failed = false;
    return true;
  }
  // The change stays in the record; the window says so, and the save is
  // tried again until one succeeds (space freed, the directory writable).
  if (!g_file_note.save_failed) {
    g_file_note.save_failed = true;
    g_file_note.save_hidden = false;
    g_dirty = true;
  }
  g_save_at = platform::ticks_ms() + kSaveRetryMs;
  return false;
}

}  // namespace ui
