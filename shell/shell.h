#pragma once
// The window shell: the one window of the program and its event loop.
struct Settings;

// Opens the window and runs the event loop on the calling (main) thread until
// the user quits, a quit signal arrives or the display is lost. 0 after a
// normal end, 1 when the window system, the window, the renderer or the
// drawing libraries could not be set up (the reason is logged).
int run_gui(Settings* settings);
