// The table of environment variables (platform/env.h) against the code that
// reads them and the list in README.md: a variable read by a name written out
// in the code, or missing from the README, is a variable nobody can find.
#include "platform/env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The program's folders (not the tests, benchmarks or scripts, whose own
// variables the README lists apart).
constexpr const char* kProgramFolders[] = {"app", "audio", "dsp", "analysis", "settings", "platform", "shell", "gfx", "ui"};

TEST(EnvTable, TheCodeReadsAndSetsVariablesOnlyThroughTheTable) {
  // A call that reads, sets or unsets a variable given by a string literal,
  // directly or through a file's own helper.
  const std::regex literal(R"re(\b(getenv|setenv|unsetenv|SDL_getenv|SDL_setenv|env_nonempty|copy_env)\s*\(\s*([A-Za-z_][A-Za-z0-9_.]*\s*,\s*)?")re");
  int files = 0;
  for (const char* folder : kProgramFolders)
    for (const auto& e : fs::recursive_directory_iterator(fs::path(BW_SOURCE_DIR) / folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".c") continue;
      ++files;
      std::istringstream lines(read(e.path()));
      std::string line;
      for (int n = 1; std::getline(lines, line); ++n)
        EXPECT_FALSE(std::regex_search(line, literal)) << e.path().string() << ":" << n << ": " << line;
    }
  EXPECT_GT(files, 50);  // the folders were found
}

TEST(EnvTable, EveryVariableIsListedOnceInTheReadmeAndReadWhereItSays) {
  const std::string readme = read(fs::path(BW_SOURCE_DIR) / "README.md");
  ASSERT_FALSE(readme.empty());
  std::set<std::string> names;
  for (const env::Variable& v : env::kVariables) {
    EXPECT_TRUE(names.insert(v.name).second) << "twice in the table: " << v.name;
    const std::string row = std::string("| `") + v.name + "` |";
    const size_t at = readme.find(row);
    EXPECT_NE(at, std::string::npos) << "not in README.md: " << v.name;
    EXPECT_EQ(readme.find(row, at + 1), std::string::npos) << "twice in README.md: " << v.name;
    std::istringstream readers(v.reader);
    for (std::string file; std::getline(readers, file, ',');) {
      file.erase(0, file.find_first_not_of(' '));
      const std::string code = read(fs::path(BW_SOURCE_DIR) / file);
      EXPECT_NE(code.find("platform/env.h"), std::string::npos) << v.name << ": " << file << " does not read the table";
    }
  }
}

}  // namespace
