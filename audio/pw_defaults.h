#pragma once
// The default sink as PipeWire's "default" metadata names it, watched on a
// graph connection of its own (pw_defaults.cpp).
//
// PipeWire's pulse server keeps a view of the default for each pulse
// connection. Under load that view has been seen to stop following the
// session manager's changes for good, while a new connection, and the
// metadata itself, show the truth. On PipeWire the routing therefore reads
// the default from the metadata when this watch has a value, and from the
// pulse server otherwise. Setting the default stays on the pulse protocol.
//
// Threads: watch and end are called on the control thread with the
// main-loop lock held; sink may be called from any thread. The graph loop's
// callbacks take the watch's small mutex (a leaf) and request_cycle (the
// engine lock), never the main-loop lock.
#include <string>

namespace audio::detail::defaults {

// ML. Starts the watch when it does not run (a lost graph connection is
// made again). False when the graph cannot be reached.
bool watch();
// ML. Ends the watch and forgets the value.
void end();
// Any thread. The default sink's name when the watch has read the metadata
// and it names one; false otherwise (no watch, not read yet, no session
// manager, or no default).
bool sink(std::string* out);

}  // namespace audio::detail::defaults
