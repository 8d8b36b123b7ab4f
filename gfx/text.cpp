// The drawing layer's text on pango: the face of each interface language,
// fonts, layouts, drawing, measuring and the introspection of the faces.
//
// Index
//   [SECTION] Faces
//   [SECTION] Fonts and layouts
//   [SECTION] Text
//   [SECTION] Introspection
//
// GUI thread. Widths and heights are cached (at most kWidthCacheMax each);
// a change of the interface language empties the caches first. Every path
// starts with cairo_new_path(): text drawing leaves a current point behind.
#include <pango/pangocairo.h>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/check.h"
#include "gfx/gfx.h"
#include "gfx/state.h"
#include "platform/i18n.h"

namespace gfx {

// ============================================================================
// [SECTION] Faces
// ============================================================================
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
// [SECTION] Fonts and layouts
// ============================================================================
namespace {

// Font sizes are taken up to this, far below where size x 1024 (pango
// units) or size x 100 (cache keys) would overflow an int; no view comes
// near it. Larger sizes, like NaN, zero and negative ones, draw nothing.
constexpr float kMaxFontSize = 4096.0f;
// Margins of the clip rectangle of one line of text, for glyph overhangs,
// accents and descenders.
constexpr float kClipMarginX = 2.0f, kClipMarginYPerSize = 0.6f;

bool valid_size(float size) { return size > 0 && size <= kMaxFontSize; }

// Key: (size x 100, truncated) x 2 + bold. Descriptions live until shutdown.
const PangoFontDescription* font_for(float size, bool bold) {
  const uint64_t key = static_cast<uint64_t>(size * 100) * 2 + (bold ? 1 : 0);
  auto it = g_gfx.fonts.find(key);
  if (it != g_gfx.fonts.end()) return it->second;
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family_static(d, g_gfx.family ? g_gfx.family : kLatinFamily);
  pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(d, static_cast<double>(size) * PANGO_SCALE);
  g_gfx.fonts.emplace(key, d);
  return d;
}

// Applies the interface language to both contexts and its font family to
// every cached description (in place, so the cache keeps its keys) when it
// changed; widths measured in another language are no longer valid.
void sync_language() {
  const std::string& code = i18n::effective_language();
  if (g_gfx.lang && code == g_gfx.lang_code) return;
  g_gfx.lang_code = code;
  g_gfx.lang = pango_language_from_string(code.c_str());
  g_gfx.family = family_for(code);
  for (auto& [key, desc] : g_gfx.fonts) pango_font_description_set_family_static(desc, g_gfx.family);
  g_gfx.widths.clear();
  g_gfx.pass_widths.clear();
  g_gfx.heights.clear();
  if (g_gfx.measure) pango_context_set_language(g_gfx.measure, g_gfx.lang);
  if (g_gfx.draw) pango_context_set_language(g_gfx.draw, g_gfx.lang);
}

// A layout for g_gfx.cr (for_drawing) or for the measuring context; the caller
// unrefs it. Bidirectional text is ordered by the shaper from the text itself.
PangoLayout* new_layout(bool for_drawing) {
  sync_language();
  if (for_drawing) {
    // Same result as pango_cairo_create_layout(g_gfx.cr), without making a new
    // pango context for every text.
    pango_cairo_update_context(g_gfx.cr, g_gfx.draw);
    return pango_layout_new(g_gfx.draw);
  }
  return pango_layout_new(g_gfx.measure);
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

// ============================================================================
// [SECTION] Text
// ============================================================================

void text(const Rect& r, std::string_view s, float size, uint32_t colour, Align align, bool bold,
          bool vcenter) {
  if (!g_gfx.cr || !g_gfx.draw || s.empty() || !valid_size(size)) return;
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
                               .u(reinterpret_cast<uintptr_t>(g_gfx.family))
                               .s(g_gfx.lang_code)))
    return;
  PangoLayout* layout = line_layout(true, s, size, bold);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  double x = r.x;
  if (align == Align::Center) x = r.x + (r.w - tw) / 2.0;
  if (align == Align::Right) x = r.x + r.w - tw;
  const double y = vcenter ? r.y + (r.h - th) / 2.0 : r.y;
  report_ink(layout, x, y, clip, s);
  cairo_save(g_gfx.cr);
  cairo_new_path(g_gfx.cr);
  cairo_rectangle(g_gfx.cr, clip.x, clip.y, clip.w, clip.h);
  cairo_clip(g_gfx.cr);
  set_colour(colour);
  cairo_move_to(g_gfx.cr, x, y);
  pango_cairo_show_layout(g_gfx.cr, layout);
  cairo_restore(g_gfx.cr);
  cairo_new_path(g_gfx.cr);
  g_object_unref(layout);
}

float text_wrapped(const Rect& r, std::string_view s, float size, uint32_t colour, Align align) {
  if (!g_gfx.cr || !g_gfx.draw || s.empty() || !valid_size(size)) return 0;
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
                            .u(reinterpret_cast<uintptr_t>(g_gfx.family))
                            .s(g_gfx.lang_code))) {
    g_object_unref(layout);
    return static_cast<float>(th);
  }
  report_ink(layout, r.x, r.y, r, s);
  cairo_save(g_gfx.cr);
  cairo_new_path(g_gfx.cr);
  cairo_rectangle(g_gfx.cr, r.x, r.y, std::fmax(r.w, 0.0f), std::fmax(r.h, 0.0f));
  cairo_clip(g_gfx.cr);
  set_colour(colour);
  cairo_move_to(g_gfx.cr, r.x, r.y);
  pango_cairo_show_layout(g_gfx.cr, layout);
  cairo_restore(g_gfx.cr);
  cairo_new_path(g_gfx.cr);
  g_object_unref(layout);
  return static_cast<float>(th);
}

