#pragma once
// Where the program is found on the desktop's session bus: the bus's address
// and the program's names on it. Shared by the running program (shell/tray)
// and the command line's verbs (app/ctl), so that both agree on every name.
#include <string>

namespace session_bus {

// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in $XDG_RUNTIME_DIR where one exists, else "" (no bus). Never starts
// a bus (no autolaunch).
std::string address();

// The program's name on the bus is its application id (the reverse domain
// name the menu entry and the metainfo carry); the control object lives at
// that name with "." turned into "/" (and "-" into "_", which an object path
// cannot hold), under an interface of the same name.
std::string name();
std::string object_path();

// The error a SetPreset with an unknown name returns (name() + this); its
// message ends with kValidPresets and the valid names, comma-separated.
inline constexpr const char* kUnknownPresetError = ".Error.UnknownPreset";
inline constexpr const char* kValidPresets = "Valid presets: ";

}  // namespace session_bus
