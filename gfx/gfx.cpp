// The drawing layer on cairo and pango.
//
// Index
//   [SECTION] State
//   [SECTION] Helpers: colours, angles, paths, fonts, layouts
//   [SECTION] Context and lifetime
//   [SECTION] Primitives
//   [SECTION] Clipping
//   [SECTION] Images
//   [SECTION] Text
//   [SECTION] Checker hooks and introspection
//
// Everything runs on the GUI thread; nothing is locked. Every path starts
// with cairo_new_path(): text drawing leaves a current point behind, and an
// arc would otherwise be joined to it by a stray line.
#include "gfx/gfx.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "gfx/check.h"
#include "platform/i18n.h"


namespace gfx {

// ============================================================================
// [SECTION] State
// ============================================================================
namespace {

constexpr double kPi = 3.14159265358979323846;
// Font sizes are taken up to this, far below where size x 1024 (pango
// units) or size x 100 (cache keys) would overflow an int; no view comes
// near it. Larger sizes, like NaN, zero and negative ones, draw nothing.
constexpr float kMaxFontSize = 4096.0f;
constexpr std::size_t kWidthCacheMax = 4096;
// Margins of the clip rectangle of one line of text, for glyph overhangs,
// accents and descenders.
constexpr float kClipMarginX = 2.0f, kClipMarginYPerSize = 0.6f;

cairo_t* g_cr = nullptr;            // current drawing context, owned by the caller
int g_clip_depth = 0;               // push_clip saves not yet restored on g_cr
PangoContext* g_measure = nullptr;  // metrics between drawing passes
PangoContext* g_draw = nullptr;     // layouts drawn on g_cr (updated per layout)
std::string g_lang_code;            // language last applied to the contexts
PangoLanguage* g_lang = nullptr;    // pango language of g_lang_code; null: not yet applied
const char* g_family = nullptr;     // font family list of g_lang_code (kFaces)
std::unordered_map<uint64_t, PangoFontDescription*> g_fonts;  // never evicted
std::unordered_map<std::string, float> g_widths;              // at most kWidthCacheMax
std::string g_key;  // scratch for width-cache keys, so that a hit does not allocate
std::unordered_map<const unsigned char*, cairo_surface_t*> g_images;  // also failed decodes
// Widths measured during a pass, keyed like g_widths plus the device scale
// of the pass's surface: every pass draws on an image surface, so one text
// measures the same in every pass at one scale.
std::unordered_map<std::string, float> g_pass_widths;  // at most kWidthCacheMax
// Heights of wrapped_height, keyed by the raw size and width and the text.
std::unordered_map<std::string, float> g_heights;  // at most kWidthCacheMax

// Layer damage: where the primitives of a pass are noted, whether they are
// drawn as well, and the rectangles a partial pass draws into.
std::vector<DrawOp>* g_ops = nullptr;
bool g_ops_draw = true;
const std::vector<Rect>* g_only = nullptr;
cairo_surface_t* g_scratch = nullptr;  // the surface of record-only passes
cairo_surface_t* g_parts_surface = nullptr;  // where paint_parts paints, a layer's size

}  // namespace

namespace {

// The font family per interface language. fontconfig's "Sans" alone picks
// whatever its rules rank first for a language, and on Debian that is a serif
// face for Gujarati, Kannada and Sinhala and DejaVu for Arabic, Hebrew,
// Armenian, Georgian and Lao. Naming the script's Noto Sans face first makes
// every script come out in one design without a rule file on the system; the
// "Noto Sans, Sans" tail covers Latin names in the text and systems without
// the face. Languages not listed are written in Latin, Cyrillic or Greek.
struct Face {
  const char* code;
  const char* family;
};
constexpr Face kFaces[] = {
    {"am", "Noto Sans Ethiopic,Noto Sans,Sans"},   {"ar", "Noto Sans Arabic,Noto Sans,Sans"},
    {"bn", "Noto Sans Bengali,Noto Sans,Sans"},    {"fa", "Noto Sans Arabic,Noto Sans,Sans"},
    {"gu", "Noto Sans Gujarati,Noto Sans,Sans"},   {"he", "Noto Sans Hebrew,Noto Sans,Sans"},
    {"hi", "Noto Sans Devanagari,Noto Sans,Sans"}, {"hy", "Noto Sans Armenian,Noto Sans,Sans"},
    {"ja", "Noto Sans CJK JP,Noto Sans,Sans"},     {"ka", "Noto Sans Georgian,Noto Sans,Sans"},
    {"km", "Noto Sans Khmer,Noto Sans,Sans"},      {"kn", "Noto Sans Kannada,Noto Sans,Sans"},
    {"ko", "Noto Sans CJK KR,Noto Sans,Sans"},     {"lo", "Noto Sans Lao,Noto Sans,Sans"},
    {"ml", "Noto Sans Malayalam,Noto Sans,Sans"},  {"mr", "Noto Sans Devanagari,Noto Sans,Sans"},
    {"my", "Noto Sans Myanmar,Noto Sans,Sans"},    {"ne", "Noto Sans Devanagari,Noto Sans,Sans"},
    {"pa", "Noto Sans Gurmukhi,Noto Sans,Sans"},   {"ps", "Noto Sans Arabic,Noto Sans,Sans"},
    {"si", "Noto Sans Sinhala,Noto Sans,Sans"},    {"ta", "Noto Sans Tamil,Noto Sans,Sans"},
    {"te", "Noto Sans Telugu,Noto Sans,Sans"},     {"th", "Noto Sans Thai,Noto Sans,Sans"},
    {"ur", "Noto Sans Arabic,Noto Sans,Sans"},     {"zh", "Noto Sans CJK SC,Noto Sans,Sans"},
    {"zh_TW", "Noto Sans CJK TC,Noto Sans,Sans"},
};
constexpr const char* kLatinFamily = "Noto Sans,Sans";

const char* family_for(const std::string& code) {
  for (const Face& f : kFaces)
    if (code == f.code) return f.family;
  return kLatinFamily;
}

}  // namespace

// ============================================================================
// [SECTION] Helpers: colours, angles, paths, fonts, layouts
// ============================================================================
namespace {

double channel(uint32_t c, int shift) { return static_cast<double>((c >> shift) & 0xFFu) / 255.0; }

void set_colour(uint32_t c) {
  cairo_set_source_rgba(g_cr, channel(c, 16), channel(c, 8), channel(c, 0), channel(c, 24));
}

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
  cairo_set_source(g_cr, p);
  cairo_fill(g_cr);
  cairo_pattern_destroy(p);
}

// Closed clockwise sub-path of four quarter arcs starting at the top-right
// corner; a radius <= 0 (after clamping to half the sides) is a rectangle.
void round_rect_path(double x, double y, double w, double h, double radius) {
  cairo_new_path(g_cr);
  const double r = std::fmin(radius, std::fmin(w / 2, h / 2));
  if (!(r > 0)) {
    cairo_rectangle(g_cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(g_cr);
  cairo_arc(g_cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(g_cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(g_cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(g_cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(g_cr);
}

void points_path(const float* pts, int n) {
  cairo_new_path(g_cr);
  cairo_move_to(g_cr, pts[0], pts[1]);
  for (int i = 1; i < n; ++i) cairo_line_to(g_cr, pts[2 * i], pts[2 * i + 1]);
}

bool valid_size(float size) { return size > 0 && size <= kMaxFontSize; }

// Key: (size x 100, truncated) x 2 + bold. Descriptions live until shutdown.
const PangoFontDescription* font_for(float size, bool bold) {
  const uint64_t key = static_cast<uint64_t>(size * 100) * 2 + (bold ? 1 : 0);
  auto it = g_fonts.find(key);
  if (it != g_fonts.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family_static(d, g_family ? g_family : kLatinFamily);
  pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(d, static_cast<double>(size) * PANGO_SCALE);
  g_fonts.emplace(key, d);
  return d;
}

// Applies the interface language to both contexts and its font family to
// every cached description (in place, so the cache keeps its keys) when it
// changed; widths measured in another language are no longer valid.
void sync_language() {
  const std::string& code = i18n::effective_language();
  if (g_lang && code == g_lang_code) return;
  g_lang_code = code;
  g_lang = pango_language_from_string(code.c_str());
  g_family = family_for(code);
  for (auto& [key, desc] : g_fonts) pango_font_description_set_family_static(desc, g_family);
  g_widths.clear();
  g_pass_widths.clear();
  g_heights.clear();
  if (g_measure) pango_context_set_language(g_measure, g_lang);
  if (g_draw) pango_context_set_language(g_draw, g_lang);
}

// A layout for g_cr (for_drawing) or for the measuring context; the caller
// unrefs it. Bidirectional text is ordered by the shaper from the text itself.
PangoLayout* new_layout(bool for_drawing) {
  sync_language();
  if (for_drawing) {
    // Same result as pango_cairo_create_layout(g_cr), without making a new
    // pango context for every text.
    pango_cairo_update_context(g_cr, g_draw);
    return pango_layout_new(g_draw);
  }
  return pango_layout_new(g_measure);
}

PangoLayout* line_layout(bool for_drawing, std::string_view s, float size, bool bold) {
  PangoLayout* layout = new_layout(for_drawing);
  pango_layout_set_font_description(layout, font_for(size, bold));
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
  return layout;
}

PangoLayout* wrapped_layout(bool for_drawing, std::string_view s, float size, float width,
                            Align align) {
  PangoLayout* layout = new_layout(for_drawing);
  pango_layout_set_font_description(layout, font_for(size, false));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  // Pango units are ints: NaN and negative widths mean no wrapping (pango's
  // -1), absurdly large ones are capped rather than overflowing.
  const double units = static_cast<double>(width) * PANGO_SCALE;
  pango_layout_set_width(layout, !(units >= 0) ? -1
                                 : units > 1e9 ? 1000000000
                                               : static_cast<int>(units));
  pango_layout_set_alignment(layout, align == Align::Center  ? PANGO_ALIGN_CENTER
                                     : align == Align::Right ? PANGO_ALIGN_RIGHT
                                                             : PANGO_ALIGN_LEFT);
  pango_layout_set_text(layout, s.data(), static_cast<int>(s.size()));
  return layout;
}

// Reports a laid-out text drawn at (x, y) with clip to the checker.
void report_ink(PangoLayout* layout, double x, double y, const Rect& clip, std::string_view s) {
  if (!check::on()) return;
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout, &ink, nullptr);
  check::record(x + ink.x, y + ink.y, ink.width, ink.height, clip, std::string(s));
}

}  // namespace

// ---- Layer damage -------------------------------------------------------------------
// Every primitive passes its extent and arguments through gate() before it
// draws: recording notes them (and may stop the drawing), a partial pass
// stops what lies outside its rectangles.

struct Sig {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  // Eight bytes a step (the dot matrices hand over kilobytes of rectangles).
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, c + i, 8);
      h = (h ^ w) * 1099511628211ull;
      h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  Sig& f(double v) {
    bytes(&v, sizeof v);
    return *this;
  }
  Sig& u(uint64_t v) {
    bytes(&v, sizeof v);
    return *this;
  }
  Sig& s(std::string_view v) {
    bytes(v.data(), v.size());
    return u(v.size());
  }
  Sig& r(const Rect& v) { return f(v.x).f(v.y).f(v.w).f(v.h); }
  Sig& pts(const float* p, int n) {
    bytes(p, sizeof(float) * 2 * static_cast<std::size_t>(n));
    return u(static_cast<uint64_t>(n));
  }
};

constexpr float kHuge = 1e9f;
const Rect kEverywhere{-kHuge, -kHuge, 2 * kHuge, 2 * kHuge};

bool touches(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The extent of a stroke or a shape with antialiased edges: a logical unit
// more on every side than its geometry, whatever the scale.
Rect grow(const Rect& r, float by) { return Rect{r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

Rect bounds(const float* p, int n, int stride = 2) {
  float x0 = p[0], y0 = p[1], x1 = p[0], y1 = p[1];
  for (int i = 1; i < n; ++i) {
    const float x = p[stride * i], y = p[stride * i + 1];
    x0 = std::fmin(x0, x), x1 = std::fmax(x1, x), y0 = std::fmin(y0, y), y1 = std::fmax(y1, y);
  }
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Whether a partial pass draws into box (every pass but a partial one does).
bool wanted(const Rect& box) {
  if (!g_only) return true;
  for (const Rect& r : *g_only)
    if (touches(box, r)) return true;
  return false;
}

// False when the primitive is not to be drawn in this pass.
bool gate(const Rect& box, const Sig& sig) {
  if (g_ops) {
    g_ops->push_back(DrawOp{box, sig.h});
    if (!g_ops_draw) return false;
  }
  return wanted(box);
}

// ============================================================================
// [SECTION] Context and lifetime
// ============================================================================

bool init(void*) {
  if (g_measure) return true;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (!map) return false;
  g_measure = pango_font_map_create_context(map);
  g_draw = pango_font_map_create_context(map);
  // Measure with the font options of an image surface, the surfaces the
  // window is drawn into, so that widths between passes match drawn widths.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  pango_cairo_update_context(cr, g_measure);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  g_lang = nullptr;
  return true;
}

void shutdown() {
  set_context(nullptr);
  if (g_scratch) cairo_surface_destroy(g_scratch);
  if (g_parts_surface) cairo_surface_destroy(g_parts_surface);
  g_scratch = g_parts_surface = nullptr;
  for (auto& [data, surface] : g_images) cairo_surface_destroy(surface);
  g_images.clear();
  for (auto& [key, desc] : g_fonts) pango_font_description_free(desc);
  g_fonts.clear();
  g_widths.clear();
  g_pass_widths.clear();
  g_heights.clear();
  if (g_measure) g_object_unref(g_measure);
  if (g_draw) g_object_unref(g_draw);
  g_measure = g_draw = nullptr;
  g_lang = nullptr;
  g_family = nullptr;
  g_lang_code.clear();
}

void set_context(cairo_t* cr) {
  for (; g_clip_depth > 0; --g_clip_depth) cairo_restore(g_cr);
  g_cr = cr;
  if (cr) check::new_pass();
}

bool begin() { return g_cr != nullptr; }
void end() {}
void resize(int, int) {}

// ============================================================================
// [SECTION] Primitives
// ============================================================================

void clear(uint32_t colour) {
  if (!g_cr || !gate(kEverywhere, Sig{}.u(1).u(colour))) return;
  cairo_save(g_cr);
  cairo_set_operator(g_cr, CAIRO_OPERATOR_SOURCE);
  set_colour(colour);
  cairo_paint(g_cr);
  cairo_restore(g_cr);
}

void fill_rect(const Rect& r, uint32_t colour) {
  if (!g_cr || r.empty() || !gate(grow(r, 1), Sig{}.u(2).r(r).u(colour))) return;
  cairo_new_path(g_cr);
  cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
  set_colour(colour);
  cairo_fill(g_cr);
}

void fill_rects(const Rect* rects, int n, uint32_t colour) {
  if (!g_cr || !rects || n <= 0) return;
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
  cairo_new_path(g_cr);
  // A partial pass leaves out the rectangles that lie away from its parts
  // (a dot matrix has thousands): they add nothing there.
  for (int i = 0; i < n; ++i)
    if (!rects[i].empty() && wanted(grow(rects[i], 1)))
      cairo_rectangle(g_cr, rects[i].x, rects[i].y, rects[i].w, rects[i].h);
  set_colour(colour);
  cairo_fill(g_cr);  // winding rule: overlapping rectangles stay filled
}

void fill_round_rect(const Rect& r, float radius, uint32_t colour) {
  if (!g_cr || r.empty() || !gate(grow(r, 1), Sig{}.u(4).r(r).f(radius).u(colour))) return;
  round_rect_path(r.x, r.y, r.w, r.h, radius);
  set_colour(colour);
  cairo_fill(g_cr);
}

void stroke_round_rect(const Rect& r, float radius, uint32_t colour, float width) {
  if (!g_cr || r.empty() || !(width > 0)) return;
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
  cairo_set_line_join(g_cr,
                      corner <= 0 && radius > 0 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  set_colour(colour);
  cairo_set_line_width(g_cr, width);
  cairo_stroke(g_cr);
}

void fill_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom) {
  if (!g_cr || r.empty() || !gate(grow(r, 1), Sig{}.u(6).r(r).u(top).u(bottom))) return;
  cairo_new_path(g_cr);
  cairo_rectangle(g_cr, r.x, r.y, r.w, r.h);
  fill_vgrad(r.y, static_cast<double>(r.y) + r.h, top, bottom);
}

void fill_round_rect_vgrad(const Rect& r, float radius, uint32_t top, uint32_t bottom) {
  if (!g_cr || r.empty() || !gate(grow(r, 1), Sig{}.u(7).r(r).f(radius).u(top).u(bottom))) return;
  round_rect_path(r.x, r.y, r.w, r.h, radius);
  fill_vgrad(r.y, static_cast<double>(r.y) + r.h, top, bottom);
}

void fill_round_rect_hstops(const Rect& r, float radius, const uint32_t* colours,
                            const float* stops, int n) {
  if (!g_cr || r.empty() || n <= 0 || !colours || !stops) return;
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
  cairo_set_source(g_cr, p);
  cairo_fill(g_cr);
  cairo_pattern_destroy(p);
}

void fill_circle(float cx, float cy, float r, uint32_t colour) {
  if (!g_cr || !(r > 0)) return;
  if (!gate(grow(Rect{cx - r, cy - r, 2 * r, 2 * r}, 1), Sig{}.u(9).f(cx).f(cy).f(r).u(colour))) return;
  cairo_new_path(g_cr);
  cairo_arc(g_cr, cx, cy, r, 0, 2 * kPi);
  cairo_close_path(g_cr);
  set_colour(colour);
  cairo_fill(g_cr);
}

void stroke_circle(float cx, float cy, float r, uint32_t colour, float width) {
  if (!g_cr || !(r > 0)) return;
  const float out = r + std::fabs(width);
  if (!gate(grow(Rect{cx - out, cy - out, 2 * out, 2 * out}, 1), Sig{}.u(10).f(cx).f(cy).f(r).u(colour).f(width)))
    return;
  cairo_new_path(g_cr);
  cairo_arc(g_cr, cx, cy, r, 0, 2 * kPi);
  cairo_close_path(g_cr);
  set_colour(colour);
  cairo_set_line_width(g_cr, width);
  cairo_stroke(g_cr);
}

void fill_ellipse_radial(float cx, float cy, float rx, float ry, uint32_t inner, uint32_t outer) {
  if (!g_cr || !(rx > 0) || !(ry > 0)) return;
  if (!gate(grow(Rect{cx - rx, cy - ry, 2 * rx, 2 * ry}, 1), Sig{}.u(11).f(cx).f(cy).f(rx).f(ry).u(inner).u(outer)))
    return;
  cairo_save(g_cr);
  cairo_new_path(g_cr);
  cairo_translate(g_cr, cx, cy);
  cairo_scale(g_cr, rx, ry);
  cairo_arc(g_cr, 0, 0, 1, 0, 2 * kPi);
  cairo_close_path(g_cr);
  // The pattern takes the unit-circle space current when it is set.
  cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
  add_stop(p, 0, inner);
  add_stop(p, 1, outer);
  cairo_set_source(g_cr, p);
  cairo_fill(g_cr);
  cairo_pattern_destroy(p);
  cairo_restore(g_cr);
}

void line(float x0, float y0, float x1, float y1, uint32_t colour, float width) {
  if (!g_cr) return;
  {
    const float pts[4] = {x0, y0, x1, y1};
    if (!gate(grow(bounds(pts, 2), 1 + std::fabs(width)), Sig{}.u(12).pts(pts, 2).u(colour).f(width))) return;
  }
  cairo_new_path(g_cr);
  cairo_move_to(g_cr, x0, y0);
  cairo_line_to(g_cr, x1, y1);
  set_colour(colour);
  cairo_set_line_width(g_cr, width);
  cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(g_cr);
}

void lines(const float* segments, int n, uint32_t colour, float width) {
  if (!g_cr || !segments || n <= 0) return;
  if (!gate(grow(bounds(segments, 2 * n), 1 + std::fabs(width)), Sig{}.u(13).pts(segments, 2 * n).u(colour).f(width)))
    return;
  cairo_new_path(g_cr);
  for (int i = 0; i < n; ++i) {
    const float* s = segments + 4 * i;
    if (g_only && !wanted(grow(bounds(s, 2), 1 + std::fabs(width)))) continue;
    cairo_move_to(g_cr, s[0], s[1]);
    cairo_line_to(g_cr, s[2], s[3]);
  }
  set_colour(colour);
  cairo_set_line_width(g_cr, width);
  cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(g_cr);
}

void polyline(const float* points, int n, uint32_t colour, float width) {
  if (!g_cr || !points || n <= 1) return;
  if (!gate(grow(bounds(points, n), 1 + std::fabs(width)), Sig{}.u(14).pts(points, n).u(colour).f(width))) return;
  points_path(points, n);
  set_colour(colour);
  cairo_set_line_width(g_cr, width);
  cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(g_cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(g_cr);
}

void fill_under(const float* points, int n, float base_y, uint32_t top, uint32_t bottom) {
  if (!g_cr || !points || n <= 1) return;
  {
    Rect box = bounds(points, n);
    const float y1 = std::fmax(box.y + box.h, base_y);
    box.y = std::fmin(box.y, base_y), box.h = y1 - box.y;
    if (!gate(grow(box, 1), Sig{}.u(15).pts(points, n).f(base_y).u(top).u(bottom))) return;
  }
  float top_y = base_y;
  for (int i = 0; i < n; ++i) top_y = std::fmin(top_y, points[2 * i + 1]);
  cairo_new_path(g_cr);
  cairo_move_to(g_cr, points[0], base_y);
  for (int i = 0; i < n; ++i) cairo_line_to(g_cr, points[2 * i], points[2 * i + 1]);
  cairo_line_to(g_cr, points[2 * (n - 1)], base_y);
  cairo_close_path(g_cr);
  if (top_y < base_y) {
    fill_vgrad(top_y, base_y, top, bottom);
  } else {  // a line lying on or under the base has no gradient height
    set_colour(bottom);
    cairo_fill(g_cr);
  }
}

void fill_polygon(const float* points, int n, uint32_t colour) {
  if (!g_cr || !points || n <= 2) return;
  if (!gate(grow(bounds(points, n), 1), Sig{}.u(16).pts(points, n).u(colour))) return;
  points_path(points, n);
  cairo_close_path(g_cr);
  set_colour(colour);
  cairo_fill(g_cr);
}

void fill_triangle(float x0, float y0, float x1, float y1, float x2, float y2, uint32_t colour) {
  const float pts[6] = {x0, y0, x1, y1, x2, y2};
  fill_polygon(pts, 3, colour);
}

void stroke_arc(float cx, float cy, float r, float from_deg, float to_deg, uint32_t colour,
                float width) {
  if (!g_cr || !(r > 0) || !(to_deg > from_deg)) return;
  {
    const float out = r + std::fabs(width);
    const Rect box{cx - out, cy - out, 2 * out, 2 * out};
    if (!gate(grow(box, 1), Sig{}.u(17).f(cx).f(cy).f(r).f(from_deg).f(to_deg).u(colour).f(width))) return;
  }
  cairo_new_path(g_cr);
  if (to_deg - from_deg >= 360.0f) {
    // A closed path has no caps, so the ends leave no blob where they meet.
    cairo_arc(g_cr, cx, cy, r, 0, 2 * kPi);
    cairo_close_path(g_cr);
    cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_BUTT);
  } else {
    cairo_arc(g_cr, cx, cy, r, arc_angle(from_deg), arc_angle(to_deg));
    cairo_set_line_cap(g_cr, CAIRO_LINE_CAP_ROUND);
  }
  set_colour(colour);
  cairo_set_line_width(g_cr, width);
  cairo_stroke(g_cr);
}

void fill_arc_band(float cx, float cy, float r_inner, float r_outer, float from_deg, float to_deg,
                   uint32_t colour) {
  if (!g_cr || !(r_inner < r_outer) || !(from_deg < to_deg)) return;
  {
    const float out = std::fmax(std::fabs(r_outer), std::fabs(r_inner));
    const Rect box{cx - out, cy - out, 2 * out, 2 * out};
    if (!gate(grow(box, 1), Sig{}.u(18).f(cx).f(cy).f(r_inner).f(r_outer).f(from_deg).f(to_deg).u(colour))) return;
  }
  // More than one turn would only wind over the same ring again.
  const float to = std::fmin(to_deg, from_deg + 360.0f);
  cairo_new_path(g_cr);
  cairo_arc(g_cr, cx, cy, r_outer, arc_angle(from_deg), arc_angle(to));
  if (r_inner > 0)
    cairo_arc_negative(g_cr, cx, cy, r_inner, arc_angle(to), arc_angle(from_deg));
  else
    cairo_line_to(g_cr, cx, cy);
  cairo_close_path(g_cr);
  set_colour(colour);
  cairo_fill(g_cr);
}

// ============================================================================
// [SECTION] Clipping
// ============================================================================

void push_clip(const Rect& r) {
  if (!g_cr) return;
  // Recorded, so that a changed clip counts as damage where it was and is;
  // never skipped: the primitives after it rely on it.
  if (g_ops) g_ops->push_back(DrawOp{grow(r, 1), Sig{}.u(19).r(r).h});
  cairo_save(g_cr);
  cairo_new_path(g_cr);
  // An empty rectangle clips everything away (a negative size would flip).
  cairo_rectangle(g_cr, r.x, r.y, std::fmax(r.w, 0.0f), std::fmax(r.h, 0.0f));
  cairo_clip(g_cr);
  ++g_clip_depth;
}

void pop_clip() {
  // An unmatched restore would put the caller's context into an error state
  // and stop all further drawing on it.
  if (!g_cr || g_clip_depth == 0) return;
  cairo_restore(g_cr);
  --g_clip_depth;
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
  auto it = g_images.find(data);
  if (it != g_images.end()) return it->second;
  PngReader rd{data, size};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_png, &rd);
  g_images.emplace(data, s);  // a failed decode is remembered as well
  return s;
}

}  // namespace

void image_png(const unsigned char* data, std::size_t size, const Rect& r) {
  if (!g_cr || !data || r.empty()) return;
  if (!gate(grow(r, 1), Sig{}.u(20).u(reinterpret_cast<uintptr_t>(data)).u(size).r(r))) return;
  cairo_surface_t* img = image_for(data, size);
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) return;
  const int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  if (iw <= 0 || ih <= 0) return;
  cairo_save(g_cr);
  cairo_translate(g_cr, r.x, r.y);
  cairo_scale(g_cr, r.w / iw, r.h / ih);
  cairo_set_source_surface(g_cr, img, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(g_cr), CAIRO_FILTER_GOOD);
  cairo_paint(g_cr);
  cairo_restore(g_cr);
}

// ============================================================================
// [SECTION] Text
// ============================================================================

void text(const Rect& r, std::string_view s, float size, uint32_t colour, Align align, bool bold,
          bool vcenter) {
  if (!g_cr || !g_draw || s.empty() || !valid_size(size)) return;
  const Rect clip{r.x - kClipMarginX, r.y - kClipMarginYPerSize * size, r.w + 2 * kClipMarginX,
                  r.h + 2 * kClipMarginYPerSize * size};
  sync_language();  // the face is part of what is drawn
  if (!gate(grow(clip, 1), Sig{}
                               .u(21)
                               .r(r)
                               .s(s)
                               .f(size)
                               .u(colour)
                               .u(static_cast<uint64_t>(align))
                               .u(bold)
                               .u(vcenter)
                               .u(reinterpret_cast<uintptr_t>(g_family))
                               .s(g_lang_code)))
    return;
  PangoLayout* layout = line_layout(true, s, size, bold);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double x = r.x;
  if (align == Align::Center) x = r.x + (r.w - tw) / 2.0;
  if (align == Align::Right) x = r.x + r.w - tw;
  const double y = vcenter ? r.y + (r.h - th) / 2.0 : r.y;
  report_ink(layout, x, y, clip, s);
  cairo_save(g_cr);
  cairo_new_path(g_cr);
  cairo_rectangle(g_cr, clip.x, clip.y, clip.w, clip.h);
  cairo_clip(g_cr);
  set_colour(colour);
  cairo_move_to(g_cr, x, y);
  pango_cairo_show_layout(g_cr, layout);
  cairo_restore(g_cr);
  cairo_new_path(g_cr);
  g_object_unref(layout);
}

float text_wrapped(const Rect& r, std::string_view s, float size, uint32_t colour, Align align) {
  if (!g_cr || !g_draw || s.empty() || !valid_size(size)) return 0;
  PangoLayout* layout = wrapped_layout(true, s, size, r.w, align);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  // The height is the caller's whether or not the text is drawn.
  if (!gate(grow(r, 1), Sig{}
                            .u(22)
                            .r(r)
                            .s(s)
                            .f(size)
                            .u(colour)
                            .u(static_cast<uint64_t>(align))
                            .u(reinterpret_cast<uintptr_t>(g_family))
                            .s(g_lang_code))) {
    g_object_unref(layout);
    return static_cast<float>(th);
  }
  report_ink(layout, r.x, r.y, r, s);
  cairo_save(g_cr);
  cairo_new_path(g_cr);
  cairo_rectangle(g_cr, r.x, r.y, std::fmax(r.w, 0.0f), std::fmax(r.h, 0.0f));
  cairo_clip(g_cr);
  set_colour(colour);
  cairo_move_to(g_cr, r.x, r.y);
  pango_cairo_show_layout(g_cr, layout);
  cairo_restore(g_cr);
  cairo_new_path(g_cr);
  g_object_unref(layout);
  return static_cast<float>(th);
}

float wrapped_height(std::string_view s, float size, float width) {
  if (!g_measure || s.empty() || !valid_size(size)) return 0;
  sync_language();  // a language change empties the cache first
  // The views ask for the same few heights in every pass (a label under
  // each knob), so they are kept like widths.
  g_key.assign(reinterpret_cast<const char*>(&size), sizeof size);
  g_key.append(reinterpret_cast<const char*>(&width), sizeof width);
  g_key.append(s);
  auto it = g_heights.find(g_key);
  if (it != g_heights.end()) return it->second;
  PangoLayout* layout = wrapped_layout(false, s, size, width, Align::Left);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  if (g_heights.size() >= kWidthCacheMax) g_heights.clear();
  g_heights.emplace(g_key, static_cast<float>(th));
  return static_cast<float>(th);
}

float text_width(std::string_view s, float size, bool bold) {
  if (s.empty() || !g_measure || !valid_size(size)) return 0;
  // Before the lookup: a language change must empty the cache first.
  sync_language();
  // Between passes from the measuring context; during a pass as drawn on
  // the pass's surface, which depends on nothing but its device scale.
  const bool in_pass = g_cr != nullptr;
  double scale_x = 1, scale_y = 1;
  if (in_pass) cairo_surface_get_device_scale(cairo_get_target(g_cr), &scale_x, &scale_y);
  // "%d|%d|" of the size in hundredths and the weight, without printf
  // (every glyph of the live texts is measured in every frame).
  char head[32];
  const auto end = std::to_chars(head, head + sizeof head - 4, static_cast<int>(std::lround(size * 100))).ptr;
  char* p = end;
  *p++ = '|', *p++ = bold ? '1' : '0', *p++ = '|';
  g_key.assign(head, static_cast<std::size_t>(p - head));
  if (in_pass) {
    g_key.append(reinterpret_cast<const char*>(&scale_x), sizeof scale_x);
    g_key.append(reinterpret_cast<const char*>(&scale_y), sizeof scale_y);
  }
  g_key.append(s);
  auto& cache = in_pass ? g_pass_widths : g_widths;
  auto it = cache.find(g_key);
  if (it != cache.end()) return it->second;
  PangoLayout* layout = line_layout(in_pass, s, size, bold);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  const float w = static_cast<float>(tw);
  if (cache.size() >= kWidthCacheMax) cache.clear();
  cache.emplace(g_key, w);
  return w;
}

std::size_t fit_chars(std::string_view s, float size, float max_width) {
  std::size_t len = s.size();
  while (len > 0 && text_width(s.substr(0, len), size, false) > max_width) {
    --len;  // then back over continuation bytes to the start of that character
    while (len > 0 && (static_cast<unsigned char>(s[len]) & 0xC0u) == 0x80u) --len;
  }
  return len;
}

// ============================================================================
// [SECTION] Checker hooks and introspection
// ============================================================================

void record(std::vector<DrawOp>* ops, bool draw) {
  g_ops = ops;
  g_ops_draw = draw || !ops;
}

void draw_only(const std::vector<Rect>* rects) { g_only = rects; }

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
  if (!g_scratch) g_scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_surface_set_device_scale(g_scratch, k, k);
  cairo_t* cr = cairo_create(g_scratch);
  cairo_t* was = g_cr;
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
  if (!g_parts_surface || cairo_image_surface_get_width(g_parts_surface) != sw ||
      cairo_image_surface_get_height(g_parts_surface) != sh) {
    if (g_parts_surface) cairo_surface_destroy(g_parts_surface);
    g_parts_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
  }
  if (cairo_surface_status(g_parts_surface) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_set_device_scale(g_parts_surface, k, k);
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
  cairo_t* was = g_cr;
  for (const PixelRect& g : groups) {
    const double lx = g.x / k, ly = g.y / k, lw = g.w / k, lh = g.h / k;
    logical[0] = Rect{static_cast<float>(lx), static_cast<float>(ly), static_cast<float>(lw), static_cast<float>(lh)};
    cairo_t* cr = cairo_create(g_parts_surface);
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
  cairo_surface_flush(g_parts_surface);
  const unsigned char* src = cairo_image_surface_get_data(g_parts_surface);
  const int src_stride = cairo_image_surface_get_stride(g_parts_surface);
  for (const PixelRect& r : inside)
    for (int y = r.y; y < r.y + r.h; ++y) {
      const std::size_t row = static_cast<std::size_t>(y), col = static_cast<std::size_t>(r.x) * 4;
      std::memcpy(dst + row * static_cast<std::size_t>(dst_stride) + col,
                  src + row * static_cast<std::size_t>(src_stride) + col, static_cast<std::size_t>(r.w) * 4);
    }
  cairo_surface_mark_dirty(s);
}

void occupy(const Rect& r) {
  if (!check::on()) return;
  check::record(r.x, r.y, r.w, r.h, Rect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, "[Symbol]");
}

void occlude(const Rect& r) { check::occlude(r); }

std::size_t width_cache_size() { return g_widths.size(); }
bool width_cache_has(std::string_view key) { return g_widths.count(std::string(key)) != 0; }
std::size_t font_cache_size() { return g_fonts.size(); }
std::size_t image_cache_size() { return g_images.size(); }

int unknown_glyphs(std::string_view s, float size, bool bold) {
  if (!g_measure || s.empty() || !valid_size(size)) return 0;
  PangoLayout* layout = line_layout(g_cr != nullptr, s, size, bold);
  const int n = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return n;
}

std::vector<FontRun> font_runs(std::string_view s, float size, bool bold) {
  std::vector<FontRun> runs;
  if (!g_measure || s.empty() || !valid_size(size)) return runs;
  PangoLayout* layout = line_layout(g_cr != nullptr, s, size, bold);
  const char* base = pango_layout_get_text(layout);
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;  // end of the line
    PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
    const char* family = pango_font_description_get_family(d);
    const auto length = static_cast<std::size_t>(run->item->length);
    runs.push_back({family ? family : "", std::string(base + run->item->offset, length)});
    pango_font_description_free(d);
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  g_object_unref(layout);
  return runs;
}

}  // namespace gfx
