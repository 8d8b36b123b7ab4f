// "--selftest" as a user runs it: every check passes, exit code 0.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/run_program.h"

namespace {

TEST(SelfTest, EveryLimiterCheckPassesAndTheProgramExitsZero) {
  const auto r = testsupport::run_program(BRIMWALL_EXE, {"--selftest"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  int verdicts = 0, load_lines = 0;
  bool summary = false;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line.rfind("        Rechenlast: ", 0) == 0) {
      ++load_lines;  // informational, no verdict
      continue;
    }
    if (line == "Alles in Ordnung.") {
      summary = true;
      continue;
    }
    ASSERT_GE(line.size(), 4u) << line;
    EXPECT_EQ(line.substr(line.size() - 4), "  OK") << line;
    ++verdicts;
  }
  EXPECT_GE(verdicts, 18);  // the limiter checks; the settings checks follow them
  EXPECT_EQ(load_lines, 1);
  EXPECT_TRUE(summary);
}

}  // namespace
