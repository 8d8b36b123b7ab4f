// Configuration directory, packaging kind and desktop language, read from the
// environment on every call. Lock-free: the only state is the self-test
// override, which is set before any other thread exists.
#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/env.h"

namespace paths {
namespace {

// Replaces the configuration directory while the self-test runs (main thread).
std::string g_selftest_dir;

// The value of an environment variable, or null when it is unset or empty.
const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// The value of an environment variable when it is an absolute path. A
// relative one would name a folder below whatever the working directory
// happens to be, so that settings seemed to vanish between starts and the
// instance lock missed the other instance.
const char* absolute_env(const char* name) {
  const char* v = env_nonempty(name);
  return (v && v[0] == '/') ? v : nullptr;
}

// HOME when it is absolute, else the home directory of the user's password
// entry; empty when there is neither.
std::string home_dir() {
  if (const char* home = absolute_env(env::kHome)) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw {};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

// mkdir on every prefix ending before a "/" and on the whole path; errors
// (already there, no permission) are left for the first file operation.
void make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string prefix = path.substr(0, i);
      if (prefix.size() > 1) ::mkdir(prefix.c_str(), 0700);
    }
  }
}

}  // namespace

void set_config_dir_for_selftest(const std::string& dir) { g_selftest_dir = dir; }

std::string config_dir() {
  if (!g_selftest_dir.empty()) return g_selftest_dir;
  std::string dir;
  if (const char* xdg = absolute_env(env::kConfigHome))
    dir = std::string(xdg) + "/Brimwall";
  else if (const std::string home = home_dir(); !home.empty())
    dir = home + "/.config/Brimwall";
  else
    return {};
  make_dirs(dir);
  return dir;
}

const char* package_kind() {
  if (env_nonempty(env::kSnap)) return "snap";
  if (env_nonempty(env::kFlatpakId)) return "flatpak";
  if (env_nonempty(env::kAppDir)) return "appimage";
  return "plain";
}

bool is_sandboxed() { return env_nonempty(env::kSnap) || env_nonempty(env::kFlatpakId); }

std::string display(const std::string& path) { return path; }

std::string system_language() {
  // The program's own override first, then the standard variables in the
  // order the C library gives them priority.
  static const char* const kVars[] = {env::kLang, env::kLanguage, env::kLcAll, env::kLcMessages, env::kLangC};
  for (const char* name : kVars) {
    const char* v = env_nonempty(name);
    if (!v) continue;
    std::string s(v);
    for (char cut : {':', '.', '@'}) {
      size_t at = s.find(cut);
      if (at != std::string::npos) s.resize(at);
    }
    if (s.size() > 1 && s != "C" && s != "POSIX") return s;
  }
  return "en";
}

}  // namespace paths
