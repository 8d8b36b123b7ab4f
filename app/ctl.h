#pragma once
// `brimwall ctl VERB`: acts on the running instance and ends. A plain word
// first, so that no verb can be read as one of the start options ("--off",
// "--preset" mean something at start).
//
//   on, off, toggle      the limiter           preset NAME   choose a preset
//   mute, unmute         the sound             show, quit    the window, the end
//   status               prints the state
//
// Through the session bus (the instance's control object); without a bus,
// the lock file's way: show and quit as the second start's signals to the
// process it names, the others as a request file with SIGUSR2
// (platform/control_file.h).
#include <string>
#include <vector>

namespace ctl {

// Exit codes of a verb.
enum Exit : int {
  kDone = 0,
  kRefused = 1,     // the instance said no (an unknown preset) or could not be asked
  kUsage = 2,       // no such verb, or a missing or extra word
  kNotRunning = 3,  // no instance runs
};

// True when the command line is a verb (its first word is "ctl").
bool is_verb(const std::vector<std::string>& args);
// Carries out the verb of args ("ctl" first); the exit code.
int run(const std::vector<std::string>& args);

}  // namespace ctl
