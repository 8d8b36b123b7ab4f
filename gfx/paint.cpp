// The drawing layer's primitives, clipping and images on cairo.
//
// Index
//   [SECTION] Helpers: colours, angles, paths
//   [SECTION] Primitives
//   [SECTION] Clipping
//   [SECTION] Images
//
// GUI thread. Every primitive passes gate() first (gfx/state.h), and every
// path starts with cairo_new_path(): text drawing leaves a current point
// behind, and an arc would otherwise be joined to it by a stray line.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gfx/gfx.h"
#include "gfx/state.h"

namespace gfx {

// ============================================================================
// [SECTION] Helpers: colours, angles, paths
// ============================================================================
namespace {

constexpr double kPi = 3.14159265358979323846;

double channel(uint32_t c, int shift) { return static_cast<double>((c >> shift) & 0xFFu) / 255.0; }

void add_stop(cairo_pattern_t* p, double offset, uint32_t c) {
  cairo_pattern_add_color_stop_rgba(p, offset, channel(c, 16), channel(c, 8), channel(c, 0),
                                    channel(c, 24));
}

// Degrees clockwise from 12 o'clock to cairo's radians (clockwise from 3).
double arc_angle(float deg) { return (static_cast<double>(deg) - 90.0) * kPi / 180.0; }

// Fills the current path with a two-stop vertical gradient from y0 to y1.
void fill_vgrad(double y0, double y1, uint32_t top, uint32_t bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  add_stop(p, 0, top);
  add_stop(p, 1, bottom);
  cairo_set_source(g_gfx.cr, p);
  cairo_fill(g_gfx.cr);
  cairo_pattern_destroy(p);
}

// Closed clockwise sub-path of four quarter arcs starting at the top-right
// corner; a radius <= 0 (after clamping to half the sides) is a rectangle.
void round_rect_path(double x, double y, double w, double h, double radius) {
  cairo_new_path(g_gfx.cr);
  const double r = std::fmin(radius, std::fmin(w / 2, h / 2));
  if (!(r > 0)) {
    cairo_rectangle(g_gfx.cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(g_gfx.cr);
  cairo_arc(g_gfx.cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(g_gfx.cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(g_gfx.cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(g_gfx.cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(g_gfx.cr);
}

void points_path(const float* pts, int n) {
  cairo_new_path(g_gfx.cr);
  cairo_move_to(g_gfx.cr, pts[0], pts[1]);
  for (int i = 1; i < n; ++i) cairo_line_to(g_gfx.cr, pts[2 * i], pts[2 * i + 1]);
}

}  // namespace

void set_colour(uint32_t c) {
  cairo_set_source_rgba(g_gfx.cr, channel(c, 16), channel(c, 8), channel(c, 0), channel(c, 24));
}

// ============================================================================
// [SECTION] Primitives
// ============================================================================

void clear(uint32_t colour) {
  if (!g_gfx.cr || !gate(kEverywhere, Sig{}.u(1).u(colour))) return;
  cairo_save(g_gfx.cr);
  cairo_set_operator(g_gfx.cr, CAIRO_OPERATOR_SOURCE);
  set_colour(colour);
  cairo_paint(g_gfx.cr);
  cairo_restore(g_gfx.cr);
}

void fill_rect(const Rect& r, uint32_t colour) {
  if (!g_gfx.cr || r.empty() || !gate(grow(r, 1), Sig{}.u(2).r(r).u(colour))) return;
  cairo_new_path(g_gfx.cr);
  cairo_rectangle(g_gfx.cr, r.x, r.y, r.w, r.h);
  set_colour(colour);
  cairo_fill(g_gfx.cr);
}

void fill_rects(const Rect* rects, int n, uint32_t colour) {
  if (!g_gfx.cr || !rects || n <= 0) return;
  {
    Sig sig;
    sig.u(3).u(colour).u(static_cast<uint64_t>(n)).bytes(rects, sizeof(Rect) * static_cast<std::size_t>(n));
    Rect box = rects[0];
    for (int i = 1; i < n; ++i) {
      const float x1 = std::fmax(box.x + box.w, rects[i].x + rects[i].w);
      const float y1 = std::fmax(box.y + box.h, rects[i].y + rects[i].h);
      box.x = std::fmin(box.x, rects[i].x), box.y = std::fmin(box.y, rects[i].y);
      box.w = x1 - box.x, box.h = y1 - box.y;
    }
    if (!gate(grow(box, 1), sig)) return;
  }
  cairo_new_path(g_gfx.cr);
  // A partial pass leaves out the rectangles that lie away from its parts
  // (a dot matrix has thousands): they add nothing there.
  for (int i = 0; i < n; ++i)
    if (!rects[i].empty() && wanted(grow(rects[i], 1)))
      cairo_rectangle(g_gfx.cr, rects[i].x, rects[i].y, rects[i].w, rects[i].h);
  set_colour(colour);
  cairo_fill(g_gfx.cr);  // winding rule: overlapping rectangles stay filled
}

void fill_round_rect(const Rect& r, float radius, uint32_t colour) {
  if (!g_gfx.cr || r.empty() || !gate(grow(r, 1), Sig{}.u(4).r(r).f(radius).u(colour))) return;
  round_rect_path(r.x, r.y, r.w, r.h, radius);
  set_colour(colour);
  cairo_fill(g_gfx.cr);
}

void stroke_round_rect(const Rect& r, float radius, uint32_t colour, float width) {
  if (!g_gfx.cr || r.empty() || !(width > 0)) return;
  if (!gate(grow(r, 1 + width), Sig{}.u(5).r(r).f(radius).u(colour).f(width))) return;
  // The inset path keeps the corners concentric (radius - width/2), so the
  // outline's outer edge is exactly the edge of fill_round_rect(r, radius).
  const double half = width / 2.0;
  const double w = std::fmax(r.w - width, 0.0), h = std::fmax(r.h - width, 0.0);
  const double corner = std::fmin(radius, std::fmin(r.w / 2.0, r.h / 2.0)) - half;
  round_rect_path(r.x + half, r.y + half, w, h, corner);
  // Sharp corners for a plain rectangle; corners rounded by less than the
  // half width come out as round as the stroke allows. Set every time: the
  // context keeps the join of the previous stroke.
  cairo_set_line_join(g_gfx.cr,
                      corner <= 0 && radius > 0 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  set_colour(colour);
  cairo_set_line_width(g_gfx.cr, width);
  cairo_stroke(g_gfx.cr);
}

void fill_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom) {
  if (!g_gfx.cr || r.empty() || !gate(grow(r, 1), Sig{}.u(6).r(r).u(top).u(bottom))) return;
  cairo_new_path(g_gfx.cr);
  cairo_rectangle(g_gfx.cr, r.x, r.y, r.w, r.h);
  fill_vgrad(r.y, static_cast<double>(r.y) + r.h, top, bottom);
}

void fill_round_rect_vgrad(const Rect& r, float radius, uint32_t top, uint32_t bottom) {
  if (!g_gfx.cr || r.empty() || !gate(grow(r, 1), Sig{}.u(7).r(r).f(radius).u(top).u(bottom))) return;
  round_rect_path(r.x, r.y, r.w, r.h, radius);
  fill_vgrad(r.y, static_cast<double>(r.y) + r.h, top, bottom);
}

void fill_round_rect_hstops(const Rect& r, float radius, const uint32_t* colours,
                            const float* stops, int n) {
  if (!g_gfx.cr || r.empty() || n <= 0 || !colours || !stops) return;
  {
    Sig sig;
    sig.u(8).r(r).f(radius).u(static_cast<uint64_t>(n));
    sig.bytes(colours, sizeof(uint32_t) * static_cast<std::size_t>(n));
    sig.bytes(stops, sizeof(float) * static_cast<std::size_t>(n));
    if (!gate(grow(r, 1), sig)) return;
  }
  round_rect_path(r.x, r.y, r.w, r.h, radius);
  cairo_pattern_t* p = cairo_pattern_create_linear(r.x, 0, static_cast<double>(r.x) + r.w, 0);
  for (int i = 0; i < n; ++i) add_stop(p, stops[i], colours[i]);
  cairo_set_source(g_gfx.cr, p);
  cairo_fill(g_gfx.cr);
  cairo_pattern_destroy(p);
}

void fill_circle(float cx, float cy, float r, uint32_t colour) {
  if (!g_gfx.cr || !(r > 0)) return;
  if (!gate(grow(Rect{cx - r, cy - r, 2 * r, 2 * r}, 1), Sig{}.u(9).f(cx).f(cy).f(r).u(colour))) return;
  cairo_new_path(g_gfx.cr);
  cairo_arc(g_gfx.cr, cx, cy, r, 0, 2 * kPi);
  cairo_close_path(g_gfx.cr);
  set_colour(colour);
  cairo_fill(g_gfx.cr);
}

void stroke_circle(float cx, float cy, float r, uint32_t colour, float width) {
  if (!g_gfx.cr || !(r > 0)) return;
  const float out = r + std::fabs(width);
  if (!gate(grow(Rect{cx - out, cy - out, 2 * out, 2 * out}, 1), Sig{}.u(10).f(cx).f(cy).f(r).u(colour).f(width)))
    return;
  cairo_new_path(g_gfx.cr);
  cairo_arc(g_gfx.cr, cx, cy, r, 0, 2 * kPi);
  cairo_close_path(g_gfx.cr);
  set_colour(colour);
  cairo_set_line_width(g_gfx.cr, width);
  cairo_stroke(g_gfx.cr);
}

void fill_ellipse_radial(float cx, float cy, float rx, float ry, uint32_t inner, uint32_t outer) {
  if (!g_gfx.cr || !(rx > 0) || !(ry > 0)) return;
  if (!gate(grow(Rect{cx - rx, cy - ry, 2 * rx, 2 * ry}, 1), Sig{}.u(11).f(cx).f(cy).f(rx).f(ry).u(inner).u(outer)))
    return;
  cairo_save(g_gfx.cr);
  cairo_new_path(g_gfx.cr);
  cairo_translate(g_gfx.cr, cx, cy);
  cairo_scale(g_gfx.cr, rx, ry);
  cairo_arc(g_gfx.cr, 0, 0, 1, 0, 2 * kPi);
  cairo_close_path(g_gfx.cr);
  // The pattern takes the unit-circle space current when it is set.
  cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
  add_stop(p, 0, inner);
  add_stop(p, 1, outer);
  cairo_set_source(g_gfx.cr, p);
  cairo_fill(g_gfx.cr);
  cairo_pattern_destroy(p);
  cairo_restore(g_gfx.cr);
}

void line(float x0, float y0, float x1, float y1, uint32_t colour, float width) {
  if (!g_gfx.cr) return;
  {
    const float pts[4] = {x0, y0, x1, y1};
    if (!gate(grow(bounds(pts, 2), 1 + std::fabs(width)), Sig{}.u(12).pts(pts, 2).u(colour).f(width))) return;
  }
  cairo_new_path(g_gfx.cr);
  cairo_move_to(g_gfx.cr, x0, y0);
  cairo_line_to(g_gfx.cr, x1, y1);
  set_colour(colour);
  cairo_set_line_width(g_gfx.cr, width);
  cairo_set_line_cap(g_gfx.cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(g_gfx.cr);
}

void lines(const float* segments, int n, uint32_t colour, float width) {
  if (!g_gfx.cr || !segments || n <= 0) return;
  if (!gate(grow(bounds(segments, 2 * n), 1 + std::fabs(width)), Sig{}.u(13).pts(segments, 2 * n).u(colour).f(width)))
    return;
  cairo_new_path(g_gfx.cr);
  for (int i = 0; i < n; ++i) {
    const float* s = segments + 4 * i;
    if (g_gfx.only && !wanted(grow(bounds(s, 2), 1 + std::fabs(width)))) continue;
    cairo_move_to(g_gfx.cr, s[0], s[1]);
    cairo_line_to(g_gfx.cr, s[2], s[3]);
  }
  set_colour(colour);
  cairo_set_line_width(g_gfx.cr, width);
  cairo_set_line_cap(g_gfx.cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(g_gfx.cr);
}

void polyline(const float* points, int n, uint32_t colour, float width) {
  if (!g_gfx.cr || !points || n <= 1) return;
  if (!gate(grow(bounds(points, n), 1 + std::fabs(width)), Sig{}.u(14).pts(points, n).u(colour).f(width))) return;
  points_path(points, n);
  set_colour(colour);
  cairo_set_line_width(g_gfx.cr, width);
  cairo_set_line_cap(g_gfx.cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(g_gfx.cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(g_gfx.cr);
}

void fill_under(const float* points, int n, float base_y, uint32_t top, uint32_t bottom) {
  if (!g_gfx.cr || !points || n <= 1) return;
  {
    Rect box = bounds(points, n);
    const float y1 = std::fmax(box.y + box.h, base_y);
    box.y = std::fmin(box.y, base_y), box.h = y1 - box.y;
    if (!gate(grow(box, 1), Sig{}.u(15).pts(points, n).f(base_y).u(top).u(bottom))) return;
  }
  float top_y = base_y;
  for (int i = 0; i < n; ++i) top_y = std::fmin(top_y, points[2 * i + 1]);
  cairo_new_path(g_gfx.cr);
  cairo_move_to(g_gfx.cr, points[0], base_y);
  for (int i = 0; i < n; ++i) cairo_line_to(g_gfx.cr, points[2 * i], points[2 * i + 1]);
  cairo_line_to(g_gfx.cr, points[2 * (n - 1)], base_y);
  cairo_close_path(g_gfx.cr);
  if (top_y < base_y) {
    fill_vgrad(top_y, base_y, top, bottom);
  } else {  // a line lying on or under the base has no gradient height
    set_colour(bottom);
    cairo_fill(g_gfx.cr);
  }
}

void fill_polygon(const float* points, int n, uint32_t colour) {
  if (!g_gfx.cr || !points || n <= 2) return;
  if (!gate(grow(bounds(points, n), 1), Sig{}.u(16).pts(points, n).u(colour))) return;
  points_path(points, n);
  cairo_close_path(g_gfx.cr);
  set_colour(colour);
  cairo_fill(g_gfx.cr);
}

void fill_triangle(float x0, float y0, float x1, float y1, float x2, float y2, uint32_t colour) {
  const float pts[6] = {x0, y0, x1, y1, x2, y2};
  fill_polygon(pts, 3, colour);
}

void stroke_arc(float cx, float cy, float r, float from_deg, float to_deg, uint32_t colour,
                float width) {
  if (!g_gfx.cr || !(r > 0) || !(to_deg > from_deg)) return;
  {
    const float out = r + std::fabs(width);
    const Rect box{cx - out, cy - out, 2 * out, 2 * out};
    if (!gate(grow(box, 1), Sig{}.u(17).f(cx).f(cy).f(r).f(from_deg).f(to_deg).u(colour).f(width))) return;
  }
  cairo_new_path(g_gfx.cr);
  if (to_deg - from_deg >= 360.0f) {
    // A closed path has no caps, so the ends leave no blob where they meet.
    cairo_arc(g_gfx.cr, cx, cy, r, 0, 2 * kPi);
    cairo_close_path(g_gfx.cr);
    cairo_set_line_cap(g_gfx.cr, CAIRO_LINE_CAP_BUTT);
  } else {
    cairo_arc(g_gfx.cr, cx, cy, r, arc_angle(from_deg), arc_angle(to_deg));
    cairo_set_line_cap(g_gfx.cr, CAIRO_LINE_CAP_ROUND);
  }
  set_colour(colour);
  cairo_set_line_width(g_gfx.cr, width);
  cairo_stroke(g_gfx.cr);
}

void fill_arc_band(float cx, float cy, float r_inner, float r_outer, float from_deg, float to_deg,
                   uint32_t colour) {
  if (!g_gfx.cr || !(r_inner < r_outer) || !(from_deg < to_deg)) return;
  {
    const float out = std::fmax(std::fabs(r_outer), std::fabs(r_inner));
    const Rect box{cx - out, cy - out, 2 * out, 2 * out};
    if (!gate(grow(box, 1), Sig{}.u(18).f(cx).f(cy).f(r_inner).f(r_outer).f(from_deg).f(to_deg).u(colour))) return;
  }
  // More than one turn would only wind over the same ring again.
  const float to = std::fmin(to_deg, from_deg + 360.0f);
  cairo_new_path(g_gfx.cr);
  cairo_arc(g_gfx.cr, cx, cy, r_outer, arc_angle(from_deg), arc_angle(to));
  if (r_inner > 0)
    cairo_arc_negative(g_gfx.cr, cx, cy, r_inner, arc_angle(to), arc_angle(from_deg));
  else
    cairo_line_to(g_gfx.cr, cx, cy);
  cairo_close_path(g_gfx.cr);
  set_colour(colour);
  cairo_fill(g_gfx.cr);
}

// ============================================================================
// [SECTION] Clipping
// ============================================================================

void push_clip(const Rect& r) {
  if (!g_gfx.cr) return;
  // Recorded, so that a changed clip counts as damage where it was and is;
  // never skipped: the primitives after it rely on it.
  if (g_gfx.ops) g_gfx.ops->push_back(DrawOp{grow(r, 1), Sig{}.u(19).r(r).h});
  cairo_save(g_gfx.cr);
  cairo_new_path(g_gfx.cr);
  // An empty rectangle clips everything away (a negative size would flip).
  cairo_rectangle(g_gfx.cr, r.x, r.y, std::fmax(r.w, 0.0f), std::fmax(r.h, 0.0f));
  cairo_clip(g_gfx.cr);
  ++g_gfx.clip_depth;
}

void pop_clip() {
  // An unmatched restore would put the caller's context into an error state
  // and stop all further drawing on it.
  if (!g_gfx.cr || g_gfx.clip_depth == 0) return;
  cairo_restore(g_gfx.cr);
  --g_gfx.clip_depth;
}

// ============================================================================
// [SECTION] Images
// ============================================================================
namespace {

struct PngReader {
  const unsigned char* p;
  std::size_t left;
};

// Called by cairo while decoding: copies from the buffer, fails past its end.
cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
  auto* rd = static_cast<PngReader*>(closure);
  if (length > rd->left) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, rd->p, length);
  rd->p += length;
  rd->left -= length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* image_for(const unsigned char* data, std::size_t size) {
  auto it = g_gfx.images.find(data);
  if (it != g_gfx.images.end()) return it->second;
  PngReader rd{data, size};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &rd);
  g_gfx.images.emplace(data, s);  // a failed decode is remembered as well
  return s;
}

}  // namespace

void image_png(const unsigned char* data, std::size_t size, const Rect& r) {
  if (!g_gfx.cr || !data || r.empty()) return;
  if (!gate(grow(r, 1), Sig{}.u(20).u(reinterpret_cast<uintptr_t>(data)).u(size).r(r))) return;
  cairo_surface_t* img = image_for(data, size);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) return;
  const int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  if (iw <= 0 || ih <= 0) return;
  cairo_save(g_gfx.cr);
  cairo_translate(g_gfx.cr, r.x, r.y);
  cairo_scale(g_gfx.cr, r.w / iw, r.h / ih);
  cairo_set_source_surface(g_gfx.cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(g_gfx.cr), CAIRO_FILTER_GOOD);
  cairo_paint(g_gfx.cr);
  cairo_restore(g_gfx.cr);
}

}  // namespace gfx
