// The sister-app chain's hooks. Nothing of the chain protocols is built yet:
// every hook answers as for a limiter without sisters on the server.
#include "audio/chain.h"

namespace chain {

ChainPlan plan(const std::string&, const std::string&) { return ChainPlan{}; }

bool duties(const ChainPlan&, bool, const std::string&) { return false; }

bool old_protocol(audio::detail::Snapshot*, const std::string&, bool) { return false; }

bool leave(bool) { return false; }

void give_back(const audio::detail::Snapshot&, const std::string&) {}

bool feeds_us(const audio::detail::Snapshot& snap) {
  const audio::detail::SinkInfo* own = snap.sink(audio::kSinkName);
  if (!own) return false;
  for (const auto& in : snap.inputs)
    if (in.sister && in.sink == own->index) return true;
  return false;
}

void forget_handoff() {}

}  // namespace chain
