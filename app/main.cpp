// Brimwall's entry point: the command line, then the start-up sequence.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"
#include "gfx/theme.h"
#include "platform/autostart.h"
#include "platform/crash_handler.h"
#include "platform/i18n.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  // Before anything else, so that a crash anywhere later leaves a report.
  crash_handler::install();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto rc = cli::answer_one_shot(args)) return *rc;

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

  // The window is not built yet: until it is, a normal start shows what the
  // command line offers.
  cli::print_help();
  return 0;
}
