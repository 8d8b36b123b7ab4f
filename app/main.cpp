// Brimwall's entry point: the command line, then the start-up sequence and,
// after the window closes, the shutdown.
//
// Start-up order (each step's reason is where it happens):
//   crash handler -> one-shot commands -> guard -> instance lock (or
//   hand-over) -> log -> settings -> language, design -> crash paths ->
//   autostart repair -> version line -> "--devices" -> start
//   options -> crash report of the last run -> settings to the interface ->
//   window system and hidden window (or the end, before the sound is
//   touched) -> the interface's start wishes to the engine -> engine -> exit
//   handler -> window loop.
// Shutdown: engine (routing back) -> guard -> settings saved -> log closed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/audio_port.h"
#include "app/cli.h"
#include "app/con.h"
#include "app/ctl.h"
#include "app/instance.h"
#include "audio/audio.h"
#include "audio/guard.h"
#include "dsp/params.h"
#include "dsp/presets.h"
#include "gfx/theme.h"
#include "platform/autostart.h"
#include "platform/crash_handler.h"
#include "platform/env.h"
#include "platform/i18n.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "settings/settings.h"
#include "shell/shell.h"
#include "ui/ui.h"
#include "version.h"

namespace {

// The instance lock's descriptor. Never closed: the lock ends with the
// process.
int g_lock_fd = -1;

// Sleeps for ms; an interrupted sleep goes on with the time that is left.
void sleep_ms(long ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// ---- Single-instance lock ------------------------------------------------------
//
// The lock is tried before the log is opened: opening the log empties it, and
// a second start must leave the running instance's log alone. The holder
// writes its process id as soon as it has the lock, so that a second start
// never reads the id of an earlier run (and signals a stranger).

enum class Lock { Ours, Other, None };

// Opens the lock file and tries the lock. Anything but a regular file of
// this user's counts as unusable, so the program runs without the protection
// instead of hanging or writing elsewhere: O_NOFOLLOW, since the holder
// empties the file and writes its id into it (through a symlink that would
// be another of the user's files); O_NONBLOCK, since a FIFO would block the
// open. *why gets the log line for an unusable file (the log is not open
// yet).
Lock try_lock(std::string* why) {
  const std::string path = paths::config_dir() + "/Brimwall.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    const bool foreign = fd >= 0 || err == ELOOP || err == EISDIR || err == ENXIO;
    *why = (foreign ? "Sperrdatei unbrauchbar (keine eigene Datei), Start ohne Schutz vor zweitem Start: "
                    : "Sperrdatei nicht zu oeffnen, Start ohne Schutz vor zweitem Start: ") +
           path + (foreign ? "" : std::string(": ") + std::strerror(err));
    return Lock::None;
  }
  g_lock_fd = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Held by another process; any other failure (a file system without
    // locks) leaves the program without the protection, not without a start.
    if (errno == EWOULDBLOCK) return Lock::Other;
    ::close(fd);
    g_lock_fd = -1;
    return Lock::None;
  }
  if (::ftruncate(fd, 0) == 0) {
    char buf[24];
    const int n = std::snprintf(buf, sizeof buf, "%ld\n", static_cast<long>(::getpid()));
    (void)!::pwrite(fd, buf, static_cast<size_t>(n), 0);
  }
  return Lock::Ours;
}

// A second start: the running instance is asked to show its window, and this
// one ends without touching anything of it.
[[noreturn]] void hand_over() {
  char buf[32] = {};
  if (::pread(g_lock_fd, buf, sizeof buf - 1, 0) > 0) {
    const long pid = std::strtol(buf, nullptr, 10);
    if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGUSR1);
  }
  con::print("Brimwall laeuft bereits — Fenster nach vorn geholt.\n");
  guard::stop();
  std::exit(0);
}

// ---- "--devices" ------------------------------------------------------------------

// The output devices, the followed one marked "*". The listing only reads the
// server, so a running installation's routing stays as it is and its devices
// are listed as well.
int list_devices() {
  audio::start_listing();
  for (int i = 0; i < 40 && audio::status().state != audio::State::Running; ++i) sleep_ms(100);
  const audio::Status st = audio::status();
  int rc = 1;
  if (st.state == audio::State::Running) {
    for (const audio::Device& d : audio::devices())
      con::printf("%s %-60s %s\n", d.name == st.follow ? "*" : " ", d.name.c_str(), d.description.c_str());
    rc = 0;
  } else {
    con::print("Kein Tonserver erreichbar.\n");
  }
  audio::stop();
  return rc;
}

// ---- Start options ------------------------------------------------------------------

