// The interface's shared state (see state.h). GUI thread only.
#include "ui/state.h"

#include "ui/host.h"

namespace ui {

State g_ui;

void schedule_save() { g_ui.save_at = host::ticks_ms() + kSaveDelayMs; }

bool channel_lit(int c) {
  if (!g_ui.settings || !g_ui.settings->active) return false;
  return c == 0 ? !g_ui.settings->params.bypass_l : !g_ui.settings->params.bypass_r;
}

}  // namespace ui
