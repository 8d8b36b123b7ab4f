#include "support/sound.h"

#include <signal.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

extern "C" const char* __tsan_default_suppressions();

namespace sound {
namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// Applies the "export K=V" lines that start.sh prints (values are %q-quoted
// by bash; the sandbox paths never need more than plain words). A restart
// prints the same values again while the engine's threads may be reading the
// environment (the client library looks up its variables on every connect),
// and setenv is no safe writer beside a reader: a value that is already set
// is left alone, and the server's process id, which only changes, is kept in
// the record alone.
void apply_exports(const std::string& text, Server* s) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) != 0) continue;
    std::istringstream words(line.substr(7));
    std::string kv;
    while (words >> kv) {
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "SOUND_SANDBOX_PID") {
        s->pid = static_cast<pid_t>(std::atoi(v.c_str()));
        continue;
      }
      if (k == "SOUND_SANDBOX_DIR") s->dir = v;
      const char* now = std::getenv(k.c_str());
      if (!now || v != now) setenv(k.c_str(), v.c_str(), 1);
    }
  }
}

bool run_start(Server* s, const std::string& extra) {
  std::string cmd = std::string("bash ") + BW_SERVER_DIR + "/start.sh " + s->kind + extra;
  const std::string out = run(cmd);
  apply_exports(out, s);
  return s->pid > 0 && !s->dir.empty();
}

// Programs started by a test (the program itself among them) take the same
// ThreadSanitizer suppressions as the test, through TSAN_OPTIONS.
// The file lives in the sandbox directory and goes with it.
void export_tsan_suppressions(const std::string& dir) {
  const std::string path = dir + "/tsan.supp";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  std::fputs(__tsan_default_suppressions(), f);
  std::fclose(f);
  setenv("TSAN_OPTIONS", ("suppressions=" + path).c_str(), 1);
}

}  // namespace

std::string kind() {
  const char* k = std::getenv("BW_SOUND_SERVER");
  return k && *k ? k : "pulseaudio";
}

bool start(Server* s, const std::string& sinks) {
  s->kind = kind();
  if (!sinks.empty()) setenv("SOUND_SANDBOX_SINKS", sinks.c_str(), 1);
  const bool ok = run_start(s, "");
  unsetenv("SOUND_SANDBOX_SINKS");
  if (ok) export_tsan_suppressions(s->dir);
  return ok;
}

bool restart(Server* s) {
  s->pid = -1;
  return run_start(s, " --dir " + s->dir);
}

namespace {
// The process is gone or a zombie (whoever adopted it may never reap it).
bool process_ended(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}
}  // namespace

void kill_server(const Server& s) {
  if (s.pid > 0) kill(s.pid, SIGKILL);
  // Gone means: no longer answering, and the process itself ended (a server
  // started into the same directory while the old one is still dying
  // exits at once).
  wait_for([] { return system("pactl info >/dev/null 2>&1") != 0; }, 3000);
  if (s.pid > 0) wait_for([&] { return process_ended(s.pid); }, 3000);
}

void stop(Server* s) {
  if (s->dir.empty()) return;
  run(std::string("bash ") + BW_SERVER_DIR + "/stop.sh " + s->dir + " >/dev/null 2>&1");
  run("rm -rf /tmp/bw-programs-" + std::to_string(getpid()));  // play_as's copies
  s->dir.clear();
}

