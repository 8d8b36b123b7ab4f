#pragma once
// Keys of their own for the characters a test types.
#include <vector>

namespace guikeys {

// Binds each keysym to a spare key of the X server's keyboard ($DISPLAY).
// Otherwise xdotool rebinds one spare key for every character it lacks while
// the window may still be reading the previous one, and the window reads the
// wrong character or none. False when the display or free keys are missing.
bool bind(const std::vector<unsigned long>& keysyms);

}  // namespace guikeys
