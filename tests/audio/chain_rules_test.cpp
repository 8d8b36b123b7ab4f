// The chain's rules over one reading of the server: rank, agreement on the
// real device, the device at the end of the chain, the plan and its log lines,
// and the old protocol's head and misplaced-feeder readings. No server: the
// readings are built by hand, so every case states exactly what it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/chain.h"
#include "platform/logger.h"

namespace {

using audio::detail::SinkInfo;
using audio::detail::Snapshot;

// Builds readings of the server in memory, hands them to the chain functions and compares the
// returned plan, device or name, and in some tests the log, with the expected values. reading()
// and add_input() fill the fields the newer protocol uses (chain2, client, member), while
// snapshot() fills those of the older one (sister, sister_sink). The chain functions remember
// choices and logged lines between calls, so cases that could influence each other call
// chain::reset_state() first. This client number must differ from the 7 and 9 that stand for other
// programs' clients.
constexpr uint32_t kMe = 100;  // our client in the hand-built readings

// A reading with these sinks (name, chain2), indices 1, 2, ...
Snapshot reading(const std::vector<std::pair<std::string, bool>>& sinks) {
  Snapshot cs;
  cs.own_client = kMe;
  uint32_t idx = 1;
  for (const auto& [name, chain2] : sinks) {
    SinkInfo si;
    // Indices follow list order from 1, so streams can refer to a sink by index and the order
    // tells which real sink is first.
    si.index = idx++;
    si.name = name;
    si.chain2 = chain2;
    si.owner_module = 7;
    cs.sinks.push_back(si);
  }
  return cs;
}

// The sink must already be in the reading, because the stream stores its index, not its name. A
// failed ASSERT leaves only this helper; the calling test goes on without the stream.
void add_input(Snapshot* cs, const std::string& sink, uint32_t client, const std::string& member) {
  const SinkInfo* s = cs->sink(sink);
  ASSERT_NE(s, nullptr) << sink;
  audio::detail::InputInfo in;
  // The first stream gets 50, the second 51, clear of the small sink indices.
  in.index = static_cast<uint32_t>(cs->inputs.size() + 50);
  in.sink = s->index;
  in.client = client;
  in.member = member;
  cs->inputs.push_back(in);
}

// How often `line` was logged since the current test began (the cases of one
// executable share the log when run together).
int logged(const std::string& line) {
  // Must match the marker that ChainPlan::SetUp writes, so callers of this helper have to use that
  // fixture.
  const std::string start = std::string("---- ") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  int n = 0;
  for (const auto& l : logger::tail(500)) {
    // Each marker of this test restarts the count, which drops whatever earlier tests logged.
    if (l.find(start) != std::string::npos) n = 0;
    // Only the end of the log line is compared, so anything the logger puts before the message
    // does not matter. The size test comes first because the subtraction would wrap on a shorter
    // line.
    n += l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0;
  }
  return n;
}

// Gives each test a chain without remembered choices and puts the marker into the log from which
// logged() counts. Without the reset, a line logged by an earlier test could be held back here as
// unchanged.
class ChainPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    chain::reset_state();
    logger::info(std::string("---- ") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
};

TEST(ChainRank, FixedOrderOfTheMemberSinks) {
  // Ferrowtone and tollerin share rank 1 because they are two sink names of the same equalizer.
  // The match is case-sensitive, and -1 means no member.
  const std::pair<const char*, int> cases[] = {{"calderwick", 0}, {"ferrowtone", 1}, {"tollerin", 1},
                                               {"dunmoss", 2},    {"brimwall", 3},   {"ombrisk", 4},
                                               {"Brimwall", -1},  {"speakers", -1},  {"", -1}};
  for (const auto& [name, r] : cases) EXPECT_EQ(chain::rank(name), r) << name;
}

// Which streams and sinks the older protocol treats as an upstream sister's.
TEST(ChainRank, UpstreamSistersAreTheMembersBeforeUs) {
  // The lookup goes from application name to sink name, so the lower-case "calderwick" finds
  // nothing. We and the visualiser after us give an empty result, as a foreign program does.
  const std::pair<const char*, const char*> apps[] = {{"Calderwick", "calderwick"}, {"Ferrowtone", "ferrowtone"},
                                                      {"Dunmoss", "dunmoss"},       {"Brimwall", ""},
                                                      {"Ombrisk", ""},              {"ForeignPlayer", ""},
                                                      {"calderwick", ""}};
  for (const auto& [app, sink] : apps) EXPECT_EQ(chain::upstream_sink_of_app(app), sink) << app;
  // Tollerin counts as upstream although no application name above maps to it.
  const std::pair<const char*, bool> sinks[] = {{"calderwick", true}, {"ferrowtone", true}, {"tollerin", true},
                                                {"dunmoss", true},    {"brimwall", false},  {"ombrisk", false},
                                                {"speakers", false},  {"", false}};
  for (const auto& [name, up] : sinks) EXPECT_EQ(audio::detail::is_upstream_sink(name), up) << name;
}

// ---- Agreement and the device at the end -----------------------------------------------

TEST(ChainAgreed, NewestValidChoiceWinsOursOnEqualTimes) {
  struct Case {
    const char* what;
    const char* own;
    // Together with an empty name, -1 stands for no choice.
    int64_t own_ms;
    const char* theirs;
    int64_t their_ms;
    const char* expect;
  };
  // A choice has to name an existing non-member sink before its time counts: ombrisk at 9 loses to
  // speakers at 5 because it is a member. With -5 against -3 the later -3 wins, so a negative time
  // alone must not be read as "nothing shared".
  const Case cases[] = {
      {"nothing shared", "", -1, "", -1, ""},
      {"only ours", "speakers", 5, "", -1, "speakers"},
      {"only theirs", "", -1, "headphones", 7, "headphones"},
      {"theirs newer", "speakers", 5, "headphones", 7, "headphones"},
      {"ours newer", "speakers", 9, "headphones", 7, "speakers"},
      {"equal times: ours", "speakers", 7, "headphones", 7, "speakers"},
      {"theirs is a member sink", "speakers", 5, "ombrisk", 9, "speakers"},
      {"ours is gone from the server", "gone", 9, "headphones", 7, "headphones"},
      {"both gone", "gone", 9, "away", 10, ""},
      {"times before 1970", "speakers", -5, "headphones", -3, "headphones"},
  };
  // One reading serves all cases; only the shared device and its time change. "gone" and "away"
  // are deliberately not among its sinks.
  Snapshot cs = reading({{"speakers", false}, {"headphones", false}, {"ombrisk", true}});
  for (const auto& c : cases) {
    cs.device = c.theirs;
    cs.device_ms = c.their_ms;
    EXPECT_EQ(chain::chain_agreed(cs, c.own, c.own_ms), c.expect) << c.what;
  }
}

TEST(ChainReal, OnlyExistingSinksThatAreNoMembers) {
  const Snapshot cs = reading({{"speakers", false}, {"ombrisk", true}, {"brimwall", true}});
  EXPECT_TRUE(chain::chain_real(cs, "speakers"));
  // Two of these are members, headphones is not in this reading, and the empty name matches no
  // sink.
  for (const char* n : {"ombrisk", "brimwall", "headphones", ""}) EXPECT_FALSE(chain::chain_real(cs, n)) << n;
}

TEST(ChainDevice, AgreedThenAMembersDeviceThenFallbackThenFirstRealNeverAutoNull) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> sinks;
    std::vector<std::tuple<std::string, uint32_t, std::string>> inputs;  // sink, client, member
    const char* shared;  // another member's share (time 5)
    const char* fallback;
    const char* expect;
  };
  // auto_null stands first on purpose: a fallback that simply took the first non-member would
  // return it instead of speakers.
  const std::vector<std::pair<std::string, bool>> base = {
      {"auto_null", false}, {"speakers", false}, {"headphones", false}, {"brimwall", true}, {"ombrisk", true}};
  // Each case removes the source that decided the one before. A stream counts only if it belongs
  // to another client, carries a member name and plays into a real device; client 7 on brimwall
  // fails the last condition, so the fallback speakers is used. Names such as auto_null.2 are
  // passed over too, which can leave an empty result.
  const Case cases[] = {
      {"the agreed device", base, {{"headphones", 7, "ombrisk"}}, "speakers", "headphones", "speakers"},
      {"where another member plays", base, {{"headphones", 7, "ombrisk"}}, "", "speakers", "headphones"},
      {"our own stream does not count", base, {{"headphones", kMe, "brimwall"}}, "", "speakers", "speakers"},
      {"a member playing into a member", base, {{"brimwall", 7, "ferrowtone"}}, "", "speakers", "speakers"},
      {"a foreign stream does not count", base, {{"headphones", 9, ""}}, "", "speakers", "speakers"},
      {"fallback not real: first real sink, not auto_null", base, {}, "", "ombrisk", "speakers"},
      {"fallback auto_null is taken when given", base, {}, "", "auto_null", "auto_null"},
      {"only auto_null and members", {{"auto_null", false}, {"auto_null.2", false}, {"brimwall", true}}, {}, "",
       "", ""},
  };
  for (const auto& c : cases) {
    // A device taken from a member is kept as our own choice. Without the reset, headphones from
    // the second case would also decide the third, which expects speakers.
    chain::reset_state();
    Snapshot cs = reading(c.sinks);
    for (const auto& [sink, client, member] : c.inputs) add_input(&cs, sink, client, member);
    cs.device = c.shared;
    cs.device_ms = *c.shared ? 5 : -1;
    EXPECT_EQ(chain::chain_device(cs, c.fallback), c.expect) << c.what;
  }
}

