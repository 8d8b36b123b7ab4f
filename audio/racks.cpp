// Other effects racks on the server (racks.h).
#include "audio/racks.h"

namespace audio::detail::racks {

namespace {
constexpr int kMaxHops = 8;  // racks in a row; a longer path counts as ending nowhere
}

const SinkInfo* carried(const Snapshot& snap, const InputInfo& in) {
  for (const auto& s : snap.sinks) {
    if (s.name == kSinkName) continue;
    if (s.owner_module != PA_INVALID_INDEX && in.owner_module == s.owner_module) return &s;
    if (!s.link_group.empty() && in.link_group == s.link_group) return &s;
  }
  return nullptr;
}

bool is_rack(const Snapshot& snap, const std::string& name) {
  if (name.empty() || name == kSinkName) return false;
  for (const auto& in : snap.inputs) {
    const SinkInfo* s = carried(snap, in);
    if (s && s->name == name) return true;
  }
  return false;
}

std::string end_of(const Snapshot& snap, const std::string& name) {
  std::string at = name;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    if (!is_rack(snap, at)) return at;
    const SinkInfo* next = nullptr;
    for (const auto& in : snap.inputs) {
      const SinkInfo* s = carried(snap, in);
      if (s && s->name == at) next = snap.sink_by_index(in.sink);
      if (next) break;
    }
    if (!next) return "";
    at = next->name;
    if (at == kSinkName) return at;
  }
  return "";
}

std::string feeding_us(const Snapshot& snap) {
  const SinkInfo* own = snap.sink(kSinkName);
  std::string out;
  if (!own) return out;
  for (const auto& in : snap.inputs) {
    const SinkInfo* s = in.sink == own->index ? carried(snap, in) : nullptr;
    if (!s) continue;
    const std::string& d = s->description.empty() ? s->name : s->description;
    if (out.find(d) != std::string::npos) continue;
    out += (out.empty() ? "" : ", ") + d;
  }
  return out;
}

}  // namespace audio::detail::racks
