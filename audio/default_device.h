#pragma once
// The server's default device, as the engine reads it and changes it: one
// owner for every reading of the default that the routing goes by and for
// every change of ours (default_device.cpp holds the rule for which reading
// counts). Two readings stay apart: the chain's server-change watch
// (chain_on_peek) keeps a real default it saw between cycles as a hint for
// the chain's device, and the guard's repair (rescue.cpp) runs in a process
// of its own.
//
// Threads: everything here runs on the control thread with the main-loop
// lock held (ML), except default_rule and view_stale, which are pure.
#include <string>

#include "audio/engine_internal.h"

namespace audio::detail {

// ---- The rule (the table in default_device.cpp) ---------------------------------

// Where the default can be read on this connection's server.
enum class Server {
  PulseAudio,
  PipeWireWatched,    // PipeWire, and the "default" metadata watch has a value
  PipeWireUnwatched,  // PipeWire without that value (no graph, no session manager yet)
};
// The moments the default is looked at.
enum class Look {
  Reading,     // a reading of the server, or the read-back of a change
  NewDefault,  // a reading shows a real default that the route does not follow yet
  OwnShown,    // it shows our sink, and no change of ours has read back on this connection
  NoReadBack,  // a default we set has not read back within 3 s
  Settled,     // the settled control loop's look
};
struct DefaultRule {
  bool metadata = false;  // the metadata's value counts; otherwise this connection's pulse view
  bool ask_new = false;   // a new connection is asked too: its answer may show this view stale
};
DefaultRule default_rule(Server server, Look look);
// Whether a new connection's answer `fresh` shows this connection's view
// stale. `name` is the default in question: the one the reading shows
// (NewDefault, OwnShown, Settled) or the one we set (NoReadBack).
bool view_stale(Look look, const std::string& name, const std::string& fresh);

// ---- Reading ----------------------------------------------------------------------

// ML. Before a reading of the server: the metadata watch runs (it is made
// again when the graph connection was lost) and is bound anew.
void default_before_reading();
// ML. After a complete reading whose server information showed `*shown`:
// replaces it by the default that counts.
void default_take_reading(std::string* shown);
// ML. Reads the default every 100 ms until it is `name`, for up to 3 s; a
// miss may find this connection's view stale and renew the connection.
bool default_is(const std::string& name);

// ---- Vetting a reading before the routing goes by it -----------------------------------

// ML. A real default that the route does not follow yet: false when a new
// connection is shown another (this connection's view is stale; it is
// renewed when the patience span allows, and the device followed so far
// stays).
bool default_confirmed(const std::string& name);
// ML. A reading that shows our sink as the default, on a connection that has
// not yet seen its own change of the default read back: true when a new
// connection is shown the same. Otherwise this connection's view is stale;
// it is renewed, and the cycle ends (false).
bool own_default_confirmed(const Snapshot& snap);
// ML. The settled control loop's look: a new binding of the metadata, or
// every few seconds a comparison of this connection's view with a new
// connection's (a frozen view gets no event for a change either).
void check_default_view();

// ---- Changing it --------------------------------------------------------------------

// ML. Asks the server to make `name` the default; logs a refusal
// (finish_request) and says whether the server did it.
bool set_default(const std::string& name, int timeout_ms);
// ML. Just before our sink takes the default from `shown` (the reading's
// default): true when the default is still `shown` now (PipeWire; on
// PulseAudio always true: take_default tells what it replaced). A reading can be
// long out of date by the time the cycle comes to take the default, and a
// change made meanwhile would be overwritten by ours without any reading
// ever showing it: the user's last choice would be lost, and with it the
// device followed and given back at quit.
bool default_still(const std::string& shown);
// ML. Makes our sink the default. False when the environment does not let
// us: the server refused, or accepted changes have not read back for 15 s
// (after a miss the next cycle is requested at once). On PulseAudio
// *replaced (when given) is the default our change replaced, as the server
// showed it just before (a choice made since the reading is learnt so).
bool take_default(std::string* replaced = nullptr);
// ML. A change of ours was accepted and has not read back yet.
bool own_change_pending();
// ML. The reading the routing decides on shows `shown` as the default (our
// sink there ends the count of changes that did not read back).
void note_default_shown(const std::string& shown);

// ---- Connection ----------------------------------------------------------------------

// ML. A new connection: it has not been asked for the default yet.
void default_on_connected();
// ML. The engine ends: so does the metadata watch.
void default_end();

}  // namespace audio::detail
