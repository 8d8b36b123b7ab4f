#pragma once
// What the interface needs from the sound engine. Declared here, on the
// interface's side, and wired to the engine by the program (app/), so that
// ui/ neither calls nor links the engine; the tests plug in a recorder.
//
// The interface reads the engine's published records (audio/status.h: plain
// data, no function) and nothing else of audio/. GUI thread only: every call
// copies under the engine's own locks and none waits for the sound server.
//
// Only the frame step calls the wishes (set_*): input handlers edit the
// model, and the frame step sends what changed since it last sent.
#include <string>
#include <vector>

#include "audio/status.h"
#include "dsp/params.h"
#include "dsp/rack.h"

namespace ui {

struct Engine {
  // Read once per frame, in this order.
  audio::Status (*status)();
  void (*take_meters)(fx::Meters* out);
  bool (*take_scope)(fx::Scope* out);
  // Read when the device popup opens.
  std::vector<audio::Device> (*devices)();
  // The programs playing now; read while the apps list is open.
  std::vector<audio::App> (*apps)();
  // Wishes; each wakes the engine's control thread when it changes.
  void (*set_params)(const fx::Params& p);
  void (*set_active)(bool on);
  void (*set_output)(const std::string& name);  // "" follows the default device
  void (*set_mute)(bool on);
  void (*set_restore_hint)(const std::string& name);
  void (*set_excluded)(const std::vector<std::string>& identities);
  // "Auto level" and its target (LUFS).
  void (*set_leveller)(bool on, float target_lufs);
  // Read once per frame: the output's finished 100 ms loudness blocks since
  // the last call (fx::Rack::take_loudness), at most `cap`.
  int (*take_loudness)(double* powers, int cap);
};

// An engine that reads as idle (never started: connecting, no meters, no
// scope, no devices) and ignores every wish; the start for a partial engine.
extern const Engine kIdleEngine;

// Binds the engine (until then, and in tests that bind none, the interface
// talks to an engine that reads as idle and ignores every wish) and sends it
// the bound model's start wishes at once: the restore hint, the programs kept
// out of the limiter, the output
// (`start_output` when not empty: a start option for this run only, never
// stored), the parameters and on/off. Call after init and before the engine
// starts, so that it starts with them.
void connect_engine(const Engine& engine, const std::string& start_output);

}  // namespace ui
