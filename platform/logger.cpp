// The log of the current run. One mutex covers every whole operation, so
// lines from the audio threads, the guard's parent side and the interface
// never interleave, and the file order is the order the lock was taken.
// Never call from a signal handler (the crash handler only records the path).
#include "platform/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

namespace logger {
namespace {

constexpr size_t kTailLines = 500;

// All guarded by g_m; constructed before main and destroyed after it.
std::mutex g_m;
std::string g_path;
FILE* g_f = nullptr;
std::deque<std::string> g_tail;

// g_m held.
void write_locked(const char* level, const std::string& msg);

// Opens the log for this run, emptied, only when it is a regular file of
// this user's: no symlink is followed (a link to another of the user's files
// would be emptied and overwritten), a FIFO cannot block the start
// (O_NONBLOCK), and it is emptied only after the check. Close-on-exec, so the
// guard's and xdg-open's children do not keep it. On failure *why says why.
FILE* open_own(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != ENXIO) {
    *why = "Protokolldatei nicht schreibbar: " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    if (fd >= 0) ::close(fd);
    *why = "Protokolldatei unbrauchbar (keine eigene Datei): " + path;
    return nullptr;
  }
  FILE* f = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    *why = "Protokolldatei nicht schreibbar: " + path + ": " + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

void write_line(const char* level, const std::string& msg) {
  std::lock_guard<std::mutex> lock(g_m);
  write_locked(level, msg);
}

void write_locked(const char* level, const std::string& msg) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line = std::string(stamp) + " " + level + " " + msg;
  if (g_f) {
    // Flushed per line, so the file is complete up to a crash.
    std::fwrite(line.data(), 1, line.size(), g_f);
    std::fputc('\n', g_f);
    std::fflush(g_f);
  }
  g_tail.push_back(std::move(line));
  if (g_tail.size() > kTailLines) g_tail.pop_front();
}

}  // namespace

void init(const std::string& dir, const std::string& name) {
  std::lock_guard<std::mutex> lock(g_m);
  if (g_f) return;
  g_path = dir + "/" + name + ".log";
  std::string why;
  g_f = open_own(g_path, &why);
  if (!g_f) {
    // The lines stay in memory (crash and problem reports) only, so the one
    // place left to say it is standard error.
    write_locked("WARN ", why);
    std::fprintf(stderr, "Brimwall: %s\n", why.c_str());
  }
}

void shutdown() {
  std::lock_guard<std::mutex> lock(g_m);
  if (g_f) std::fclose(g_f);
  g_f = nullptr;
}

std::string file_path() {
  std::lock_guard<std::mutex> lock(g_m);
  return g_path;
}

void info(const std::string& msg) { write_line("INFO ", msg); }
void warn(const std::string& msg) { write_line("WARN ", msg); }
void error(const std::string& msg) { write_line("FEHLER", msg); }

std::vector<std::string> tail(size_t n) {
  std::lock_guard<std::mutex> lock(g_m);
  size_t k = n < g_tail.size() ? n : g_tail.size();
  return std::vector<std::string>(g_tail.end() - static_cast<std::ptrdiff_t>(k), g_tail.end());
}

}  // namespace logger
