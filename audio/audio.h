#pragma once
// The audio engine: everything that talks to the sound server.
//
// The interface below is called from the main (window) thread only; none of
// it waits for the sound server. Behind it run two engine threads: the control
// thread (connection, routing cycles, teardown) and the client library's event
// thread "Bwall-audio" (every server callback and the audio callback).
#include <cstdint>
#include <string>
#include <vector>

#include "audio/status.h"
#include "dsp/params.h"
#include "dsp/rack.h"

namespace audio {

// Lifetime. start() may be called once; stop() is safe before start and twice.
bool start(bool takeover);
// The device listing: connects like start(false) but only reads the server
// (no sink, no streams, no default change), so it never disturbs a running
// installation. status() reaches state 1 whenever the server answers.
bool start_listing();
void stop();

// Wishes of the interface; each wakes the control thread when it changes.
void set_active(bool on);
void set_output(const std::string& name);  // "" = follow the default device
void set_mute(bool m);
void set_restore_hint(const std::string& name);
void set_params(const fx::Params& p);
// The programs kept out of the limiter, by App::identity: their streams are
// never moved into our sink, and one already there goes to the device.
void set_excluded(const std::vector<std::string>& identities);
// "Auto level" before the limiter and its target (LUFS); the audio callback
// takes them before its next block. No lock: two atomics.
void set_leveller(bool on, float target_lufs);

// Read-back.
void take_meters(fx::Meters* out);
// One reader: the output's finished 100 ms loudness blocks (K-weighted mean
// powers, oldest first) since the last call, for an fx::LoudnessMeter; none
// while the limiter is off (nothing is processed then).
int take_loudness(double* powers, int cap);
bool take_scope(fx::Scope* out);
int latency_frames();
uint64_t guard_blocks();
std::vector<Device> devices();
std::vector<App> apps();  // the programs playing now, as of the last cycle
Status status();

// Counters of the sound path since start (bytes dropped because the output
// lagged, dropped blocks, playback underflows).
struct Stats {
  uint64_t dropped = 0;
  uint64_t drop_events = 0;
  uint64_t underflows = 0;
};
Stats stats();

// The guard's repair after the program died (guard process only): makes
// `restore` the default again if the default is still our sink, and unloads
// our sink. Uses its own plain main loop, never the engine. True only when
// every step that was needed was carried out; otherwise `why` (when given)
// names what failed.
bool rescue(const std::string& restore, std::string* why = nullptr);

}  // namespace audio
