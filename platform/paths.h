#pragma once
// Where things live and how the program was packaged. No cache: the
// environment is read on every call (except the self-test override).
#include <string>

namespace paths {

void set_config_dir_for_selftest(const std::string& dir);
// $XDG_CONFIG_HOME/Brimwall, else <home>/.config/Brimwall with <home> from
// HOME or the user's password entry; relative values are ignored. Created if
// missing, no trailing slash; empty when there is no home directory at all.
std::string config_dir();
const char* package_kind();  // "snap", "flatpak", "appimage" or "plain"
bool is_sandboxed();
std::string display(const std::string& path);
std::string system_language();  // e.g. "de_DE"; "en" when nothing usable is set

}  // namespace paths
