#pragma once
// The limiter inside the sound server (PulseAudio only): our sink is the
// server's LADSPA sink running the plugin of ladspa/, its output stream plays
// to the device (or the next chain member), and the wishes, meters and
// scope cross through the region of ladspa/bridge.h. Our own capture and
// playback streams are then not needed; they remain the path whenever the
// plugin cannot be had (not installed, refused by the server, the region not
// reachable from the server, PipeWire).
//
// Threads: everything marked ML runs on the control thread with the
// main-loop lock held; the wishes and read-backs are called from the
// interface thread (and the control thread) and never wait for the server.
#include <cstdint>
#include <string>

#include "audio/engine_internal.h"
#include "dsp/params.h"
#include "dsp/rack.h"

namespace audio::detail::filter {

// ML. The plugin may be tried on this server (found, not given up in this
// run, not PipeWire).
bool wanted();
// ML. The module and its arguments for our sink playing to `master`.
inline constexpr const char* kModule = "module-ladspa-sink";
std::string module_args(const std::string& master, const std::string& sink_properties);
// ML. Maps the shared region, named after our process id (made when
// missing); false when it cannot be. remove_region takes its name away when
// the engine stops (the mapping stays valid for whoever holds it).
bool open_region();
void remove_region();
// The plugin's activations in the region so far.
uint32_t activations();
// ML. The plugin did not take the region or the server refused it: the
// stream path for the rest of this run (logged once).
void give_up(const std::string& why);
// ML. The reading's own sink is our filter, and the region is ours.
void set_in_use(bool on);
bool in_use();  // any thread
// ML. Our filter's output stream plays to `output` (moved there when it does
// not); remembers whether it does (running()).
void keep_output(const Snapshot& snap, const std::string& output);
bool running();
// ML. A fresh limiter state and the take-over glide, from the next block.
void restart();
// A reading's input is the output stream of a filter of ours (loaded by this
// process, or by one that is gone): it is counted as our own playback.
bool is_output(const SinkInfo& own, const InputInfo& in);
// The filter was loaded by this process (one left by a crashed run takes
// the wishes of a region that no one writes any more).
bool is_ours(const SinkInfo& own);

// Wishes (interface thread or control thread).
void send_params(const fx::Params& p, uint32_t version);
void send_leveller(bool on, float target_lufs);
void send_mute(bool on);

// Read-backs (interface thread): as the rack's own, from the server.
void take_meters(fx::Meters* out);
bool take_scope(fx::Scope* out);
int take_loudness(double* powers, int cap);
uint64_t guard_blocks();
uint32_t applied_version();

}  // namespace audio::detail::filter
