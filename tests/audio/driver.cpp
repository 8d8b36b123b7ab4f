// bw_audio_driver: the program's start-up path without the window, for the
// tests that need a whole process (kills, second installations).
//   bw_audio_driver [--no-takeover] [--off] [--device NAME] [--hint NAME]
// Start: guard, log (in the configuration directory), the wishes, the engine;
// prints "ready". Then one command per line on standard input:
//   on | off | output [NAME] | mute 0|1 | status | latency | stats | quit
// "status" prints one line: state= active= device= follow= muted=
// unavailable= select= (values without spaces); "latency" the limiter's
// look-ahead in frames; "stats" the sound path's counters as "dropped=BYTES
// drop_events=N underflows=N". End of input is "quit".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "audio/audio.h"
#include "audio/guard.h"
#include "dsp/presets.h"
#include "platform/logger.h"
#include "platform/paths.h"

namespace {

void stop_all() {
  audio::stop();
  guard::stop();
}

void print_status() {
  const audio::Status s = audio::status();
  std::printf("state=%d active=%d device=%s follow=%s muted=%d unavailable=%d select=%d\n", static_cast<int>(s.state), s.active,
              s.device.c_str(), s.follow.c_str(), s.muted, s.unavailable, s.select_output);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  guard::start();
  logger::init(paths::config_dir(), "Brimwall");
  audio::set_restore_hint(cli::arg_value(args, "--hint"));
  audio::set_output(cli::arg_value(args, "--device"));
  audio::set_params(fx::standard_params());
  audio::set_active(!cli::has(args, "--off"));
  audio::start(!cli::has(args, "--no-takeover"));
  std::atexit(stop_all);
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "on") audio::set_active(true);
    else if (line == "off") audio::set_active(false);
    else if (line.rfind("output", 0) == 0) audio::set_output(line.size() > 7 ? line.substr(7) : "");
    else if (line == "mute 1") audio::set_mute(true);
    else if (line == "mute 0") audio::set_mute(false);
    else if (line == "status") print_status();
    else if (line == "latency") std::printf("%d\n", audio::latency_frames()), std::fflush(stdout);
    else if (line == "stats") {
      const audio::Stats st = audio::stats();
      std::printf("dropped=%llu drop_events=%llu underflows=%llu\n", static_cast<unsigned long long>(st.dropped),
                  static_cast<unsigned long long>(st.drop_events), static_cast<unsigned long long>(st.underflows));
      std::fflush(stdout);
    } else if (line == "quit") break;
  }
  stop_all();
  logger::shutdown();
  return 0;
}
