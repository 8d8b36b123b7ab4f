#pragma once
// Everything the program remembers between runs, and its sealed file
// settings.dat in the configuration directory. Main thread only; nothing here
// is locked. Loading never fails: bad values are ignored field by field, a
// damaged file is set aside and the backup used.
#include <string>
#include <vector>

#include "dsp/params.h"

struct UserPreset {
  std::string name;  // always settings::clean_name output: 1..32 characters
  fx::Params params;
};

// A preset tied to an output device, and on a device with ports to the port
// that was active (a card's headphones jack or its speakers): chosen, with
// its output level, when the sound comes to reach that device and port.
struct DevicePreset {
  std::string device;  // the sink's name; never empty
  std::string port;    // the active port when tied; "" on a device without ports
  std::string preset;  // "b:" + built-in key or "u:" + user name
  float output = 0.5f; // the output knob's position (fx::kKnobOutput) tied with it
  bool operator==(const DevicePreset&) const = default;
};

struct Settings {
  Settings();  // exactly the defaults; params = fx::standard_params()

  fx::Params params;
  std::string preset = "b:lpreset_max";  // "b:" + built-in key or "u:" + user name
  std::vector<UserPreset> user;          // at most 100, names unique, file order
  bool active = true;
  bool active_on_start = true;  // text key fx_on_start
  bool compact = false;
  bool compact_on_top = true;
  std::string output;        // chosen device; empty follows the system default
  std::string last_default;  // the restore hint for the audio engine
  bool gang = true;
  std::string language = "auto";
  std::string theme = "dark";
  int win_x = -1, win_y = -1;
  int win_w = 0, win_h = 0;
  bool collapsed = false;
  int mini_x = -1, mini_y = -1;
  int win_state = 0;  // a ui::host::WindowState code: 0 normal, 1 maximised, 2 full screen
  int mini_w = 0, mini_h = 0;
  // Closing the window hides it to the tray and the sound stays limited
  // (only while a tray shows the program); off: closing ends the program.
  bool keep_limiting = false;
  // Programs kept out of the limiter, by their identity (the engine's
  // audio::App::identity, a settings::clean_name output); at most 100,
  // unique, in the order they were excluded.
  std::vector<std::string> excluded;
  // "Auto level" before the limiter and its target in LUFS, -24...-10
  // (fx::kLevellerTargetMin...Max); a file without them reads them as off, -16.
  bool auto_level = false;
  float auto_level_target = -16.0f;
  // Presets tied to output devices: at most 100, at most one per device and
  // port, each naming a preset that exists; a file without them ties none.
  std::vector<DevicePreset> device_presets;
};

namespace settings {

// Limits of the record, shared by loading, the save dialog and the tests.
constexpr size_t kMaxUserPresets = 100;
constexpr size_t kMaxExcluded = 100;
constexpr size_t kMaxDevicePresets = 100;
constexpr size_t kMaxNameChars = 32;
constexpr size_t kMaxPresetBytes = 130;  // "u:" + 32 characters of up to 4 bytes
constexpr size_t kMaxDeviceBytes = 256;
constexpr size_t kMaxLanguageBytes = 8;
constexpr long kMaxFileBytes = 1048576;

// A file that holds more than this version reads (a newer version wrote it)
// is loaded as far as it can be and kept aside unchanged; *newer_copy (when
// given) then gets the copy's path, or stays empty.
Settings load(std::string* newer_copy = nullptr);
bool save(const Settings& s);
std::string file_path();  // paths::config_dir() + "/settings.dat"

// Valid UTF-8, no control or direction-changing characters, white space
// folded to single blanks, at most 32 characters.
std::string clean_name(const std::string& name);

}  // namespace settings
