// The audio engine in this process against a private sound server: routing,
// takeover, bypass, mute, device choice, device and server changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/pw_defaults.h"
#include "dsp/loudness.h"
#include "dsp/params.h"
#include "dsp/presets.h"
#include "platform/logger.h"
#include "support/sound.h"

namespace {

constexpr const char* kPlayer = "ForeignPlayer";
constexpr const char* kSinkArgs =
    "sink_name=brimwall rate=48000 channels=2 channel_map=front-left,front-right norewinds=1 "
    "sink_properties=\"'device.description=Brimwall monitor.channel-volumes=true device.icon_name=brimwall "
    "quarnel.chain=2'\"";

bool logged(const std::string& text, int times = -1) {
  int n = 0;
  for (const auto& l : logger::tail(500)) n += l.find(text) != std::string::npos;
  return times < 0 ? n > 0 : n == times;
}

// The module that owns a sink, from "pactl list short modules".
std::string module_of(const std::string& sink) {
  std::istringstream in(sound::pactl("list short modules"));
  std::string line;
  while (std::getline(in, line))
    if (line.find("sink_name=" + sink + " ") != std::string::npos ||
        line.find("sink_name=" + sink + "\t") != std::string::npos)
      return line.substr(0, line.find('\t'));
  return "";
}

uint32_t own_playback() {
  for (const auto& i : sound::inputs())
    if (i.app == "Brimwall") return i.index;
  return UINT32_MAX;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sound::start(&server_, sinks_)) << "no private sound server"; }
  void TearDown() override {
    if (HasFailure()) {
      const audio::Status st = audio::status();
      std::printf("  status: state=%d active=%d device=%s select=%d\n", static_cast<int>(st.state), st.active,
                  st.device.c_str(), st.select_output);
      for (const auto& l : logger::tail(60)) std::printf("  log: %s\n", l.c_str());
      std::printf("  default: %s\n", sound::default_sink().c_str());
      for (const auto& i : sound::inputs()) std::printf("  stream: %s -> %s\n", i.app.c_str(), i.sink.c_str());
    }
    audio::stop();
    for (auto& p : players_) sound::kill_child(&p);
    sound::stop(&server_);
  }

  void start_engine(bool on = true, bool takeover = true, const std::string& output = "") {
    audio::set_output(output);
    audio::set_params(fx::standard_params());
    audio::set_active(on);
    ASSERT_TRUE(audio::start(takeover));
  }
  void play(double amp, const std::string& device = "", const std::string& app = kPlayer) {
    players_.push_back(sound::play(app, amp, device));
    ASSERT_TRUE(sound::wait_for([&] { return !sound::sink_of(app).empty(); }, 5000)) << "player did not start";
  }
  static bool wait_status(const std::function<bool(const audio::Status&)>& pred, int ms = 10000) {
    return sound::wait_for([&] { return pred(audio::status()); }, ms);
  }
  static bool routed_to(const std::string& device) {
    return wait_status([&](const audio::Status& s) { return s.state == audio::State::Running && s.active && s.device == device; });
  }

  sound::Server server_;
  std::string sinks_;
  std::vector<sound::Child> players_;
};

// ---- Takeover and the limited sound -------------------------------------------

struct Level {
  double amp;        // the player's sine amplitude
  const char* what;  // what is checked
};

class Takeover : public Engine, public ::testing::WithParamInterface<Level> {};

TEST_P(Takeover, PullsThePlayerThroughTheLimiterToTheDevice) {
  play(GetParam().amp, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::default_sink(), "brimwall");
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  EXPECT_EQ(sound::sink_of("Brimwall"), "speakers");
  const audio::Status st = audio::status();
  EXPECT_EQ(st.follow, "speakers");
  EXPECT_EQ(st.description, "Speakers");
  // PipeWire may show the engine its own default change a moment late.
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return !s.select_output; }));
  // On PipeWire the two streams are the graph's own; on PulseAudio the
  // limiter runs inside the server, in its LADSPA sink.
  EXPECT_TRUE(logged(sound::kind() == "pipewire" ? "Tonstroeme direkt im PipeWire-Graphen"
                                                 : "Limiter laeuft im Tonserver (LADSPA-Senke)", 1));

  const fx::Params p = fx::standard_params();
  const double ceiling = std::pow(10.0, fx::ceiling_db(p.knob[fx::kCeiling]) / 20.0);
  const double gain = std::pow(10.0, fx::gain_db(p.knob[fx::kGain]) / 20.0);
  const double expected = std::min(GetParam().amp * gain, ceiling);
  // The gain glides in, and on a loaded machine a recording may hold a gap:
  // the level is taken from a second that holds the tone within 0.2 dB.
  sound::Recording rec;
  const bool quiet = GetParam().amp * gain < ceiling * 0.5;
  EXPECT_TRUE(sound::wait_for([&] {
    rec = sound::record("speakers.monitor", 1.0);
    return std::fabs(20 * std::log10(std::max(rec.tone(1000), 1e-12) / expected)) < (quiet ? 0.2 : 1.0);
  }, 8000)) << GetParam().what << ": " << rec.tone(1000);
  ASSERT_FALSE(rec.samples.empty());
  // The float path from the limiter to the device may round in the last bit.
  EXPECT_LE(rec.peak(), ceiling * (1 + 1e-6)) << GetParam().what;
  if (quiet) {
    EXPECT_NEAR(20 * std::log10(rec.tone(1000) / expected), 0.0, 0.2) << GetParam().what;
  } else {
    EXPECT_GT(rec.peak(), ceiling * std::pow(10.0, -1.0 / 20)) << GetParam().what;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Takeover,
                         ::testing::Values(Level{0.9, "loud sine: held at the ceiling"},
                                           Level{0.02, "quiet sine: raised by the gain"}),
                         [](const auto& info) { return info.param.amp > 0.5 ? "Loud" : "Quiet"; });

// Switching on from bypass builds a new routed capture; the limiter starts
// fresh and takes the current parameters with its first block.
TEST_F(Engine, SwitchedOnFromBypassTheSoundGetsTheGain) {
  play(0.02, "speakers");
  start_engine(false);
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::Running && !s.active; }));
  // The meters hear the player in bypass first.
  fx::Meters m;
  ASSERT_TRUE(sound::wait_for([&] {
    audio::take_meters(&m);
    return m.valid && m.in_peak[0] > 0.015f;
  }, 3000));
  audio::set_active(true);
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  const fx::Params p = fx::standard_params();
  const double want = 0.02 * std::pow(10.0, fx::gain_db(p.knob[fx::kGain]) / 20.0);
  double got = 0;
  EXPECT_TRUE(sound::wait_for([&] {
    got = sound::record("speakers.monitor", 0.5).tone(1000);
    return std::fabs(20 * std::log10(std::max(got, 1e-12) / want)) < 0.2;
  }, 5000)) << got << " for " << want;
}

// A program's own choice of another device is kept: one given by the
// program, one the user made with a mixer, and the one the server's stream
// memory brings back for the program's next stream. A new player on the
// device, or on no device of its own, comes through the limiter.
TEST_F(Engine, PlayersOnAnotherDeviceStayWhereTheyAre) {
  // PulseAudio remembers a move only with its stream memory; PipeWire's
  // session manager always does.
  if (sound::kind() == "pulseaudio") sound::pactl("load-module module-stream-restore");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  play(0.3, "speakers", "OnTheDevice");
  play(0.3, "", "OnTheDefault");
  play(0.3, "headphones", "Given");
  play(0.3, "", "Placed");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("OnTheDevice") == "brimwall"; }, 5000));
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("OnTheDefault") == "brimwall"; }, 5000));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Placed") == "brimwall"; }, 5000));
  for (const auto& i : sound::inputs())
    if (i.app == "Placed") sound::pactl("move-sink-input " + std::to_string(i.index) + " headphones");
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Placed") == "headphones"; }, 5000));
  // The same program plays again: the server puts it where the user moved it.
  sound::kill_child(&players_.back());
  players_.pop_back();
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Placed").empty(); }, 5000));
  play(0.3, "", "Placed");
  ASSERT_EQ(sound::sink_of("Placed"), "headphones") << "the server did not restore the stream";
  EXPECT_TRUE(sound::holds([] { return sound::sink_of("Given") == "headphones" && sound::sink_of("Placed") == "headphones"; },
                           3000))
      << "given: " << sound::sink_of("Given") << ", placed and restored: " << sound::sink_of("Placed");
}

