// The sister-app chain: both protocol generations as far as the limiter takes
// part in them.
//
// Index
//   [SECTION] Members and their names
//   [SECTION] State
//   [SECTION] The chain's part of a reading
//   [SECTION] Decisions over a reading
//   [SECTION] Sharing and planning
//   [SECTION] New protocol: duties, description, leaving
//   [SECTION] Old protocol
//   [SECTION] Connection and the server-change watch
//
// Everything runs on the control thread with the main-loop lock held, except
// chain_on_peek (main-loop thread, lock held by the loop); so the main-loop
// lock guards all state below. Every server request goes through the engine's
// operation wait.
#include "audio/chain.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "version.h"
#include "audio/default_device.h"
#include "audio/guard.h"
#include "platform/env.h"
#include "platform/logger.h"

namespace chain {
namespace {

using namespace audio::detail;
using Clock = std::chrono::steady_clock;

// [SECTION] Members and their names ------------------------------------------------

struct Name {
  const char* sink;
  const char* app;  // "application.name" of its streams and client
  int rank;
};
// The six member sink names; the equalizer still answers to its older name.
constexpr std::array<Name, 6> kMembers = {{{"calderwick", "Calderwick", 0},
                                           {"ferrowtone", "Ferrowtone", 1},
                                           {"tollerin", "Ferrowtone", 1},
                                           {"dunmoss", "Dunmoss", 2},
                                           {"brimwall", "Brimwall", 3},
                                           {"ombrisk", "Ombrisk", 4}}};
// The applications' names as shown to users, by rank.
constexpr std::array<const char*, 5> kApp = {"Calderwick", "Ferrowtone", "Dunmoss", "Brimwall", "Ombrisk"};

// The wire format: every value is text.
constexpr const char* kPropChain = "quarnel.chain";
constexpr const char* kPropVersion = "quarnel.app.version";
constexpr const char* kPropDevice = "quarnel.chain.device";
constexpr const char* kPropDeviceMs = "quarnel.chain.device_ms";

std::string version_text() { return std::string(version::kVersion) + " (Build " + version::kBuild + ")"; }

// [SECTION] State ------------------------------------------------------------------

// The throttles: three time stamps each.
struct Ring {
  int n = 0;
  Clock::time_point at[3];
};

// Everything the chain remembers between cycles, in one record, so that a
// fresh state (a test's reset) is one assignment and no field is forgotten.
// Main-loop lock.
struct State {
  // The device this program last chose for the chain, and the part of that
  // choice that went out on the client (only chain_share's choices are
  // written, and only while another member can read them).
  std::string dev;
  int64_t dev_ms = -1;
  std::string share_dev;  // chain_share's latest choice
  int64_t share_ms = -1;
  bool share_pending = false;  // chosen but not yet written on this connection
  bool sisters_seen = false;   // the latest plan saw another member's sink

  std::string peek;       // a real default device the server-change watch saw
  Clock::time_point peek_quiet_until{};  // the watch ignores our own changes' echo
  std::string want_seen;  // the last explicit output pick seen by the plan
  bool want_init = false;

  // The old protocol: remembered chain head, hand-over once per membership.
  std::string head;
  Clock::time_point handoff_after{};
  bool handoff_tried = false;
  bool follow_late = false;  // the hand-over's sister did not follow in time
  std::string members;  // upstream sister sinks, comma-joined, server order

  Ring tries;  // misplaced-feeder corrections: three per 30 s
  Ring fixes;  // head corrections: three per 20 s
  bool override_used = false;  // the head lifted a restriction (once per process)

