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
#include <string>

struct pw_context;
struct pw_core;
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

}  // namespace native
}  // namespace audio::detail
