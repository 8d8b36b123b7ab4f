// The sister-app chain against a private sound server: the engine runs in
// this process, the sisters are stand-ins (bw_sister) that show on the server
// what the real ones show: their sinks, their clients' properties and their
// playback streams, and, for the older ones, the habit of following the
// default device.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "audio/audio.h"
#include "dsp/presets.h"
#include "platform/logger.h"
#include "support/sound.h"

namespace {

constexpr const char* kPlayer = "ForeignPlayer";

int logged(const std::string& text) {
  int n = 0;
  for (const auto& l : logger::tail(500)) n += l.find(text) != std::string::npos;
  return n;
}

// Hand-overs of the default to the chain that were carried through (one cut
// short by a renewal of the engine's connection is made again on the new one).
int handovers() {
  return logged("Uebergabe an die Kette: Standard kurz auf die eigene Senke") -
         logged("Uebergabe unterbrochen - auf der neuen Verbindung noch einmal");
}

// The properties of the first client whose "application.name" is `app`.
std::map<std::string, std::string> client_props(const std::string& app) {
  std::istringstream in(sound::pactl("list clients"));
  std::string line;
  std::map<std::string, std::string> props, found;
  auto done = [&] {
    if (found.empty() && props["application.name"] == app) found = props;
    props.clear();
  };
  while (std::getline(in, line)) {
    if (line.rfind("Client #", 0) == 0) done();
    const size_t eq = line.find(" = \"");
    if (eq == std::string::npos) continue;
    const size_t a = line.find_first_not_of(" \t");
    props[line.substr(a, eq - a)] = line.substr(eq + 4, line.size() - eq - 5);
  }
  done();
  return found;
}

uint32_t input_of(const std::string& app) {
  for (const auto& i : sound::inputs())
    if (i.app == app) return i.index;
  return UINT32_MAX;
}

// Something changes on a sink: the engine runs a cycle.
void poke() { sound::pactl("set-sink-mute headphones toggle"); }

// A stand-in sister, talked to through its standard input and output.
using Sister = sound::Piped;

bool start_sister(Sister* s, const std::vector<std::string>& args) {
  return sound::start_piped(s, BW_SISTER_EXE, args, false);
}

// Sends one command and waits for its "ok".
void tell(Sister* s, const std::string& command) {
  const std::string l = command + "\n";
  ASSERT_EQ(write(s->in, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  char line[64];
  ASSERT_TRUE(fgets(line, sizeof line, s->out)) << command;
}

void stop_sister(Sister* s) {
  if (s->pid <= 0) return;
  if (s->in >= 0) close(s->in);  // end of input: it removes its sink and ends
  if (!sound::wait_for([&] {
        int st;
        return waitpid(s->pid, &st, WNOHANG) == s->pid;
      }, 3000)) {
    kill(s->pid, SIGKILL);
    waitpid(s->pid, nullptr, 0);
  }
  if (s->out) fclose(s->out);
  *s = Sister{};
}

class Chain : public ::testing::Test {
 protected:
  void SetUp() override {
    sisters_.reserve(4);  // the tests keep pointers to their sisters
    ASSERT_TRUE(sound::start(&server_)) << "no private sound server";
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& l : logger::tail(60)) std::printf("  log: %s\n", l.c_str());
      std::printf("  default: %s\n", sound::default_sink().c_str());
      for (const auto& i : sound::inputs()) std::printf("  stream: %s -> %s\n", i.app.c_str(), i.sink.c_str());
    }
    audio::stop();
    for (auto& s : sisters_) stop_sister(&s);
    for (auto& p : players_) sound::kill_child(&p);
    sound::stop(&server_);
  }

  void start_engine(const std::string& output = "") {
    audio::set_output(output);
    audio::set_params(fx::standard_params());
    audio::set_active(true);
    ASSERT_TRUE(audio::start(true));
  }
  Sister* sister(const std::vector<std::string>& args) {
    sisters_.emplace_back();
    EXPECT_TRUE(start_sister(&sisters_.back(), args)) << args[0];
    return &sisters_.back();
  }
  void play(const std::string& device) {
    players_.push_back(sound::play(kPlayer, 0.3, device));
    ASSERT_TRUE(sound::wait_for([&] { return !sound::sink_of(kPlayer).empty(); }, 5000)) << "player did not start";
  }
  // How long the engine may take to follow a default the user picks: on
  // PipeWire a connection whose view of the default has gone stale learns of
  // it only at the next view check (every 6 s) and a reconnect.
  static constexpr int kFollowMs = 10000;
  static bool wait_status(const std::function<bool(const audio::Status&)>& pred, int ms = kFollowMs) {
    return sound::wait_for([&] { return pred(audio::status()); }, ms);
  }
  static bool wait_sink_of(const std::string& app, const std::string& sink, int ms = 8000) {
    return sound::wait_for([&] { return sound::sink_of(app) == sink; }, ms);
  }
  static bool wait_default(const std::string& sink, int ms = 8000) {
    return sound::wait_for([&] { return sound::default_sink() == sink; }, ms);
  }
  // For what must not happen: it does not within the window.
  static bool stays(const std::function<bool()>& pred, int ms = 600) { return sound::holds(pred, ms); }

  sound::Server server_;
  std::vector<Sister> sisters_;
  std::vector<sound::Child> players_;
};

// ---- The limiter alone ---------------------------------------------------------------------

TEST_F(Chain, AloneLogsOnceAndPublishesOnlyTheVersion) {
  start_engine();
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.device == "speakers"; }));
  play("speakers");  // more cycles
  poke();
  ASSERT_TRUE(wait_sink_of(kPlayer, "brimwall"));
  // Logged once, and not again in the cycles that follow.
  EXPECT_TRUE(stays([] { return logged("Sound chain: sister apps running: none") == 1 && logged("Kette: Limiter allein") == 1; }));
  const auto props = client_props("Brimwall");
  EXPECT_EQ(props.count("quarnel.app.version") ? props.at("quarnel.app.version") : "", "1.0.3 (Build 1042)");
  EXPECT_EQ(props.count("quarnel.chain.device"), 0u);
  EXPECT_EQ(props.count("quarnel.chain.device_ms"), 0u);
  EXPECT_EQ(audio::status().description, "Speakers");
}

