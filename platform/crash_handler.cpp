// The crash handler.
//
// Index
//   [SECTION] State            fixed buffers, written only during start-up
//   [SECTION] Signal handler   async-signal-safe calls only
//   [SECTION] Start-up side    install, paths, the pending report
//
// Inside the handler: no allocation, no stdio, no locks, no getenv (the
// environment values it reports are copied at install). Only open, write,
// close, fstat, uname, time, the backtrace writer (its library is loaded at
// install) and raise. The report lies in a shared directory under a
// predictable name until the configuration directory is known, so it is
// opened refusing symbolic links and written only into a file of this user.
#include "platform/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/env.h"
#include "version.h"

namespace crash_handler {
namespace {

// ---------------------------------------------------------------------------
// [SECTION] State
// ---------------------------------------------------------------------------

constexpr size_t kBuf = 1024;  // texts are cut at 1023 bytes
constexpr int kFrames = 48;
constexpr size_t kMaxReportBytes = 262143;
constexpr size_t kReadPiece = 4096;
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP};

// Main thread during start-up only; read by the handler on any thread.
char g_report[kBuf];
char g_log[kBuf];
char g_early[kBuf];
char g_version[kBuf];       // "Version: ... (Build ...)\n"
char g_snap_revision[kBuf];  // environment values, empty when unset
char g_desktop[kBuf];
char g_session[kBuf];

void copy_cut(char* dst, const char* src) {
  size_t n = std::strlen(src);
  if (n > kBuf - 1) n = kBuf - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void copy_env(char* dst, const char* name) {
  const char* v = std::getenv(name);
  copy_cut(dst, v ? v : "");
}

// ---------------------------------------------------------------------------
// [SECTION] Signal handler
// ---------------------------------------------------------------------------

void put(int fd, const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

const char* signal_name(int s) {
  switch (s) {
    case 4: return "SIGILL (Illegal instruction)";
    case 5: return "SIGTRAP (Trap - usually a fatal GLib/GTK error)";
    case 6: return "SIGABRT (Abort)";
    case 7: return "SIGBUS (Bus error)";
    case 8: return "SIGFPE (Floating point exception)";
    case 11: return "SIGSEGV (Segmentation fault)";
    default: return "unknown signal";
  }
}

// Signed decimal into a 24-byte buffer, by hand (no library formatting).
void format_decimal(long long v, char out[24]) {
  char tmp[24];
  int n = 0;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    tmp[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u > 0);
  int k = 0;
  if (v < 0) out[k++] = '-';
  while (n > 0) out[k++] = tmp[--n];
  out[k] = '\0';
}

void write_report(int fd, int sig) {
  put(fd, "=== Brimwall crash report ===\n");
  put(fd, g_version);
  if (g_snap_revision[0]) {
    put(fd, "Snap revision: ");
    put(fd, g_snap_revision);
    put(fd, "\n");
  }
  put(fd, "Signal: ");
  put(fd, signal_name(sig));
  char num[24];
  format_decimal(static_cast<long long>(::time(nullptr)), num);
  put(fd, "\nTime (unix): ");
  put(fd, num);
  put(fd, "\n");
  struct utsname u;
  if (::uname(&u) == 0) {
    put(fd, "System: ");
    put(fd, u.sysname);
    put(fd, " ");
    put(fd, u.release);
    put(fd, " ");
    put(fd, u.machine);
    put(fd, "\n");
  }
  if (g_desktop[0]) {
    put(fd, "Desktop: ");
    put(fd, g_desktop);
    put(fd, "\n");
  }
  if (g_session[0]) {
    put(fd, "Session: ");
    put(fd, g_session);
    put(fd, "\n");
  }
  put(fd, "\nBacktrace:\n");
  void* frames[kFrames];
  int n = ::backtrace(frames, kFrames);
  ::backtrace_symbols_fd(frames, n, fd);
  put(fd, "\nLog (written up to the crash):\n  ");
  put(fd, g_log[0] ? g_log : "(unknown)");
  put(fd, "\n=== end of report ===\n");
}

// Called on SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL and SIGTRAP, on the
// thread that caused it; the disposition is already back at the default.
void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  int fd = ::open(g_report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      write_report(fd, sig);
    ::close(fd);
  }
  errno = saved_errno;
  ::raise(sig);
}

// ---------------------------------------------------------------------------
// [SECTION] Start-up side
// ---------------------------------------------------------------------------

// A regular file of this user, not a link: the only kind of early report
// that is taken over from a shared directory.
bool own_regular_file(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// Copies from to to (0600, no links followed) and removes from; used when the
// two lie on different file systems, where rename cannot move the report.
bool copy_and_remove(const char* from, const char* to) {
  int in = ::open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = out >= 0;
  char buf[kReadPiece];
  while (ok) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < r;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (ok) ::unlink(from);
  return ok;
}

}  // namespace

void install() {
  const char* dir = std::getenv(env::kRuntimeDir);
  if (!dir || !*dir) dir = std::getenv(env::kTmpDir);
  if (!dir || !*dir) dir = "/tmp";
  std::snprintf(g_report, sizeof g_report, "%s/%s_crash.txt", dir, "Brimwall");
  std::snprintf(g_version, sizeof g_version, "Version: %s (Build %s)\n", version::kVersion, version::kBuild);
  copy_env(g_snap_revision, env::kSnapRevision);
  copy_env(g_desktop, env::kCurrentDesktop);
  copy_env(g_session, env::kSessionType);

  // The first call loads the unwinder library; inside the handler that
  // would allocate.
  void* one[1];
  (void)::backtrace(one, 1);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

void set_log_path(const std::string& path) { copy_cut(g_log, path.c_str()); }

void set_report_path(const std::string& path) {
  copy_cut(g_early, g_report);
  copy_cut(g_report, path.c_str());
  if (std::strcmp(g_early, g_report) == 0 || !own_regular_file(g_early)) return;
  if (::rename(g_early, g_report) != 0 && errno == EXDEV) copy_and_remove(g_early, g_report);
}

std::string report_path() { return g_report; }

bool pending_report(std::string* text) {
  int fd = ::open(g_report, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::string all;
  char buf[kReadPiece];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || all.size() > kMaxReportBytes) break;
    all.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  if (all.empty()) return false;
  if (text) *text = std::move(all);
  return true;
}

void clear_report() { ::unlink(g_report); }

}  // namespace crash_handler