// ---- Programs kept out of the limiter ------------------------------------------------

const audio::App* app_named(const std::vector<audio::App>& apps, const std::string& identity) {
  for (const auto& a : apps)
    if (a.identity == identity) return &a;
  return nullptr;
}

bool app_at(const std::string& identity, audio::Place place, const std::string& device) {
  const std::vector<audio::App> apps = audio::apps();
  const audio::App* a = app_named(apps, identity);
  return a && a->place == place && a->device == device;
}

// Two programs play a sine above full scale. Both come through the limiter
// (the device's peak stays at the ceiling); the one the user keeps out goes
// straight to the device at once, the other stays limited, and the kept-out
// program's next stream never enters our sink and arrives unlimited (its
// peak goes over the ceiling). A program that chose a device of its own is listed as left there.
TEST_F(Engine, ExcludedProgramPlaysStraightToTheDevice) {
  // PulseAudio brings a program's next stream back to where it was moved
  // only with its stream memory; PipeWire's session manager always does.
  if (sound::kind() == "pulseaudio") sound::pactl("load-module module-stream-restore");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  players_.push_back(sound::play_as("keptout", "KeptOut", 1.5));
  players_.push_back(sound::play_as("through", "Through", 1.5));
  players_.push_back(sound::play_as("ownchoice", "OwnChoice", 0.1, "headphones"));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "brimwall" && sound::sink_of("Through") == "brimwall"; }, 8000));
  const double ceiling = std::pow(10.0, fx::ceiling_db(fx::standard_params().knob[fx::kCeiling]) / 20.0);
  // The device's sample peak, read until it is limited (at the ceiling) or
  // not (well over it); the figure is printed for the record.
  auto device_peak_is = [&](bool limited, const char* what) {
    double peak = 0;
    const bool ok = sound::wait_for([&] {
      peak = sound::record("speakers.monitor", 0.5).peak();
      return limited ? peak > ceiling * 0.9 && peak <= ceiling * (1 + 1e-6) : peak > ceiling * 1.05;
    }, 5000);
    std::printf("  %s: device peak %.4f (ceiling %.4f)\n", what, peak, ceiling);
    return ok;
  };
  EXPECT_TRUE(device_peak_is(true, "both through the limiter"));
  EXPECT_TRUE(wait_status([](const audio::Status&) {
    return app_at("keptout", audio::Place::Limiter, "brimwall") && app_at("through", audio::Place::Limiter, "brimwall") &&
           app_at("ownchoice", audio::Place::OwnDevice, "headphones");
  }, 5000));

  audio::set_excluded({"keptout"});
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "speakers"; }, 5000));
  EXPECT_EQ(sound::sink_of("Through"), "brimwall");
  EXPECT_TRUE(wait_status([](const audio::Status&) {
    const std::vector<audio::App> apps = audio::apps();
    const audio::App* a = app_named(apps, "keptout");
    return a && a->excluded && a->place == audio::Place::Device && a->device == "speakers" && a->name == "KeptOut";
  }, 5000));
  // The status names it for the status line (while it plays straight to the device).
  EXPECT_TRUE(wait_status([](const audio::Status& st) { return st.kept_out == "KeptOut"; }, 5000));
  // (Two 1 kHz sines at the device may cancel as much as add: each program
  // is measured alone.)
  sound::kill_child(&players_[0]);
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut").empty(); }, 5000));
  EXPECT_TRUE(device_peak_is(true, "the other alone"));

  // Its next stream: never in our sink, and unlimited at the device.
  players_[0] = sound::play_as("keptout", "KeptOut", 1.5);
  ASSERT_TRUE(sound::wait_for([] { return !sound::sink_of("KeptOut").empty(); }, 5000));
  EXPECT_TRUE(sound::holds([] { return sound::sink_of("KeptOut") == "speakers"; }, 3000))
      << "the new stream is on " << sound::sink_of("KeptOut");
  sound::kill_child(&players_[1]);
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of("Through").empty(); }, 5000));
  EXPECT_TRUE(device_peak_is(false, "the kept-out program's next stream alone"));
  EXPECT_EQ(sound::sink_of("OwnChoice"), "headphones");

  // Let through again: it comes back into the limiter.
  audio::set_excluded({});
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("KeptOut") == "brimwall"; }, 5000));
  EXPECT_TRUE(wait_status([](const audio::Status& st) { return st.kept_out.empty(); }, 5000));
}

TEST_F(Engine, NoTakeoverLeavesDefaultAndStreamsAlone) {
  play(0.3, "speakers");
  start_engine(true, false);
  ASSERT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_EQ(sound::default_sink(), "speakers");
  EXPECT_EQ(sound::sink_of(kPlayer), "speakers");
  EXPECT_FALSE(audio::status().select_output);
}

// The level at the device in 50 ms windows (dBFS of the left channel's RMS);
// a window that holds a gap (1 ms or more of silence: the moment a stream
// moves) is NaN.
std::vector<double> window_levels(const sound::Recording& rec) {
  constexpr size_t kWindow = 2400, kGap = 48;
  std::vector<double> out;
  const size_t frames = rec.samples.size() / 2;
  for (size_t w = 0; w + kWindow <= frames; w += kWindow) {
    double sum = 0;
    size_t quiet = 0;
    bool gap = false;
    for (size_t i = w; i < w + kWindow; ++i) {
      const double v = rec.samples[2 * i];
      quiet = std::fabs(v) < 1e-5 ? quiet + 1 : 0;
      gap = gap || quiet >= kGap;
      sum += v * v;
    }
    out.push_back(gap ? NAN : 10 * std::log10(sum / kWindow));
  }
  return out;
}

// The limiter takes over (start, switching on, a server that comes back):
// the input gain comes in from 0 dB, so the desktop gets louder gently. At
// the device no 50 ms window differs by more than 1 dB from the sounding
// window before it, gaps of the move bridged; the gain is all there at the end.
TEST_F(Engine, TakeOverGlidesTheGainIn) {
  constexpr double kAmp = 0.05;  // -26 dBFS, +14 dB of gain stays below the ceiling
  const double gain_db = fx::gain_db(fx::standard_params().knob[fx::kGain]);
  play(kAmp, "speakers");
  for (const char* how : {"start", "switch on", "server restart"}) {
    const bool restart = std::string(how) == "server restart";
    if (restart) {
      // The new server's takeover comes first; the players come after it.
      for (auto& p : players_) sound::kill_child(&p);
      players_.clear();
      sound::kill_server(server_);
      ASSERT_TRUE(sound::restart(&server_));
      ASSERT_TRUE(routed_to("speakers"));
    }
    sound::Recording rec;
    std::thread recorder([&] { rec = sound::record("speakers.monitor", 5.0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (std::string(how) == "start") {
      start_engine();
    } else if (std::string(how) == "switch on") {
      audio::set_active(true);
    } else {
      play(kAmp);
    }
    recorder.join();
    const std::vector<double> level = window_levels(rec);
    ASSERT_GT(level.size(), 80u) << how;
    double before = NAN, worst = 0, first_heard = NAN;
    size_t worst_at = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      if (std::isnan(level[i])) continue;
      if (std::isnan(first_heard)) first_heard = level[i];
      if (!std::isnan(before) && std::fabs(level[i] - before) > worst) {
        worst = std::fabs(level[i] - before);
        worst_at = i;
      }
      before = level[i];
    }
    const double first = 20 * std::log10(kAmp / std::sqrt(2.0));
    std::printf("  %s: %.1f dBFS at first, %.1f at the end, largest step %.2f dB (window %zu)\n", how, first_heard,
                level.back(), worst, worst_at);
    EXPECT_NEAR(first_heard, first, 1.0) << how;
    EXPECT_NEAR(level.back(), first + gain_db, 0.5) << how;
    EXPECT_LE(worst, 1.0) << how << ": a step at window " << worst_at;
    if (std::string(how) == "start") {
      audio::set_active(false);
      ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "speakers"; }, 5000));
    }
    ASSERT_TRUE(routed_to("speakers") || std::string(how) == "start") << how;
  }
}

