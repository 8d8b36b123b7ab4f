// The drawing layer on cairo and pango: its state, context and lifetime,
// the checker hooks and the cache sizes. gfx/state.h lists the other files.
//
// Index
//   [SECTION] State
//   [SECTION] Context and lifetime
//   [SECTION] Checker hooks and introspection
//
// Everything runs on the GUI thread; nothing is locked.
#include "gfx/gfx.h"

#include <pango/pangocairo.h>

#include <string>

#include "gfx/check.h"
#include "gfx/state.h"

namespace gfx {

// ============================================================================
// [SECTION] State
// ============================================================================
State g_gfx;

// ============================================================================
// [SECTION] Context and lifetime
// ============================================================================

bool init() {
  if (g_gfx.measure) return true;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (!map) return false;
  g_gfx.measure = pango_font_map_create_context(map);
  g_gfx.draw = pango_font_map_create_context(map);
  // Measure with the font options of an image surface, the surfaces the
  // window is drawn into, so that widths between passes match drawn widths.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(s);
  pango_cairo_update_context(cr, g_gfx.measure);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  g_gfx.lang = nullptr;
  return true;
}

void shutdown() {
  set_context(nullptr);
  if (g_gfx.scratch) cairo_surface_destroy(g_gfx.scratch);
  if (g_gfx.parts_surface) cairo_surface_destroy(g_gfx.parts_surface);
  g_gfx.scratch = g_gfx.parts_surface = nullptr;
  for (auto& [data, surface] : g_gfx.images) cairo_surface_destroy(surface);
  g_gfx.images.clear();
  for (auto& [key, desc] : g_gfx.fonts) pango_font_description_free(desc);
  g_gfx.fonts.clear();
  g_gfx.widths.clear();
  g_gfx.pass_widths.clear();
  g_gfx.heights.clear();
  if (g_gfx.measure) g_object_unref(g_gfx.measure);
  if (g_gfx.draw) g_object_unref(g_gfx.draw);
  g_gfx.measure = g_gfx.draw = nullptr;
  g_gfx.lang = nullptr;
  g_gfx.family = nullptr;
  g_gfx.lang_code.clear();
}

void set_context(cairo_t* cr) {
  for (; g_gfx.clip_depth > 0; --g_gfx.clip_depth) cairo_restore(g_gfx.cr);
  g_gfx.cr = cr;
  if (cr) check::new_pass();
}

bool begin() { return g_gfx.cr != nullptr; }

// ============================================================================
// [SECTION] Checker hooks and introspection
// ============================================================================

void occupy(const Rect& r) {
  if (!check::on()) return;
  check::record(r.x, r.y, r.w, r.h, Rect{r.x - 1, r.y - 1, r.w + 2, r.h + 2}, "[Symbol]");
}

void occlude(const Rect& r) { check::occlude(r); }

std::size_t width_cache_size() { return g_gfx.widths.size(); }
bool width_cache_has(std::string_view key) { return g_gfx.widths.count(std::string(key)) != 0; }
std::size_t font_cache_size() { return g_gfx.fonts.size(); }
std::size_t image_cache_size() { return g_gfx.images.size(); }

}  // namespace gfx