  // The lines logged only when their content changes.
  std::string said_sisters;
  std::string said_chain;
  int said_state = -1;
  bool said_restless = false;
  std::string said_write;
};
State g_chain;

bool no_clients() {
  static const bool set = std::getenv(env::kChainNoClients) != nullptr;
  return set;
}

int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time stamp in decimal, optionally negative; nothing else is accepted.
bool parse_ms(const char* text, int64_t* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// True when fewer than three events of the ring happened within `window`;
// then the event is recorded.
bool allow(Ring* r, Clock::duration window) {
  const auto now = Clock::now();
  if (r->n >= 3 && now - r->at[r->n % 3] < window) return false;
  r->at[r->n % 3] = now;
  ++r->n;
  return true;
}

// [SECTION] The chain's part of a reading --------------------------------------------

// Called when a client property update has finished.
void on_done(pa_context*, int success, void* ud) {
  *static_cast<bool*>(ud) = success != 0;
  pa_threaded_mainloop_signal(ml(), 0);
}

// ML. Writes properties on our client ("replace" mode); true when the server
// took them.
bool write_props(const std::vector<std::pair<const char*, std::string>>& props) {
  pa_context* c = ctx();
  if (!c) return false;
  pa_proplist* p = pa_proplist_new();
  for (const auto& [k, v] : props) pa_proplist_sets(p, k, v.c_str());
  bool ok = false;
  const bool done = wait_op(pa_context_proplist_update(c, PA_UPDATE_REPLACE, p, on_done, &ok));
  pa_proplist_free(p);
  // A server that keeps refusing would otherwise be reported every cycle.
  const std::string said =
      done && ok ? "" : std::string("Sound chain: writing the client properties failed: ") + pa_strerror(pa_context_errno(c));
  if (!said.empty() && said != g_chain.said_write) logger::warn(said);
  g_chain.said_write = said;
  return done && ok;
}

// ML. Writes chain_share's latest choice when a member can read it.
void write_share() {
  if (!g_chain.share_pending || !g_chain.sisters_seen) return;
  if (write_props({{kPropDevice, g_chain.share_dev}, {kPropDeviceMs, std::to_string(g_chain.share_ms)}})) g_chain.share_pending = false;
}

}  // namespace


std::string member_of_app(const std::string& app) {
  for (const auto& m : kMembers)
    if (app == m.app) return m.sink;
  return "";
}

int rank(const std::string& sink_name) {
  for (const auto& m : kMembers)
    if (sink_name == m.sink) return m.rank;
  return -1;
}

std::string upstream_sink_of_app(const std::string& app) {
  const std::string sink = member_of_app(app);
  const int r = rank(sink);
  return r >= 0 && r < kOwnRank ? sink : "";
}

bool sink_is_chain2(const pa_proplist* p) { return std::string(prop_text(p, kPropChain)) == "2"; }

bool reads_clients() { return !no_clients(); }

void take_client(const pa_client_info& i, Snapshot* snap) {
  const std::string member = member_of_app(prop_text(i.proplist, PA_PROP_APPLICATION_NAME));
  const std::string version = prop_text(i.proplist, kPropVersion);
  if (!member.empty() && !version.empty()) snap->clients.emplace_back(member, version);
  const std::string device = prop_text(i.proplist, kPropDevice);
  int64_t ms = 0;
  if (!device.empty() && parse_ms(prop_text(i.proplist, kPropDeviceMs), &ms) && ms > snap->device_ms) {
    snap->device = device;
    snap->device_ms = ms;
  }
}

// [SECTION] Decisions over a reading -------------------------------------------------

std::vector<Member> chain_members(const Snapshot& cs) {
  std::vector<Member> list;
  for (const auto& s : cs.sinks)
    if (rank(s.name) >= 0) list.push_back(Member{s.name, s.chain2});
  return list;
}

bool chain_real(const Snapshot& cs, const std::string& name) {
  return !name.empty() && rank(name) < 0 && cs.sink(name);
}

std::string chain_agreed(const Snapshot& cs, const std::string& own, int64_t own_ms) {
  const bool a = chain_real(cs, own);
  const bool b = chain_real(cs, cs.device);
  if (b && (!a || own_ms < cs.device_ms)) return cs.device;
  if (a) return own;
  return "";
}

std::string chain_agreed(const Snapshot& cs) { return chain_agreed(cs, g_chain.dev, g_chain.dev_ms); }

std::string chain_device(const Snapshot& cs, const std::string& fallback) {
  std::string agreed = chain_agreed(cs);
  if (!agreed.empty()) return agreed;
  // Where another member plays to a real device, the chain ends there; we
  // keep that as our own choice without publishing it.
  for (const auto& in : cs.inputs) {
    if (in.member.empty() || in.client == cs.own_client) continue;
    const SinkInfo* s = cs.sink_by_index(in.sink);
    if (!s || s->name.empty() || rank(s->name) >= 0) continue;
    g_chain.dev = s->name;
    g_chain.dev_ms = wall_ms();
    return s->name;
  }
  if (chain_real(cs, fallback)) return fallback;
  // The server's stand-in for "no device" is never where the chain ends.
  for (const auto& s : cs.sinks)
    if (!s.name.empty() && rank(s.name) < 0 && s.name.rfind("auto_null", 0) != 0) return s.name;
  return "";
}

// [SECTION] Sharing and planning ------------------------------------------------------

void chain_share(const std::string& device) {
  g_chain.dev = g_chain.share_dev = device;
  g_chain.dev_ms = g_chain.share_ms = wall_ms();
  g_chain.share_pending = true;
  write_share();
}

namespace {

// The chain device follows, in this order, a fresh explicit pick of the
// user, a real device set as the system default, and a real default device
// noted by the server-change watch. Alone, the choice is kept for the first
// member that comes (nobody could read it). Writes our client's properties.
void follow_device(const Snapshot& cs, const std::string& pick, bool others) {
  if (!g_chain.want_init) {
    g_chain.want_init = true;
    g_chain.want_seen = pick;
  }
  if (others) {
    bool picked = false;
    if (pick != g_chain.want_seen) {
      g_chain.want_seen = pick;
      if (chain_real(cs, pick)) {
        logger::info("Sound chain: user picked " + pick + " - shared with the chain");
        chain_share(pick);
        picked = true;  // the watch's note waits for a later cycle
      }
    }
    if (!picked) {
      const std::string agreed = chain_agreed(cs);
      if (chain_real(cs, cs.default_sink) && cs.default_sink != agreed) {
        chain_share(cs.default_sink);
      } else if (!g_chain.peek.empty() && chain_real(cs, g_chain.peek) && g_chain.peek != agreed) {
        chain_share(g_chain.peek);
      }
      g_chain.peek.clear();
    }
  }
  write_share();
}

// "Sound chain: sister apps running: ...", when it changes.
void say_sisters(const Snapshot& cs, const std::vector<Member>& members) {
  std::string text;
  for (int r = 0; r <= 4; ++r) {
    for (const auto& m : members) {
      if (rank(m.name) != r || m.name == audio::kSinkName) continue;
      std::string version = "version unknown";
      for (const auto& [name, v] : cs.clients) {
        if (name == m.name) {
          version = v;
          break;
        }
      }
      if (!text.empty()) text += ", ";
      text += m.name + " (" + version + (m.chain2 ? ", chain 2)" : ", old chain)");
    }
  }
  if (text.empty()) text = "none";
  if (text != g_chain.said_sisters) {
    logger::info("Sound chain: sister apps running: " + text);
    g_chain.said_sisters = text;
  }
}

// "Sound chain: <members in order> -> <device> (we are ...)", when it changes.
void say_plan(const ChainPlan& plan, const std::vector<Member>& members) {
  // Every member in chain order; our own sink belongs in it even before the
  // first cycle has loaded it.
  std::string order;
  bool own_listed = false;
  for (int r = 0; r <= 4; ++r) {
    for (const auto& m : members) {
      if (rank(m.name) != r) continue;
      order += m.name + " -> ";
      own_listed = own_listed || m.name == audio::kSinkName;
    }
    if (r == kOwnRank && !own_listed) order += std::string(audio::kSinkName) + " -> ";
  }
  const std::string line = std::string(plan.head ? "head" : "member") + ", plays into " +
                           (plan.plays_into.empty() ? "-" : plan.plays_into);
  const std::string said = "Sound chain: " + order + (plan.device.empty() ? "?" : plan.device) + " (we are " + line + ")";
  if (said != g_chain.said_chain) {
    logger::info(said);
    g_chain.said_chain = said;
  }
}

}  // namespace

ChainPlan chain_plan(const Snapshot& cs, const std::string& pick, const std::string& follow) {
  const std::vector<Member> members = chain_members(cs);
  bool others = false, all_chain2 = true;
  for (const auto& m : members) {
    if (m.name == audio::kSinkName) continue;
    others = true;
    all_chain2 = all_chain2 && m.chain2;
  }
  g_chain.sisters_seen = others;
  follow_device(cs, pick, others);
  say_sisters(cs, members);

  // Only a chain of new-protocol members is planned.
  ChainPlan plan;
  plan.in_chain = others && all_chain2;
  if (!plan.in_chain) {
    g_chain.said_chain.clear();
    return plan;
  }
  plan.head = true;
  std::string next;
  int next_rank = 99;
  for (const auto& m : members) {
    const int r = rank(m.name);
    if (r < kOwnRank) plan.head = false;
    if (r > kOwnRank && r < next_rank) {
      next = m.name;
      next_rank = r;
    }
  }
  plan.device = chain_real(cs, pick) ? pick : chain_device(cs, follow);
  plan.plays_into = next.empty() ? plan.device : next;

  say_plan(plan, members);
  return plan;
}

ChainPlan plan(const Snapshot& snap, const std::string& pick, const std::string& follow) {
  return chain_plan(snap, pick, follow);
}

// [SECTION] New protocol: duties, description, leaving ---------------------------------

bool duties(const Snapshot& cs, const ChainPlan& plan, bool takeover, const std::string& device) {
  if (!takeover || !plan.head) return false;
  // The head takes the default device and the other programs' streams. A
  // restriction from outside a chain is lifted once per process: the chain
  // may be the reason the default kept changing.
  if (restricted()) {
    if (g_chain.override_used) return cs.default_sink != audio::kSinkName;
    g_chain.override_used = true;
    set_restricted(false);
  }
  if (cs.default_sink != audio::kSinkName) {
    if (!take_default()) {
      set_restricted(true);
      logger::warn("Sound chain: default device cannot be set here (restricted environment) - the user picks the sink");
      return true;
    }
  } else if (!own_default_confirmed(cs)) {
    return false;
  }
  const SinkInfo* own = cs.sink(audio::kSinkName);
  if (!own) return false;
  for (const auto& in : cs.inputs) {
    if (in.client == cs.own_client || !in.member.empty() || in.sink == own->index || in.excluded ||
        move_refused(in.index))
      continue;
    const SinkInfo* on = cs.sink_by_index(in.sink);
    if (on && (on->name == device || rank(on->name) >= 0 || on->name == cs.default_sink))
      move_input(in.index, own->index);
  }
  return false;
}

void describe(const ChainPlan& plan) {
  if (plan.plays_into.empty() || plan.plays_into == plan.device) return;
  const int r = rank(plan.plays_into);
  set_status_description(r >= 0 ? kApp[r] : plan.plays_into);
}

bool leave(const Snapshot& cs, bool takeover) {
  bool others = false, all_chain2 = true;
  std::string successor;
  int successor_rank = 99;
  for (const auto& m : chain_members(cs)) {
    if (m.name == audio::kSinkName) continue;
    others = true;
    all_chain2 = all_chain2 && m.chain2;
    const int r = rank(m.name);
    if (r > kOwnRank && r < successor_rank) {
      successor = m.name;
      successor_rank = r;
    }
  }
  if (!others || !all_chain2) return false;
  if (successor.empty()) successor = chain_device(cs, audio::kSinkName);

  const SinkInfo* own = cs.sink(audio::kSinkName);
  const SinkInfo* next = cs.sink(successor);
  if (own && next) {
    logger::info("Sound chain: leaving, " + successor + " takes over");
    if (takeover && !restricted() && cs.default_sink == audio::kSinkName) set_default(successor, 2000);
    // The members' own streams are theirs to re-plan.
    if (!restricted()) {
      for (const auto& in : cs.inputs)
        if (in.sink == own->index && in.client != cs.own_client && in.member.empty()) move_input(in.index, next->index);
    }
  }
  drop_playback();
  if (capture_routed()) drop_capture();
  const bool gone = !own || own->owner_module == PA_INVALID_INDEX || unload_sink(own->owner_module);
  forget_module();
  g_chain.handoff_tried = false;
  if (gone) guard::disarmed();
  return true;
}

// [SECTION] Old protocol ---------------------------------------------------------------
//
// State line (logged when it changes, the first always):
//   | sisters present | a sister feeds us | line                                          |
//   |-----------------|-------------------|-----------------------------------------------|
//   | yes             | yes               | "Kette: Geschwister vorn, Limiter am Ende"      |
//   | yes             | no                | "Kette: Geschwister laeuft, spielt noch ..."    |
//   | no              | -                 | "Kette: Limiter allein"                         |

bool chain_feeds_us(const Snapshot& snap) {
  const SinkInfo* own = snap.sink(audio::kSinkName);
  if (!own) return false;
  for (const auto& in : snap.inputs)
    if (in.sister && in.sink == own->index) return true;
  return false;
}

bool feeds_us(const Snapshot& snap) { return chain_feeds_us(snap); }

std::string chain_head(const Snapshot& snap) {
  for (const auto& s : snap.sinks) {
    if (!is_upstream_sink(s.name)) continue;
    bool fed = false;
    for (const auto& in : snap.inputs) fed = fed || (in.sister && in.sink == s.index);
    if (!fed) return s.name;
  }
  return "";
}

std::string misplaced_feeder_target(const Snapshot& snap) {
  const SinkInfo* own = snap.sink(audio::kSinkName);
  if (!own) return "";
  int top = -1;
  for (const auto& s : snap.sinks)
    if (is_upstream_sink(s.name) && rank(s.name) > top) top = rank(s.name);
  for (const auto& in : snap.inputs) {
    if (!in.sister || in.sink != own->index) continue;
    const int r = rank(in.sister_sink);
    if ((r != 0 && r != 1) || top <= r) continue;
    // The next upstream sister after the stream's own application.
    std::string target;
    int target_rank = 99;
    for (const auto& s : snap.sinks) {
      const int sr = rank(s.name);
      if (is_upstream_sink(s.name) && sr > r && sr < target_rank) {
        target = s.name;
        target_rank = sr;
      }
    }
    if (!target.empty()) return target;
  }
  return "";
}

namespace {

// ML. Lets the main loop run and reads again until `done` holds, at most
// `times` rounds of 100 ms. An incomplete reading is not looked at; false
// when the last one was incomplete (the caller decides nothing on it).
template <typename Pred>
bool poll(Snapshot* snap, int times, Pred done) {
  bool complete = false;
  for (int i = 0; i < times; ++i) {
    run_for_ms(100);
    complete = query(snap);
    if (complete && done(*snap)) return true;
  }
  return complete;
}

void say_chain_stands(const Snapshot& snap, const std::string& device) {
  logger::info("Kette steht: " + (snap.default_sink.empty() ? std::string("?") : snap.default_sink) +
               " ... -> Limiter -> " + device);
}

// ML. The hand-over of the default device: the sisters follow the default,
// so the one that sees our sink as the default starts playing into it.
// False when a reading came back incomplete (the cycle ends there).
bool hand_over(Snapshot* snap, const std::string& device) {
  g_chain.handoff_tried = true;
  g_chain.head = is_upstream_sink(snap->default_sink) ? snap->default_sink : "";
  logger::info("Uebergabe an die Kette: Standard kurz auf die eigene Senke");
  set_default(audio::kSinkName, 2000);
  // PipeWire's pulse server shows a client its own default change late: the
  // readings below must not mistake the old default for the sister's.
  if (!default_is(audio::kSinkName) && !connected()) {
    // This connection's view of the default was stale and it is being
    // renewed: the hand-over is made again on the new one.
    g_chain.handoff_tried = false;
    logger::info("Uebergabe unterbrochen - auf der neuen Verbindung noch einmal");
    return false;
  }
  if (!poll(snap, 30, [](const Snapshot& s) { return chain_feeds_us(s); })) return false;
  if (chain_feeds_us(*snap)) {
    // The sister takes the default back for the head of the chain.
    if (!is_upstream_sink(snap->default_sink) &&
        !poll(snap, 20, [](const Snapshot& s) { return is_upstream_sink(s.default_sink); }))
      return false;
    say_chain_stands(*snap, device);
    return true;
  }
  // A sister on a busy machine may still follow after the window; the cycle
  // that sees it feed us then says that the chain stands.
  logger::warn("Geschwister folgt nicht — Limiter bleibt neben der Kette");
  g_chain.follow_late = true;
  if (!g_chain.head.empty() && snap->sink(g_chain.head)) set_default(g_chain.head, 2000);
  return reread(snap);
}

}  // namespace

bool old_protocol(Snapshot* snap, const std::string& device, bool takeover, bool unavailable) {
  // 1. Membership. A sister that just left may be restarting: wait a moment
  // before handing over to what is left.
  std::string list;
  for (const auto& s : snap->sinks) {
    if (!is_upstream_sink(s.name)) continue;
    if (!list.empty()) list += ",";
    list += s.name;
  }
  const bool present = !list.empty();
  if (list != g_chain.members) {
    if (list.size() < g_chain.members.size()) g_chain.handoff_after = Clock::now() + std::chrono::milliseconds(2500);
    g_chain.members = list;
    g_chain.handoff_tried = false;
    g_chain.follow_late = false;
  }

  // 2. State line.
  bool feeds = chain_feeds_us(*snap);
  const int state = !present ? 2 : feeds ? 0 : 1;
  if (state != g_chain.said_state) {
    static const char* const kLines[3] = {"Kette: Geschwister vorn, Limiter am Ende",
                                          "Kette: Geschwister laeuft, spielt noch nicht in den Limiter",
                                          "Kette: Limiter allein"};
    logger::info(kLines[state]);
    g_chain.said_state = state;
  }
  if (feeds && g_chain.follow_late) {
    g_chain.follow_late = false;
    say_chain_stands(*snap, device);
  }

  // 3. Hand-over, once per membership.
  if (present && !feeds && takeover && !restricted() && !g_chain.handoff_tried && Clock::now() >= g_chain.handoff_after) {
    if (!hand_over(snap, device)) return true;
    feeds = chain_feeds_us(*snap);
  }
  if (!feeds || !takeover || restricted()) return false;

  // 4. A sister that plays past its successor into our sink: the default goes
  // briefly to the successor (the sister follows it), then to the head.
  const std::string target = misplaced_feeder_target(*snap);
  if (!target.empty() && allow(&g_chain.tries, std::chrono::seconds(30))) {
    logger::info("Kette: ein Glied spielt an " + target + " vorbei in den Limiter — Standard kurz dorthin");
    set_default(target, 2000);
    for (int i = 0; i < 30; ++i) {
      if (!reread(snap)) return true;
      if (misplaced_feeder_target(*snap).empty()) break;
      run_for_ms(100);
    }
    const std::string head = chain_head(*snap);
    if (!head.empty()) set_default(head, 2000);
    if (!reread(snap)) return true;
    feeds = chain_feeds_us(*snap);
    if (!snap->sink(audio::kSinkName)) {
      publish(*snap, device, unavailable, false, false);
      return true;
    }
    if (!feeds) return false;
  }

  // 5. The default belongs to the head of the chain, unless the user chose a
  // real device.
  const std::string head = chain_head(*snap);
  const SinkInfo* head_sink = snap->sink(head);
  const std::string def = snap->default_sink;
  if (!head_sink || head == def) return false;
  if (!def.empty() && def != audio::kSinkName && !is_upstream_sink(def)) return false;
  if (!allow(&g_chain.fixes, std::chrono::seconds(20))) {
    if (!g_chain.said_restless) logger::warn("Kette: Standard wird staendig umgestellt — keine weitere Korrektur");
    g_chain.said_restless = true;
    return false;
  }
  logger::info("Kette: Standard an den Kopf der Kette (" + head + "), war " + def);
  set_default(head, 2000);
  const uint32_t head_index = head_sink->index;
  for (const auto& in : snap->inputs) {
    if (in.client == snap->own_client || in.sister || in.sink == head_index) continue;
    const SinkInfo* on = snap->sink_by_index(in.sink);
    if (on && (on->name == audio::kSinkName || is_upstream_sink(on->name))) move_input(in.index, head_index);
  }
  if (!reread(snap)) return true;
  // The server events of these changes bring the next cycle, which publishes
  // the running state again.
  publish(*snap, device, unavailable, false, false);
  return true;
}

void give_back(const Snapshot& snap, const std::string& device) {
  const std::string head = is_upstream_sink(snap.default_sink) ? snap.default_sink : g_chain.head;
  set_default(device, 1000);
  Snapshot now;
  if (!poll(&now, 30, [](const Snapshot& s) { return !chain_feeds_us(s); })) return;
  if (!head.empty() && now.sink(head) && !is_upstream_sink(now.default_sink)) set_default(head, 1000);
}

void forget_handoff() { g_chain.handoff_tried = false; }

// [SECTION] Connection and the server-change watch -------------------------------------

void on_connected() {
  // Once per connection, before the first chain reading: a new client
  // carries none of our properties yet.
  write_props({{kPropVersion, version_text()}});
  g_chain.share_pending = g_chain.share_ms != -1;
}

void reset_state() { g_chain = State{}; }

void chain_on_peek(const pa_server_info* info) {
  if (!info || !info->default_sink_name || !*info->default_sink_name) return;
  if (Clock::now() < g_chain.peek_quiet_until) return;
  if (rank(info->default_sink_name) < 0) g_chain.peek = info->default_sink_name;
}

void own_default_change() {
  // What the server shows as the default just after our sink went is the
  // server's consequence, not the user's choice: PipeWire's session manager
  // picks a fallback for a moment, before the default we set shows. (A
  // default the user sets right after one of our takeovers is a choice, and
  // is taken.)
  g_chain.peek_quiet_until = Clock::now() + std::chrono::seconds(1);
}

}  // namespace chain
