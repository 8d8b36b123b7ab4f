// logger: line format, memory tail, file handling. Each case runs in its own
// process (CTest), so the process-wide logger starts fresh every time.
#include "platform/logger.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Exercises the logger through its two outputs: the memory tail, which takes lines at any time,
// and the file, which gets them only between a successful init and shutdown. Most tests log a few
// lines and compare tail() with the text of the file. TearDown calls shutdown after every test, so
// that call must also work when no file is open.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { logger::shutdown(); }
  std::string read(const std::string& path) { return testsupport::read_file(path); }
  testsupport::TempDir tmp_{"bw-logger-test"};
  std::string dir_;
};

TEST_F(LoggerTest, LevelsShareTheMessageColumn) {
  logger::init(dir_, "Brimwall");
  EXPECT_EQ(logger::file_path(), dir_ + "/Brimwall.log");
  logger::info("eins");
  logger::warn("zwei");
  // The newline stays inside one tail entry: three entries in memory, but four lines in the file.
  logger::error("drei\nvier");
  std::vector<std::string> t = logger::tail(10);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(std::regex_match(t[0], std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] INFO  eins")));
  // Offset 8 skips the HH:MM:SS stamp.
  EXPECT_EQ(t[1].substr(8), " WARN  zwei");
  EXPECT_EQ(t[2].substr(8), " FEHLER drei\nvier");
  // Flushed per line: the file is complete without shutdown.
  EXPECT_EQ(read(dir_ + "/Brimwall.log"), t[0] + "\n" + t[1] + "\n" + t[2] + "\n");
}

TEST_F(LoggerTest, LinesBeforeInitStayInMemoryOnly) {
  EXPECT_EQ(logger::file_path(), "");
  logger::info("frueh");
  logger::init(dir_, "Brimwall");
  logger::info("spaet");
  std::vector<std::string> t = logger::tail(5);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].substr(9), "INFO  frueh");
  // init does not write the earlier line to the file afterwards; only t[1] is there.
  EXPECT_EQ(read(dir_ + "/Brimwall.log"), t[1] + "\n");
}

TEST_F(LoggerTest, InitTruncatesThePreviousRun) {
  { std::ofstream(dir_ + "/Brimwall.log") << "alter Lauf\n"; }
  logger::init(dir_, "Brimwall");
  logger::info("neu");
  EXPECT_EQ(read(dir_ + "/Brimwall.log").find("alter"), std::string::npos);
}

TEST_F(LoggerTest, SecondInitKeepsTheFirstFile) {
  std::string other = dir_ + "/other";
  fs::create_directory(other);
  logger::init(dir_, "Brimwall");
  // Has no effect because a file is already open; after a shutdown a new init would count.
  logger::init(other, "Brimwall");
  logger::info("x");
  EXPECT_EQ(logger::file_path(), dir_ + "/Brimwall.log");
  EXPECT_FALSE(fs::exists(other + "/Brimwall.log"));
  EXPECT_NE(read(dir_ + "/Brimwall.log").find("INFO  x"), std::string::npos);
}

TEST_F(LoggerTest, TailKeepsTheLast500) {
  // One line over the limit of 500, so z1 is dropped. tail(n) gives the newest n lines, oldest
  // first: tail(2) is z500, z501.
  for (int i = 1; i <= 501; ++i) logger::info("z" + std::to_string(i));
  std::vector<std::string> t = logger::tail(1000);
  ASSERT_EQ(t.size(), 500u);
  EXPECT_EQ(t.front().substr(9), "INFO  z2");
  EXPECT_EQ(t.back().substr(9), "INFO  z501");
  EXPECT_TRUE(logger::tail(0).empty());
  ASSERT_EQ(logger::tail(2).size(), 2u);
  EXPECT_EQ(logger::tail(2)[0].substr(9), "INFO  z500");
}

TEST_F(LoggerTest, UnopenableFileAndShutdownGoToMemory) {
  // No file can be opened under a missing directory; logging goes on in memory.
  logger::init(dir_ + "/missing/dir", "Brimwall");
  logger::info("nur im Speicher");
  EXPECT_EQ(logger::tail(1).size(), 1u);
  logger::shutdown();
  logger::init(dir_, "Brimwall");  // nothing open any more: a new file opens
  logger::shutdown();
  logger::info("nach dem Schliessen");
  // Neither the line logged before this init nor the one after shutdown reaches the file.
  EXPECT_EQ(read(dir_ + "/Brimwall.log"), "");
  EXPECT_EQ(logger::tail(1)[0].substr(9), "INFO  nach dem Schliessen");
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  logger::init(dir_, "Brimwall");
  std::vector<std::thread> threads;
  // 4 x 200 = 800 lines exceed the 500-line tail, so the check reads the file.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logger::info(std::string(40, char('a' + t)));
    });
  for (auto& th : threads) th.join();
  logger::shutdown();
  std::ifstream in(dir_ + "/Brimwall.log");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // 8 characters of time, a space, 6 for the padded level and 40 letters. The message starts at
    // offset 15, and a line mixing two threads' letters fails the next comparison.
    ASSERT_EQ(line.size(), 9u + 6u + 40u);
    EXPECT_EQ(line.substr(15), std::string(40, line[15]));
  }
  EXPECT_EQ(n, 800);
}

}  // namespace
