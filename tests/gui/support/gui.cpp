/*
 * Runs the program under test in a throwaway environment: a temporary home, a private sound server
 * and, where wanted, an Xvfb display, with helpers that drive windows through command-line tools
 * and read screenshots. Fixture::SetUp changes the test process's own environment, which the
 * children inherit through fork, so it has to come before they start. start_program then spawns
 * the program and waits for a line in its log, and TearDown stops the processes and removes the
 * home. A process id becomes -1 once its process is reaped, so stopping it again does nothing.
 */
#include "support/gui.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace gui {
namespace {

using Clock = std::chrono::steady_clock;

int ms_since(Clock::time_point t) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// fork + exec with the argument list built before the fork; stdout and
// stderr to `out` when given, else /dev/null. Own process group, so that a
// test can signal a whole tree.
pid_t start(const std::vector<std::string>& argv, const std::string& out = "", int keep_fd = -1,
            const std::vector<std::string>& env = {}) {
  // These pointers borrow the strings in argv, which outlive the fork; execvp needs the null
  // pointer at the end.
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  // Close-on-exec drops this descriptor in the new program, while the dup2 copies on 1 and 2 stay
  // open.
  const int fd = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    const int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    // The pipe from start_x is close-on-exec; clearing the flag here lets just this child inherit
    // it, under the number already written into its arguments.
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    // putenv keeps the pointer instead of copying, so the strings must live until the exec.
    for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
    execvp(a[0], a.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers copied
    // from the test process; wait_exit then reports 127.
    _exit(127);
  }
  // Set in the parent as well as in the child, so the group exists whichever of the two runs
  // first.
  if (pid > 0) setpgid(pid, pid);
  if (fd >= 0) ::close(fd);
  return pid;
}

// Sends sig, polls for about 3 s (300 times 10 ms), then falls back to SIGKILL and a blocking
// wait, so no zombie remains. Ids of 0 or below are skipped, since kill would take them for
// process groups.
void stop_pid(pid_t* pid, int sig = SIGTERM) {
  if (*pid <= 0) return;
  kill(*pid, sig);
  for (int i = 0; i < 300; ++i) {
    int st;
    if (waitpid(*pid, &st, WNOHANG) == *pid) {
      *pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(*pid, SIGKILL);
  int st;
  waitpid(*pid, &st, 0);
  *pid = -1;
}

// Makes one shell word. A single quote inside closes the quoting, adds an escaped quote and
// reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Each word brings its own leading space, so the result is appended directly to a command name.
std::string shell_words(const std::vector<std::string>& args) {
  std::string cmd;
  for (const auto& a : args) cmd += " " + quote(a);
  return cmd;
}

std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "gui";
  std::string n = std::string(info->test_suite_name()) + "." + info->name();
  // Names of parameterized tests contain slashes, which would act as directories in a screenshot
  // path.
  for (char& c : n)
    if (c == '/') c = '_';
  return n;
}

}  // namespace

// ---- Displays ----------------------------------------------------------------------

bool start_x(Display* d, const DisplayOptions& o) {
  // Xvfb picks a free display itself and writes its number and a newline to the descriptor named
  // by -displayfd, so this pipe carries both the name and the sign of readiness.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", o.screen,
                                   "-dpi", "96", "-nolisten", "tcp", "-noreset"};
  if (!o.glx) argv.insert(argv.end(), {"-extension", "GLX"});
  const std::string log = "/tmp/bw-xvfb-" + std::to_string(getpid()) + ".log";
  d->xvfb = start(argv, log, fds[1]);
  ::close(fds[1]);
  std::string num;
  const auto t0 = Clock::now();
  // A loaded machine (builds beside the tests) has been seen to need more
  // than 10 s for a first display.
  while (ms_since(t0) < 30000) {
    // Waits in slices of 100 ms, so the deadline is still checked while Xvfb stays silent.
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    // End of file means Xvfb exited without finishing the line. It can be seen only because the
    // parent has closed its own write end.
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    num += c;
  }
  ::close(fds[0]);
  if (num.empty()) {
    stop_pid(&d->xvfb);
    // What the display server said, for the failure to show why.
    std::fprintf(stderr, "Xvfb gave no display within %lld ms:\n%s\n", static_cast<long long>(ms_since(t0)),
                 sound::run("tail -n 20 " + log).c_str());
    ::unlink(log.c_str());
    return false;
  }
  ::unlink(log.c_str());
  d->name = ":" + num;
  // Has to precede the window manager and the X tools, which find the display through this
  // variable.
  setenv("DISPLAY", d->name.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  if (o.wm) {
    d->wm = start({"openbox", "--sm-disable"});
    // Ready when the root window names a supporting window.
    const bool ok = sound::wait_for(
        [] { return sound::run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos; },
        30000);
    // The processes started so far stay recorded in d, for stop_display to end.
    if (!ok) return false;
  }
  return true;
}

// SIGKILL leaves neither process time for an orderly shutdown, so remaining X clients lose their
// connection abruptly.
void kill_x(Display* d) {
  stop_pid(&d->wm, SIGKILL);
  stop_pid(&d->xvfb, SIGKILL);
}

// Weston runs nested, as a window on the X display, so start_x must have succeeded first. d->name
// then holds the Wayland socket instead of the X display.
bool start_weston(Display* d) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run || !*run || d->xvfb <= 0) return false;
  d->name = "bw-wayland-" + std::to_string(getpid());
  d->weston = start({"weston", "--backend=x11-backend.so", "--socket=" + d->name, "--idle-time=0",
                     "--width=1920", "--height=1080", "--use-pixman"},
                    std::string(run) + "/weston.log");
  // The compositor creates its socket under this path; its appearance is taken as the sign of
  // readiness.
  const std::string sock = std::string(run) + "/" + d->name;
  const bool ok = sound::wait_for([&] {
    struct stat st {};
    return ::stat(sock.c_str(), &st) == 0;
  }, 10000);
  if (!ok) return false;
  setenv("WAYLAND_DISPLAY", d->name.c_str(), 1);
  // Removed only now, because Weston itself needed it. Programs started from here on inherit just
  // the Wayland display.
  unsetenv("DISPLAY");
  return true;
}

