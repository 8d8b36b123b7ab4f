#pragma once
// Test support for the sound path: a private sound server per test (started
// by server/start.sh, PulseAudio or PipeWire's pulse server as chosen by the
// environment variable BW_SOUND_SERVER), foreign players and recorders, and
// readings of the server through pactl.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sound {

// ---- The private server --------------------------------------------------

struct Server {
  std::string kind;  // "pulseaudio" or "pipewire"
  std::string dir;   // the sandbox directory
  pid_t pid = -1;    // the process that speaks the pulse protocol
};

// The kind the tests run against: $BW_SOUND_SERVER, default "pulseaudio".
std::string kind();
// Starts a server and exports its variables into this process's environment
// (so that libpulse clients started afterwards, and child programs, use it).
// `sinks` replaces the stand-in devices ("name:Description ...").
bool start(Server* s, const std::string& sinks = "");
// Restarts whatever of the server has died, in the same sandbox directory.
bool restart(Server* s);
void kill_server(const Server& s);  // SIGKILL to the pulse-speaking process
void stop(Server* s);

// ---- Readings through pactl -----------------------------------------------

std::string run(const std::string& shell_command);  // stdout of a shell command
std::string pactl(const std::string& args);
// A command of PulseAudio's command-line interface (PulseAudio only), sent to
// the socket that server/start.sh opens for it.
std::string pulse_cli(const std::string& command);
std::string default_sink();
// Sets the default as a user would and waits until a new connection reads it
// back: PipeWire acknowledges the change before its session manager makes it.
bool set_default_sink(const std::string& name);
int count_sinks(const std::string& name);
uint32_t sink_index(const std::string& name);  // UINT32_MAX when missing
bool sink_muted(const std::string& name);

struct Input {
  uint32_t index = 0;
  std::string sink;  // sink name
  std::string app;   // "application.name"
};
std::vector<Input> inputs();
// The sink the playback stream of the given application plays to ("" none).
std::string sink_of(const std::string& app);

// ---- Things that happen to the server from outside ---------------------------
// (PulseAudio through its command-line interface and modules, PipeWire
// through pw-dump and pw-cli.)

// Ends the playback stream of an application, or its whole connection.
bool kill_playback(const std::string& app);
bool kill_client(const std::string& app);
// A real device goes away and comes back (a stand-in null sink).
bool remove_device(const std::string& name);
bool add_device(const std::string& name, const std::string& description);

// ---- Foreign programs ------------------------------------------------------

// A child process in its own process group.
struct Child {
  pid_t pid = -1;
};
Child spawn(const std::vector<std::string>& argv);
void kill_child(Child* c, int sig = 15);  // signals and reaps
bool child_gone(const Child& c, int timeout_ms);

// A foreign player (the probe program) playing a 1 kHz sine of amplitude
// `amp` until stopped, as application `app`, on `device` ("" = default).
Child play(const std::string& app, double amp, const std::string& device = "");
// The same player as a program of its own: a copy of the probe named
// `binary` (the server sees it as the stream's process binary).
Child play_as(const std::string& binary, const std::string& app, double amp, const std::string& device = "");

struct Recording {
  std::vector<float> samples;  // interleaved stereo
  double peak() const;
  double tone(double freq_hz) const;  // amplitude of that sine, left channel
};
// Records `seconds` from a source (10 ms fragments); empty on failure.
Recording record(const std::string& source, double seconds);

// A helper program of the tests, talked to through its standard input and
// output; it prints "ready" once it is set up.
struct Piped {
  pid_t pid = -1;
  int in = -1;
  FILE* out = nullptr;
};
// Starts `exe` with `args` (in a process group of its own when own_group) and
// waits for its "ready".
bool start_piped(Piped* p, const std::string& exe, const std::vector<std::string>& args, bool own_group);

// The test driver program: the start-up path without the window.
using Driver = Piped;
bool start_driver(Driver* d, const std::vector<std::string>& args);  // waits for "ready"
void send(Driver* d, const std::string& command);
std::string status_line(Driver* d);
std::string field(const std::string& status_line, const std::string& key);
int quit(Driver* d);               // "quit", then the exit code (-1 when killed)
void kill_driver(Driver* d, int sig);
// Polls the driver's status until field `key` has `value`.
bool wait_field(Driver* d, const std::string& key, const std::string& value, int timeout_ms);

// ---- Waiting -----------------------------------------------------------------

// Polls until `pred` holds; false when it did not within the time limit.
bool wait_for(const std::function<bool()>& pred, int timeout_ms);
// For what must not happen: polls `pred` for the whole window and fails as
// soon as it does not hold (a fixed window is inherent to such a check).
bool holds(const std::function<bool()>& pred, int window_ms);

}  // namespace sound
