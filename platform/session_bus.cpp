#include "platform/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/env.h"
#include "version.h"

namespace session_bus {

std::string address() {
  const char* env = std::getenv(env::kSessionBus);
  if (env && *env) return env;
  const char* run = std::getenv(env::kRuntimeDir);
  if (!run || !*run) return {};
  const std::string path = std::string(run) + "/bus";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  return "unix:path=" + path;
}

std::string name() { return version::kAppId; }

std::string object_path() {
  std::string p = "/";
  for (const char* c = version::kAppId; *c; ++c) p += *c == '.' ? '/' : *c == '-' ? '_' : *c;
  return p;
}

}  // namespace session_bus
