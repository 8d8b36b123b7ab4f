#pragma once
// The drawing layer's state and what its files share; for gfx/ alone.
//
//   gfx/gfx.cpp     the state, context and lifetime, checker hooks, caches
//   gfx/paint.cpp   primitives, clipping, images
//   gfx/text.cpp    faces, fonts, layouts, text and its introspection
//   gfx/damage.cpp  layer damage: recording, comparing, partial passes
//
// Everything runs on the GUI thread; nothing is locked.
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gfx/gfx.h"

namespace gfx {

constexpr std::size_t kWidthCacheMax = 4096;

struct State {
  cairo_t* cr = nullptr;            // current drawing context, owned by the caller
  int clip_depth = 0;               // push_clip saves not yet restored on cr
  PangoContext* measure = nullptr;  // metrics between drawing passes
  PangoContext* draw = nullptr;     // layouts drawn on cr (updated per layout)
  std::string lang_code;            // language last applied to the contexts
  PangoLanguage* lang = nullptr;    // pango language of lang_code; null: not yet applied
  const char* family = nullptr;     // font family list of lang_code (kFaces)
  std::unordered_map<uint64_t, PangoFontDescription*> fonts;  // never evicted
  std::unordered_map<std::string, float> widths;              // at most kWidthCacheMax
  std::string key;  // scratch for width-cache keys, so that a hit does not allocate
  std::unordered_map<const unsigned char*, cairo_surface_t*> images;  // also failed decodes
  // Widths measured during a pass, keyed like widths plus the device scale
  // of the pass's surface: every pass draws on an image surface, so one text
  // measures the same in every pass at one scale.
  std::unordered_map<std::string, float> pass_widths;  // at most kWidthCacheMax
  // Heights of wrapped_height, keyed by the raw size and width and the text.
  std::unordered_map<std::string, float> heights;  // at most kWidthCacheMax

  // Layer damage: where the primitives of a pass are noted, whether they are
  // drawn as well, and the rectangles a partial pass draws into.
  std::vector<DrawOp>* ops = nullptr;
  bool ops_draw = true;
  const std::vector<Rect>* only = nullptr;
  cairo_surface_t* scratch = nullptr;        // the surface of record-only passes
  cairo_surface_t* parts_surface = nullptr;  // where paint_parts paints, a layer's size
};

extern State g_gfx;

// The source colour of g_gfx.cr (0xAARRGGBB).
void set_colour(uint32_t c);

// ---- Layer damage (damage.cpp) ---------------------------------------------------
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
constexpr Rect kEverywhere{-kHuge, -kHuge, 2 * kHuge, 2 * kHuge};

// The extent of a stroke or a shape with antialiased edges: a logical unit
// more on every side than its geometry, whatever the scale.
inline Rect grow(const Rect& r, float by) { return Rect{r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by}; }

inline Rect bounds(const float* p, int n, int stride = 2) {
  float x0 = p[0], y0 = p[1], x1 = p[0], y1 = p[1];
  for (int i = 1; i < n; ++i) {
    const float x = p[stride * i], y = p[stride * i + 1];
    x0 = std::fmin(x0, x), x1 = std::fmax(x1, x), y0 = std::fmin(y0, y), y1 = std::fmax(y1, y);
  }
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

// Whether a partial pass draws into box (every pass but a partial one does).
bool wanted(const Rect& box);

// False when the primitive is not to be drawn in this pass.
bool gate(const Rect& box, const Sig& sig);

}  // namespace gfx