TEST(ChainDevice, AMembersDeviceIsKeptAsOurChoice) {
  chain::reset_state();
  Snapshot cs = reading({{"speakers", false}, {"headphones", false}, {"ombrisk", true}});
  add_input(&cs, "headphones", 7, "ombrisk");
  // This call has a side effect the rest relies on: it stores headphones as our choice.
  ASSERT_EQ(chain::chain_device(cs, "speakers"), "headphones");
  cs.inputs.clear();  // the member's stream went away
  EXPECT_EQ(chain::chain_agreed(cs), "headphones");
  // The fallback is speakers, yet the stored choice ranks above it, so the chain's end does not
  // jump when a member's stream disappears.
  EXPECT_EQ(chain::chain_device(cs, "speakers"), "headphones");
}

// ---- The plan ----------------------------------------------------------------------------

TEST_F(ChainPlan, MembersPickAndFollowDecideThePlan) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> members;  // besides brimwall
    const char* pick;
    bool in_chain, head;
    // The next hop, which is the following member's sink or, for the last member, the device
    // itself. The field below is the real device at the end of the whole chain.
    const char* plays_into;
    const char* device;
  };
  // A single sister without chain2 switches the whole plan off and leaves both names empty. With
  // all five present, calderwick (rank 0) comes before us, so we are not the head, and ombrisk
  // (rank 4) is the next after our rank 3.
  const Case cases[] = {
      {"alone", {}, "", false, false, "", ""},
      {"new visualiser: head, plays into it", {{"ombrisk", true}}, "", true, true, "ombrisk", "speakers"},
      {"new equalizer: member, plays to the device", {{"ferrowtone", true}}, "", true, false, "speakers", "speakers"},
      {"older equalizer name", {{"tollerin", true}, {"ombrisk", true}}, "", true, false, "ombrisk", "speakers"},
      {"one old sister among new ones", {{"ferrowtone", false}, {"ombrisk", true}}, "", false, false, "", ""},
      {"an old visualiser alone", {{"ombrisk", false}}, "", false, false, "", ""},
      {"the user's pick ends the chain", {{"ombrisk", true}}, "headphones", true, true, "ombrisk", "headphones"},
      {"a member's sink is no pick", {{"ombrisk", true}}, "ombrisk", true, true, "ombrisk", "speakers"},
      {"all five", {{"calderwick", true}, {"ferrowtone", true}, {"dunmoss", true}, {"ombrisk", true}}, "", true,
       false, "ombrisk", "speakers"},
  };
  for (const auto& c : cases) {
    // A pick is remembered as well: headphones from one case would otherwise end the chain in the
    // next, which expects speakers.
    chain::reset_state();
    std::vector<std::pair<std::string, bool>> sinks = {{"speakers", false}, {"headphones", false}, {"brimwall", true}};
    // Members are appended behind brimwall, even those that come before it in the chain, so the
    // result has to come from rank and not from the server's order.
    sinks.insert(sinks.end(), c.members.begin(), c.members.end());
    // The type needs its namespace here, since inside these tests the bare name means the fixture.
    const chain::ChainPlan p = chain::chain_plan(reading(sinks), c.pick, "speakers");
    EXPECT_EQ(p.in_chain, c.in_chain) << c.what;
    EXPECT_EQ(p.head, c.head) << c.what;
    EXPECT_EQ(p.plays_into, c.plays_into) << c.what;
    EXPECT_EQ(p.device, c.device) << c.what;
  }
}