std::string run(const std::string& shell_command) {
  std::string out;
  FILE* p = popen(shell_command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string pactl(const std::string& args) { return run("pactl " + args + " 2>/dev/null"); }

std::string pulse_cli(const std::string& command) {
  const char* run_dir = std::getenv("XDG_RUNTIME_DIR");
  if (!run_dir) return "";
  // pacmd insists on a PID file, which the private server does not write.
  return run("python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); "
             "s.sendall((sys.argv[2]+\"\\nexit\\n\").encode()); print(s.recv(65536).decode())' " +
             std::string(run_dir) + "/pulse/cli '" + command + "' 2>&1");
}

namespace {

// PipeWire: the id of the first object of `type` ("Node", "Client") whose
// property `key` is `value` (and, for nodes, whose media class is `cls`).
std::string pipewire_id(const std::string& type, const std::string& key, const std::string& value,
                        const std::string& cls = "") {
  const std::string py =
      "import json,sys\n"
      // pw-dump may follow its dump with updates that arrived meanwhile, as
      // further JSON documents: read them all.
      "t=sys.stdin.read(); d=json.JSONDecoder(); i=0; objs=[]\n"
      "while True:\n"
      "  while i<len(t) and t[i].isspace(): i+=1\n"
      "  if i>=len(t): break\n"
      "  v,i=d.raw_decode(t,i); objs+=v if isinstance(v,list) else [v]\n"
      "for o in objs:\n"
      "  p=(o.get('info') or {}).get('props') or {}\n"
      "  if o['type'].endswith(':'+sys.argv[1]) and p.get(sys.argv[2])==sys.argv[3] and "
      "(not sys.argv[4] or p.get('media.class')==sys.argv[4]):\n"
      "    print(o['id']); break\n";
  return trim(run("pw-dump 2>/dev/null | python3 -c \"" + py + "\" '" + type + "' '" + key + "' '" + value + "' '" +
                  cls + "'"));
}

bool pipewire_destroy(const std::string& id) {
  return !id.empty() && system(("pw-cli destroy " + id + " >/dev/null 2>&1").c_str()) == 0;
}

// PulseAudio: the index of the first client or playback stream of `app`.
std::string pulse_index(const std::string& list, const std::string& header, const std::string& app) {
  std::istringstream in(pactl("list " + list));
  std::string line, index;
  while (std::getline(in, line)) {
    if (line.rfind(header, 0) == 0) index = line.substr(header.size());
    if (line.find("application.name = \"" + app + "\"") != std::string::npos) return index;
  }
  return "";
}

}  // namespace

bool kill_playback(const std::string& app) {
  if (kind() == "pipewire") return pipewire_destroy(pipewire_id("Node", "application.name", app, "Stream/Output/Audio"));
  const std::string i = pulse_index("sink-inputs", "Sink Input #", app);
  return !i.empty() && !pulse_cli("kill-sink-input " + i).empty();
}

bool kill_client(const std::string& app) {
  if (kind() == "pipewire") return pipewire_destroy(pipewire_id("Client", "application.name", app));
  const std::string i = pulse_index("clients", "Client #", app);
  return !i.empty() && !pulse_cli("kill-client " + i).empty();
}

bool remove_device(const std::string& name) {
  if (kind() == "pipewire") return pipewire_destroy(pipewire_id("Node", "node.name", name));
  std::istringstream in(pactl("list short modules"));
  std::string line;
  while (std::getline(in, line))
    if (line.find("sink_name=" + name + " ") != std::string::npos)
      return system(("pactl unload-module " + line.substr(0, line.find('\t')) + " >/dev/null 2>&1").c_str()) == 0;
  return false;
}

bool add_device(const std::string& name, const std::string& description) {
  if (kind() == "pipewire") {
    // object.linger: the node stays when pw-cli ends.
    return system(("pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=" + name +
                   " node.description=" + description +
                   " media.class=Audio/Sink audio.position=[FL FR] object.linger=true }' >/dev/null 2>&1")
                      .c_str()) == 0;
  }
  return system(("pactl load-module module-null-sink sink_name=" + name +
                 " norewinds=1 format=float32le rate=48000 >/dev/null 2>&1")
                    .c_str()) == 0;
}

std::string default_sink() { return trim(pactl("get-default-sink")); }

bool set_default_sink(const std::string& name) {
  pactl("set-default-sink " + name);
  return wait_for([&] { return default_sink() == name; }, 5000);
}

namespace {
std::map<uint32_t, std::string> sink_names() {
  std::map<uint32_t, std::string> m;
  std::istringstream in(pactl("list short sinks"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    uint32_t idx;
    std::string name;
    if (f >> idx >> name) m[idx] = name;
  }
  return m;
}
}  // namespace

int count_sinks(const std::string& name) {
  int n = 0;
  for (const auto& [idx, nm] : sink_names()) n += nm == name;
  return n;
}

uint32_t sink_index(const std::string& name) {
  for (const auto& [idx, nm] : sink_names())
    if (nm == name) return idx;
  return UINT32_MAX;
}

bool sink_muted(const std::string& name) {
  return pactl("get-sink-mute " + name).find("yes") != std::string::npos;
}

std::vector<Input> inputs() {
  const auto names = sink_names();
  std::vector<Input> list;
  std::istringstream in(pactl("list sink-inputs"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Sink Input #", 0) == 0) {
      list.push_back(Input{});
      list.back().index = static_cast<uint32_t>(std::strtoul(line.c_str() + 12, nullptr, 10));
      continue;
    }
    if (list.empty()) continue;
    const size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) continue;
    const std::string l = line.substr(a);
    if (l.rfind("Sink: ", 0) == 0) {
      auto it = names.find(static_cast<uint32_t>(std::strtoul(l.c_str() + 6, nullptr, 10)));
      list.back().sink = it == names.end() ? "" : it->second;
    } else if (l.rfind("application.name = \"", 0) == 0) {
      list.back().app = l.substr(20, l.size() - 21);
    }
  }
  return list;
}

std::string sink_of(const std::string& app) {
  for (const auto& i : inputs())
    if (i.app == app) return i.sink;
  return "";
}

Child spawn(const std::vector<std::string>& argv) {
  Child c;
  std::vector<char*> a;  // built before the fork, as in start_piped
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  c.pid = fork();
  if (c.pid == 0) {
    setpgid(0, 0);
    execvp(a[0], a.data());
    _exit(127);
  }
  if (c.pid > 0) setpgid(c.pid, c.pid);
  return c;
}

void kill_child(Child* c, int sig) {
  if (c->pid <= 0) return;
  kill(c->pid, sig);
  int st;
  waitpid(c->pid, &st, 0);
  c->pid = -1;
}

bool child_gone(const Child& c, int timeout_ms) {
  return wait_for([&] {
    int st;
    return waitpid(c.pid, &st, WNOHANG) == c.pid;
  }, timeout_ms);
}

Child play(const std::string& app, double amp, const std::string& device) {
  std::vector<std::string> argv = {BW_PROBE_EXE, "play", app, std::to_string(amp)};
  if (!device.empty()) argv.push_back(device);
  return spawn(argv);
}

Child play_as(const std::string& binary, const std::string& app, double amp, const std::string& device) {
  const std::string dir = "/tmp/bw-programs-" + std::to_string(getpid());
  const std::string exe = dir + "/" + binary;
  run("mkdir -p " + dir + " && [ -x " + exe + " ] || cp " + BW_PROBE_EXE + " " + exe);
  std::vector<std::string> argv = {exe, "play", app, std::to_string(amp)};
  if (!device.empty()) argv.push_back(device);
  return spawn(argv);
}

double Recording::peak() const {
  double p = 0;
  for (float v : samples) p = std::max(p, static_cast<double>(std::fabs(v)));
  return p;
}

double Recording::tone(double freq_hz) const {
  const size_t n = samples.size() / 2;
  if (n == 0) return 0;
  const double coeff = 2 * std::cos(2 * M_PI * freq_hz / 48000.0);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = samples[2 * i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

// In a child process: a second libpulse client inside a test process would
// share libpulse's recycled memory with the engine's threads, which
// ThreadSanitizer cannot follow.
Recording record(const std::string& source, double seconds) {
  Recording r;
  const std::string cmd = std::string(BW_PROBE_EXE) + " record " + source + " " + std::to_string(seconds);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  r.samples.resize(static_cast<size_t>(seconds * 48000) * 2);
  const size_t got = fread(r.samples.data(), sizeof(float), r.samples.size(), p);
  r.samples.resize(got);
  pclose(p);
  return r;
}

bool start_piped(Piped* p, const std::string& exe, const std::vector<std::string>& args, bool own_group) {
  int to[2], from[2];
  if (pipe(to) != 0 || pipe(from) != 0) return false;
  // Built before the fork: the test process has threads, so the child only
  // rearranges descriptors and execs.
  std::vector<char*> a = {const_cast<char*>(exe.c_str())};
  for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  p->pid = fork();
  if (p->pid == 0) {
    if (own_group) setpgid(0, 0);
    dup2(to[0], 0);
    dup2(from[1], 1);
    for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
    execv(a[0], a.data());
    _exit(127);
  }
  close(to[0]);
  close(from[1]);
  p->in = to[1];
  p->out = fdopen(from[0], "r");
  char line[256];
  return p->out && fgets(line, sizeof line, p->out) && std::string(line) == "ready\n";
}

bool start_driver(Driver* d, const std::vector<std::string>& args) {
  return start_piped(d, BW_DRIVER_EXE, args, true);
}

void send(Driver* d, const std::string& command) {
  const std::string l = command + "\n";
  if (d->in >= 0 && write(d->in, l.data(), l.size()) < 0) return;
}

std::string status_line(Driver* d) {
  send(d, "status");
  char line[1024];
  if (!d->out || !fgets(line, sizeof line, d->out)) return "";
  return trim(line);
}

std::string field(const std::string& status_line, const std::string& key) {
  std::istringstream in(status_line);
  std::string kv;
  while (in >> kv)
    if (kv.rfind(key + "=", 0) == 0) return kv.substr(key.size() + 1);
  return "";
}

namespace {
void close_driver(Driver* d) {
  if (d->in >= 0) close(d->in);
  if (d->out) fclose(d->out);
  d->in = -1;
  d->out = nullptr;
}
}  // namespace

int quit(Driver* d) {
  if (d->pid <= 0) return -1;
  send(d, "quit");
  int st = 0;
  waitpid(d->pid, &st, 0);
  d->pid = -1;
  close_driver(d);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void kill_driver(Driver* d, int sig) {
  if (d->pid <= 0) return;
  kill(d->pid, sig);
  int st;
  waitpid(d->pid, &st, 0);
  d->pid = -1;
  close_driver(d);
}

bool wait_field(Driver* d, const std::string& key, const std::string& value, int timeout_ms) {
  return wait_for([&] { return field(status_line(d), key) == value; }, timeout_ms);
}

bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool holds(const std::function<bool()>& pred, int window_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(window_ms);
  do {
    if (!pred()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return pred();
}

}  // namespace sound
