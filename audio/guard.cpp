// The guard process: parent side (the pipe's write end) and child side (the
// loop that waits for the program's end). The protocol table is in guard.h.
#include "audio/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <sys/mman.h>

#include <cerrno>
#include <mutex>

#include "audio/audio.h"
#include "ladspa/bridge.h"

namespace guard {
namespace {

// g_mtx: the write end and the last message (control and main thread).
std::mutex g_mtx;
int g_fd = -1;
std::string g_last;
// The program's process id, taken before the fork (the child's copy names
// the region the program shared with its limiter in the server).
pid_t g_parent = 0;

void send(const std::string& message) {
  std::lock_guard<std::mutex> lk(g_mtx);
  if (g_fd < 0 || message == g_last) return;
  g_last = message;
  const std::string line = message + "\n";
  // A dead child simply stops listening; SIGPIPE is ignored in the parent.
  ssize_t ignored = write(g_fd, line.data(), line.size());
  (void)ignored;
}

}  // namespace

void child_feed(ChildState* st, const char* data, size_t n) {
  st->line.append(data, n);
  size_t start = 0;
  for (size_t nl; (nl = st->line.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string l = st->line.substr(start, nl - start);
    if (l.compare(0, 2, "A ") == 0) {
      st->restore = l.substr(2);
      st->armed = true;
    } else if (l == "D") {
      st->armed = false;
    } else if (l == "Q") {
      st->quit = true;
    }
  }
  st->line.erase(0, start);
}

void child(int fd) {
  // A terminal's interrupt or hang-up that ends the program must leave the
  // guard alive; the parent's crash handler must not run here.
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL, SIGTRAP}) signal(sig, SIG_DFL);
  prctl(PR_SET_NAME, "Bwall-waechter", 0, 0, 0);

  ChildState st;
  char buf[512];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    child_feed(&st, buf, static_cast<size_t>(n));
  }
  if (!st.quit && st.armed) {
    // The guard has no log of its own; what it could not repair goes to the
    // standard error it shares with the program.
    std::string why;
    if (!audio::rescue(st.restore, &why)) {
      const std::string line = "Bwall-waechter: Tonweg nicht wiederhergestellt: " + why + "\n";
      ssize_t ignored = write(2, line.data(), line.size());
      (void)ignored;
    }
  }
  // The program's shared region is of no use to anyone now.
  if (g_parent > 0) shm_unlink(bridge::region_name(static_cast<unsigned long>(g_parent)).c_str());
  _exit(0);
}

void start() {
  int fds[2];
  if (pipe(fds) != 0) return;
  g_parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (pid == 0) {
    close(fds[1]);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != fds[0]) close(fd);
    child(fds[0]);
  }
  close(fds[0]);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);
  std::lock_guard<std::mutex> lk(g_mtx);
  g_fd = fds[1];
}

void armed(const std::string& device) { send("A " + device); }

void disarmed() { send("D"); }

void stop() {
  send("Q");
  std::lock_guard<std::mutex> lk(g_mtx);
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
}

}  // namespace guard
