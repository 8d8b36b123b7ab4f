// Apart from the tests: Xlib's macros (None, Bool, Status) clash with C++ names.
#include "keys.h"

#include <X11/Xlib.h>

namespace guikeys {

bool bind(const std::vector<unsigned long>& keysyms) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  int lo = 0, hi = 0, per = 0;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  size_t next = 0;
  // Walks down from the highest keycode and takes only codes whose every column is NoSymbol. When
  // too few are empty, next stays below keysyms.size() and the result is false.
  for (int code = hi; code >= lo && next < keysyms.size(); --code) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(code - lo) * per + i] == NoSymbol;
    if (!empty) continue;
    // The same symbol on both levels, so Shift does not change it.
    KeySym pair[2] = {keysyms[next], keysyms[next]};
    XChangeKeyboardMapping(d, code, 2, pair, 1);
    ++next;
  }
  XFree(map);
  XSync(d, False);
  XCloseDisplay(d);
  return next == keysyms.size();
}

}  // namespace guikeys
