// Console output goes to file descriptor 1 unbuffered and complete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/con.h"

namespace {

// Runs fn with standard output redirected into a temporary file and returns
// what was written.
template <typename Fn>
std::string capture_stdout(Fn fn) {
  char path[] = "/tmp/bwall-con-XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  int saved = dup(1);
  dup2(fd, 1);
  fn();
  dup2(saved, 1);
  close(saved);
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

TEST(Console, PrintfWritesLongTextsCompletely) {
  std::string big(10000, 'x');
  EXPECT_EQ(capture_stdout([&] { con::printf("%s", big.c_str()); }), big);
}

TEST(Console, PrintWritesBytesUnchangedWithoutNewline) {
  std::string bytes("a\0b\xff", 4);
  EXPECT_EQ(capture_stdout([&] { con::print(bytes); }), bytes);
}

TEST(Console, EmptyFormattingWritesNothing) {
  EXPECT_EQ(capture_stdout([] { con::printf("%s", ""); }), "");
}

}  // namespace
