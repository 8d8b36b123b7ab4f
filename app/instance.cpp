#include "app/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace instance {

bool running(pid_t* pid) {
  if (pid) *pid = 0;
  const std::string path = paths::config_dir() + "/Brimwall.lock";
  // O_NONBLOCK: a FIFO in the lock file's place must not hang the look.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (held && pid) {
    char buf[32] = {};
    if (::pread(fd, buf, sizeof buf - 1, 0) > 0) {
      const long v = std::strtol(buf, nullptr, 10);
      if (v > 1) *pid = static_cast<pid_t>(v);
    }
  }
  ::close(fd);
  return held;
}

}  // namespace instance