// Folds the start options into the settings, in their fixed order ("--size"
// reads `compact` as the two steps before it left it). Returns the "--device"
// value for the engine.
std::string apply_start_options(const std::vector<std::string>& args, Settings* s) {
  s->active = s->active_on_start && !cli::has(args, "--off");
  if (cli::has(args, "--compact")) s->compact = true;
  if (cli::has(args, "--collapsed")) s->collapsed = true;
  if (cli::has(args, "--settings")) {
    s->compact = false;
    ui::open_settings_at_start();
  }
  const std::string size = cli::arg_value(args, "--size");
  int w = 0, h = 0;
  if (std::sscanf(size.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
    if (s->compact) {
      s->mini_x = s->mini_y = -1;
      s->mini_w = w, s->mini_h = h;
    } else {
      s->win_x = s->win_y = -1;
      s->win_w = w, s->win_h = h;
    }
  }
  const std::string theme = cli::arg_value(args, "--theme");
  if (theme == "dark" || theme == "light") {
    s->theme = theme;
    theme::set_dark(theme == "dark");
  }
  const std::string preset = cli::arg_value(args, "--preset");
  if (!preset.empty()) {
    if (preset == "clean") s->params = fx::clean_params();
    for (const std::string& name : {"lpreset_" + preset, "preset_" + preset}) {
      const int i = fx::find_preset(name);
      if (i < 0) continue;
      const float output = s->params.knob[fx::kKnobOutput];
      const int before = s->preset.rfind("b:", 0) == 0 ? fx::find_preset(s->preset.substr(2)) : -1;
      fx::preset_leveller(before < 0 ? nullptr : &fx::presets()[static_cast<size_t>(before)],
                          fx::presets()[static_cast<size_t>(i)], &s->auto_level, &s->auto_level_target);
      s->preset = "b:" + name;
      s->params = fx::presets()[static_cast<size_t>(i)].params;
      s->params.knob[fx::kKnobOutput] = output;
    }
  }
  return cli::arg_value(args, "--device");
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, so that a crash anywhere later leaves a report.
  crash_handler::install();
  std::vector<std::string> args(argv + 1, argv + argc);
  // A verb acts on the running instance and ends; it starts nothing here.
  if (ctl::is_verb(args)) return ctl::run(args);
  if (auto rc = cli::answer_one_shot(args)) return *rc;

  // Without a configuration directory there is no instance lock and nowhere
  // to keep the settings: refused before anything is started.
  if (paths::config_dir().empty()) {
    std::fprintf(stderr,
                 "Brimwall: kein Konfigurationsordner — XDG_CONFIG_HOME und HOME sind nicht gesetzt oder kein "
                 "absoluter Pfad, und der Benutzer hat kein Heimatverzeichnis. Start abgebrochen.\n");
    return 1;
  }

  // The guard comes first: whatever starts later may die and leave routing
  // behind.
  guard::start();

  const bool listing = cli::has(args, "--devices");
  std::string lock_trouble;
  const Lock lock = listing ? Lock::None : try_lock(&lock_trouble);
  if (lock == Lock::Other) hand_over();
  // From here a second start may send its SIGUSR1, whose default action
  // would end this process before the window's own handler is in place;
  // until then a request to come to the front has nothing to raise anyway.
  if (lock == Lock::Ours) {
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGUSR2, SIG_IGN);  // a verb's request (app/ctl.cpp), likewise
  }
  // A "--devices" listing while an instance runs must not empty that
  // instance's log either; the listing takes no lock of its own, it only looks.
  if (!listing || !instance::running()) logger::init(paths::config_dir(), "Brimwall");
  if (!lock_trouble.empty()) logger::warn(lock_trouble);

  // Loaded once the log is open, so that what loading finds (a damaged file
  // set aside, a newer version's file kept aside) reaches the log file; a
  // second start never gets here and leaves the files alone.
  std::string newer_copy;
  Settings settings = settings::load(&newer_copy);
  if (!newer_copy.empty()) ui::set_newer_settings_kept();
  i18n::set_language(settings.language);
  theme::set_dark(settings.theme != "light");
  crash_handler::set_log_path(logger::file_path());
  crash_handler::set_report_path(paths::config_dir() + "/crash_report.txt");
  autostart::migrate();
  const char* revision = std::getenv(env::kSnapRevision);
  logger::info(std::string("Brimwall ") + version::kVersion + " (Build " + version::kBuild + ", " +
               paths::package_kind() + (revision ? std::string(" rev ") + revision : "") + ")");

  if (listing) {
    const int rc = list_devices();
    guard::stop();
    return rc;
  }

  const std::string device = apply_start_options(args, &settings);

  std::string report;
  if (crash_handler::pending_report(&report)) {
    logger::warn("Absturzbericht vom letzten Lauf gefunden: " + crash_handler::report_path());
    settings.compact = false;  // the note needs the full window
    ui::set_crash_report(report);
  }

  ui::init(&settings, false);

  // The display can go at any moment of the run, and the window system ends
  // the process as soon as it has said so: the sound routing is put back
  // first; the settings are not saved on this path.
  on_display_lost([] {
    audio::stop();
    guard::stop();
    logger::info("Quit (X connection lost)");
  });

  // The window first: without a usable display the program ends here, before
  // its sink is loaded or any stream is moved.
  std::string why;
  if (open_gui(&why) != 0) {
    std::fprintf(stderr, "Brimwall: kein Fenster moeglich — %s. Ende; der Ton bleibt, wie er war.\n", why.c_str());
    guard::stop();
    logger::info("Beendet");
    logger::shutdown();
    return 1;
  }

  ui::connect_engine(app::kAudioEngine, device);
  audio::start(!cli::has(args, "--no-takeover"));

  // A process end through exit() from anywhere still releases the routing
  // and the guard (both stops are safe twice).
  std::atexit([] {
    audio::stop();
    guard::stop();
  });

  if (cli::has(args, "--hidden")) start_hidden();
  const int rc = run_gui();

  audio::stop();
  guard::stop();
  // The interface writes the file, here as after each of its changes.
  if (!ui::persist()) {
    // The window's note has gone with the window; the log may be what could
    // not be written either.
    std::fprintf(stderr, "Brimwall: Einstellungen nicht gespeichert, die letzten Aenderungen sind verloren: %s\n",
                 settings::file_path().c_str());
  }
  logger::info("Beendet");
  logger::shutdown();
  return rc;
}