float wrapped_height(std::string_view s, float size, float width) {
  if (!g_gfx.measure || s.empty() || !valid_size(size)) return 0;
  sync_language();  // a language change empties the cache first
  // The views ask for the same few heights in every pass (a label under
  // each knob), so they are kept like widths.
  g_gfx.key.assign(reinterpret_cast<const char*>(&size), sizeof size);
  g_gfx.key.append(reinterpret_cast<const char*>(&width), sizeof width);
  g_gfx.key.append(s);
  auto it = g_gfx.heights.find(g_gfx.key);
  if (it != g_gfx.heights.end()) return it->second;
  PangoLayout* layout = wrapped_layout(false, s, size, width, Align::Left);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  if (g_gfx.heights.size() >= kWidthCacheMax) g_gfx.heights.clear();
  g_gfx.heights.emplace(g_gfx.key, static_cast<float>(th));
  return static_cast<float>(th);
}

float text_width(std::string_view s, float size, bool bold) {
  if (s.empty() || !g_gfx.measure || !valid_size(size)) return 0;
  // Before the lookup: a language change must empty the cache first.
  sync_language();
  // Between passes from the measuring context; during a pass as drawn on
  // the pass's surface, which depends on nothing but its device scale.
  const bool in_pass = g_gfx.cr != nullptr;
  double scale_x = 1, scale_y = 1;
  if (in_pass) cairo_surface_get_device_scale(cairo_get_target(g_gfx.cr), &scale_x, &scale_y);
  // "%d|%d|" of the size in hundredths and the weight, without printf
  // (every glyph of the live texts is measured in every frame).
  char head[32];
  const auto end = std::to_chars(head, head + sizeof head - 4, static_cast<int>(std::lround(size * 100))).ptr;
  char* p = end;
  *p++ = '|', *p++ = bold ? '1' : '0', *p++ = '|';
  g_gfx.key.assign(head, static_cast<std::size_t>(p - head));
  if (in_pass) {
    g_gfx.key.append(reinterpret_cast<const char*>(&scale_x), sizeof scale_x);
    g_gfx.key.append(reinterpret_cast<const char*>(&scale_y), sizeof scale_y);
  }
  g_gfx.key.append(s);
  auto& cache = in_pass ? g_gfx.pass_widths : g_gfx.widths;
  auto it = cache.find(g_gfx.key);
  if (it != cache.end()) return it->second;
  PangoLayout* layout = line_layout(in_pass, s, size, bold);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  g_object_unref(layout);
  const float w = static_cast<float>(tw);
  if (cache.size() >= kWidthCacheMax) cache.clear();
  cache.emplace(g_gfx.key, w);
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
// [SECTION] Introspection
// ============================================================================

int unknown_glyphs(std::string_view s, float size, bool bold) {
  if (!g_gfx.measure || s.empty() || !valid_size(size)) return 0;
  PangoLayout* layout = line_layout(g_gfx.cr != nullptr, s, size, bold);
  const int n = pango_layout_get_unknown_glyphs_count(layout);
  g_object_unref(layout);
  return n;
}

std::vector<FontRun> font_runs(std::string_view s, float size, bool bold) {
  std::vector<FontRun> runs;
  if (!g_gfx.measure || s.empty() || !valid_size(size)) return runs;
  PangoLayout* layout = line_layout(g_gfx.cr != nullptr, s, size, bold);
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
