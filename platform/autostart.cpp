// The login autostart entry. The command and icon depend on how the program
// was packaged (Snap, Flatpak, AppImage, plain executable); an AppImage that
// was moved leaves a stale entry, which migrate rewrites at the next start.
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/env.h"
#include "platform/logger.h"

namespace autostart {
namespace {

constexpr const char* kEntryName = "Brimwall.desktop";

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

// Inside a Snap the package's own home (the Snap system starts entries found
// there); otherwise the real home. XDG_CONFIG_HOME is not consulted.
std::string autostart_dir() {
  const char* home = env_nonempty(env::kSnap) ? env_nonempty(env::kHome) : nullptr;
  if (!env_nonempty(env::kSnap)) {
    home = env_nonempty(env::kSnapRealHome);
    if (!home) home = env_nonempty(env::kHome);
  }
  return home ? std::string(home) + "/.config/autostart" : std::string();
}

std::string entry_path(const std::string& dir) { return dir + "/" + kEntryName; }

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string exec_command(const std::string& args) {
  std::string cmd;
  if (const char* snap = env_nonempty(env::kSnapName)) {
    cmd = snap;
  } else if (const char* flatpak = env_nonempty(env::kFlatpakId)) {
    cmd = std::string("flatpak run ") + flatpak;
  } else if (const char* appimage = env_nonempty(env::kAppImage)) {
    cmd = quoted(appimage);
  } else {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, 4095);
    cmd = n > 0 ? quoted(std::string(buf, static_cast<size_t>(n))) : "Brimwall";
  }
  if (!args.empty()) cmd += " " + args;
  return cmd;
}

std::string icon() {
  if (const char* snap = env_nonempty(env::kSnapName))
    return std::string("/snap/") + snap + "/current/meta/gui/icon.png";
  if (const char* flatpak = env_nonempty(env::kFlatpakId)) return flatpak;
  return "brimwall";
}

// Value escapes of the desktop-entry format: \s \n \t \r, and a backslash
// before any other character stands for that character.
std::string unescape_value(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The program path of an Exec value: a quoted first argument (a backslash
// makes the next character literal) or the text up to the first space; "%%"
// stands for one percent sign.
std::string first_argument(const std::string& cmd) {
  std::string out;
  if (!cmd.empty() && cmd[0] == '"') {
    for (size_t i = 1; i < cmd.size(); ++i) {
      if (cmd[i] == '\\' && i + 1 < cmd.size()) {
        out += cmd[++i];
      } else if (cmd[i] == '"') {
        break;
      } else if (cmd[i] == '%' && i + 1 < cmd.size() && cmd[i + 1] == '%') {
        out += '%';
        ++i;
      } else {
        out += cmd[i];
      }
    }
    return out;
  }
  for (size_t i = 0; i < cmd.size() && cmd[i] != ' '; ++i) {
    out += cmd[i];
    if (cmd[i] == '%' && i + 1 < cmd.size() && cmd[i + 1] == '%') ++i;
  }
  return out;
}

bool looks_like_appimage(const std::string& path) {
  if (path.find("/.mount_") != std::string::npos) return true;
  static const std::string kSuffix = ".appimage";
  if (path.size() < kSuffix.size()) return false;
  for (size_t i = 0; i < kSuffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - kSuffix.size() + i])) != kSuffix[i])
      return false;
  return true;
}

}  // namespace

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\')
      out += "\\\\\\\\";
    else if (c == '"' || c == '$' || c == '`')
      out += std::string("\\\\") + c;
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out + "\"";
}

bool enabled() {
  const std::string dir = autostart_dir();
  return !dir.empty() && exists(entry_path(dir));
}

bool set(bool on, const std::string& args) {
  const std::string dir = autostart_dir();
  if (dir.empty()) return false;
  const std::string path = entry_path(dir);
  if (!on) {
    ::unlink(path.c_str());
    logger::info("Autostart entfernt");
    return true;
  }
  for (size_t i = 1; i <= dir.size(); ++i)
    if ((i == dir.size() || dir[i] == '/') && i > 1) ::mkdir(dir.substr(0, i).c_str(), 0755);

  std::FILE* f = std::fopen(path.c_str(), "we");
  if (!f) {
    logger::error("Autostart nicht schreibbar: " + path);
    logger::info("Autostart NICHT eingetragen");
    return false;
  }
  const std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Brimwall\n"
                           "Comment=A limiter for the whole system\n"
                           "Comment[de]=Ein Limiter f\xC3\xBCr das ganze System\n"
                           "Exec=" + exec_command(args) + "\n"
                           "Icon=" + icon() + "\n"
                           "Terminal=false\n"
                           "Categories=AudioVideo;Audio;Mixer;\n"
                           "X-GNOME-Autostart-Delay=3\n"
                           "X-GNOME-Autostart-enabled=true\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  logger::info("Autostart eingetragen");
  return true;
}

std::string command() {
  const std::string dir = autostart_dir();
  if (dir.empty()) return "";
  std::ifstream in(entry_path(dir));
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 5, "Exec=") == 0) return line.substr(5);
  return "";
}

void migrate() {
  if (!env_nonempty(env::kAppImage)) return;
  const std::string dir = autostart_dir();
  if (dir.empty() || !exists(entry_path(dir))) return;
  const std::string old = first_argument(unescape_value(command()));
  if (!looks_like_appimage(old) || old.find('/') == std::string::npos || exists(old)) return;
  // Logged only once the new entry is really written.
  if (set(true, ""))
    logger::info("Autostart neu eingetragen, das Programm war nicht mehr da: " + old);
}

}  // namespace autostart
