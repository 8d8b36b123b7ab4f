// Replays the fuzz seed corpus through the fuzzed entry points, so the
// properties they check also run in the normal and the sanitizer builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/fuzz/targets.h"

namespace fs = std::filesystem;

namespace {

template <class Fn>
size_t replay(const std::string& target, Fn fn) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(std::string(BW_FUZZ_CORPUS) + "/" + target)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    SCOPED_TRACE(e.path().string());
    fn(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++n;
  }
  return n;
}

TEST(FuzzCorpus, SeedsKeepEveryProperty) {
  EXPECT_GT(replay("deserialize", fuzz::deserialize_one), 0u);
  EXPECT_GT(replay("parse_params", fuzz::parse_params_one), 0u);
  EXPECT_GT(replay("clean_name", fuzz::clean_name_one), 0u);
  EXPECT_GT(replay("decrypt", fuzz::decrypt_one), 0u);
}

}  // namespace
