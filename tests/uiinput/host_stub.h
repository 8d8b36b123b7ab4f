#pragma once
// A stand-in for the window the interface lives in: the host services of
// ui/host.h, recording what the interface asked of the window, with a clock
// the test sets. (The real window is driven in tests/gui.)
#include <cstdint>
#include <string>
#include <vector>

namespace hoststub {

struct Resize {
  int w, h, min_w, min_h;
};

struct Host {
  uint64_t now_ms = 10000;
  int quits = 0;
  std::vector<std::string> uris;
  std::vector<Resize> resizes;
  std::vector<std::pair<bool, bool>> compacts;  // (compact, on top)
  int x = -1, y = -1, w = 0, h = 0;             // what window_pos/window_size report
  int state = 0;
  bool framed = false;
};

// The one host; reset() gives a fresh one.
Host& host();
void reset();

}  // namespace hoststub
