#pragma once
// The default sink as PipeWire's "default" metadata names it, watched on a
// graph connection of its own (pw_defaults.cpp).
//
// PipeWire's pulse server keeps a view of the default for each pulse
// connection, fed by the metadata's change events. With PipeWire 0.3.65 those
// events stop for good, for every binding of the metadata that exists at the
// time, once a client went away while its own binding was still waiting for
// the session manager's answer (a short pulse connection on a loaded
// machine is enough); a new binding is shown the truth. On PipeWire the
// engine therefore reads the default from this watch, which binds the
// metadata anew whenever the default is read (refresh), and from the pulse
// server only when the watch has no value; default_device.cpp, the only user,
// holds that rule. Setting the default stays on the pulse protocol.
//
// Threads: watch, refresh and end are called on the control thread with the
// main-loop lock held; sink may be called from any thread. The graph loop's
// callbacks take the watch's small mutex (a leaf) and request_cycle (the
// engine lock), never the main-loop lock.
#include <cstdint>
#include <string>

namespace audio::detail::defaults {

// ML. Starts the watch when it does not run (a lost graph connection is
// made again). False when the graph cannot be reached.
bool watch();
// ML. Binds the metadata anew (at most every 500 ms, one binding waiting at
// a time); when the new binding's answer shows another value, a cycle is
// requested.
void refresh();
// ML. Ends the watch and forgets the value.
void end();
// Any thread. The default sink's name when the watch has read the metadata
// and it names one; false otherwise (no watch, not read yet, no session
// manager, or no default).
bool sink(std::string* out);
// ML. Names `target` as the place of the graph node `node` in the metadata
// (the session manager then links the node there and keeps it there). False when there
// is no answered binding to write through.
bool pin(uint32_t node, const std::string& target);
// ML, also with the streams' graph loop locked (that lock is taken before
// this watch's, never after it). Takes the place out again: the node goes,
// and its id may come again with another program's node.
void unpin(uint32_t node);

}  // namespace audio::detail::defaults
