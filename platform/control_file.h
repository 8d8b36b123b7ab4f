#pragma once
// The way a verb of the command line reaches an instance that is not on a
// session bus: a small request file in the configuration directory and the
// signal SIGUSR2 to the process the lock file names; the instance answers in
// a reply file beside it. Both files are plain "key=value" lines of at most
// kMaxBytes, private to the user (0600), never followed through a link, and
// removed by the side that reads them.
//
//   request:  verb=<word>            reply:  rc=<exit code of the verb>
//             name=<preset name>             Active=0|1, Muted=0|1, Preset=...,
//                                            OutputDevice=..., Status=...,
//                                            Valid=<the preset names, for rc 1>
#include <map>
#include <string>

namespace control_file {

constexpr size_t kMaxBytes = 1024;

std::string request_path();  // paths::config_dir() + "/Brimwall.ctl"
std::string reply_path();    // ... + "/Brimwall.ctl.reply"

// Writes the lines through a temporary file and a rename, so that the reader
// never sees half of them. False when it cannot.
bool put(const std::string& path, const std::map<std::string, std::string>& lines);
// Reads and removes the file: false when there is none, or when it is not a
// regular file of ours or longer than kMaxBytes (then it is only removed).
// A value ends at its line's end; keys without "=" are skipped.
bool take(const std::string& path, std::map<std::string, std::string>* lines);

}  // namespace control_file
