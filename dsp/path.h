#pragma once
// What happens to the sound around the limiter on its way from the players
// to the device, wherever the limiter runs (in this program's audio callback
// or inside the sound server): the interface's parameters as last taken, the
// take-over glide of the input gain, and the mute of our own path.
//
// Audio thread only (one thread per PathState); nothing here allocates,
// locks or makes a system call.
#include <cstdint>

#include "dsp/params.h"
#include "dsp/rack.h"

namespace fx {

// A fresh routed path is a take-over (start, switching on, a new server): the
// input gain glides in from 0 dB over kGlideFrames of sound, so the desktop
// does not jump in loudness. Switching off or quitting needs no glide (the
// sound gets quieter).
constexpr int64_t kGlideFrames = 72000;  // 1.5 s at 48 kHz
constexpr float kMuteRampFrames = 480;   // 10 ms

struct PathState {
  Params params;                  // the interface's, as last taken
  int64_t glide = kGlideFrames;   // frames of sound since the take-over; done at kGlideFrames
  float mute_gain = 1.0f;
  bool level_on = false;          // the leveller wish last handed to the rack
  float level_target = -16.0f;
};

// A new path: the glide starts again, the mute gain is where the mute is.
void path_restart(PathState* s, bool muted);
// Hands the rack the leveller wish when it changed.
void path_leveller(PathState* s, Rack* rack, bool on, float target_lufs);
// One block, in place: `fresh` is set when `params` are new since the last
// block (they are then taken); the glide's share of the gain and the rack;
// then the mute ramp towards `muted`.
void path_run(PathState* s, Rack* rack, const Params* fresh, bool muted, float* x, int frames);

}  // namespace fx
