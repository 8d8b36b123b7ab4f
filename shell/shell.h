#pragma once
// The window shell: the one window of the program and its event loop. It
// shows the settings record bound to the interface (ui::init) and reads it
// through the interface; only the interface edits it.

#include <string>

// What the program does when the connection to the display is lost: called on
// the GUI thread from inside the window system's call that found out, which
// ends the process as soon as this returns (the window can no longer be used).
using DisplayLost = void (*)();
void on_display_lost(DisplayLost handler);

// Sets up the window system, the window (still hidden), the renderer and the
// drawing libraries, and the quit signals' handler: before the sound is taken
// over, so that a start without a usable display touches nothing. 0, or 1
// with the reason in *why (also logged).
int open_gui(std::string* why);

// Runs the window and its event loop on the calling (main) thread until the
// user quits, a quit signal arrives or the display is lost (opening it first
// when open_gui was not called). 0 after a normal end, 1 when the window
// could not be set up (the reason is logged).
int run_gui();
// The window stays hidden at start ("--hidden"): only the tray shows the
// program. Where no tray shows it within 10 s the window comes after all.
void start_hidden();
