// Brimwall's entry point: the command line, then the start-up sequence.
#include <string>
#include <vector>

#include "app/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto rc = cli::answer_one_shot(args)) return *rc;

  // The window is not built yet: until it is, a normal start shows what the
  // command line offers.
  cli::print_help();
  return 0;
}
