// Binding the settings record, the dirty flag and persisting.
// (Placeholder bodies until the interface model lands.)
#include "ui/host.h"
#include "ui/state.h"

namespace ui {

void init(Settings* s, bool autostart) {
  S = s;
  g_autostart = autostart;
  g_last_frame = platform::ticks_ms();
}

void shutdown() {}

void open_settings_at_start() { g_settings_at_start = true; }

void open_settings() {}

void set_crash_report(const std::string& text) {
  g_crash.shown = true;
  g_crash.report = text;
}

bool take_dirty() {
  const bool d = g_dirty;
  g_dirty = false;
  return d;
}

void persist() {
  if (S) settings::save(*S);
}

}  // namespace ui
