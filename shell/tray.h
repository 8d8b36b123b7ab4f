#pragma once
// The program on the desktop's session bus: its name (the application id),
// the control object that scripts and `brimwall ctl` talk to, and the tray
// icon (a status-notifier item with its menu) where a tray host runs.
//
// Everything here runs on the main thread: the bus's replies and calls are
// dispatched by pump(), which the window's loop calls once per pass and which
// never waits. Nothing here wakes the process while nothing changes: the bus
// library's own thread sleeps in poll() until a message arrives.
//
// The desktop never reaches the engine from here. Its requests are edits of
// the interface's model (ui::outside_*), which the frame step sends on like
// any click in the window.
#include <cstdint>
#include <string>

namespace tray {

// Connects to the session bus (without waiting: the rest follows from
// pump()). Without a bus nothing of this module appears.
void start();
// One pass: dispatches what the bus delivered and publishes what changed in
// the interface's model (looked at every 100 ms at most, at once after a
// request). now: the shell's millisecond clock.
void pump(uint64_t now);
// Answers a verb that came the lock file's way (platform/control_file.h):
// called by the window's loop after SIGUSR2, on the main thread; the edits
// are the same as the bus's.
void answer_request();
// A tray host shows our item: closing the window may then hide it.
bool shown_in_tray();
// Gives up the name and the objects (before the window goes).
void stop();

}  // namespace tray
