// The memory region the program shares with its limiter inside the sound
// server is used only when it is this user's own and closed to everyone
// else; a file someone else made under its name first is left alone.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ladspa/bridge.h"

namespace {

struct Region {
  std::string name = bridge::region_name(900000000ul + static_cast<unsigned long>(getpid()));
  Region() { shm_unlink(name.c_str()); }
  ~Region() { shm_unlink(name.c_str()); }

  // A file under the region's name made beforehand, as another program might.
  void make(mode_t mode, const char* content) const {
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content, strlen(content)), ssize_t(strlen(content)));
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
  }
  std::string content() const {
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) return "(none)";
    char buf[64] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    close(fd);
    return n < 0 ? "(unreadable)" : std::string(buf, size_t(n));
  }
  mode_t mode() const {
    struct stat st {};
    return stat(("/dev/shm" + name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
};

TEST(Region, NameIsTheUsersAndTheKeys) {
  EXPECT_EQ(bridge::region_name(4242), "/brimwall-limiter-" + std::to_string(geteuid()) + "-4242");
}

TEST(Region, MadeClosedToOthersAndOpenedAgainByItsOwner) {
  Region r;
  EXPECT_EQ(bridge::open_region_file(r.name, false), -1) << "nothing there, nothing made";
  EXPECT_EQ(r.content(), "(none)");
  const int made = bridge::open_region_file(r.name, true);
  ASSERT_GE(made, 0);
  close(made);
  EXPECT_EQ(r.mode(), 0600u);
  for (bool create : {true, false}) {
    const int fd = bridge::open_region_file(r.name, create);
    EXPECT_GE(fd, 0) << "create=" << create;
    if (fd >= 0) close(fd);
  }
}

TEST(Region, AFileOthersCanOpenIsRefusedAndLeftAsItIs) {
  for (mode_t mode : {0644u, 0660u, 0606u, 0666u}) {
    SCOPED_TRACE(mode);
    Region r;
    r.make(mode, "someone else's");
    for (bool create : {true, false}) EXPECT_EQ(bridge::open_region_file(r.name, create), -1) << "create=" << create;
    EXPECT_EQ(r.content(), "someone else's");
    EXPECT_EQ(r.mode(), mode);
  }
}

TEST(Region, AFileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  Region r;
  r.make(0600, "nobody's");
  ASSERT_EQ(chown(("/dev/shm" + r.name).c_str(), 65534, 65534), 0);
  for (bool create : {true, false}) EXPECT_EQ(bridge::open_region_file(r.name, create), -1) << "create=" << create;
  EXPECT_EQ(r.content(), "nobody's");
}

}  // namespace
