// Binding the settings record, the dirty flag and persisting. GUI thread.
#include "platform/autostart.h"
#include "ui/host.h"
#include "ui/state.h"

namespace ui {

void init(Settings* s, bool autostart) {
  g_ui.settings = s;
  // What the engine holds until the frame step sends: the record as bound
  // (connect_engine tells the engine so).
  g_ui.session = Session{s ? s->output : std::string(), false};
  g_ui.sent = s ? Sent{s->params, s->active, s->output, s->output, false, s->last_default} : Sent{};
  if (s) g_ui.sent.device_presets = s->device_presets;  // stored only: nothing to send
  g_ui.autostart = autostart;
  g_ui.last_frame = host::ticks_ms();
  if (g_ui.settings_at_start) {
    g_ui.settings_open = true;
    g_ui.autostart = autostart::enabled();
  }
}

const Settings* settings() { return g_ui.settings; }

int take_window_state() {
  if (!g_ui.settings) return 0;
  const int state = g_ui.settings->win_state;
  g_ui.settings->win_state = 0;
  return state;
}

void open_settings_at_start() { g_ui.settings_at_start = true; }

void open_settings() {
  set_compact(false);
  g_ui.popup.open = false;
  g_ui.settings_open = true;
  g_ui.autostart = autostart::enabled();
  g_ui.dirty = true;
}

void set_crash_report(const std::string& text) {
  g_ui.crash.shown = true;
  g_ui.crash.report = text;
}

void set_newer_settings_kept() { g_ui.file_note.newer_kept = true; }

bool take_dirty() {
  const bool d = g_ui.dirty;
  g_ui.dirty = false;
  return d;
}

bool persist() {
  if (!g_ui.settings) return false;
  // The file holds where a running preset change was heading, not a frame of it.
  if (g_ui.glide.active) {
    g_ui.glide.active = false;
    g_ui.settings->params = g_ui.glide.to;
  }
  int x = -1, y = -1;
  host::window_pos(&x, &y);
  const bool compact = g_ui.settings->compact;
  if (x >= 0 || y >= 0) {  // both negative: the position is unknown
    (compact ? g_ui.settings->mini_x : g_ui.settings->win_x) = x;
    (compact ? g_ui.settings->mini_y : g_ui.settings->win_y) = y;
  }
  host::window_size(compact ? &g_ui.settings->mini_w : &g_ui.settings->win_w,
                        compact ? &g_ui.settings->mini_h : &g_ui.settings->win_h);
  if (settings::save(*g_ui.settings)) {
    if (g_ui.file_note.save_failed) g_ui.dirty = true;
    g_ui.file_note.save_failed = false;
    return true;
  }
  // The change stays in the record; the window says so, and the save is
  // tried again until one succeeds (space freed, the directory writable).
  if (!g_ui.file_note.save_failed) {
    g_ui.file_note.save_failed = true;
    g_ui.file_note.save_hidden = false;
    g_ui.dirty = true;
  }
  g_ui.save_at = host::ticks_ms() + kSaveRetryMs;
  return false;
}

}  // namespace ui
