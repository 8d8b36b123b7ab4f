#pragma once
// The records the audio engine publishes: plain data without a function, so
// that the interface can read them through its engine port (ui/engine.h)
// without linking the engine.
#include <cstdint>
#include <string>

namespace audio {

// The program's own virtual sink; its monitor source is "brimwall.monitor".
inline constexpr const char* kSinkName = "brimwall";

struct Device {
  std::string name;         // the server's sink name (what set_output takes)
  std::string description;  // human-readable; the name when the server has none
  // The active port of a device with ports (a card's headphones jack or its
  // speakers): its name and description; "" for a device without ports.
  std::string port;
  std::string port_description;
};

// The engine's published state; the values are the ones the interface and
// the tests have always compared against.
enum class State : int32_t {
  Connecting = 0,
  Running = 1,
  NoServer = 2,     // no sound server reachable
  OtherInstance = 3,  // another installation runs and this one stays passive
};

// Where a program's sound goes, as the apps list shows it.
enum class Place : int32_t {
  Limiter = 0,    // through the limiter
  Device = 1,     // straight to the device (kept out, or the limiter is off)
  OwnDevice = 2,  // left alone: it plays to a device of its own choosing
  Refused = 3,    // cannot be moved: the server refused to move it
};

// One program playing now (other than this one and its sisters).
struct App {
  std::string identity;  // its process binary, else application id, else name; cleaned like preset names
  std::string name;      // "application.name"
  std::string icon;      // "application.icon_name"; may be empty
  Place place = Place::Limiter;
  std::string device;    // the sink it plays to
  bool excluded = false; // kept out of the limiter
};

struct Status {
  State state = State::Connecting;
  bool active = false;       // the sound runs through the limiter
  std::string device;        // the device played to (in bypass: metered)
  std::string description;   // its description (in a chain: the next member)
  std::string port;          // the device's active port ("" none: a device without ports)
  bool unavailable = false;  // the explicitly chosen output is not usable
  std::string follow;        // the real device followed by default
  bool muted = false;
  bool select_output = false;  // the user has to pick "Brimwall" by hand
  bool chained = false;        // a sister application plays into our sink
  std::string after;           // other effects racks that play into our sink ("" none)
  std::string grabbed;         // an effects program that takes every stream, ours too: we stay out ("" none)
  bool snap_no_sink = false;
  // The programs kept out of the limiter that play now, straight to the
  // device, by name, ", " between them ("" none).
  std::string kept_out;
  // Times our own playback stream ran dry since the start (the path through
  // our own streams only; the limiter inside the server has no such gaps).
  uint64_t underflows = 0;
};

}  // namespace audio
