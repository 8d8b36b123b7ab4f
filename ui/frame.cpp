// The per-frame update: preset glide, caret, engine status, what the model
// changed sent to the engine, meter ballistics, gain-reduction history,
// smoothed spectra and the deferred save.
//
// Index
//   [SECTION] Steps      one function per step of a frame, in frame order
//   [SECTION] Frame      frame::step, on_frame
//
// GUI thread only. The engine is read through its copying hand-off alone
// (status, meters, scope: once each per frame), so nothing here can make the
// audio side wait; the audio thread only ever try-locks what these calls copy.
// send_step is the one writer to the engine: handlers only edit the model.
// A frame allocates nothing but the status copy and, in a frame that sends a
// new output or restore hint, the copy of that name.
#include "ui/frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "ui/host.h"
#include "ui/keys.h"
#include "ui/state.h"

namespace ui {

namespace {

// ---- [SECTION] Steps ---------------------------------------------------------------

constexpr float kMaxStepS = 0.2f;       // a stalled frame advances at most 200 ms
constexpr float kLevelFallDb = 26;      // dB/s: input, output and the final output
constexpr float kReductionFallDb = 30;  // dB/s: gain reduction
constexpr float kPeakHoldS = 1.2f;
constexpr float kPeakFallDb = 14;  // dB/s once the hold has run out
constexpr float kFloorDb = -120;
constexpr double kGlideMs = 560;
constexpr uint64_t kCaretMs = 530;

// The hook that opens one layer for screenshots and layout checks:
//   0 --"languages"--> 1 (settings panel open) --language box laid out--> 2
//   0 --anything else--> 2 (save dialog, preset, device or apps popup, or nothing)
void test_hook() {
  int& test_step = g_ui.test_hook_step;
  if (test_step >= 2 || !(g_ui.layout.preset_box.w > 0)) return;
  const char* env = std::getenv(env::kTestOpen);
  const std::string_view what = env ? env : "";
  if (test_step == 0) {
    if (what == "save") open_save();
    if (what == "presets") open_presets();
    if (what == "devices") open_devices();
    if (what == "apps") open_apps();
    if (what == "languages") open_settings();
    test_step = what == "languages" ? 1 : 2;
  } else if (g_ui.layout.language_box.w > 0) {
    open_languages();
    test_step = 2;
  }
}

// Knob k's start after the glide's start: the channel knobs ripple from the
// first left one (0 ms) to the last right one (154 ms), link and output last.
double glide_delay_ms(int k) {
  return k < fx::kKnobLink ? 22.0 * (k % fx::kKnobsPerChannel + k / fx::kKnobsPerChannel) : 176.0;
}

// Starts at 0, overshoots by about 5 % near the end and settles at 1.
double glide_ease(double u) {
  if (u < 0) return 0;
  if (u > 1) return 1;
  const double x = u - 1;
  return 1 + 1.2 * x * x + 2.2 * x * x * x;
}

// Returns whether a glide was running.
bool glide_step(uint64_t now) {
  if (!g_ui.glide.active) return false;
  const double t = static_cast<double>(now) - static_cast<double>(g_ui.glide.start);
  bool finished = true;
  for (int k = 0; k < fx::kKnobCount; ++k) {
    const double u = (t - glide_delay_ms(k)) / kGlideMs;
    if (u < 1) finished = false;
    const float from = g_ui.glide.from.knob[k], to = g_ui.glide.to.knob[k];
    g_ui.settings->params.knob[k] = clamp_position(from + (to - from) * static_cast<float>(glide_ease(u)));
  }
  if (finished) {
    g_ui.settings->params = g_ui.glide.to;
    g_ui.glide.active = false;
  }
  g_ui.dirty = true;
  return true;
}

void caret_step(uint64_t now) {
  if (!g_ui.save.open) return;
  const bool on = (now / kCaretMs) % 2 == 0;
  if (on != g_ui.caret_on) {
    g_ui.caret_on = on;
    g_ui.dirty = true;
  }
}

// Returns whether anything shown of the status changed (the device and the
// followed default alone do not count). The followed default becomes the
// model's restore hint, and the mute follows the engine's report while no
// mute wish waits to be sent.
bool status_step(audio::Status st) {
  const audio::Status& o = g_ui.status;
  const bool changed = st.state != o.state || st.active != o.active || st.muted != o.muted ||
                       st.select_output != o.select_output || st.chained != o.chained ||
                       st.snap_no_sink != o.snap_no_sink || st.description != o.description ||
                       st.unavailable != o.unavailable || st.kept_out != o.kept_out ||
                       st.underflows != o.underflows;
  g_ui.status = std::move(st);
  if (!g_ui.status.follow.empty() && g_ui.status.follow != g_ui.settings->last_default)
    g_ui.settings->last_default = g_ui.status.follow;
  if (g_ui.session.muted == g_ui.sent.muted) g_ui.session.muted = g_ui.sent.muted = g_ui.status.muted;
  return changed;
}

// A change of the device or port the sound reaches (a device chosen, the
// followed default changed, headphones plugged into a card) brings the
// preset tied to the new one with the preset glide; a device with nothing
// tied keeps what is set. A reading without a device (connecting, no
// server) changes nothing, so a reconnection to the same device brings
// nothing either.
void device_step() {
  const audio::Status& st = g_ui.status;
  if (st.state != audio::State::Running || st.device.empty()) return;
  Session& s = g_ui.session;
  const int t = device_preset_to_apply(g_ui.settings->device_presets, s.reached_device, s.reached_port, st.device,
                                       st.port, g_ui.settings->preset, g_ui.settings->params.knob[fx::kKnobOutput]);
  s.reached_device = st.device;
  s.reached_port = st.port;
  if (t >= 0) {
    const DevicePreset tie = g_ui.settings->device_presets[static_cast<size_t>(t)];
    choose_preset_with_output(tie.preset, tie.output);
  }
}

// Hands `value` to `send` and remembers it when it differs from what was
// sent last; true when it did.
template <typename T, typename Send>
bool send_changed(const T& value, T* sent, Send send) {
  if (value == *sent) return false;
  send(value);
  *sent = value;
  return true;
}

// Sends what the model changed since the last send, each wish once, and
// schedules the save when a stored value changed.
void send_step(uint64_t now) {
  const Engine& e = engine();
  Sent& sent = g_ui.sent;
  bool stored = send_changed(g_ui.settings->params, &sent.params, e.set_params);
  stored |= send_changed(g_ui.settings->active, &sent.active, e.set_active);
  stored |= send_changed(g_ui.settings->last_default, &sent.restore_hint, e.set_restore_hint);
  stored |= send_changed(g_ui.settings->output, &sent.stored_output, [](const std::string&) {});
  stored |= send_changed(g_ui.settings->excluded, &sent.excluded, e.set_excluded);
  const std::pair<bool, float> leveller{g_ui.settings->auto_level, g_ui.settings->auto_level_target};
  stored |= send_changed(leveller, &sent.leveller,
                         [&e](const std::pair<bool, float>& v) { e.set_leveller(v.first, v.second); });
  stored |= send_changed(g_ui.settings->device_presets, &sent.device_presets,
                         [](const std::vector<DevicePreset>&) {});
  send_changed(g_ui.session.output, &sent.output, e.set_output);
  send_changed(g_ui.session.muted, &sent.muted, e.set_mute);
  if (stored) g_ui.save_at = now + kSaveDelayMs;
}

// A rising value is taken at once, a falling one at `fall` dB/s; the peak
// marker holds 1.2 s, then falls at 14 dB/s until it meets the level.
void ballistics(MeterBallistics& b, float v, float fall, float dt) {
  b.level = std::max(v, b.level - fall * dt);
  if (b.level >= b.peak) {
    b.peak = b.level;
    b.hold = kPeakHoldS;
  } else if (b.hold > 0) {
    b.hold -= dt;
  } else {
    b.peak = std::max(b.peak - kPeakFallDb * dt, kFloorDb);
  }
}

void meter_step(const fx::Meters& m, float dt) {
  const bool reducing = g_ui.settings->active && g_ui.status.active;
  for (int c = 0; c < 2; ++c) {
    const float in = m.valid ? analyzer::to_db(m.in_peak[c]) : kFloorDb;
    const float out = m.valid ? analyzer::to_db(m.peak[c]) : kFloorDb;
    const float final_out = m.valid ? analyzer::to_db(m.out_peak[c]) : kFloorDb;
    const float gr = m.valid && reducing ? m.gr_db[c] : 0.0f;
    ballistics(g_ui.in[c], in, kLevelFallDb, dt);
    ballistics(g_ui.out[c], out, kLevelFallDb, dt);
    ballistics(g_ui.vol[c], final_out, kLevelFallDb, dt);
    ballistics(g_ui.gr[c], gr, kReductionFallDb, dt);
    g_ui.max_in[c] = std::max(g_ui.max_in[c], in);
    g_ui.max_out[c] = std::max(g_ui.max_out[c], out);
    g_ui.max_gr[c] = std::max(g_ui.max_gr[c], gr);
    g_ui.hist_acc_out[c] = std::max(g_ui.hist_acc_out[c], out);
    g_ui.hist_acc_gr[c] = std::max(g_ui.hist_acc_gr[c], gr);
  }
}

// One slot per 1/30 s. After a stall the first slot gets what was gathered and
// the rest are silent.
void history_step(float dt) {
  g_ui.hist_t += dt;
  bool written = false;
  while (g_ui.hist_t >= kHistorySlotSeconds) {
    g_ui.hist_t -= kHistorySlotSeconds;
    for (int c = 0; c < 2; ++c)
      g_ui.hist[c][g_ui.hist_head] =
          written ? HistorySlot{} : HistorySlot{g_ui.hist_acc_out[c], g_ui.hist_acc_gr[c]};
    g_ui.hist_head = (g_ui.hist_head + 1) % kHistorySlots;
    written = true;
  }
  if (written) {
    for (int c = 0; c < 2; ++c) g_ui.hist_acc_out[c] = kFloorDb, g_ui.hist_acc_gr[c] = 0;
  }
}

// Returns whether a block arrived (the figures then changed).
bool loudness_step() {
  double powers[32];
  int got = 0;
  for (int n; (n = engine().take_loudness(powers, 32)) > 0; got += n)
    for (int k = 0; k < n; ++k) fx::loudness_add(&g_ui.loudness, powers[k]);
  if (got > 0) g_ui.loudness_now = fx::loudness_read(g_ui.loudness);
  return got > 0;
}

void spectra_step(float dt) {
  static fx::Scope scope;  // 64 KiB, made once: the hand-off copies into it
  if (g_ui.window_visible && engine().take_scope(&scope)) {
    float a[analyzer::kBands], b[analyzer::kBands];
    for (int c = 0; c < 2; ++c) {
      analyzer::compute2(scope.input + c * fx::kScopeLen, scope.output + c * fx::kScopeLen, 48000, a, b);
      g_ui.spec_in[c].update(a, dt);
      g_ui.spec_out[c].update(b, dt);
    }
  } else {
    for (int c = 0; c < 2; ++c) {
      g_ui.spec_in[c].decay(dt);
      g_ui.spec_out[c].decay(dt);
    }
  }
}

}  // namespace

namespace frame {

// ---- [SECTION] Frame ------------------------------------------------------------------

bool moving() {
  for (int c = 0; c < 2; ++c) {
    if (g_ui.in[c].peak > -119 || g_ui.out[c].peak > -119 || g_ui.vol[c].peak > -119) return true;
    if (g_ui.gr[c].peak > 0.01f) return true;
    for (const analyzer::Ballistics* b : {&g_ui.spec_in[c], &g_ui.spec_out[c]})
      for (int i = 0; i < analyzer::kBands; ++i)
        if (b->level[i] > analyzer::kFloorDb) return true;
    for (const HistorySlot& s : g_ui.hist[c])
      if (s.out > -48 || s.gr > 0.01f) return true;
  }
  return false;
}

bool step(uint64_t now) {
  if (!g_ui.settings) return false;
  test_hook();
  const uint64_t elapsed_ms = now > g_ui.last_frame ? now - g_ui.last_frame : 0;
  const float dt = std::min(static_cast<float>(elapsed_ms) / 1000.0f, kMaxStepS);
  g_ui.last_frame = now;
  keys_frame(now);
  const bool gliding = glide_step(now);
  caret_step(now);
  const bool status_changed = status_step(engine().status());
  device_step();
  send_step(now);
  // A popup of what the engine reads (the apps list) follows it while open.
  if (g_ui.popup.open && g_ui.popup.rebuild && now - g_ui.popup_read_at >= kPopupReadMs) {
    g_ui.popup_read_at = now;
    const Popup before = g_ui.popup;
    const bool was_dirty = g_ui.dirty;
    g_ui.popup.rebuild();
    g_ui.popup.scroll = before.scroll;
    g_ui.popup.hover = before.hover;
    g_ui.popup.box = before.box;
    g_ui.popup.visible = before.visible;
    g_ui.dirty = was_dirty || g_ui.popup.items != before.items || g_ui.popup.switches != before.switches ||
                 g_ui.popup.tags != before.tags;
  }
  fx::Meters m;
  engine().take_meters(&m);
  meter_step(m, dt);
  history_step(dt);
  const bool loudness_moved = loudness_step();
  spectra_step(dt);
  if (status_changed) g_ui.dirty = true;
  if (g_ui.save_at != 0 && now >= g_ui.save_at) {
    g_ui.save_at = 0;
    persist();
  }
  return gliding || m.valid || loudness_moved || moving();
}

}  // namespace frame

bool on_frame() { return frame::step(host::ticks_ms()); }

void set_window_visible(bool visible) { g_ui.window_visible = visible; }

}  // namespace ui