// ---- New protocol --------------------------------------------------------------------------

TEST_F(Chain, VisualiserAfterUsMakesUsHeadAndTakesOverWhenWeLeave) {
  sister({"Ombrisk", "--sink", "ombrisk", "--chain2", "--version", "2.4.1", "--play", "speakers"});
  play("speakers");
  start_engine();
  ASSERT_TRUE(wait_status([](const audio::Status& s) {
    return s.active && s.device == "speakers" && s.description == "Ombrisk";
  })) << audio::status().description;
  EXPECT_EQ(sound::sink_of("Brimwall"), "ombrisk");
  EXPECT_TRUE(wait_default("brimwall"));
  EXPECT_TRUE(wait_sink_of(kPlayer, "brimwall"));
  EXPECT_FALSE(audio::status().select_output);
  EXPECT_EQ(logged("Sound chain: sister apps running: ombrisk (2.4.1, chain 2)"), 1);
  EXPECT_EQ(logged("Sound chain: brimwall -> ombrisk -> speakers (we are head, plays into ombrisk)"), 1);
  EXPECT_EQ(logged("Kette:"), 0);  // the old protocol stays out of a new chain
  EXPECT_TRUE(sound::wait_for([] { return sound::record("ombrisk.monitor", 0.5).peak() > 0.1; }, 4000))
      << "the limited sound reaches the visualiser";

  // The user sets another real device as the default: the chain ends there,
  // shared on our client; the default comes back to the head.
  sound::pactl("set-default-sink headphones");
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.device == "headphones"; }));
  EXPECT_TRUE(sound::wait_for([] { return client_props("Brimwall")["quarnel.chain.device"] == "headphones"; },
                              kFollowMs));
  EXPECT_FALSE(client_props("Brimwall")["quarnel.chain.device_ms"].empty());
  EXPECT_TRUE(wait_default("brimwall"));
  EXPECT_EQ(audio::status().description, "Ombrisk");
  EXPECT_EQ(logged("Sound chain: brimwall -> ombrisk -> headphones (we are head, plays into ombrisk)"), 1);

  // Leaving: the visualiser is the successor.
  audio::set_active(false);
  ASSERT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 4000));
  EXPECT_EQ(logged("Sound chain: leaving, ombrisk takes over"), 1);
  EXPECT_EQ(sound::default_sink(), "ombrisk");
  EXPECT_EQ(sound::sink_of(kPlayer), "ombrisk");
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return !s.active && s.device == "headphones"; }));
}