// The sources that the test recorder's recordings record, by name, from
// "pactl list source-outputs" and "pactl list short sources".
std::vector<std::string> recorded_sources() {
  std::map<std::string, std::string> names;
  std::istringstream src(sound::pactl("list short sources"));
  for (std::string line; std::getline(src, line);) {
    std::istringstream f(line);
    std::string idx, name;
    if (f >> idx >> name) names[idx] = name;
  }
  std::vector<std::string> out;
  std::istringstream rec(sound::pactl("list source-outputs"));
  std::string source;
  for (std::string line; std::getline(rec, line);) {
    const size_t at = line.find("Source: ");
    if (at != std::string::npos) source = line.substr(at + 8);
    if (line.find("application.name = \"TestRecorder\"") != std::string::npos)
      out.push_back(names.count(source) ? names[source] : source);
  }
  return out;
}

// A recording of the device's monitor (a screen recorder, a visualiser of the
// device) keeps recording the device, so it hears what the device plays, while
// our sink is the default and after we quit.
TEST_F(Engine, RecordingsOfTheDeviceStayWhereTheyWere) {
  sound::Child recorder = sound::spawn({BW_PROBE_EXE, "record", "speakers.monitor", "60"});
  ASSERT_TRUE(sound::wait_for([] { return recorded_sources() == std::vector<std::string>{"speakers.monitor"}; }, 5000));
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_TRUE(sound::wait_for([] { return sound::default_sink() == "brimwall"; }, 5000));
  auto stays = [] { return recorded_sources() == std::vector<std::string>{"speakers.monitor"}; };
  EXPECT_TRUE(sound::holds(stays, 2000)) << "records " << recorded_sources().front();
  audio::stop();
  EXPECT_TRUE(sound::holds(stays, 1000)) << "after quit: records " << recorded_sources().front();
  sound::kill_child(&recorder);
}

// ---- Other effects racks -------------------------------------------------------

// The routing as a user sees it in a mixer: the default, and each stream of
// the others (its application's name, or its media name for a rack's own
// output) with the sink it plays to, sorted.
std::string routing_picture() {
  return sound::run(
      "pactl -f json list sink-inputs | python3 -c '\n"
      "import json, subprocess, sys\n"
      "sinks = {s[\"index\"]: s[\"name\"] for s in json.loads(subprocess.check_output([\"pactl\", \"-f\", \"json\", \"list\", \"sinks\"]))}\n"
      "rows = []\n"
      "for i in json.load(sys.stdin):\n"
      "  p = i[\"properties\"]\n"
      "  who = p.get(\"application.name\") or p.get(\"media.name\", \"?\")\n"
      "  if who != \"Brimwall\": rows.append(who + \" -> \" + sinks.get(i[\"sink\"], \"?\"))\n"
      "print(\"\\n\".join(sorted(rows)))\n"
      "'; pactl get-default-sink");
}

// The routing comes back to `before` (a picture taken before the start).
void expect_routing_back(const std::string& before) {
  EXPECT_TRUE(sound::wait_for([&] { return routing_picture() == before; }, 3000))
      << "before:\n" << before << "\nafter:\n" << routing_picture();
}

// A player's tone of amplitude `amp` at the speakers, raised by the standard
// gain (and so through the limiter); `got` is the last level heard.
bool heard_limited(double amp, double* got) {
  const double want = amp * std::pow(10.0, fx::gain_db(fx::standard_params().knob[fx::kGain]) / 20.0);
  return sound::wait_for([&] {
    *got = sound::record("speakers.monitor", 0.5).tone(1000);
    return std::fabs(20 * std::log10(std::max(*got, 1e-12) / want)) < 1.0;
  }, 8000);
}

struct RackCase {
  const char* what;
  const char* with_master;     // module and arguments, the rack playing to the speakers
  const char* into_us;         // the same, playing into our sink
  // Its output can come into ours: the rack goes before the limiter. (A
  // combined sink's outputs stay with its devices: it goes after it.)
  bool before_us;
};
const RackCase kRacks[] = {
    {"LADSPA sink (a filter chain on PipeWire)",
     "module-ladspa-sink sink_name=rack sink_master=speakers plugin=amp_1181 label=amp control=0",
     "module-ladspa-sink sink_name=rack sink_master=brimwall plugin=amp_1181 label=amp control=0", true},
    {"remapped sink", "module-remap-sink sink_name=rack master=speakers", "module-remap-sink sink_name=rack master=brimwall",
     true},
    {"combined sink", "module-combine-sink sink_name=rack slaves=speakers,headphones",
     "module-combine-sink sink_name=rack slaves=speakers,headphones", false},
};

class OtherRack : public Engine, public ::testing::WithParamInterface<RackCase> {
 protected:
  // Where the limiter plays and where the player and the default are, as
  // the rack's place asks: before us, the player in the rack and we on the
  // speakers; after us, the player in our sink and we in the rack.
  static bool placed() {
    const bool before = GetParam().before_us;
    return sound::sink_of("Brimwall") == (before ? "speakers" : "rack") &&
           sound::sink_of(kPlayer) == (before ? "rack" : "brimwall") &&
           sound::default_sink() == (before ? "rack" : "brimwall");
  }
  static constexpr double kAmp = 0.05;
  double heard_ = 0;
};

// The rack is there first and is the default; then the limiter starts. No
// loop, the tone limited at the speakers, the footer names a rack that comes
// before us; after quit the routing is what it was.
TEST_P(OtherRack, StartedAfterItNoLoopAndTheRoutingComesBack) {
  ASSERT_FALSE(sound::pactl(std::string("load-module ") + GetParam().with_master).empty()) << GetParam().what;
  ASSERT_TRUE(sound::set_default_sink("rack"));
  play(kAmp);
  ASSERT_EQ(sound::sink_of(kPlayer), "rack");
  const std::string before = routing_picture();
  start_engine();
  ASSERT_TRUE(routed_to(GetParam().before_us ? "speakers" : "rack"));
  EXPECT_TRUE(heard_limited(kAmp, &heard_)) << GetParam().what << ": " << heard_ << "\n" << routing_picture();
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.active && s.after.empty() != GetParam().before_us; }))
      << "after: " << audio::status().after;
  EXPECT_TRUE(sound::holds(placed, 1500)) << routing_picture();
  audio::stop();
  expect_routing_back(before);
}

