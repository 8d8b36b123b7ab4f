#include "platform/control_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"

namespace control_file {

std::string request_path() { return paths::config_dir() + "/Brimwall.ctl"; }
std::string reply_path() { return paths::config_dir() + "/Brimwall.ctl.reply"; }

bool put(const std::string& path, const std::map<std::string, std::string>& lines) {
  std::string text;
  for (const auto& [key, value] : lines) {
    std::string v = value;
    for (char& c : v)
      if (c == '\n' || c == '\r') c = ' ';
    text += key + "=" + v + "\n";
  }
  if (text.size() > kMaxBytes) return false;
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool take(const std::string& path, std::map<std::string, std::string>* lines) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char buf[kMaxBytes + 1];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_size <= static_cast<off_t>(kMaxBytes))
    n = ::read(fd, buf, kMaxBytes);
  ::close(fd);
  ::unlink(path.c_str());
  if (n < 0) return false;
  lines->clear();
  const std::string text(buf, static_cast<size_t>(n));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) (*lines)[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return true;
}

}  // namespace control_file