TEST_F(ChainPlan, LogsWhoRunsAndTheChainOnlyWhenTheyChange) {
  chain::reset_state();
  // Listed against chain order; the expected lines are sorted by rank.
  Snapshot cs = reading({{"speakers", false}, {"ombrisk", true}, {"brimwall", true}, {"ferrowtone", true}});
  // Calderwick has a client but no sink, so it is not reported as running. Ferrowtone has a sink
  // but no client entry, hence its unknown version.
  cs.clients = {{"ombrisk", "2.4.1"}, {"calderwick", "9.9"}};
  const std::string sisters = "Sound chain: sister apps running: ferrowtone (version unknown, chain 2), ombrisk (2.4.1, chain 2)";
  const std::string line = "Sound chain: ferrowtone -> brimwall -> ombrisk -> speakers (we are member, plays into ombrisk)";
  // Three identical readings must produce each line once.
  for (int i = 0; i < 3; ++i) chain::chain_plan(cs, "", "speakers");
  EXPECT_EQ(logged(sisters), 1);
  EXPECT_EQ(logged(line), 1);

  // The equalizer goes: we become the head; our sink is named even before
  // the first cycle has loaded it.
  cs = reading({{"speakers", false}, {"ombrisk", true}});
  chain::chain_plan(cs, "", "speakers");
  EXPECT_EQ(logged("Sound chain: sister apps running: ombrisk (version unknown, chain 2)"), 1);
  EXPECT_EQ(logged("Sound chain: brimwall -> ombrisk -> speakers (we are head, plays into ombrisk)"), 1);

  cs = reading({{"speakers", false}, {"brimwall", true}, {"dunmoss", false}});
  // An old sister keeps us out of the new chain but is still named in the log.
  EXPECT_FALSE(chain::chain_plan(cs, "", "speakers").in_chain);
  EXPECT_EQ(logged("Sound chain: sister apps running: dunmoss (version unknown, old chain)"), 1);
  cs = reading({{"speakers", false}, {"brimwall", true}});
  chain::chain_plan(cs, "", "speakers");
  // The repeat checks that "none" is also logged only on the change.
  chain::chain_plan(cs, "", "speakers");
  EXPECT_EQ(logged("Sound chain: sister apps running: none"), 1);
}