// The limiter runs first; a rack comes that plays into our sink (where one
// can go there), and the user makes it the default. No loop, the
// tone limited at the speakers; after quit the rack is the default and its
// output plays to the device.
TEST_P(OtherRack, StartedBeforeItNoLoopAndTheRackStaysTheDefault) {
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_FALSE(sound::pactl(std::string("load-module ") + GetParam().into_us).empty()) << GetParam().what;
  ASSERT_TRUE(sound::set_default_sink("rack"));
  play(kAmp);
  EXPECT_TRUE(heard_limited(kAmp, &heard_)) << GetParam().what << ": " << heard_ << "\n" << routing_picture();
  EXPECT_TRUE(sound::holds(placed, 1500)) << routing_picture();
  audio::stop();
  // The rack is the default, the player in it, and its output on the device.
  EXPECT_TRUE(sound::wait_for([] {
    return routing_picture().find(" -> brimwall") == std::string::npos && sound::default_sink() == "rack" &&
           sound::sink_of(kPlayer) == "rack";
  }, 3000)) << routing_picture();
}

INSTANTIATE_TEST_SUITE_P(Racks, OtherRack, ::testing::ValuesIn(kRacks), [](const auto& info) {
  return std::string(info.param.what).substr(0, std::string(info.param.what).find(' '));
});

// EasyEffects (PipeWire only) takes every new stream into its sink, ours
// too, and plays that sink to the default: with us as the default that
// closed a loop (the speakers silent). Our playback is moved back to the
// device, silent until it is there, and EasyEffects comes before the
// limiter whichever starts first: players -> its sink -> its chain -> our
// sink -> limiter -> speakers. It runs as a service without a window, on a
// private X display of its own, with its settings in memory: the private
// session bus has no settings service, and without one the output device it
// follows is not kept (it falls back and unlinks its output, and its sound
// reaches no device; on two busy cores that happened in most runs).
class WithEasyEffects : public Engine {
 protected:
  void SetUp() override {
    Engine::SetUp();
    if (HasFatalFailure()) return;
    if (sound::kind() != "pipewire") GTEST_SKIP() << "EasyEffects runs on PipeWire";
    if (sound::run("command -v easyeffects").empty()) GTEST_SKIP() << "easyeffects is not installed";
    display_ = ":" + std::to_string(200 + getpid() % 700);
    xvfb_ = sound::spawn({"Xvfb", display_, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
  }
  void TearDown() override {
    if (HasFailure()) std::printf("  graph:\n%s\n", picture().c_str());
    sound::kill_child(&ee_);
    sound::kill_child(&xvfb_);
    Engine::TearDown();
  }
  void start_easyeffects() {
    const std::string home = server_.dir + "/ee-home";
    sound::run("mkdir -p " + home);
    ee_ = sound::spawn({"env", "GSETTINGS_BACKEND=memory", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                        "DISPLAY=" + display_, "easyeffects", "--gapplication-service"});
    ASSERT_TRUE(sound::wait_for([] { return sound::count_sinks("easyeffects_sink") == 1; }, 15000))
        << "EasyEffects did not come up";
  }
  // The nodes that a node's left output is linked to, in the graph itself
  // (EasyEffects' output is no stream the pulse server lists).
  static std::string linked_to(const std::string& node) {
    std::istringstream in(sound::run("pw-link -l"));
    std::string line, out;
    bool at = false;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] != ' ') {
        at = line == node + ":output_FL";
        continue;
      }
      const size_t arrow = line.find("|-> ");
      if (at && arrow != std::string::npos) {
        const std::string peer = line.substr(arrow + 4);
        out += (out.empty() ? "" : " ") + peer.substr(0, peer.find(':'));
      }
    }
    return out;
  }
  // The routing as a mixer shows it, and where EasyEffects' output goes.
  static std::string picture() { return routing_picture() + "\nEasyEffects -> " + linked_to("ee_soe_output_level"); }
  // In series, no loop: the player in EasyEffects' sink, its output into
  // ours, and our playback on the speakers alone.
  static bool in_series() {
    return sound::sink_of(kPlayer) == "easyeffects_sink" && linked_to("ee_soe_output_level") == "brimwall" &&
           linked_to("brimwall.playback") == "speakers";
  }
  // An over-loud tone (the standard gain takes it far over the ceiling)
  // reaches the speakers at the ceiling: through the limiter, and no loop.
  void expect_limited_at_the_speakers() {
    const double ceiling = std::pow(10.0, fx::ceiling_db(fx::standard_params().knob[fx::kCeiling]) / 20.0);
    double peak = 0;
    EXPECT_TRUE(sound::wait_for([&] {
      peak = sound::record("speakers.monitor", 0.5).peak();
      return peak > ceiling * std::pow(10.0, -1.0 / 20);
    }, 8000)) << peak << "\n" << picture();
    EXPECT_LE(peak, ceiling * (1 + 1e-6));
    EXPECT_TRUE(sound::holds(in_series, 1500)) << picture();
    // The limiter's input is the player's tone, not the sound circling back.
    fx::Meters m;
    audio::take_meters(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    audio::take_meters(&m);
    EXPECT_NEAR(m.in_peak[0], kLoud, 0.05) << "limiter input";
    EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.after == "Easy Effects" && s.grabbed.empty(); }))
        << "after: " << audio::status().after << ", grabbed: " << audio::status().grabbed;
  }
  static constexpr double kLoud = 0.5;
  std::string display_;
  sound::Child xvfb_, ee_;
};

// EasyEffects first: the player plays through it to the speakers. Then the
// limiter: EasyEffects' output comes into our sink, our playback (taken into
// its sink at once) goes back to the speakers. After quit the routing is
// what it was.
TEST_F(WithEasyEffects, StartedAfterItComesAfterItAndTheRoutingComesBack) {
  start_easyeffects();
  play(kLoud);
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "easyeffects_sink"; }, 5000));
  // EasyEffects links its own output a while after it took the player: on
  // two busy cores that took more than 5 s.
  ASSERT_TRUE(sound::wait_for([] { return linked_to("ee_soe_output_level") == "speakers"; }, 15000)) << picture();
  const std::string before = picture();
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  expect_limited_at_the_speakers();
  audio::stop();
  EXPECT_TRUE(sound::wait_for([&] { return picture() == before; }, 5000)) << "before:\n" << before << "\nafter:\n" << picture();
}

// The limiter first: EasyEffects takes the player and our playback as it
// comes up; ours goes back to the speakers, and EasyEffects plays into our
// sink, the default. After quit it plays to the speakers.
TEST_F(WithEasyEffects, StartedBeforeItComesAfterIt) {
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  play(kLoud);
  start_easyeffects();
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "easyeffects_sink"; }, 5000));
  expect_limited_at_the_speakers();
  audio::stop();
  EXPECT_TRUE(sound::wait_for([] {
    return sound::default_sink() == "speakers" && linked_to("ee_soe_output_level") == "speakers" &&
           sound::sink_of(kPlayer) == "easyeffects_sink";
  }, 5000)) << picture();
}

// A program that takes our playback into a sink of its own again and again,
// each time we move it back: after two moves back we stay out of its path
// (the default goes back to the device, the footer says why), and our
// playback, left in that sink, is silent there.
TEST_F(Engine, ProgramThatKeepsTakingOurPlaybackMakesUsStandAside) {
  if (sound::kind() != "pipewire") GTEST_SKIP() << "only PipeWire's streams can be moved";
  ASSERT_FALSE(sound::pactl("load-module module-null-sink sink_name=grab sink_properties=node.virtual=true").empty());
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  play(0.3);
  // The taker: writes our playback's place in the metadata, as such a program does.
  const std::string script = server_.dir + "/taker.sh";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(R"(while :; do
  id=$(pw-cli ls Node 2>/dev/null | awk '$1 == "id" {id = $2 + 0} /node.name = "brimwall.playback"/ {print id}')
  [ -n "$id" ] && pw-metadata -n default "$id" target.object grab > /dev/null
  sleep 0.7
done
)", f);
    std::fclose(f);
  }
  sound::Child taker = sound::spawn({"bash", script});
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return !s.grabbed.empty(); }, 15000)) << routing_picture();
  sound::kill_child(&taker);
  EXPECT_TRUE(logged("nimmt jeden Strom, auch den des Limiters", 1));
  EXPECT_TRUE(sound::wait_for([] { return sound::default_sink() == "speakers"; }, 5000));
  // Left in that sink, our playback is silent there. (At the moment of a
  // move the graph tells us of the new link a little later than it carries
  // sound: under load a few milliseconds can reach the other sink then.)
  ASSERT_EQ(sound::sink_of("Brimwall"), "grab");
  EXPECT_EQ(sound::record("grab.monitor", 0.5).peak(), 0.0) << "our playback is heard in the other program's sink";
}