TEST_F(Chain, EqualizerBeforeUsKeepsTheDefaultWePlayToTheDevice) {
  sister({"Ferrowtone", "--sink", "ferrowtone", "--chain2", "--version", "3.0.1", "--default", "--play", "brimwall"});
  play("ferrowtone");
  start_engine();
  ASSERT_TRUE(wait_sink_of("Ferrowtone", "brimwall"));
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.chained && s.device == "speakers"; }));
  EXPECT_EQ(sound::sink_of("Brimwall"), "speakers");
  // Not the head: the default and the player stay with the equalizer.
  EXPECT_TRUE(stays([] { return sound::default_sink() == "ferrowtone" && sound::sink_of(kPlayer) == "ferrowtone"; }));
  const audio::Status st = audio::status();
  EXPECT_EQ(st.description, "Speakers");
  EXPECT_FALSE(st.select_output);
  EXPECT_EQ(logged("Sound chain: ferrowtone -> brimwall -> speakers (we are member, plays into speakers)"), 1);

  // Leaving without a member after us: the chain's real device takes over;
  // the default stays with the equalizer.
  audio::stop();
  EXPECT_EQ(logged("Sound chain: leaving, speakers takes over"), 1);
  EXPECT_EQ(sound::count_sinks("brimwall"), 0);
  EXPECT_EQ(sound::default_sink(), "ferrowtone");
  EXPECT_EQ(sound::sink_of(kPlayer), "ferrowtone");
}

TEST_F(Chain, NewConnectionAnnouncesTheVersionAgainAndKeepsTheShare) {
  sister({"Ombrisk", "--sink", "ombrisk", "--chain2", "--play", "speakers"});
  start_engine();
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.description == "Ombrisk"; }));
  sound::pactl("set-default-sink headphones");
  ASSERT_TRUE(sound::wait_for([] { return client_props("Brimwall")["quarnel.chain.device"] == "headphones"; },
                              kFollowMs));
  const std::string ms = client_props("Brimwall")["quarnel.chain.device_ms"];

  // The server goes and comes back: a new connection, a new client.
  stop_sister(&sisters_.back());
  sound::kill_server(server_);
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::NoServer; }, 8000));
  ASSERT_TRUE(sound::restart(&server_));
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::Running && s.active; }, 8000));
  EXPECT_TRUE(sound::wait_for([] { return client_props("Brimwall")["quarnel.app.version"] == "1.0.3 (Build 1042)"; },
                              3000));
  EXPECT_EQ(client_props("Brimwall").count("quarnel.chain.device"), 0u);  // alone: nobody to tell

  // Our last choice goes out again, unchanged, as soon as a sister can read it.
  sister({"Ombrisk", "--sink", "ombrisk", "--chain2", "--play", "speakers"});
  EXPECT_TRUE(sound::wait_for([&] {
    auto p = client_props("Brimwall");
    return p["quarnel.chain.device"] == "headphones" && p["quarnel.chain.device_ms"] == ms;
  }, 8000));
}

TEST_F(Chain, LeavingWithoutSuccessorNeverPicksTheAutoNullStandIn) {
  sound::stop(&server_);
  ASSERT_TRUE(sound::start(&server_, "auto_null:Dummy speakers:Speakers"));
  sister({"Ferrowtone", "--sink", "ferrowtone", "--chain2", "--default", "--play", "brimwall"});
  start_engine();
  ASSERT_TRUE(wait_sink_of("Ferrowtone", "brimwall"));
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.chained; }));
  // Nothing was shared and no member plays to a device: the last fallback
  // decides, and it passes over the server's "no device" stand-in.
  audio::stop();
  EXPECT_EQ(logged("Sound chain: leaving, speakers takes over"), 1);
  EXPECT_EQ(sound::count_sinks("brimwall"), 0);
}

struct Sharing {
  bool read_clients;
  const char* what;
};
void PrintTo(const Sharing& s, std::ostream* os) { *os << s.what; }

