#pragma once
// The per-frame update at a given time, for on_frame and the tests. It reads
// and writes the engine through the bound port (ui/engine.h). GUI thread only.
#include <cstdint>

namespace ui::frame {

// One frame at `now` (host::ticks_ms() in on_frame); true while something
// on screen moves.
bool step(uint64_t now);

// Whether any meter, peak marker, spectrum or history slot is above its
// resting value (the part of step's result that does not depend on the frame).
bool moving();

}  // namespace ui::frame