// ---- Bypass, mute, output choice ----------------------------------------------------

TEST_F(Engine, BypassRestoresTheRoutingAndMetersTheDevice) {
  play(0.5, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  audio::set_active(false);
  ASSERT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::Running && !s.active; }));
  ASSERT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 5000));
  EXPECT_EQ(sound::default_sink(), "speakers");
  EXPECT_EQ(sound::sink_of(kPlayer), "speakers");
  EXPECT_TRUE(logged("Virtuelle Senke abgebaut (Modul "));

  // Pass-through meters: the player's own level in input and output alike.
  fx::Meters m;
  audio::take_meters(&m);
  ASSERT_TRUE(sound::wait_for([&] {
    audio::take_meters(&m);
    return m.valid && m.in_peak[0] > 0.4f;
  }, 3000));
  // A whole window of sound (the first one may hold the gap of the move).
  EXPECT_TRUE(sound::wait_for([&] {
    audio::take_meters(&m);
    return m.valid && std::fabs(m.in_rms[0] - 0.5f / std::sqrt(2.0f)) < 0.02f;
  }, 3000)) << m.in_rms[0];
  EXPECT_NEAR(m.in_peak[0], 0.5f, 0.01f);
  EXPECT_EQ(m.out_peak[1], m.in_peak[1]);
  EXPECT_NEAR(m.in_rms[0], 0.5f / std::sqrt(2.0f), 0.02f);
  EXPECT_EQ(m.gr_db[0], 0.0f);
  auto scope = std::make_unique<fx::Scope>();
  EXPECT_TRUE(sound::wait_for([&] { return audio::take_scope(scope.get()); }, 5000));
  float peak = 0;
  for (float v : scope->input) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  // The loudness of what plays goes on: the 1 kHz sine of amplitude 0.5 on
  // both channels is -6.02 LUFS (limited, it read about -0.3).
  double powers[64];
  double last = 0;
  int blocks = 0;
  EXPECT_TRUE(sound::wait_for([&] {
    for (int n; (n = audio::take_loudness(powers, 64)) > 0; blocks += n) last = powers[n - 1];
    return blocks >= 6 && std::fabs(fx::loudness_of(last) + 6.02) < 0.1;
  }, 3000)) << fx::loudness_of(last);

  audio::set_active(true);
  EXPECT_TRUE(routed_to("speakers"));
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
}

// Mute is our path's: the device keeps its own mute. Unmuting is the wish
// to hear, so a device or our sink muted by someone else is unmuted as well.
TEST_F(Engine, MuteSilencesOurPathAndUnmuteUndoesOthersMutes) {
  play(0.3, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  audio::set_mute(true);
  EXPECT_TRUE(audio::status().muted);  // shown at once
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.muted && s.active; }));
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() < 1e-4; }, 5000));
  EXPECT_FALSE(sound::sink_muted("speakers"));
  EXPECT_FALSE(sound::sink_muted("brimwall"));
  sound::pactl("set-sink-mute brimwall 1");
  sound::pactl("set-sink-mute speakers 1");
  audio::set_mute(false);
  EXPECT_FALSE(audio::status().muted);
  EXPECT_TRUE(sound::wait_for([] { return !sound::sink_muted("speakers") && !sound::sink_muted("brimwall"); }, 5000));
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() > 0.25; }, 5000));
  EXPECT_TRUE(logged("Stumm aufgehoben", 1));
}

TEST_F(Engine, ExplicitOutputAndUnusableChoices) {
  sound::pactl("load-module module-null-sink sink_name=ferrowtone");
  start_engine(true, true, "headphones");
  ASSERT_TRUE(routed_to("headphones"));
  EXPECT_FALSE(audio::status().unavailable);
  EXPECT_EQ(sound::sink_of("Brimwall"), "headphones");
  EXPECT_EQ(audio::status().follow, "speakers");
  for (const char* bad : {"brimwall", "ferrowtone", "no-such-device"}) {
    audio::set_output(bad);
    EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.unavailable && s.device == "speakers"; }))
        << bad;
    EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("Brimwall") == "speakers"; }, 5000)) << bad;
    audio::set_output("headphones");
    EXPECT_TRUE(routed_to("headphones")) << bad;
  }
  // The device list holds the real devices only (the sister's sink is not one);
  // the tests' null sinks have no ports, so none is reported.
  std::vector<std::string> names;
  for (const auto& d : audio::devices()) {
    names.push_back(d.name);
    EXPECT_EQ(d.port + d.port_description, "") << d.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"speakers", "headphones"}));
  EXPECT_EQ(audio::status().port, "");
  // Switched off, the programs play where they played before we took over,
  // the followed default, and the status names that device, not the choice.
  play(0.3);
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  audio::set_active(false);
  EXPECT_TRUE(wait_status([](const audio::Status& s) {
    return s.state == audio::State::Running && !s.active && s.device == "speakers" && s.description == "Speakers";
  })) << audio::status().device;
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "speakers"; }, 5000));
}

// ---- The user changes the default device ----------------------------------------------

TEST_F(Engine, FollowsTakesBackAndGivesUpAfterFourResets) {
  play(0.3, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  // The start took the default from the server's own choice: no fight. Each
  // reset by another program is taken back, three times...
  const char* resets[] = {"headphones", "speakers", "headphones"};
  for (int i = 0; i < 3; ++i) {
    sound::pactl(std::string("set-default-sink ") + resets[i]);
    EXPECT_TRUE(routed_to(resets[i])) << i;
    EXPECT_TRUE(sound::wait_for([] { return sound::default_sink() == "brimwall"; }, 4000)) << i;
    EXPECT_EQ(audio::status().follow, resets[i]);
  }
  // ...and the fourth within 20 s is left as it is.
  sound::pactl("set-default-sink speakers");
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.select_output && s.device == "speakers"; }));
  EXPECT_TRUE(logged("Ein anderes Programm stellt das Standardgeraet staendig zurueck", 1));
  // Restricted: no more takeovers or moves, but the sound still goes through.
  // A later change shows in the status; the default stays where it was put.
  sound::pactl("set-default-sink headphones");
  EXPECT_TRUE(routed_to("headphones"));
  EXPECT_EQ(sound::default_sink(), "headphones");
  EXPECT_TRUE(audio::status().select_output);
}

// ---- Devices, our sink and our streams disappear ----------------------------------------

// Our own streams (PipeWire's, and PulseAudio's without the limiter plugin):
// the programs stay in our sink, which plays nowhere.
TEST_F(Engine, OnlyDeviceDisappearsAndComesBack) {
  setenv("QRNC_LADSPA_PLUGIN", "", 1);
  sound::stop(&server_);
  ASSERT_TRUE(sound::start(&server_, "speakers:Speakers"));
  play(0.3, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_TRUE(sound::remove_device("speakers"));
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::Running && !s.active; }));
  EXPECT_EQ(sound::sink_of(kPlayer), "brimwall");  // the programs keep playing into our sink
  ASSERT_TRUE(sound::add_device("speakers", "Speakers"));
  EXPECT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.5).peak() > 0.1; }, 5000));
}