void stop_display(Display* d) {
  stop_pid(&d->wm);
  stop_pid(&d->xvfb);
  stop_pid(&d->weston);
}

// ---- The program --------------------------------------------------------------------

bool spawn_program(Program* p, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {BRIMWALL_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  // Counts across the whole test process, so a program restarted within one test writes to a new
  // output file.
  static int n = 0;
  p->out = std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/program-" + std::to_string(++n) + ".out";
  p->pid = start(argv, p->out, -1, env);
  // Tells only that the fork worked; a failed exec shows up later as exit status 127.
  return p->pid > 0;
}

// Returns the exit status, or 128 plus the signal number (137 after SIGKILL), or -1 when there is
// no process or the time runs out. After a timeout the id is kept, so the caller can signal and
// wait again.
int wait_exit(Program* p, int timeout_ms) {
  if (p->pid <= 0) return -1;
  const auto t0 = Clock::now();
  do {
    int st = 0;
    if (waitpid(p->pid, &st, WNOHANG) == p->pid) {
      p->pid = -1;
      if (WIFEXITED(st)) return WEXITSTATUS(st);
      if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (ms_since(t0) < timeout_ms);
  return -1;
}

void signal_program(const Program& p, int sig) {
  if (p.pid > 0) kill(p.pid, sig);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- X tools --------------------------------------------------------------------------

std::string xdotool(const std::vector<std::string>& args) { return sound::run("xdotool" + shell_words(args) + " 2>/dev/null"); }

std::string find_window(const std::string& title, int timeout_ms) {
  // Whole seconds, rounded down but at least 1, because timeout takes 0 as no limit: 2500 ms gives
  // 2. xdotool reads the title as a regular expression, anchored here to match the full name.
  const std::string out = sound::run("timeout " + std::to_string(std::max(1, timeout_ms / 1000)) +
                                     " xdotool search --sync --limit 1 --name " + quote("^" + title + "$") +
                                     " 2>/dev/null");
  std::istringstream in(out);
  std::string first;
  in >> first;
  return first;
}

bool geometry(const std::string& wid, Geometry* g) {
  const std::string out = sound::run("xwininfo -id " + quote(wid) + " 2>/dev/null");
  // Reads the integer after the first occurrence of the label; atoi skips the blanks between. A
  // missing label ends the chain below with false and may leave g partly filled.
  auto num = [&](const char* key, int* v) {
    const size_t at = out.find(key);
    if (at == std::string::npos) return false;
    *v = std::atoi(out.c_str() + at + std::strlen(key));
    return true;
  };
  return num("Absolute upper-left X:", &g->x) && num("Absolute upper-left Y:", &g->y) && num("Width:", &g->w) &&
         num("Height:", &g->h);
}

bool viewable(const std::string& wid) {
  return sound::run("xwininfo -id " + quote(wid) + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

std::string focused_window() {
  std::istringstream in(xdotool({"getwindowfocus"}));
  std::string id;
  in >> id;
  return id;
}

// ---- Pictures ---------------------------------------------------------------------------

double Image::share_not(uint32_t colour, int tol) const {
  if (px.empty()) return 0;
  size_t n = 0;
  for (uint32_t p : px) {
    // Compares the three low bytes and ignores the top one. The break counts a pixel once however
    // many channels differ: with tol 2, 0x102034 against 0x102030 counts, as 4 exceeds 2.
    for (int s = 0; s < 24; s += 8) {
      if (std::abs(int((p >> s) & 0xff) - int((colour >> s) & 0xff)) > tol) {
        ++n;
        break;
      }
    }
  }
  return double(n) / double(px.size());
}

size_t Image::colours() const { return std::set<uint32_t>(px.begin(), px.end()).size(); }

bool load_png(const std::string& path, Image* img) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // On failure cairo returns an error surface, not null, and that one is destroyed too.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_surface_flush(s);
  img->w = cairo_image_surface_get_width(s);
  img->h = cairo_image_surface_get_height(s);
  // Rows in the surface may be padded, so they are copied one by one into the tightly packed px.
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  img->px.resize(size_t(img->w) * size_t(img->h));
  for (int y = 0; y < img->h; ++y)
    std::memcpy(&img->px[size_t(y) * size_t(img->w)], data + size_t(y) * size_t(stride), size_t(img->w) * 4);
  cairo_surface_destroy(s);
  return true;
}

bool screenshot(const std::string& wid, const std::string& path, Image* img) {
  sound::run("import -silent -window " + quote(wid) + " " + quote(path) + " 2>/dev/null");
  return load_png(path, img);
}

// ---- The fixture ------------------------------------------------------------------------

// For a failed test: whether the window manager still runs, what it logged,
// and where a program that still runs is waiting (a start that never shows a
// first frame is most often stuck in the display connection).
void Fixture::describe_hang() {
  if (display_.wm > 0) {
    int st = 0;
    const pid_t r = waitpid(display_.wm, &st, WNOHANG);
    std::printf("---- window manager: %s\n", r == 0 ? "running" : ("ended, status " + std::to_string(st)).c_str());
    // The waitpid above has already reaped it, so stop_display must not signal or wait for that id
    // again.
    if (r == display_.wm) display_.wm = -1;
    std::printf("%s", read_file(home_ + "/home/.cache/openbox/openbox.log").c_str());
  }
  if (program_.pid > 0 && sound::run("command -v gdb").size() > 0) {
    std::printf("---- where the program is\n%s",
                sound::run("gdb -p " + std::to_string(program_.pid) +
                           " -batch -nx -ex 'thread apply all bt 12' 2>/dev/null | grep '^#\\|^Thread' | head -n 80")
                    .c_str());
  }
}

void Fixture::SetUp() {
  char tmpl[] = "/tmp/bw-gui.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  home_ = tmpl;
  ::mkdir((home_ + "/config").c_str(), 0700);
  ::mkdir((home_ + "/home").c_str(), 0700);
  // Set before the sound server, the display and the program start, so that they inherit the
  // temporary directories.
  setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
  setenv("HOME", (home_ + "/home").c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("SDL_RENDER_DRIVER");
  ASSERT_TRUE(sound::start(&server_)) << "no private sound server";
  if (wants_x()) {
    ASSERT_TRUE(start_x(&display_, display_options())) << "no X server";
  }
}

void Fixture::TearDown() {
  // Comes before the kill below, since a backtrace needs the program still running. The logs are
  // printed afterwards, and the home that holds them goes last.
  if (HasFailure()) describe_hang();
  if (program_.pid > 0) {
    signal_program(program_, SIGKILL);
    wait_exit(&program_, 2000);
  }
  if (HasFailure()) {
    std::printf("---- program log\n%s---- program output\n%s", log().c_str(), read_file(program_.out).c_str());
  }
  stop_display(&display_);
  sound::stop(&server_);
  sound::run("rm -rf " + quote(home_));
}

// Counts occurrences that do not overlap; text must not be empty, or the search would not advance.
int Fixture::log_count(const std::string& text) const {
  const std::string l = log();
  int n = 0;
  for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + text.size())) ++n;
  return n;
}

bool Fixture::wait_log(const std::string& text, int timeout_ms, int count) const {
  // Counts from the start of the log, so waiting for a second occurrence takes a count of 2, not
  // 1.
  return sound::wait_for([&] { return log_count(text) >= count; }, timeout_ms);
}

bool Fixture::start_program(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            int timeout_ms) {
  // The program rewrites its log at start; the old one must not answer.
  ::unlink((config_dir() + "/Brimwall.log").c_str());
  // Overwrites program_, so an earlier program has to be stopped and reaped first.
  if (!spawn_program(&program_, args, env)) return false;
  if (!wait_log("Erstes Bild nach", timeout_ms)) return false;
  // The first frame can be presented just before the X server shows the
  // mapped window; the expose that follows brings the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return true;
}

int Fixture::stop_program(int sig) {
  signal_program(program_, sig);
  return wait_exit(&program_, 30000);
}

bool Fixture::shot(const std::string& wid, const std::string& name, Image* img) {
  const char* dir = std::getenv("BW_GUI_SHOTS");
  std::string d = dir && *dir ? dir : "shots";
  ::mkdir(d.c_str(), 0755);
  // A directory given by the environment is used as it is; the default one gets a subdirectory per
  // kind of sound server, so their pictures do not overwrite each other.
  if (!(dir && *dir)) {
    d += "/" + server_.kind;
    ::mkdir(d.c_str(), 0755);
  }
  const std::string path = d + "/" + test_name() + "-" + name + ".png";
  return screenshot(wid, path, img);
}

// Exactly one sink is required, so a duplicate left by an earlier run counts as not routed.
bool Fixture::routed() const { return sound::count_sinks("brimwall") == 1 && sound::default_sink() == "brimwall"; }

bool Fixture::restored() const { return sound::count_sinks("brimwall") == 0 && sound::default_sink() == "speakers"; }

}  // namespace gui
