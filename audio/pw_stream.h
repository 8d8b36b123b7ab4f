#pragma once
// The seam between the engine's streams (stream.cpp) and their native form on
// a PipeWire server (pw_stream.cpp). On PipeWire the routed capture of the own
// sink's monitor and the playback stream are streams of the graph itself,
// scheduled in the graph's cycle; routing, the default, moves, mute, the guard
// and the chain stay on the pulse protocol. On PulseAudio, or when the graph
// cannot be reached, stream.cpp keeps its pulse streams.
//
// Lock order: main-loop lock, then the graph loop's lock (taken inside
// pw_stream.cpp only); graph callbacks take the engine lock (request_cycle)
// and never the main-loop lock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_registry_events;
struct spa_dict;
struct spa_hook;

#include "audio/engine_internal.h"

namespace audio::detail {

// ---- stream.cpp, for the native streams (graph's real-time thread) -------------
// Applies a pending parameter change and runs the limiter in place; the same
// hand-over as the pulse path's callback. No allocation, only try-locks.
void limit_in_place(float* x, int frames);
void count_dropped(size_t bytes);
void count_underflow();
void mark_audio_callback(bool inside);

// ---- pw_stream.cpp ----------------------------------------------------------------
namespace native {

// ML. Whether this connection's routed streams are native. Decided once per
// connection (the server's name says PipeWire and the graph answers); logs
// the path it chose.
bool chosen();
// ML. As stream.cpp's keep_playback and keep_routed_capture.
void keep_playback(const Snapshot& snap, const std::string& output);
void keep_routed_capture(const Snapshot& snap);
void drop_playback();
void drop_capture();
bool capture_exists();
// ML. The playback is linked to the sink it was opened for and to nothing
// else (it plays silence otherwise).
bool playback_placed();
// ML. Asks the session manager to link the playback to the sink it was
// opened for (another program may have moved it). False when it could not
// be asked.
bool place_playback();
// ML. The programs whose own nodes (not their streams: an effects program's
// output) play into the sink named `sink`: their graph client ids and
// application names.
std::vector<std::pair<uint32_t, std::string>> feeding_programs(const std::string& sink);
bool streams_running();
// ML. The pulse connection ended: the streams, the graph connection and the
// choice go.
void end();
// Whether a playback stream's properties (as the pulse server shows them) are
// this process's native streams.
bool is_own_stream(const char* app_name, const char* process_id);

// A graph connection's end, for every connection of the engine to the graph:
// the core's listener goes, then the core, then its context. The caller holds
// that connection's thread-loop lock; each pointer is null afterwards.
void close_connection(pw_core** core, spa_hook* core_listener, pw_context** context);
// A registry of a graph connection, for every engine's watch of the graph's
// objects: its events from the two callbacks (made once, kept by the
// caller), opened on `core` with `listener`, and closed (null afterwards).
// The caller holds that connection's thread-loop lock for open and close.
using GlobalFn = void (*)(void*, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                          const spa_dict* props);
using GlobalRemoveFn = void (*)(void*, uint32_t id);
void make_registry_events(pw_registry_events* events, GlobalFn global, GlobalRemoveFn remove);
pw_registry* open_registry(pw_core* core, spa_hook* listener, const pw_registry_events* events);
void close_registry(pw_registry** registry, spa_hook* listener);

}  // namespace native
}  // namespace audio::detail
