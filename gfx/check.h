#pragma once
// Text-overlap checker, a development aid. When QRNC_TEXTCHECK names a file,
// every text drawn through gfx::text / gfx::text_wrapped and every symbol
// announced with gfx::occupy is recorded with its ink rectangle, and two kinds
// of layout fault are appended to that file as they happen:
//   CLIP     text whose ink leaves its clip rectangle by more than 1 unit;
//   OVERLAP  text that overlaps earlier text of the same drawing pass by
//            more than 1 unit in both directions.
// Without the variable it costs one flag test per text. GUI thread only.
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace gfx::check {

// One recorded item: the visible part of the ink (ink ∩ clip), logical units.
struct Ink {
  double x0, y0, x1, y1;
  std::string text;  // "[Symbol]" for symbols
};

// Opens the file on the first call; true while it is open.
bool on();
// Checks the ink rectangle (x, y, w x h) against its clip and against the
// items of the current pass, then records it. Only meaningful while on().
void record(double x, double y, double w, double h, const gfx::Rect& clip, const std::string& text);
// Starts a new drawing pass: forgets all recorded items.
void new_pass();
// Removes the items overlapping r, keeping the order of the others.
void occlude(const gfx::Rect& r);
const std::vector<Ink>& items();

// Closes the file and forgets that the variable was read, so that the next
// on() reads it again. For tests only.
void reset_for_tests();

}  // namespace gfx::check
