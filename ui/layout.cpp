// Sizing, the layout record of the full view, and the hit test.
// (Placeholder bodies until the layout lands.)
#include <algorithm>
#include <cmath>

#include "ui/state.h"

namespace ui {

void reference_size(int* w, int* h) {
  if (S && S->compact) {
    *w = 420, *h = 132;
  } else if (S && S->collapsed) {
    *w = 1180, *h = 420;
  } else {
    *w = 1180, *h = 800;
  }
}

View view_for(int w, int h) {
  if (!S || w <= 0 || h <= 0) return {1.0f, float(w), float(h)};
  int rw = 0, rh = 0;
  reference_size(&rw, &rh);
  const float scale = std::max(0.25f, std::min(float(w) / rw, float(h) / rh));
  return {scale, w / scale, h / scale};
}

void set_pixel_scale(float k) { g_px = k > 0 ? k : 1.0f; }

ColumnGeom column_geom(float, float, bool) { return {1, 1, 2, 4}; }

void layout_full(float, float) {}

int hit(float, float) { return kTargetNone; }

}  // namespace ui
