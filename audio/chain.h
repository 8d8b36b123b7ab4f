#pragma once
// The sister-app chain: where the routing cycle asks the chain what to do.
//
// Until the chain protocols are built these hooks report "not in a chain" and
// find no old-protocol members, so the cycle behaves as for a limiter alone.
// All hooks run on the control thread with the main-loop lock held.
#include <string>

#include "audio/engine_internal.h"

namespace chain {

struct Member {
  std::string name;     // a member sink name
  bool chain2 = false;  // the sink carries "quarnel.chain" = "2"
};

struct ChainPlan {
  bool in_chain = false;
  bool head = false;        // this program is the first member
  std::string plays_into;   // the sink our playback goes to
  std::string device;       // the real device at the end of the chain
};

// Routing step 6: reads the chain state and plans; `pick` is the user's usable
// explicit output or empty, `follow` the followed real device.
ChainPlan plan(const std::string& pick, const std::string& follow);

// Routing step 13 (only when plan.in_chain): the head's duties. Returns the
// `select_output` value to publish.
bool duties(const ChainPlan& plan, bool takeover, const std::string& device);

// Routing step 14: the older sister protocol. May replace `snap` by a newer
// reading. Returns true when it has published and ended the cycle itself.
bool old_protocol(audio::detail::Snapshot* snap, const std::string& device, bool takeover);

// Teardown step 1: true when another chain member took over our place (it
// has then moved the streams and removed our sink).
bool leave(bool takeover);

// Teardown step 5: hands the default device back to the chain head.
void give_back(const audio::detail::Snapshot& snap, const std::string& device);

// A sister's stream plays into our sink.
bool feeds_us(const audio::detail::Snapshot& snap);

// The teardown removed our sink: a later hand-over may be tried again.
void forget_handoff();

}  // namespace chain
