#pragma once
// The XDG autostart entry Brimwall.desktop: written, checked and removed on
// the user's wish, and repaired at start when an AppImage moved. Main thread.
#include <string>

namespace autostart {

bool enabled();
// Writes (on) or removes (off) the entry; args are appended to the command
// (the program passes ""). False when there is no home or it is not writable.
bool set(bool on, const std::string& args);
std::string command();  // the Exec value of the existing entry, or ""
void migrate();         // AppImage builds: rewrite an entry whose program is gone

// Argument quoting of the desktop-entry format for the Exec key.
std::string quoted(const std::string& s);

}  // namespace autostart
