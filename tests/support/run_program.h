#pragma once
// Runs a program with arguments (and optional extra environment), capturing
// its standard output and standard error separately.
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env = {});

}  // namespace testsupport