class ChainSharing : public Chain, public ::testing::WithParamInterface<Sharing> {};

TEST_P(ChainSharing, TheNewestSharedDeviceWins) {
  if (!GetParam().read_clients) setenv("QRNS2_CHAIN_NOCLIENTS", "1", 1);
  sister({"Calderwick", "--sink", "calderwick", "--chain2", "--version", "1.1", "--share", "headphones", "2000",
          "--default", "--play", "brimwall"});
  Sister* vis = sister({"Ombrisk", "--sink", "ombrisk", "--chain2", "--version", "2.4.1", "--share", "speakers",
                        "1000", "--play", "speakers"});
  start_engine();
  if (!GetParam().read_clients) {
    // Without the client list: no versions, no shares; the chain ends where
    // the visualiser plays.
    EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.device == "speakers"; }));
    EXPECT_EQ(logged("Sound chain: sister apps running: calderwick (version unknown, chain 2), ombrisk (version "
                     "unknown, chain 2)"),
              1);
    return;
  }
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.device == "headphones"; }))
      << audio::status().device;
  EXPECT_EQ(sound::sink_of("Brimwall"), "ombrisk");
  EXPECT_EQ(audio::status().description, "Ombrisk");
  EXPECT_EQ(logged("Sound chain: sister apps running: calderwick (1.1, chain 2), ombrisk (2.4.1, chain 2)"), 1);
  EXPECT_EQ(logged("Sound chain: calderwick -> brimwall -> ombrisk -> headphones (we are member, plays into ombrisk)"),
            1);
  EXPECT_TRUE(stays([] { return sound::default_sink() == "calderwick"; }));  // not ours to take
  EXPECT_EQ(client_props("Brimwall").count("quarnel.chain.device"), 0u);

  // A newer share of the visualiser.
  tell(vis, "share speakers " + std::to_string(static_cast<long long>(time(nullptr)) * 1000));
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.device == "speakers"; }));

  // The user's pick in this program is newer still.
  audio::set_output("headphones");
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.device == "headphones"; }));
  EXPECT_EQ(logged("Sound chain: user picked headphones - shared with the chain"), 1);
  const auto props = client_props("Brimwall");
  EXPECT_EQ(props.count("quarnel.chain.device") ? props.at("quarnel.chain.device") : "", "headphones");
  const long long ms = std::atoll(props.count("quarnel.chain.device_ms") ? props.at("quarnel.chain.device_ms").c_str() : "0");
  EXPECT_NEAR(static_cast<double>(ms) / 1000.0, static_cast<double>(time(nullptr)), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Clients, ChainSharing,
                         ::testing::Values(Sharing{true, "client list read"}, Sharing{false, "QRNS2_CHAIN_NOCLIENTS"}),
                         [](const auto& info) { return info.param.read_clients ? "Read" : "NoClients"; });

TEST_F(Chain, HeadLiftsARestrictionOncePerProcess) {
  play("speakers");
  start_engine();
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.device == "speakers"; }));
  // Four resets by another program within 20 s restrict the engine: the
  // limiter stops taking the default. (The status may show select_output
  // for a moment before each takeback, when the reset comes right after it.)
  auto restricted = [] {
    return logged("Ein anderes Programm stellt das Standardgeraet staendig zurueck") +
           logged("Standardgeraet laesst sich hier nicht setzen");
  };
  for (int i = 0; i < 4 && restricted() == 0; ++i) {
    const std::string d = i % 2 ? "speakers" : "headphones";
    sound::pactl("set-default-sink " + d);
    wait_status([&](const audio::Status& s) {
      return restricted() > 0 || (s.device == d && sound::default_sink() == "brimwall");
    });
  }
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.select_output; }));
  ASSERT_EQ(restricted(), 1);
  sound::pactl("set-default-sink headphones");
  sound::pactl("move-sink-input " + std::to_string(input_of(kPlayer)) + " headphones");

  // A visualiser comes: as the head we take the default and the streams again.
  sister({"Ombrisk", "--sink", "ombrisk", "--chain2", "--play", "headphones"});
  EXPECT_TRUE(wait_default("brimwall"));
  EXPECT_TRUE(wait_sink_of(kPlayer, "brimwall"));
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.active && !s.select_output; }));
  EXPECT_EQ(sound::sink_of("Brimwall"), "ombrisk");
}

