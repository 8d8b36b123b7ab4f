// Addresses reach the desktop's handler as one argument, never a shell: a
// stand-in xdg-open on PATH records what it was given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ui/host.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(OpenUri, AddressIsOneArgumentAndNeverRunsAsCommand) {
  char tmpl[] = "/tmp/bw-open-uri.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    std::ofstream f(dir + "/xdg-open");
    f << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " << dir << "/args.tmp && mv " << dir << "/args.tmp " << dir
      << "/args\n";
  }
  ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0755), 0);
  setenv("PATH", (dir + ":" + getenv("PATH")).c_str(), 1);

  const std::string uri = "mailto:a@b.c?subject=x;touch " + dir + "/pwned&body=$(touch " + dir +
                          "/pwned2)`touch " + dir + "/pwned3` 'q' \"dq\" | >" + dir + "/pwned4";
  ui::host::open_uri(uri);
  const std::string args = dir + "/args";
  for (int i = 0; i < 500 && access(args.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read(args), "1\n" + uri + "\n");
  for (const char* f : {"/pwned", "/pwned2", "/pwned3", "/pwned4"})
    EXPECT_NE(access((dir + f).c_str(), F_OK), 0) << f;
  system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