TEST_F(ChainPlan, PickAndRealDefaultAreSharedWhileASisterRuns) {
  chain::reset_state();
  Snapshot alone = reading({{"speakers", false}, {"headphones", false}, {"brimwall", true}});
  alone.default_sink = "speakers";
  chain::chain_plan(alone, "", "speakers");
  EXPECT_EQ(chain::chain_agreed(alone), "");  // nothing shared while alone
  chain::chain_plan(alone, "headphones", "speakers");
  // With no sister to read it the pick is not announced, but it is remembered for later.
  EXPECT_EQ(logged("Sound chain: user picked headphones - shared with the chain"), 0);

  // A sister comes; it shared an older choice. The pick made meanwhile goes
  // out now and, being newer, is the agreed device.
  Snapshot cs = alone;
  SinkInfo vis;
  vis.index = 9;
  vis.name = "ombrisk";
  vis.chain2 = true;
  cs.sinks.push_back(vis);
  // The default is now a member's sink, so it offers no real device that could compete with the
  // pick.
  cs.default_sink = "brimwall";
  cs.device = "speakers";
  // Times are milliseconds since 1970, so 1000 is far older than a pick made during the test.
  cs.device_ms = 1000;
  const chain::ChainPlan p = chain::chain_plan(cs, "headphones", "speakers");
  EXPECT_EQ(logged("Sound chain: user picked headphones - shared with the chain"), 1);
  EXPECT_EQ(p.device, "headphones");
  EXPECT_EQ(chain::chain_agreed(cs), "headphones");

  // The user sets a real device as the system default: it becomes the chain's.
  cs.default_sink = "speakers";
  // The same pick is passed again and is therefore no new choice; the changed default is newer and
  // wins.
  chain::chain_plan(cs, "headphones", "speakers");
  EXPECT_EQ(chain::chain_agreed(cs), "speakers");

  // The watch saw a real default that the reading no longer shows.
  cs.default_sink = "brimwall";
  // Zero-initialised, so the fields not set here are null or 0; only the default's name is filled
  // in.
  pa_server_info info{};
  info.default_sink_name = "ombrisk";  // a member: not noted
  chain::chain_on_peek(&info);
  info.default_sink_name = "headphones";
  chain::chain_on_peek(&info);
  info.default_sink_name = "brimwall";
  // A member seen last must not erase the headphones noted just before.
  chain::chain_on_peek(&info);
  // The noted default takes effect only here, in the next plan, and replaces speakers as the
  // agreed device.
  chain::chain_plan(cs, "headphones", "speakers");
  EXPECT_EQ(chain::chain_agreed(cs), "headphones");
}

