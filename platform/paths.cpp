// Configuration directory, packaging kind and desktop language, read from the
// environment on every call. Lock-free: the only state is the self-test
// override, which is set before any other thread exists.
#include "platform/paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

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
  if (const char* xdg = env_nonempty(env::kConfigHome))
    dir = std::string(xdg) + "/Brimwall";
  else if (const char* home = env_nonempty(env::kHome))
    dir = std::string(home) + "/.config/Brimwall";
  else
    dir = ".Brimwall";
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
