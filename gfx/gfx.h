#pragma once
// The drawing layer: every pixel of the interface goes through here.
//
// One current cairo context (set by the window shell around each drawing
// pass) receives all primitives in logical coordinates; the surface's device
// scale maps them to pixels. Between passes the measuring functions work on a
// private pango context. Colours are 0xAARRGGBB, straight alpha.
//
// Rules for callers:
//  - GUI thread only; nothing here is locked.
//  - Drawing without a current context does nothing.
//  - Texts are UTF-8 and never null (string_view of a null pointer is UB).
//  - A font size that is not a positive finite number draws nothing and
//    measures 0.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gfx {

// Logical units, y grows downward. w <= 0 or h <= 0 is empty.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return !(w > 0) || !(h > 0); }
};

enum class Align : int { Left = 0, Center = 1, Right = 2 };

// ---- Context and lifetime ------------------------------------------------
bool init();  // false when pango has no font map
void shutdown();
// Makes cr current (null: none). A non-null context starts a new pass for
// the text-overlap checker. Clips pushed and not popped on the previous
// context are popped here, so the caller gets its context back as given.
void set_context(cairo_t* cr);
bool begin();  // true while a context is current

// ---- Primitives ------------------------------------------------------------
// Angles for arcs are degrees clockwise from 12 o'clock.
void clear(uint32_t colour);  // replaces pixels (operator SOURCE)
void fill_rect(const Rect& r, uint32_t colour);
// n rectangles of one colour filled as one path: dot matrices and brushed
// lines cost one fill instead of one per rectangle. Empty ones are skipped.
void fill_rects(const Rect* rects, int n, uint32_t colour);
void fill_round_rect(const Rect& r, float radius, uint32_t colour);
// The path is inset by width/2, so the outline stays inside r.
void stroke_round_rect(const Rect& r, float radius, uint32_t colour, float width);
void fill_rect_vgrad(const Rect& r, uint32_t top, uint32_t bottom);
void fill_round_rect_vgrad(const Rect& r, float radius, uint32_t top, uint32_t bottom);
// n colours at n offsets 0..1 from r.x to r.x + r.w.
void fill_round_rect_hstops(const Rect& r, float radius, const uint32_t* colours,
                            const float* stops, int n);
void fill_circle(float cx, float cy, float r, uint32_t colour);
void stroke_circle(float cx, float cy, float r, uint32_t colour, float width);
void fill_ellipse_radial(float cx, float cy, float rx, float ry, uint32_t inner, uint32_t outer);
void line(float x0, float y0, float x1, float y1, uint32_t colour, float width);
// n separate straight lines (x0, y0, x1, y1 each: 4n floats) of one colour
// and width with round caps, stroked as one path (ticks, knurls, spokes).
void lines(const float* segments, int n, uint32_t colour, float width);
// points: n (x, y) pairs, i.e. 2n floats.
void polyline(const float* points, int n, uint32_t colour, float width);
// Area between the line through the points and base_y; gradient from `top`
// at the line's highest point (or base_y if higher) to `bottom` at base_y.
void fill_under(const float* points, int n, float base_y, uint32_t top, uint32_t bottom);
void fill_polygon(const float* points, int n, uint32_t colour);
void fill_triangle(float x0, float y0, float x1, float y1, float x2, float y2, uint32_t colour);
// 360 degrees or more: closed circle; shorter spans have round caps.
void stroke_arc(float cx, float cy, float r, float from_deg, float to_deg, uint32_t colour,
                float width);
void fill_arc_band(float cx, float cy, float r_inner, float r_outer, float from_deg, float to_deg,
                   uint32_t colour);
void push_clip(const Rect& r);  // clips nest
void pop_clip();                // without a matching push: ignored
// PNG data from memory (decoded once, keyed by the data's address; the data
// must outlive the layer) scaled to fill r.
void image_png(const unsigned char* data, std::size_t size, const Rect& r);

// ---- Text ------------------------------------------------------------------
// size is the font's absolute size in logical units. Empty texts draw
// nothing and measure 0.

// One line; line breaks show as glyphs. Wider text overhangs on the side
// opposite the alignment (both sides when centred).
void text(const Rect& r, std::string_view s, float size, uint32_t colour, Align align = Align::Left,
          bool bold = false, bool vcenter = true);
// Wrapped to r.w, drawn from r's top, clipped to r; returns the layout height.
float text_wrapped(const Rect& r, std::string_view s, float size, uint32_t colour,
                   Align align = Align::Left);
// From a cache of at most 4096 entries.
float wrapped_height(std::string_view s, float size, float width);
// Between passes widths come from a cache of at most 4096 entries; during a
// pass from a second one, keyed by the pass surface's device scale as well.
float text_width(std::string_view s, float size, bool bold = false);
// Byte length of the longest prefix (ending on a UTF-8 boundary) whose
// regular width is at most max_width; 0 when not even one character fits.
std::size_t fit_chars(std::string_view s, float size, float max_width);

// ---- Layer damage ---------------------------------------------------------------
// So that a layer whose picture changed in one place is redrawn only there,
// a pass can note every primitive's extent and fingerprint: comparing two
// such lists of the same length gives the places that changed (the old and
// the new extent of every primitive that differs). A partial pass then draws
// only the primitives that reach into those places, on a context clipped to
// them, which gives the same pixels there as a whole pass.
struct DrawOp {
  Rect box;      // logical units; everything the primitive can touch
  uint64_t sig;  // the primitive and all its arguments
};
// ops: the primitives of the passes that follow are appended to it; with
// draw false they are not drawn (the context is then only used for text
// metrics). Null ends the recording.
void record(std::vector<DrawOp>* ops, bool draw);
// rects (logical units): only the primitives that reach into one of them are
// drawn. Null draws everything again.
void draw_only(const std::vector<Rect>* rects);

// Device pixels.
struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
};
// paint() as a pass at device scale k that only records (into *ops, emptied first).
void record_pass(double k, std::vector<DrawOp>* ops, const std::function<void()>& paint);
// Where two records of the same length differ, as the device pixels of a
// w x h surface at scale k, overlapping rectangles joined; false when they
// cannot be compared (another length).
bool differences(const std::vector<DrawOp>& was, const std::vector<DrawOp>& now, double k, int w, int h,
                 std::vector<PixelRect>* out);
// Clears the parts of the image surface s (device scale k) and paints them
// again with paint(), drawing only the primitives that reach into them.
void paint_parts(cairo_surface_t* s, double k, const std::vector<PixelRect>& parts, const std::function<void()>& paint);

// ---- Text-overlap checker hooks (see gfx/check.h) ----------------------------
void occupy(const Rect& r);   // announces a symbol drawn without text
void occlude(const Rect& r);  // forgets text covered by an opaque area

// ---- Introspection for tests and benchmarks ---------------------------------------
std::size_t width_cache_size();
bool width_cache_has(std::string_view key);
std::size_t font_cache_size();
std::size_t image_cache_size();  // decoded images, failed decodes included
// Glyphs the fonts cannot show (drawn as boxes) in one line of s, in the
// current interface language, laid out like gfx::text (on the current
// context while one is set); 0 for an empty text or before init().
int unknown_glyphs(std::string_view s, float size, bool bold = false);
// The face each run of one line of s is shown in, laid out like
// unknown_glyphs: the font's family name and the run's bytes of s, in
// visual order; empty for an empty text or before init().
struct FontRun {
  std::string family;
  std::string text;
};
std::vector<FontRun> font_runs(std::string_view s, float size, bool bold = false);

}  // namespace gfx