// The limiter inside PulseAudio's LADSPA sink goes with its device (the
// server removes a filter whose device is gone, and the programs' streams
// with it when no device is left); the path comes back with the device.
TEST_F(Engine, OnlyDeviceDisappearsAndComesBackWithTheLimiterInTheServer) {
  if (sound::kind() != "pulseaudio") GTEST_SKIP() << "PulseAudio's LADSPA sink";
  sound::stop(&server_);
  ASSERT_TRUE(sound::start(&server_, "speakers:Speakers"));
  play(0.3, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_NE(sound::pactl("list short sinks").find("brimwall\tmodule-ladspa-sink"), std::string::npos);
  ASSERT_TRUE(sound::remove_device("speakers"));
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::Running && !s.active; }));
  ASSERT_TRUE(sound::add_device("speakers", "Speakers"));
  EXPECT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_NE(sound::pactl("list short sinks").find("brimwall\tmodule-ladspa-sink"), std::string::npos);
  play(0.3, "", "LaterPlayer");
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of("LaterPlayer") == "brimwall"; }, 5000));
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.5).peak() > 0.1; }, 5000));
}

TEST_F(Engine, OwnSinkUnloadedBySomeoneElseIsRebuilt) {
  play(0.3, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  const std::string mod = module_of("brimwall");
  const uint32_t sink = sound::sink_index("brimwall");
  ASSERT_FALSE(mod.empty());
  sound::pactl("unload-module " + mod);
  // A new sink (PipeWire may give its module the old number again).
  EXPECT_TRUE(sound::wait_for([&] { return sound::sink_index("brimwall") != UINT32_MAX &&
                                           sound::sink_index("brimwall") != sink; }, 5000));
  EXPECT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_TRUE(logged("Eigene Senke verschwunden (Modul " + mod + ") - Tonweg neu aufgebaut", 1));
  EXPECT_TRUE(sound::wait_for([] { return sound::default_sink() == "brimwall"; }, 5000));
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
}

TEST_F(Engine, FailedPlaybackStreamIsRebuilt) {
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  const uint32_t old = own_playback();
  ASSERT_NE(old, UINT32_MAX);
  ASSERT_TRUE(sound::kill_playback("Brimwall"));
  EXPECT_TRUE(sound::wait_for([&] { return own_playback() != UINT32_MAX && own_playback() != old; }, 3000));
  EXPECT_TRUE(routed_to("speakers"));
}

// ---- Connection loss and server restarts -----------------------------------------------

TEST_F(Engine, LostConnectionAdoptsTheOldSink) {
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  // The server throws our client out; the sink stays in the server.
  ASSERT_TRUE(sound::kill_client("Brimwall"));
  EXPECT_TRUE(sound::wait_for([] { return logged("Virtuelle Senke vom letzten Lauf uebernommen"); }, 5000));
  EXPECT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
}

TEST_F(Engine, ServerKilledAndRestarted) {
  play(0.3, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  for (auto& p : players_) sound::kill_child(&p);
  players_.clear();
  sound::kill_server(server_);
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::NoServer && !s.active; }, 8000));
  ASSERT_TRUE(sound::restart(&server_));
  EXPECT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_EQ(sound::default_sink(), "brimwall");
  EXPECT_TRUE(logged("Kein Tonserver erreichbar", 1));
  // A new program lands on our sink and is heard, limited, on the device.
  play(0.3);
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  // The gain glides in on the new server.
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.5).peak() > 0.5; }, 5000));
}

// ---- The graph's own changes (PipeWire) ----------------------------------------

// The pid of one of the sandbox's processes ("PID program" lines).
pid_t sandbox_pid(const sound::Server& s, const std::string& program) {
  std::istringstream in(sound::run("cat " + s.dir + "/pids"));
  long pid = 0;
  std::string name;
  while (in >> pid >> name)
    if (name == program) return static_cast<pid_t>(pid);
  return -1;
}

// Other programs ask the graph for larger and smaller quanta while the sound
// plays: the engine's streams follow, and the limited sine goes on at its
// level. (Gaps at the moment of a change are not judged here: the pulse
// bridge's own player and recorder drop a block there even without us.)
TEST_F(Engine, GraphQuantumChangesAreFollowed) {
  if (sound::kind() != "pipewire") GTEST_SKIP() << "a PipeWire graph's quantum";
  play(0.3, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).tone(1000) > 0.25; }, 5000));
  for (const char* quantum : {"2048", "256", "0"}) {
    sound::run(std::string("pw-metadata -n settings 0 clock.force-quantum ") + quantum + " >/dev/null 2>&1");
    sound::Recording rec;
    EXPECT_TRUE(sound::wait_for([&] {
      rec = sound::record("speakers.monitor", 0.5);
      return rec.tone(1000) > 0.25;
    }, 5000)) << "quantum " << quantum << ": " << rec.tone(1000);
    EXPECT_LE(rec.peak(), 1.0) << "quantum " << quantum;
    EXPECT_TRUE(audio::status().active) << "quantum " << quantum;
  }
  EXPECT_FALSE(logged("neu verbunden")) << "a quantum change rebuilt a stream";
}

// The limiter's delay (its look-ahead; the playback plays the block the
// capture limited in the same cycle) is in the latency the capture reports to the graph above it, and
// in what the playback reports below it, on every port.
TEST_F(Engine, GraphIsToldTheDelayOfTheLimiter) {
  if (sound::kind() != "pipewire") GTEST_SKIP() << "a PipeWire graph's latency reports";
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  // One line per port of our two nodes (the capture's inputs, the
  // playback's outputs): node, direction, the report's quanta and frames.
  const std::string kPorts =
      "pw-dump | python3 -c '\n"
      "import json, sys\n"
      "d = json.load(sys.stdin)\n"
      "names = {o[\"id\"]: o[\"info\"][\"props\"].get(\"node.name\") for o in d if o[\"type\"].endswith(\"Node\")}\n"
      "for o in d:\n"
      "  if not o[\"type\"].endswith(\"Port\"): continue\n"
      "  node = names.get(o[\"info\"][\"props\"].get(\"node.id\"))\n"
      "  side = {\"brimwall.record\": \"input\", \"brimwall.playback\": \"output\"}.get(node)\n"
      "  if side != o[\"info\"][\"direction\"]: continue\n"
      "  for l in o[\"info\"].get(\"params\", {}).get(\"Latency\", []):\n"
      "    if l[\"direction\"].lower() == side: print(node, side, l[\"minQuantum\"], l[\"maxRate\"])\n"
      "'";
  const std::string frames = std::to_string(audio::latency_frames());
  const std::string want = "brimwall.playback output 0.0 " + frames + "\nbrimwall.playback output 0.0 " + frames +
                           "\nbrimwall.record input 0.0 " + frames + "\nbrimwall.record input 0.0 " + frames + "\n";
  std::string ports;
  EXPECT_TRUE(sound::wait_for([&] {
    std::istringstream in(sound::run(kPorts));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    ports.clear();
    for (const auto& l : lines) ports += l + "\n";
    return ports == want;
  }, 5000)) << ports;
}

// The graph's daemon dies and comes back (the pulse server lives on): the
// engine connects to the new graph and the sound goes through the limiter
// again.
TEST_F(Engine, GraphDaemonRestartEndsRoutedAgain) {
  if (sound::kind() != "pipewire") GTEST_SKIP() << "a PipeWire daemon";
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  const pid_t daemon = sandbox_pid(server_, "pipewire");
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGKILL);
  EXPECT_TRUE(sound::wait_for([] { return logged("PipeWire-Verbindung verloren"); }, 5000));
  ASSERT_TRUE(sound::restart(&server_));
  EXPECT_TRUE(routed_to("speakers"));
  play(0.3);
  EXPECT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 8000));
  EXPECT_TRUE(sound::wait_for([] { return sound::record("speakers.monitor", 0.3).peak() > 0.5; }, 8000));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_EQ(sound::sink_of("Brimwall"), "speakers");
}