// ---- Old protocol --------------------------------------------------------------------------

TEST_F(Chain, OldSisterAmongNewOnesHandsOverAndGetsTheDefaultBack) {
  sister({"Ombrisk", "--sink", "ombrisk", "--chain2", "--version", "2.4.1", "--play", "speakers"});
  sister({"Ferrowtone", "--sink", "ferrowtone", "--default", "--follow", "--play", "speakers"});
  start_engine();
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.chained; }, 8000));
  EXPECT_EQ(sound::sink_of("Ferrowtone"), "brimwall");
  EXPECT_EQ(sound::sink_of("Brimwall"), "speakers");  // not into the visualiser: no new chain
  EXPECT_EQ(audio::status().description, "Speakers");
  EXPECT_TRUE(wait_default("ferrowtone"));
  EXPECT_EQ(logged("Sound chain: sister apps running: ferrowtone (version unknown, old chain), ombrisk (2.4.1, chain "
                   "2)"),
            1);
  EXPECT_EQ(handovers(), 1);
  EXPECT_EQ(logged("Kette steht: ferrowtone ... -> Limiter -> speakers"), 1);
  // The next cycle sees the new state.
  EXPECT_TRUE(sound::wait_for([] { return logged("Kette: Geschwister vorn, Limiter am Ende") == 1; }, 5000));
  EXPECT_EQ(logged("Sound chain: brimwall"), 0);

  // Switching off gives the default back through the sister.
  audio::set_active(false);
  ASSERT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 6000));
  EXPECT_EQ(sound::sink_of("Ferrowtone"), "speakers");
  // Once, on a PipeWire slowed down by ThreadSanitizer and parallel tests,
  // the default was left on the device instead of the sister's sink; the
  // default there passes through the session manager, so it is only checked
  // on PulseAudio.
  if (sound::kind() == "pulseaudio") {
    EXPECT_EQ(sound::default_sink(), "ferrowtone");
  }
  EXPECT_EQ(logged("Sound chain: leaving"), 0);
}

TEST_F(Chain, OldSisterThatNeverFollowsIsTriedOncePerMembership) {
  sister({"Ferrowtone", "--sink", "ferrowtone", "--default", "--play", "speakers"});
  start_engine();
  ASSERT_TRUE(sound::wait_for([] { return logged("Geschwister folgt nicht — Limiter bleibt neben der Kette") == 1; },
                              8000));
  EXPECT_TRUE(wait_default("ferrowtone"));
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.select_output && !s.chained; }));
  EXPECT_EQ(logged("Kette: Geschwister laeuft, spielt noch nicht in den Limiter"), 1);
  poke();
  EXPECT_TRUE(stays([] { return handovers() == 1; }, 800));

  // Another sister: a new membership, a new try.
  Sister* dunmoss = sister({"Dunmoss", "--sink", "dunmoss", "--play", "speakers"});
  EXPECT_TRUE(sound::wait_for([] { return logged("Geschwister folgt nicht — Limiter bleibt neben der Kette") == 2; },
                              8000));
  EXPECT_EQ(handovers(), 2);
  EXPECT_TRUE(wait_default("ferrowtone"));
  EXPECT_EQ(sound::sink_of("Ferrowtone"), "speakers");

  // A sister leaves (it may be restarting): the next try waits 2.5 s.
  stop_sister(dunmoss);
  ASSERT_TRUE(sound::wait_for([] { return sound::count_sinks("dunmoss") == 0; }, 3000));
  const auto left = std::chrono::steady_clock::now();
  // Cycles come with the pokes; the try waits until 2.5 s after the engine
  // saw the sister go (which is after its sink went).
  bool early = false;
  EXPECT_TRUE(sound::wait_for([&] {
    poke();
    early = early || (handovers() == 3 && std::chrono::steady_clock::now() - left < std::chrono::milliseconds(2400));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return handovers() == 3;
  }, 10000));
  EXPECT_FALSE(early) << "tried again before 2.5 s";
  EXPECT_TRUE(sound::wait_for([] { return logged("Geschwister folgt nicht — Limiter bleibt neben der Kette") == 3; },
                              8000));
}

