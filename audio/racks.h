#pragma once
// Other effects racks on the server: virtual sinks whose output another
// stream carries on to a further sink (a filter chain, a LADSPA sink, a
// remapped or combined sink, a loopback). Such a rack is never a device
// we follow or play into: its output may come back into our sink, and our
// playback into it would then close a loop (the sound circles until it is
// all limiter, and the device is silent). A rack is put in series before us
// instead: its output on our device comes into our sink, and the limiter
// stays the last stage before the device, so that nothing after it can take
// the sound over the ceiling.
//
// Pure functions of one reading (any thread); the routing calls them on the
// control thread.
#include <string>

#include "audio/engine_internal.h"

namespace audio::detail::racks {

// The stream carries the output of a sink of the reading (the sink's module
// owns it, or it shares the sink's link group): the sink it carries.
const SinkInfo* carried(const Snapshot& snap, const InputInfo& in);
// A sink of the reading whose output a stream carries on.
bool is_rack(const Snapshot& snap, const std::string& name);
// Where a rack's sound ends, following its output streams (rack after rack):
// the first sink that is no rack. "" when it ends nowhere, and our sink's
// name when it comes back into ours.
std::string end_of(const Snapshot& snap, const std::string& name);
// The racks whose output plays into our sink: their descriptions, joined
// with ", " ("" none).
std::string feeding_us(const Snapshot& snap);

}  // namespace audio::detail::racks