// The default from PipeWire's metadata, which the routing goes by on
// PipeWire: it follows a change made through the pulse server, has no value
// while the daemon is gone, and has one again once the watch is made anew.
TEST_F(Engine, MetadataWatchFollowsTheDefaultAndOutlivesTheDaemon) {
  if (sound::kind() != "pipewire") GTEST_SKIP() << "PipeWire's metadata";
  namespace defaults = audio::detail::defaults;
  // Read as the routing reads it: each look binds the metadata anew (under
  // load a binding alone was seen to stop following, as in the next test).
  auto shows = [](const std::string& want) {
    return sound::wait_for([&] {
      std::string d;
      if (defaults::watch()) defaults::refresh();
      return defaults::sink(&d) && d == want;
    }, 5000);
  };
  EXPECT_TRUE(shows("speakers"));
  ASSERT_TRUE(sound::set_default_sink("headphones"));
  EXPECT_TRUE(shows("headphones"));
  const pid_t daemon = sandbox_pid(server_, "pipewire");
  ASSERT_GT(daemon, 0);
  kill(daemon, SIGKILL);
  std::string d;
  EXPECT_TRUE(sound::wait_for([&] { return !defaults::sink(&d); }, 5000)) << d;
  ASSERT_TRUE(sound::restart(&server_));
  // The new session manager starts with a default of its own.
  EXPECT_TRUE(shows(sound::default_sink()));
  defaults::end();
  EXPECT_FALSE(defaults::sink(&d)) << d;
}

// A pulse client comes and goes while the session manager is held, so that
// its binding of the "default" metadata is never answered. PipeWire 0.3.65
// then stops every existing binding's change events for good (every pulse
// connection's view of the default, too); a loaded machine does the same by
// chance.
void leave_a_binding_unanswered(const sound::Server& s) {
  const pid_t manager = sandbox_pid(s, "wireplumber");
  ASSERT_GT(manager, 0);
  kill(manager, SIGSTOP);
  sound::run("timeout 2 pactl info >/dev/null 2>&1");
  kill(manager, SIGCONT);
}

// The user changes the default after that: the engine still follows it and
// takes the default back, on a connection made before.
TEST_F(Engine, FollowsTheDefaultAfterTheServerStoppedTellingChanges) {
  if (sound::kind() != "pipewire") GTEST_SKIP() << "PipeWire's metadata";
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  leave_a_binding_unanswered(server_);
  for (const char* device : {"headphones", "speakers"}) {
    sound::pactl(std::string("set-default-sink ") + device);
    EXPECT_TRUE(routed_to(device)) << device;
    EXPECT_TRUE(sound::wait_for([] { return sound::default_sink() == "brimwall"; }, 4000)) << device;
  }
  EXPECT_FALSE(logged("veraltetes Standardgeraet"));
}

// The leftover is of the older kind, loaded without a sample format.
TEST_F(Engine, SinkLeftByACrashedRunIsAdoptedAndRemovedInBypass) {
  sound::pactl(std::string("load-module module-null-sink ") + kSinkArgs);
  ASSERT_EQ(sound::count_sinks("brimwall"), 1);
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  EXPECT_EQ(sound::count_sinks("brimwall"), 1);
  EXPECT_TRUE(logged("Virtuelle Senke vom letzten Lauf uebernommen", 1));
  EXPECT_FALSE(logged("Virtuelle Senke geladen"));
  audio::set_active(false);
  EXPECT_TRUE(sound::wait_for([] { return sound::count_sinks("brimwall") == 0; }, 3000));
}

// Our sink with the limiter inside the server, left by a run that is gone,
// listens to a region that no one writes: it is replaced by our own. One
// whose program still runs is another installation's: we stay passive.
struct ForeignFilter {
  const char* what;
  bool alive;  // its program still runs
};

class LimiterInTheServerOfAnotherRun : public Engine, public ::testing::WithParamInterface<ForeignFilter> {};

TEST_P(LimiterInTheServerOfAnotherRun, IsReplacedOrLeftToItsProgram) {
  if (sound::kind() != "pulseaudio") GTEST_SKIP() << "PulseAudio's LADSPA sink";
  sound::Child owner = sound::spawn({"sleep", "60"});
  const std::string pid = std::to_string(owner.pid);
  if (!GetParam().alive) sound::kill_child(&owner, SIGKILL);  // reaped: the id names no process
  sound::pactl("load-module module-ladspa-sink sink_name=brimwall master=speakers plugin=" BW_LADSPA_PLUGIN
               " label=brimwall control=" + pid + " sink_properties='application.process.id=" + pid +
               "' sink_input_properties='application.name=Brimwall'");
  ASSERT_EQ(sound::count_sinks("brimwall"), 1);
  start_engine();
  const auto made_by = [](const std::string& id) {
    return sound::pactl("list sinks").find("application.process.id = \"" + id + "\"") != std::string::npos;
  };
  if (GetParam().alive) {
    EXPECT_TRUE(wait_status([](const audio::Status& s) { return s.state == audio::State::OtherInstance; }));
    EXPECT_TRUE(made_by(pid));
    sound::kill_child(&owner);
  } else {
    ASSERT_TRUE(routed_to("speakers"));
    EXPECT_EQ(sound::count_sinks("brimwall"), 1);
    EXPECT_TRUE(sound::wait_for([&] { return made_by(std::to_string(getpid())); }, 3000));
  }
}

INSTANTIATE_TEST_SUITE_P(Filters, LimiterInTheServerOfAnotherRun,
                         ::testing::Values(ForeignFilter{"gone", false}, ForeignFilter{"running", true}),
                         [](const auto& info) { return std::string(info.param.what); });

// A server restarted again and again (by hand, or in a crash loop) starts
// each time with a default of its own; taking it over is no fight with
// another program, however often it happens.
TEST_F(Engine, TwentyServerRestartsEachEndRoutedWithOneSink) {
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  std::mt19937 rng(16);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
    sound::kill_server(server_);
    ASSERT_TRUE(sound::restart(&server_)) << i;
    // Routed again on the new server: our sink (one), the default, our
    // playback on the device.
    EXPECT_TRUE(sound::wait_for([] {
      return sound::count_sinks("brimwall") == 1 && sound::default_sink() == "brimwall" &&
             sound::sink_of("Brimwall") == "speakers" && audio::status().active;
    }, 8000)) << "restart " << i;
  }
  EXPECT_TRUE(wait_status([](const audio::Status& s) { return !s.select_output; }));
  EXPECT_FALSE(logged("Ein anderes Programm stellt das Standardgeraet staendig zurueck"));
  EXPECT_FALSE(logged("Standardgeraet laesst sich hier nicht setzen"));
}

// ---- The samples as the players wrote them ------------------------------------------------

// The limiter run offline on the probe's sine (1 kHz, a period of exactly 48
// samples), standard parameters; the last second.
std::vector<float> offline(double amp) {
  fx::Rack rack;
  rack.set_params(fx::standard_params());
  std::vector<float> x(2 * 48000 * 2);
  for (size_t t = 0; t < x.size() / 2; ++t)
    x[2 * t] = x[2 * t + 1] = static_cast<float>(amp * std::sin(2 * M_PI * static_cast<double>(t % 48) / 48.0));
  for (size_t done = 0; done < x.size() / 2; done += 480) rack.process(x.data() + 2 * done, 480);
  return std::vector<float>(x.end() - 2 * 48000, x.end());
}

double tone_of(const std::vector<float>& s, double hz) {
  sound::Recording r;
  r.samples = s;
  return r.tone(hz);
}

