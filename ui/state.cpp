// The interface's shared state (see state.h). GUI thread only.
#include "ui/state.h"

#include "ui/host.h"

namespace ui {

bool g_settings_at_start = false;

Settings* S = nullptr;
bool g_dirty = true;
float g_px = 1.0f;
int g_hover = 0;
int g_drag = 0;
float g_drag_y0 = 0, g_drag_v0 = 0;
Popup g_popup;
float g_popup_x = 0;
SaveDialog g_save;
CrashNote g_crash;
FileNote g_file_note;
bool g_settings_open = false;
bool g_autostart = false;
gfx::Rect g_note_click;
audio::Status g_status;
uint64_t g_last_frame = 0;
uint64_t g_save_at = 0;
Glide g_glide;
Session g_session;
Sent g_sent;
bool g_caret_on = true;
MeterBallistics g_in[2], g_out[2], g_gr[2], g_vol[2];
float g_max_in[2] = {-120, -120}, g_max_out[2] = {-120, -120}, g_max_gr[2] = {0, 0};
HistorySlot g_hist[2][kHistorySlots];
int g_hist_head = 0;
float g_hist_t = 0;
float g_hist_acc_out[2] = {-120, -120}, g_hist_acc_gr[2] = {0, 0};
analyzer::Ballistics g_spec_in[2], g_spec_out[2];
Layout L;

void schedule_save() { g_save_at = platform::ticks_ms() + kSaveDelayMs; }

bool channel_lit(int c) {
  if (!S || !S->active) return false;
  return c == 0 ? !S->params.bypass_l : !S->params.bypass_r;
}

}  // namespace ui
