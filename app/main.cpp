// Brimwall's entry point: the command line, then the start-up sequence.
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/con.h"
#include "audio/audio.h"
#include "audio/guard.h"
#include "gfx/theme.h"
#include "platform/autostart.h"
#include "platform/crash_handler.h"
#include "platform/i18n.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "settings/settings.h"

namespace {

// Sleeps for ms; an interrupted sleep goes on with the time that is left.
void sleep_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// "--devices": the output devices, the followed one marked "*". The listing
// only reads the server, so a running installation's routing stays as it is
// and its devices are listed as well.
int list_devices() {
  audio::start_listing();
  for (int i = 0; i < 40 && audio::status().state != audio::State::Running; ++i) sleep_ms(100);
  const audio::Status st = audio::status();
  int rc = 1;
  if (st.state == audio::State::Running) {
    for (const audio::Device& d : audio::devices())
      con::printf("%s %-60s %s\n", d.name == st.follow ? "*" : " ", d.name.c_str(), d.description.c_str());
    rc = 0;
  } else {
    con::print("Kein Tonserver erreichbar.\n");
  }
  audio::stop();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, so that a crash anywhere later leaves a report.
  crash_handler::install();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto rc = cli::answer_one_shot(args)) return *rc;

  // The guard comes first: whatever starts later may die and leave routing
  // behind.
  guard::start();

  Settings settings = settings::load();
  i18n::set_language(settings.language);
  theme::set_dark(settings.theme != "light");
  logger::init(paths::config_dir(), "Brimwall");
  crash_handler::set_log_path(logger::file_path());
  crash_handler::set_report_path(paths::config_dir() + "/crash_report.txt");
  autostart::migrate();
  const char* revision = std::getenv("SNAP_REVISION");
  logger::info(std::string("Brimwall ") + cli::kVersion + " (Build " + cli::kBuild + ", " +
               paths::package_kind() + (revision ? std::string(" rev ") + revision : "") + ")");

  if (cli::has(args, "--devices")) {
    const int rc = list_devices();
    guard::stop();
    return rc;
  }

  // A process end through exit() from anywhere still releases the routing
  // and the guard (both stops are safe twice).
  std::atexit([] {
    audio::stop();
    guard::stop();
  });

  // The window is not built yet: until it is, a normal start shows what the
  // command line offers.
  cli::print_help();
  audio::stop();
  guard::stop();
  return 0;
}