// What is left of the left channel after the best-fitting 1 kHz sine is
// taken out, relative to that sine's amplitude: the median over 10 ms
// windows (PipeWire adapts the player's rate to its clock, so the tone is not
// exactly 1 kHz over a longer stretch).
double residual(const std::vector<float>& s) {
  std::vector<double> per_window;
  for (size_t w0 = 0; w0 + 480 <= s.size() / 2; w0 += 480) {
    double a = 0, b = 0;
    for (size_t i = 0; i < 480; ++i) {
      const double w = 2 * M_PI * static_cast<double>(i) / 48.0;
      a += s[2 * (w0 + i)] * std::sin(w) / 240;
      b += s[2 * (w0 + i)] * std::cos(w) / 240;
    }
    double sq = 0;
    for (size_t i = 0; i < 480; ++i) {
      const double w = 2 * M_PI * static_cast<double>(i) / 48.0;
      const double e = s[2 * (w0 + i)] - a * std::sin(w) - b * std::cos(w);
      sq += e * e;
    }
    per_window.push_back(std::sqrt(sq / 480) / std::max(std::hypot(a, b), 1e-12));
  }
  if (per_window.empty()) return 1;
  std::nth_element(per_window.begin(), per_window.begin() + per_window.size() / 2, per_window.end());
  return per_window[per_window.size() / 2];
}

// Players write floats, and loud lossy-decoded music goes above full scale:
// a sine peaking at +6 dBFS comes out at the ceiling as the offline limiter
// makes it, a clean sine, not the flat tops of a clip at the sink.
// (On PulseAudio with our own streams: its LADSPA sink clamps what it takes
// to full scale before any plugin sees it.)
TEST_F(Engine, FloatAboveFullScaleIsLimitedNotClipped) {
  setenv("QRNC_LADSPA_PLUGIN", "", 1);
  play(2.0, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  EXPECT_NE(sound::pactl("list sinks").find("float32le 2ch 48000Hz"), std::string::npos);
  const std::vector<float> ref = offline(2.0);
  // The limiter has settled when the level is the offline one.
  sound::Recording rec;
  EXPECT_TRUE(sound::wait_for([&] {
    rec = sound::record("speakers.monitor", 0.5);
    return std::fabs(20 * std::log10(rec.tone(1000) / tone_of(ref, 1000))) < 0.1;
  }, 5000)) << "level " << rec.tone(1000) << ", offline " << tone_of(ref, 1000);
  const double ceiling = std::pow(10.0, fx::ceiling_db(fx::standard_params().knob[fx::kCeiling]) / 20.0);
  EXPECT_LE(rec.peak(), ceiling * (1 + 1e-6));
  // A clip at full scale before the limiter leaves a third harmonic of about
  // a quarter of the tone; the limiter alone leaves none to speak of.
  EXPECT_LT(tone_of(ref, 3000) / tone_of(ref, 1000), 0.001);
  EXPECT_LT(rec.tone(3000) / rec.tone(1000), 0.01);
}

// Inside PulseAudio's LADSPA sink the same sine reaches the limiter clipped
// at full scale (the server clamps what the plugin takes); what the device
// gets still never goes over the ceiling.
TEST_F(Engine, FloatAboveFullScaleStaysUnderTheCeilingWithTheLimiterInTheServer) {
  if (sound::kind() != "pulseaudio") GTEST_SKIP() << "PulseAudio's LADSPA sink";
  play(2.0, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_NE(sound::pactl("list short sinks").find("brimwall\tmodule-ladspa-sink"), std::string::npos);
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  const double ceiling = std::pow(10.0, fx::ceiling_db(fx::standard_params().knob[fx::kCeiling]) / 20.0);
  sound::Recording rec;
  EXPECT_TRUE(sound::wait_for([&] {
    rec = sound::record("speakers.monitor", 0.5);
    return rec.peak() > ceiling * 0.9;
  }, 5000)) << rec.peak();
  EXPECT_LE(rec.peak(), ceiling * (1 + 1e-6));
}

// A quiet passage, raised by the limiter's gain, carries no 16-bit
// quantisation: a sine of about three 16-bit steps comes out as a sine.
TEST_F(Engine, QuietFloatIsNotQuantised) {
  play(1e-4, "speakers");
  start_engine();
  ASSERT_TRUE(routed_to("speakers"));
  ASSERT_TRUE(sound::wait_for([] { return sound::sink_of(kPlayer) == "brimwall"; }, 5000));
  const double want = tone_of(offline(1e-4), 1000);
  sound::Recording rec;
  ASSERT_TRUE(sound::wait_for([&] {
    rec = sound::record("speakers.monitor", 0.5);
    return std::fabs(20 * std::log10(std::max(rec.tone(1000), 1e-12) / want)) < 0.1;
  }, 5000)) << "level " << rec.tone(1000) << ", offline " << want;
  // Quantised to 16 bits the residual would be about a tenth of the tone.
  EXPECT_LT(residual(rec.samples), 1e-3);
}

// ---- The guard's repair -----------------------------------------------------------------

TEST_F(Engine, RescueSaysWhetherTheRepairCompleted) {
  struct Case {
    bool own_sink_default;  // our sink is loaded and the default
    const char* restore;
    bool ok;
    const char* default_after;
    const char* why;  // part of the reason when it failed
  };
  const Case cases[] = {
      {true, "headphones", true, "headphones", ""},
      {true, "no-such-device", false, nullptr, "Standardgeraet no-such-device nicht gesetzt"},
      {false, "headphones", true, "speakers", ""},  // the user's default stays
  };
  for (const Case& c : cases) {
    sound::pactl("set-default-sink speakers");
    if (c.own_sink_default) {
      sound::pactl(std::string("load-module module-null-sink ") + kSinkArgs);
      sound::pactl("set-default-sink brimwall");
    }
    std::string why;
    EXPECT_EQ(audio::rescue(c.restore, &why), c.ok) << c.restore;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.restore << ": " << why;
    EXPECT_EQ(sound::count_sinks("brimwall"), 0) << c.restore;  // the sink goes in every case
    if (c.default_after) EXPECT_EQ(sound::default_sink(), c.default_after) << c.restore;
  }
  sound::stop(&server_);
  std::string why;
  EXPECT_FALSE(audio::rescue("speakers", &why));
  EXPECT_EQ(why, "keine Verbindung zum Tonserver");
}

TEST(EngineWithoutServer, ReportsNoServerThenConnectsWhenOneAppears) {
  audio::stop();  // before start: nothing happens
  char tmpl[] = "/tmp/bw-noserver.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // Where the server will appear (start.sh --dir uses exactly these paths).
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", (dir + "/run/pulse").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + dir + "/run/pulse/native").c_str(), 1);
  setenv("PULSE_COOKIE", (dir + "/cookie").c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (dir + "/client.conf").c_str(), 1);
  audio::set_active(true);
  ASSERT_TRUE(audio::start(true));
  EXPECT_TRUE(sound::wait_for([] { return audio::status().state == audio::State::NoServer; }, 6000));
  sound::Server srv;
  srv.kind = sound::kind();
  srv.dir = dir;
  // Started in a shell of its own; this process's environment already holds
  // the same paths, and must not change while the engine reads it.
  ASSERT_EQ(system(("bash " BW_SERVER_DIR "/start.sh " + srv.kind + " --dir " + dir + " >/dev/null").c_str()), 0);
  EXPECT_TRUE(sound::wait_for([] { return audio::status().state == audio::State::Running && audio::status().active; }, 6000));
  EXPECT_TRUE(logged("Kein Tonserver erreichbar", 1));
  EXPECT_TRUE(logged("Tonserver verbunden: "));
  audio::stop();
  audio::stop();  // twice: nothing happens
  EXPECT_EQ(sound::count_sinks("brimwall"), 0);
  sound::stop(&srv);
}

}  // namespace