// ---- The old protocol's readings -----------------------------------------------------------

struct In {
  const char* sink;         // where it plays
  const char* sister_sink;  // "" for a foreign program
};

Snapshot snapshot(const std::vector<std::string>& sinks, const std::vector<In>& inputs) {
  Snapshot s;
  uint32_t idx = 1;
  for (const auto& n : sinks) {
    audio::detail::SinkInfo si;
    si.index = idx++;
    si.name = n;
    s.sinks.push_back(si);
  }
  for (const auto& i : inputs) {
    audio::detail::InputInfo in;
    // A sink that is not in the list gets 999, which matches none because indices count up from 1.
    // The "no own sink" case uses this for speakers.
    in.sink = s.sink(i.sink) ? s.sink(i.sink)->index : 999;
    in.client = 7;
    // An empty sister sink marks the stream as foreign, so the flag and the name cannot disagree.
    in.sister = *i.sister_sink != 0;
    in.sister_sink = i.sister_sink;
    s.inputs.push_back(in);
  }
  return s;
}

TEST(OldProtocol, MisplacedFeederTarget) {
  struct Case {
    const char* what;
    std::vector<std::string> sinks;
    std::vector<In> inputs;
    const char* expect;
  };
  // A sister playing straight into brimwall is sent to the nearest existing sink of a higher rank
  // before ours. For calderwick (0) with dunmoss (2) and tollerin (1) that is tollerin, although
  // dunmoss is listed first. Equal rank is no successor, so ferrowtone is never sent to tollerin.
  // In the case with three streams, dunmoss has no target, ferrowtone yields dunmoss, and
  // calderwick is no longer considered.
  const Case cases[] = {
      {"studio past the equalizer", {"calderwick", "ferrowtone", "brimwall"}, {{"brimwall", "calderwick"}},
       "ferrowtone"},
      {"studio past the compressor", {"calderwick", "dunmoss", "brimwall"}, {{"brimwall", "calderwick"}}, "dunmoss"},
      {"studio: the nearest successor", {"dunmoss", "tollerin", "calderwick", "brimwall"}, {{"brimwall", "calderwick"}},
       "tollerin"},
      {"equalizer past the compressor", {"ferrowtone", "dunmoss", "brimwall"}, {{"brimwall", "ferrowtone"}},
       "dunmoss"},
      {"equalizer with the older sink name", {"tollerin", "dunmoss", "brimwall"}, {{"brimwall", "ferrowtone"}},
       "dunmoss"},
      {"equalizer last upstream: in place", {"calderwick", "ferrowtone", "brimwall"}, {{"brimwall", "ferrowtone"}},
       ""},
      {"equalizer never to its other sink name", {"ferrowtone", "tollerin", "brimwall"}, {{"brimwall", "ferrowtone"}},
       ""},
      {"compressor is always last upstream", {"calderwick", "dunmoss", "brimwall"}, {{"brimwall", "dunmoss"}}, ""},
      {"studio into the equalizer: in place", {"calderwick", "ferrowtone", "brimwall"}, {{"ferrowtone", "calderwick"}},
       ""},
      {"a foreign stream is no feeder", {"calderwick", "ferrowtone", "brimwall"}, {{"brimwall", ""}}, ""},
      {"the first stream with a target decides", {"calderwick", "ferrowtone", "dunmoss", "brimwall"},
       {{"brimwall", "dunmoss"}, {"brimwall", "ferrowtone"}, {"brimwall", "calderwick"}}, "dunmoss"},
      {"no own sink", {"calderwick", "ferrowtone"}, {{"speakers", "calderwick"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chain::misplaced_feeder_target(snapshot(c.sinks, c.inputs)), c.expect) << c.what;
}

TEST(OldProtocol, HeadAndFeeding) {
  struct Case {
    const char* what;
    std::vector<std::string> sinks;
    std::vector<In> inputs;
    // The upstream sink that no sister plays into, or empty if there is none.
    const char* head;
    bool feeds;
  };
  // In the first case the studio fills ferrowtone and the equalizer fills brimwall, which leaves
  // calderwick as the head. Foreign streams fill nothing, so ferrowtone stays head there. Two
  // sisters feeding each other leave no free upstream sink and thus no head.
  const Case cases[] = {
      {"studio, equalizer, limiter", {"speakers", "calderwick", "ferrowtone", "brimwall"},
       {{"ferrowtone", "calderwick"}, {"brimwall", "ferrowtone"}}, "calderwick", true},
      {"one sister feeding", {"ferrowtone", "brimwall"}, {{"brimwall", "ferrowtone"}}, "ferrowtone", true},
      {"a foreign stream neither feeds nor fills a sink", {"ferrowtone", "brimwall"},
       {{"ferrowtone", ""}, {"brimwall", ""}}, "ferrowtone", false},
      {"the sister beside us", {"ferrowtone", "speakers", "brimwall"}, {{"speakers", "ferrowtone"}}, "ferrowtone",
       false},
      {"every upstream sink fed", {"calderwick", "ferrowtone", "brimwall"},
       {{"ferrowtone", "calderwick"}, {"calderwick", "ferrowtone"}}, "", false},
      {"no sisters", {"speakers", "brimwall"}, {}, "", false},
  };
  for (const auto& c : cases) {
    const Snapshot s = snapshot(c.sinks, c.inputs);
    EXPECT_EQ(chain::chain_head(s), c.head) << c.what;
    // True only when a sister's stream plays into brimwall; a sister that plays beside us to
    // speakers can be the head without feeding us.
    EXPECT_EQ(chain::chain_feeds_us(s), c.feeds) << c.what;
  }
}

}  // namespace