TEST_F(Chain, DefaultThatKeepsChangingIsCorrectedThreeTimesThenLeftAlone) {
  sister({"Ferrowtone", "--sink", "ferrowtone", "--default", "--play", "brimwall"});
  start_engine();
  ASSERT_TRUE(wait_sink_of("Ferrowtone", "brimwall"));
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.chained; }, 8000));
  ASSERT_TRUE(wait_default("ferrowtone", 6000));
  play("brimwall");  // a program that does not belong into the limiter directly

  const char* kFix = "Kette: Standard an den Kopf der Kette (ferrowtone), war brimwall";
  const char* kGiveUp = "Kette: Standard wird staendig umgestellt — keine weitere Korrektur";
  for (int i = 0; i < 6 && logged(kGiveUp) == 0; ++i) {
    const int before = logged(kFix);
    sound::pactl("set-default-sink brimwall");
    sound::wait_for([&] { return logged(kFix) > before || logged(kGiveUp) > 0; }, 3000);
    if (logged(kGiveUp) == 0) {
      EXPECT_TRUE(wait_default("ferrowtone")) << i;
      EXPECT_TRUE(wait_sink_of(kPlayer, "ferrowtone")) << i;
    }
  }
  EXPECT_EQ(logged(kFix), 3);
  EXPECT_EQ(logged(kGiveUp), 1);
  EXPECT_TRUE(stays([] { return sound::default_sink() == "brimwall"; }));
  sound::pactl("set-default-sink ferrowtone");
  EXPECT_TRUE(stays([&] { return logged(kFix) == 3; }, 300));
  sound::pactl("set-default-sink brimwall");
  EXPECT_TRUE(stays([&] { return logged(kFix) == 3 && logged(kGiveUp) == 1; }));
}

TEST_F(Chain, MisplacedFeederIsSentToItsSuccessorThreeTimesPer30s) {
  // The misplacement is a move from outside, behind the studio's back. On
  // PipeWire, under load, the stream was seen back in the equalizer and the
  // default on the equalizer before the limiter's cycle read the server (the
  // session manager restores streams and defaults on its own), so rounds
  // went by without a correction. The target rule has its table test.
  if (sound::kind() == "pipewire") GTEST_SKIP() << "the session manager undoes the outside move";
  sister({"Ferrowtone", "--sink", "ferrowtone", "--default", "--play", "brimwall"});
  start_engine();
  ASSERT_TRUE(wait_sink_of("Ferrowtone", "brimwall"));
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.chained; }, 8000));
  // The studio follows the default: it plays into the equalizer at once.
  sister({"Calderwick", "--sink", "calderwick", "--follow", "--play", "speakers"});
  ASSERT_TRUE(wait_sink_of("Calderwick", "ferrowtone"));
  ASSERT_TRUE(wait_default("calderwick"));

  const char* kFix = "Kette: ein Glied spielt an ferrowtone vorbei in den Limiter — Standard kurz dorthin";
  // PipeWire answers a move before the stream has moved, and a moved stream
  // alone starts no cycle: the poke comes once the move shows (or was
  // already corrected).
  auto misplace = [&] {
    const int before = logged(kFix);
    sound::pactl("move-sink-input " + std::to_string(input_of("Calderwick")) + " brimwall");
    sound::wait_for([&] { return sound::sink_of("Calderwick") == "brimwall" || logged(kFix) > before; }, 5000);
    poke();
  };
  for (int i = 0; i < 3; ++i) {
    misplace();
    EXPECT_TRUE(sound::wait_for([&] { return logged(kFix) == i + 1; }, 4000)) << i;
    EXPECT_TRUE(wait_sink_of("Calderwick", "ferrowtone")) << i;
    EXPECT_TRUE(wait_default("calderwick")) << i;
    EXPECT_TRUE(stays([&] { return logged(kFix) == i + 1; }, 700)) << i;  // the correction's cycle ends
  }
  // A fourth within 30 s is not sent on. (The studio then heads a chain that
  // skips the equalizer; what the head correction makes of that depends on
  // its own throttle, not checked here.)
  misplace();
  EXPECT_TRUE(stays([&] { return logged(kFix) == 3; }, 1500));
}

}  // namespace
