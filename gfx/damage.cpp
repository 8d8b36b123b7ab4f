// The drawing layer's layer damage: the gate every primitive passes, the
// recording of a pass's primitives, the places where two records differ, and
// the partial passes that paint only those places again.
//
// Index
//   [SECTION] Gate
//   [SECTION] Recording and comparing
//
// GUI thread.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/state.h"

namespace gfx {

// ============================================================================
// [SECTION] Gate
// ============================================================================
namespace {

bool touches(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

// Whether a partial pass draws into box (every pass but a partial one does).
bool wanted(const Rect& box) {
  if (!g_gfx.only) return true;
  for (const Rect& r : *g_gfx.only)
    if (touches(box, r)) return true;
  return false;
}

// False when the primitive is not to be drawn in this pass.
bool gate(const Rect& box, const Sig& sig) {
  if (g_gfx.ops) {
    g_gfx.ops->push_back(DrawOp{box, sig.h});
    if (!g_gfx.ops_draw) return false;
  }
  return wanted(box);
}

// ============================================================================
// [SECTION] Recording and comparing
// ============================================================================

void record(std::vector<DrawOp>* ops, bool draw) {
  g_gfx.ops = ops;
  g_gfx.ops_draw = draw || !ops;
}

void draw_only(const std::vector<Rect>* rects) { g_gfx.only = rects; }

namespace {

PixelRect device_rect(const Rect& r, double k, int w, int h) {
  const int x0 = std::max(0, static_cast<int>(std::floor(r.x * k)));
  const int y0 = std::max(0, static_cast<int>(std::floor(r.y * k)));
  const int x1 = std::min(w, static_cast<int>(std::ceil((static_cast<double>(r.x) + r.w) * k)));
  const int y1 = std::min(h, static_cast<int>(std::ceil((static_cast<double>(r.y) + r.h) * k)));
  return PixelRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

bool same_box(const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Overlapping or touching (a one-pixel seam would be one more clip).
bool meet(const PixelRect& a, const PixelRect& b) {
  return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

// Joins meeting rectangles until none meet (a few dozen at most: with more
// the bounding box is used).
void join(std::vector<PixelRect>* rects) {
  if (rects->size() > 64) {
    PixelRect all = rects->front();
    for (const PixelRect& r : *rects) all = unite(all, r);
    rects->assign(1, all);
    return;
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < rects->size() && !merged; ++i)
      for (std::size_t j = i + 1; j < rects->size(); ++j) {
        if (!meet((*rects)[i], (*rects)[j])) continue;
        (*rects)[i] = unite((*rects)[i], (*rects)[j]);
        rects->erase(rects->begin() + static_cast<long>(j));
        merged = true;
        break;
      }
  }
}

}  // namespace

void record_pass(double k, std::vector<DrawOp>* ops, const std::function<void()>& paint) {
  if (!g_gfx.scratch) g_gfx.scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_surface_set_device_scale(g_gfx.scratch, k, k);
  cairo_t* cr = cairo_create(g_gfx.scratch);
  cairo_t* was = g_gfx.cr;
  ops->clear();
  record(ops, false);
  set_context(cr);
  paint();
  set_context(was);
  record(nullptr, false);
  cairo_destroy(cr);
}

bool differences(const std::vector<DrawOp>& was, const std::vector<DrawOp>& now, double k, int w, int h,
                 std::vector<PixelRect>* out) {
  out->clear();
  if (was.size() != now.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (was[i].sig == now[i].sig && same_box(was[i].box, now[i].box)) continue;
    for (const Rect& b : {was[i].box, now[i].box}) {
      const PixelRect r = device_rect(b, k, w, h);
      if (r.w > 0 && r.h > 0) out->push_back(r);
    }
  }
  join(out);
  return true;
}

void paint_parts(cairo_surface_t* s, double k, const std::vector<PixelRect>& parts,
                 const std::function<void()>& paint) {
  // Each part is painted, under a clip a margin larger, on a surface of the
  // same size and scale (so every pattern lands on the same pixel grid as in
  // a whole pass), and only its inside is copied: a stroke or shape that
  // crosses a clip is cut into other pieces and rasterised a little
  // differently up to several pixels inside the clip (a margin of 16 pixels
  // gives the whole pass's pixels in every case the tests draw).
  constexpr int kMargin = 16;
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int dst_stride = cairo_image_surface_get_stride(s);
  const int sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  if (!dst) return;
  if (!g_gfx.parts_surface || cairo_image_surface_get_width(g_gfx.parts_surface) != sw ||
      cairo_image_surface_get_height(g_gfx.parts_surface) != sh) {
    if (g_gfx.parts_surface) cairo_surface_destroy(g_gfx.parts_surface);
    g_gfx.parts_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
  }
  if (cairo_surface_status(g_gfx.parts_surface) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_set_device_scale(g_gfx.parts_surface, k, k);
  // One pass per group of parts whose margins meet, under a clip of the
  // group's bounding rectangle (a clip of several rectangles is cut into
  // bands that would run through the parts).
  std::vector<PixelRect> inside, groups;
  for (const PixelRect& part : parts) {
    const int x0 = std::max(0, part.x), y0 = std::max(0, part.y);
    const int x1 = std::min(sw, part.x + part.w), y1 = std::min(sh, part.y + part.h);
    if (x1 <= x0 || y1 <= y0) continue;
    inside.push_back(PixelRect{x0, y0, x1 - x0, y1 - y0});
    const int mx0 = std::max(0, x0 - kMargin), my0 = std::max(0, y0 - kMargin);
    const int mx1 = std::min(sw, x1 + kMargin), my1 = std::min(sh, y1 + kMargin);
    groups.push_back(PixelRect{mx0, my0, mx1 - mx0, my1 - my0});
  }
  join(&groups);
  std::vector<Rect> logical(1);
  cairo_t* was = g_gfx.cr;
  for (const PixelRect& g : groups) {
    const double lx = g.x / k, ly = g.y / k, lw = g.w / k, lh = g.h / k;
    logical[0] = Rect{static_cast<float>(lx), static_cast<float>(ly), static_cast<float>(lw), static_cast<float>(lh)};
    cairo_t* cr = cairo_create(g_gfx.parts_surface);
    cairo_new_path(cr);
    cairo_rectangle(cr, lx, ly, lw, lh);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    draw_only(&logical);
    set_context(cr);
    paint();
    set_context(was);
    draw_only(nullptr);
    cairo_destroy(cr);
  }
  cairo_surface_flush(g_gfx.parts_surface);
  const unsigned char* src = cairo_image_surface_get_data(g_gfx.parts_surface);
  const int src_stride = cairo_image_surface_get_stride(g_gfx.parts_surface);
  for (const PixelRect& r : inside)
    for (int y = r.y; y < r.y + r.h; ++y) {
      const std::size_t row = static_cast<std::size_t>(y), col = static_cast<std::size_t>(r.x) * 4;
      std::memcpy(dst + row * static_cast<std::size_t>(dst_stride) + col,
                  src + row * static_cast<std::size_t>(src_stride) + col, static_cast<std::size_t>(r.w) * 4);
    }
  cairo_surface_mark_dirty(s);
}

}  // namespace gfx
