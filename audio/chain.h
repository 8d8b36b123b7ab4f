#pragma once
// The sister-app chain: how the limiter takes its place among the maker's
// sister applications (effects studio, equalizer, compressor, visualiser)
// that use the same virtual-sink technique.
//
// Two protocol generations coexist on a server:
//   new ("chain 2")  members mark their sink "quarnel.chain" = "2", publish
//                    version and agreed real device on their client, and all
//                    derive the same plan (`chain_plan`) from the same state;
//   old              members are known only by sink name and where their
//                    streams play; the limiter hands the default device over
//                    and corrects misplaced streams (`old_protocol`).
//
// Threads: everything runs on the control thread with the main-loop lock
// held, except `chain_on_peek`, which the main-loop thread calls (it holds the
// same lock). Only the pure functions over a reading may run anywhere.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine_internal.h"

namespace chain {

// The chain order: 0 effects studio, 1 equalizer, 2 compressor, 3 this
// program, 4 visualiser; -1 for a name that is no member sink.
int rank(const std::string& sink_name);
inline constexpr int kOwnRank = 3;
// The sink of the upstream sister (rank below ours) whose streams carry
// "application.name" `app`; empty for any other application.
std::string upstream_sink_of_app(const std::string& app);

struct Member {
  std::string name;     // a member sink name
  bool chain2 = false;  // the sink carries "quarnel.chain" = "2"
};

using audio::detail::SinkInfo;
using audio::detail::Snapshot;

struct ChainPlan {
  bool in_chain = false;
  bool head = false;        // this program is the first member
  std::string plays_into;   // the sink our playback goes to
  std::string device;       // the real device at the end of the chain
};

// ---- The chain's part of a reading ------------------------------------------------
//
// The routing's query (Snapshot, audio/engine_internal.h) reads what the chain
// needs along with the rest; these read the chain's wire format.

// The sink's properties mark a new-protocol member.
bool sink_is_chain2(const pa_proplist* props);
// The member sink of the application `app` ("application.name"); "" for any
// other application.
std::string member_of_app(const std::string& app);
// The client list is read (the environment variable QRNS2_CHAIN_NOCLIENTS is
// not set; looked up once per process).
bool reads_clients();
// Takes another client's version and shared device into the reading.
void take_client(const pa_client_info& info, Snapshot* snap);

// ---- Decisions over a reading ---------------------------------------------------

// Every member sink of the reading, in server order.
std::vector<Member> chain_members(const Snapshot& cs);
// `name` is a sink of the reading that is not a member's.
bool chain_real(const Snapshot& cs, const std::string& name);
// The agreed real device: the newer of our own share and the others' newest,
// ours on equal times; each only when it is a real sink of the reading.
std::string chain_agreed(const Snapshot& cs);
std::string chain_agreed(const Snapshot& cs, const std::string& own, int64_t own_ms);
// The device the chain should end on.
std::string chain_device(const Snapshot& cs, const std::string& fallback);
// ML. Makes `device`, with the current wall-clock time, this program's chain
// choice and publishes both on our client; while no other member's sink is
// on the server the write waits (with that time) for the first plan that
// sees one.
void chain_share(const std::string& device);
// ML (it may share). `pick` is the user's usable explicit output or empty,
// `follow` the engine's followed real device.
ChainPlan chain_plan(const Snapshot& cs, const std::string& pick, const std::string& follow);

// ---- The old protocol's readings ---------------------------------------------------

// A sister's stream plays into our sink.
bool chain_feeds_us(const Snapshot& snap);
// The first upstream sister sink (server order) that no sister stream plays
// into; empty when none.
std::string chain_head(const Snapshot& snap);
// The sink a sister stream that plays past its successor into our sink
// should go to; empty when every sister stream is in its place.
std::string misplaced_feeder_target(const Snapshot& snap);

// ---- Hooks of the routing cycle and the engine ----------------------------------

// reconcile, choose_route: the plan on the cycle's reading.
ChainPlan plan(const Snapshot& snap, const std::string& pick, const std::string& follow);

// reconcile, inside a new-protocol chain (plan.in_chain): the head's duties. Returns the
// `select_output` value to publish (the default device could not be set).
// `snap` is a complete reading taken after our streams were set up.
bool duties(const Snapshot& snap, const ChainPlan& plan, bool takeover, const std::string& device);
// reconcile, after the chain's publish: inside a chain the status names the
// next member instead of the device.
void describe(const ChainPlan& plan);

// reconcile, outside a new-protocol chain, before take_over: the older sister protocol. May replace `snap` by a newer
// reading. Returns true when it has ended the cycle itself (published, or
// met an incomplete reading, after which a new cycle comes).
bool old_protocol(Snapshot* snap, const std::string& device, bool takeover, bool unavailable);

// teardown, first: true when another chain member took over our place (it
// has then moved the streams and removed our sink).
bool leave(const Snapshot& snap, bool takeover);

// teardown, while a sister feeds us: hands the default device back to the chain head.
void give_back(const Snapshot& snap, const std::string& device);

// A sister's stream plays into our sink (the same as chain_feeds_us).
bool feeds_us(const Snapshot& snap);

// The teardown removed our sink: a later hand-over may be tried again.
void forget_handoff();

// A new connection is ready: the version is announced again.
void on_connected();

// The server-change watch (main-loop thread): notes a real default device
// that a cycle may not see any more.
void chain_on_peek(const pa_server_info* info);

// ML. We remove our sink: for a moment the watch takes no default device as
// the user's choice.
void own_default_change();

// Tests of the rules over readings: back to the state of a fresh process.
void reset_state();

}  // namespace chain
