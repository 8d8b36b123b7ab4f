// The log of the current run. One mutex covers every whole operation, so
// lines from the audio threads, the guard's parent side and the interface
// never interleave, and the file order is the order the lock was taken.
// Never call from a signal handler (the crash handler only records the path).
#include "platform/logger.h"

#include <cstdio>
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

void write_line(const char* level, const std::string& msg) {
  std::lock_guard<std::mutex> lock(g_m);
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
  // "e": close-on-exec, so the guard's and xdg-open's children do not keep it.
  g_f = std::fopen(g_path.c_str(), "we");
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
