#pragma once
// The per-frame update at a given time and with a given engine, for on_frame
// and the tests. GUI thread only.
#include <cstdint>

#include "audio/audio.h"

namespace ui::frame {

// What one frame reads from the audio engine, once each, in this order.
struct Source {
  audio::Status (*status)();
  void (*take_meters)(fx::Meters*);
  bool (*take_scope)(fx::Scope*);
};
extern const Source kEngine;  // the real engine's hand-off (audio::)

// One frame at `now` (platform::ticks_ms() in on_frame); true while something
// on screen moves.
bool step(uint64_t now, const Source& src);

// Whether any meter, peak marker, spectrum or history slot is above its
// resting value (the part of step's result that does not depend on the frame).
bool moving();

}  // namespace ui::frame
