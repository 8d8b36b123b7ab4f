// The renderer and the layer compositor. GUI thread only.
//
// Index
//   [SECTION] State      scale, blend mode, texture cache
//   [SECTION] Renderer   create_renderer, reset_renderer
//   [SECTION] Scale      update_scale
//   [SECTION] Layers     layer_size, redraw_layers, destroy_layers
//   [SECTION] Cache      cache keys, cached looks
//   [SECTION] Compose    compose and its steps
//
// The picture is three things: the base layer (everything static), the
// overlay layer (popups, dialogs), both cairo surfaces mirrored in textures and
// redrawn only when the interface reports a change, and the live elements,
// composed every frame from small cached textures. Cairo's ARGB32 and SDL's
// ARGB8888 have the same byte order on one machine, so surfaces are uploaded
// with their own memory and stride.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "platform/logger.h"
#include "shell/internal.h"
#include "ui/host.h"

namespace shell {

// ---- [SECTION] State ---------------------------------------------------------------------

SDL_Window* g_win = nullptr;
SDL_Renderer* g_ren = nullptr;
Settings* g_settings = nullptr;
double g_scale = 1.0;
double g_k = 1.0;
ui::View g_view{1, 0, 0};
Layer g_base, g_over;

namespace {

// Blend mode of every non-opaque texture: premultiplied colours where the
// renderer supports custom modes, SDL's straight-alpha blending otherwise.
SDL_BlendMode g_premul = SDL_BLENDMODE_BLEND;
bool g_custom_blend = false;

constexpr size_t kCacheBound = 300;
// The live view of the frame being composed; kept across frames so that its
// lists keep their storage and an idle frame allocates nothing.
ui::LiveView g_live;
// Looked up by string_view into one reused buffer, so a hit allocates nothing.
std::map<std::string, SDL_Texture*, std::less<>> g_cache;

// Straight-alpha blending needs straight colours: without the custom mode a
// premultiplied upload would darken every soft edge, so it is converted.
void unpremultiply(const uint8_t* src, int stride, int w, int h, std::vector<uint8_t>* out) {
  out->resize(size_t(stride) * size_t(h));
  for (int y = 0; y < h; ++y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(src + size_t(y) * size_t(stride));
    uint32_t* d = reinterpret_cast<uint32_t*>(out->data() + size_t(y) * size_t(stride));
    for (int x = 0; x < w; ++x) {
      const uint32_t p = s[x];
      const uint32_t a = p >> 24;
      if (a == 0 || a == 255) {
        d[x] = p;
        continue;
      }
      auto ch = [&](int shift) { return std::min<uint32_t>(255, (((p >> shift) & 0xff) * 255 + a / 2) / a); };
      d[x] = (a << 24) | (ch(16) << 16) | (ch(8) << 8) | ch(0);
    }
  }
}

// Uploads a whole cairo surface into a texture of the same size.
void upload(SDL_Texture* tex, cairo_surface_t* s, bool straight) {
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  if (!data) return;
  if (straight) {
    static std::vector<uint8_t> tmp;
    unpremultiply(data, stride, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s), &tmp);
    SDL_UpdateTexture(tex, nullptr, tmp.data(), stride);
  } else {
    SDL_UpdateTexture(tex, nullptr, data, stride);
  }
}

// Paints into a fresh cairo context on s (device scale g_k), clear first.
template <class F>
void paint_into(cairo_surface_t* s, F&& paint) {
  cairo_surface_set_device_scale(s, g_k, g_k);
  cairo_t* cr = cairo_create(s);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  gfx::set_context(cr);
  paint();
  gfx::set_context(nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
}

// The OpenGL implementation's name, from the context the renderer made
// current; "" when there is none.
std::string gl_name() {
  using GetString = const unsigned char* (*)(unsigned int);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get ? get(0x1F01 /* GL_RENDERER */) : nullptr;
  return name ? reinterpret_cast<const char*>(name) : "";
}

// Whether an "accelerated" renderer is OpenGL computed on the processor
// (Mesa's llvmpipe, softpipe or swrast): SDL counts it as accelerated, but
// every frame then costs more processor time than SDL's own software
// renderer needs for the same picture.
bool software_gl(SDL_Renderer* r) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(r, &info) != 0 || !info.name) return false;
  const std::string driver = info.name;
  if (driver != "opengl" && driver != "opengles2") return false;
  const std::string name = gl_name();
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (name.find(soft) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---- [SECTION] Renderer -----------------------------------------------------------------

SDL_Renderer* create_renderer() {
  std::string names;
  for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) != 0) continue;
    if (!names.empty()) names += ", ";
    names += info.name;
  }
  logger::info("Renderer zur Wahl: " + names);
  const char* forced = SDL_getenv("SDL_RENDER_DRIVER");
  if (forced && *forced) logger::info(std::string("Renderer vorgegeben: ") + forced);

  // On X11 the software renderer presents straight through the window
  // system (shared memory) rather than through an OpenGL texture: without a
  // graphics chip that texture costs a software rasteriser's work per frame.
  // So there an OpenGL computed on the processor gives way to it, unless the
  // renderer was chosen by hand. (Wayland has no such path: it keeps OpenGL.)
  const char* video = SDL_GetCurrentVideoDriver();
  const bool x11 = video && std::string(video) == "x11";
  if (x11) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (r && x11 && !(forced && *forced) && software_gl(r)) {
    const std::string gl = gl_name();
    SDL_DestroyRenderer(r);  // one renderer per window
    r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_SOFTWARE);
    if (r)
      logger::info("OpenGL rechnet hier ohne Grafikchip (" + gl + ") — Software-Renderer genommen");
    else
      r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  }
  if (!r) r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_SOFTWARE);
  if (!r) {
    logger::error(std::string("SDL_CreateRenderer: ") + SDL_GetError());
    return nullptr;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(r, &info);
  const char* driver = SDL_GetCurrentVideoDriver();
  logger::info(std::string("Video: ") + (driver ? driver : "?") + ", Renderer " + (info.name ? info.name : "?") +
               ((info.flags & SDL_RENDERER_ACCELERATED) ? " (beschleunigt)" : " (Software!)") +
               ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? ", vsync" : ", ohne vsync"));

  const SDL_BlendMode premul =
      SDL_ComposeCustomBlendMode(SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
                                 SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
  g_premul = premul;
  g_custom_blend = true;
  if (SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 1, 1)) {
    if (SDL_SetTextureBlendMode(t, premul) != 0) {
      g_premul = SDL_BLENDMODE_BLEND;
      g_custom_blend = false;
    }
    SDL_DestroyTexture(t);
  }
  return r;
}

bool reset_renderer() {
  logger::warn("Grafikgeraet zurueckgesetzt — Renderer wird neu angelegt");
  destroy_layers();
  if (g_ren) SDL_DestroyRenderer(g_ren);
  g_ren = create_renderer();
  if (!g_ren) return false;
  g_k = 0;  // the next scale update counts as a change
  update_scale();
  return true;
}

// ---- [SECTION] Scale ---------------------------------------------------------------------

void update_scale() {
  int ww = 0, wh = 0, ow = 0, oh = 0;
  if (g_win) SDL_GetWindowSize(g_win, &ww, &wh);
  if (g_ren) SDL_GetRendererOutputSize(g_ren, &ow, &oh);
  g_scale = ww > 0 ? double(ow) / ww : 1.0;
  if (!(g_scale > 0)) g_scale = 1.0;
  g_view = ui::view_for(ww, wh);
  const double k = double(g_view.scale) * g_scale;
  if (std::fabs(k - g_k) > 0.0001) clear_cache();
  g_k = k;
  ui::set_pixel_scale(float(g_k));
}

// ---- [SECTION] Layers --------------------------------------------------------------------

namespace {

void free_layer(Layer* l) {
  if (l->texture) SDL_DestroyTexture(l->texture);
  if (l->surface) cairo_surface_destroy(l->surface);
  *l = Layer{};
}

void layer_size(Layer* l, int w, int h, bool opaque) {
  w = std::max(1, w), h = std::max(1, h);
  if (l->surface && l->w == w && l->h == h) return;
  free_layer(l);
  l->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  l->w = w, l->h = h;
  l->texture = SDL_CreateTexture(g_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (l->texture) SDL_SetTextureBlendMode(l->texture, opaque ? SDL_BLENDMODE_NONE : g_premul);
}

}  // namespace

void redraw_layers() {
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(g_ren, &ow, &oh);
  const int W = int(std::ceil(g_view.w)), H = int(std::ceil(g_view.h));

  layer_size(&g_base, ow, oh, true);
  paint_into(g_base.surface, [&] { ui::draw_base(W, H); });
  if (g_base.texture) upload(g_base.texture, g_base.surface, false);
  g_base.flag = true;

  layer_size(&g_over, ow, oh, false);
  bool drawn = false;
  paint_into(g_over.surface, [&] { drawn = ui::draw_overlay(W, H); });
  if (drawn && g_over.texture) upload(g_over.texture, g_over.surface, !g_custom_blend);
  g_over.flag = drawn;
}

void destroy_layers() {
  clear_cache();
  free_layer(&g_base);
  free_layer(&g_over);
}

// ---- [SECTION] Cache ---------------------------------------------------------------------

void clear_cache() {
  for (auto& [key, tex] : g_cache) SDL_DestroyTexture(tex);
  g_cache.clear();
}

namespace {

std::string_view cache_key(std::string_view name, int state, float w, float h, int last) {
  static char buf[160];
  const int n = std::snprintf(buf, sizeof buf, "%.*s-%d-%.1fx%.1f-%d-%.4f-%d", int(name.size()), name.data(), state,
                              double(w), double(h), theme::dark() ? 1 : 0, g_k, last);
  return std::string_view(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// The cached look under key, painted on the spot when missing: w x h logical
// units at the current scale. Null when the texture cannot be made.
template <class F>
SDL_Texture* cached(std::string_view key, float w, float h, F&& paint) {
  auto it = g_cache.find(key);
  if (it != g_cache.end()) return it->second;
  if (g_cache.size() > kCacheBound) clear_cache();
  const int pw = std::max(1, int(std::lround(w * g_k))), ph = std::max(1, int(std::lround(h * g_k)));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
  SDL_Texture* tex = nullptr;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    paint_into(s, paint);
    tex = SDL_CreateTexture(g_ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, pw, ph);
    if (tex) {
      SDL_SetTextureBlendMode(tex, g_premul);
      upload(tex, s, !g_custom_blend);
      g_cache.emplace(std::string(key), tex);
    }
  }
  cairo_surface_destroy(s);
  return tex;
}

SDL_Texture* column_tex(const char* name, int kind, int state, int last, float w, float h, bool bars) {
  return cached(cache_key(name, state, w, h, last), w, h, [&] { ui::paint_column(kind, state, w, h, bars); });
}

// Glyph textures are white and 8 logical units wider than the glyph's advance;
// the glyph sits 4 units in, so bold overhang on either side stays inside.
constexpr float kGlyphPad = 4;

SDL_Texture* glyph_tex(const char* family, const std::string& glyph, float size, float advance, float height,
                       int last) {
  const float w = std::max(1.0f, advance) + 2 * kGlyphPad;
  static std::string name;  // reused: family + glyph
  name.assign(family).append(glyph);
  return cached(cache_key(name, 0, w, height, last), w, height,
                [&] { ui::paint_glyph(glyph, size, kGlyphPad - 8, 0); });
}

}  // namespace

// ---- [SECTION] Compose -------------------------------------------------------------------

namespace {

int px(float v) { return int(std::lround(double(v) * g_k)); }

// Copies the logical rectangle (sx, sy, w, h) of tex to (dx, dy).
void copy_part(SDL_Texture* tex, float sx, float sy, float w, float h, float dx, float dy) {
  if (!tex || !(w > 0) || !(h > 0)) return;
  const SDL_Rect src{px(sx), px(sy), px(w), px(h)};
  const SDL_Rect dst{px(dx), px(dy), px(w), px(h)};
  SDL_RenderCopy(g_ren, tex, &src, &dst);
}

void copy_whole(SDL_Texture* tex, float x, float y) {
  if (!tex) return;
  int w = 0, h = 0;
  SDL_QueryTexture(tex, nullptr, nullptr, &w, &h);
  const SDL_Rect dst{px(x), px(y), w, h};
  SDL_RenderCopy(g_ren, tex, nullptr, &dst);
}

// Colour modulation of a white texture. With premultiplied blending the
// colour is scaled by the alpha as well, so the texels stay premultiplied.
void tint(SDL_Texture* tex, uint32_t argb) {
  const uint32_t a = argb >> 24;
  uint32_t r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
  if (g_custom_blend) r = r * a / 255, g = g * a / 255, b = b * a / 255;
  SDL_SetTextureColorMod(tex, uint8_t(r), uint8_t(g), uint8_t(b));
  SDL_SetTextureAlphaMod(tex, uint8_t(a));
}

void draw_columns(const std::vector<ui::Column>& columns) {
  for (const ui::Column& c : columns) {
    const gfx::Rect& r = c.rect;
    if (!(r.w > 0) || !(r.h > 0)) continue;
    const ui::ColumnGeom g = ui::column_geom(r.w, r.h, false);
    SDL_Texture* unlit = column_tex("col", c.kind, ui::kSegUnlit, c.kind, r.w, r.h, false);
    SDL_Texture* lit = column_tex("col", c.kind, ui::kSegLit, c.kind, r.w, r.h, false);
    SDL_Texture* peak = column_tex("col", c.kind, ui::kSegPeak, c.kind, r.w, r.h, false);
    if (!unlit || !lit || !peak) continue;
    copy_whole(unlit, r.x, r.y);
    const int n = std::max(0, std::min(g.count, c.lit));
    const float p = g.pitch;
    if (c.kind == ui::kColReduction) {
      copy_part(lit, 0, 0, r.w, n * p, r.x, r.y);
      if (c.peak >= 0) copy_part(peak, 0, c.peak * p, r.w, p, r.x, r.y + c.peak * p);
    } else {
      const float bottom = g.count * p;
      copy_part(lit, 0, bottom - n * p, r.w, n * p, r.x, r.y + bottom - n * p);
      if (c.peak >= 0) {
        const float top = bottom - (c.peak + 1) * p;
        copy_part(peak, 0, top, r.w, p, r.x, r.y + top);
      }
    }
  }
}

void draw_spectra(const std::vector<ui::Spectrum>& spectra) {
  for (const ui::Spectrum& sp : spectra) {
    const float bw = sp.geom.bar_w, h = sp.rect.h, p = sp.geom.pitch;
    const int n = sp.geom.count;
    if (!(bw > 0) || !(h > 0) || n <= 0) continue;
    const int chan = sp.channel == 0 ? ui::kColSpecLeft : ui::kColSpecRight;
    SDL_Texture* lit = column_tex("spec", chan, ui::kSegLit, chan, bw, h, true);
    SDL_Texture* peak = column_tex("spec", chan, ui::kSegPeak, chan, bw, h, true);
    SDL_Texture* cut = column_tex("cut", ui::kColCut, ui::kSegLit, 0, bw, h, true);
    SDL_Texture* boost = column_tex("boost", ui::kColBoost, ui::kSegLit, 0, bw, h, true);
    SDL_Texture* inmark = column_tex("inmark", ui::kColInput, ui::kSegLit, 0, bw, h, true);
    if (!lit || !peak || !cut || !boost || !inmark) continue;
    const float bottom = n * p;
    for (int b = 0; b < analyzer::kBands; ++b) {
      const float x = std::round((sp.rect.x + b * sp.cell + (sp.cell - bw) / 2) * float(g_k)) / float(g_k);
      // The bar from segment k up to segment m, counted from its bottom.
      auto segs = [&](SDL_Texture* t, int k, int m) {
        copy_part(t, 0, bottom - m * p, bw, (m - k) * p, x, sp.rect.y + bottom - m * p);
      };
      const int i = std::min(sp.in[b], n), o = std::min(sp.out[b], n);
      const int d = std::max(std::min(sp.drive[b], n), i);
      if (std::min(i, o) >= 1) segs(lit, 0, std::min(i, o));
      if (o < d) segs(cut, o, d);
      if (i < o) segs(boost, i, o);
      if (i >= 1) segs(inmark, i - 1, i);
      if (sp.peak[b] >= 0 && sp.peak[b] < n) segs(peak, sp.peak[b], sp.peak[b] + 1);
    }
  }
}

void fill_bars(const std::vector<gfx::Rect>& bars, uint32_t color, uint8_t alpha) {
  if (bars.empty()) return;
  static std::vector<SDL_FRect> r;  // keeps its storage across frames
  r.clear();
  const float k = float(g_k);
  for (const gfx::Rect& b : bars) r.push_back({b.x * k, b.y * k, b.w * k, b.h * k});
  SDL_SetRenderDrawColor(g_ren, (color >> 16) & 0xff, (color >> 8) & 0xff, color & 0xff, alpha);
  SDL_RenderFillRectsF(g_ren, r.data(), int(r.size()));
}

void draw_histories(const std::vector<ui::History>& histories) {
  for (const ui::History& hs : histories) {
    const SDL_Rect clip{px(hs.rect.x), px(hs.rect.y), px(hs.rect.w), px(hs.rect.h)};
    SDL_RenderSetClipRect(g_ren, &clip);
    SDL_SetRenderDrawBlendMode(g_ren, SDL_BLENDMODE_BLEND);
    fill_bars(hs.out_bars, hs.color, 110);
    fill_bars(hs.gr_bars, hs.gr_color, 200);
    SDL_RenderSetClipRect(g_ren, nullptr);
  }
}

void draw_texts(const std::vector<ui::TextRun>& texts) {
  for (const ui::TextRun& t : texts) {
    for (size_t i = 0; i < t.glyphs.size() && i < t.offsets.size(); ++i) {
      const float adv = i < t.advances.size() ? t.advances[i] : 1;
      SDL_Texture* tex = glyph_tex("num-", t.glyphs[i], t.size, adv, t.height, int(t.size));
      if (!tex) continue;
      tint(tex, t.color);
      copy_whole(tex, t.x + t.offsets[i] - kGlyphPad, t.y);
    }
  }
}

void draw_title() {
  const ui::TitleView tv = ui::title_view();
  if (!tv.visible) return;
  const double t = double(platform::ticks_ms()) / 1000.0;
  const int n = int(tv.glyphs.size());
  for (int i = 0; i < n && i < int(tv.offsets.size()); ++i) {
    const float adv = i < int(tv.advances.size()) ? tv.advances[size_t(i)] : 1;
    SDL_Texture* tex = glyph_tex("glyph-", tv.glyphs[size_t(i)], tv.size, adv, tv.height, 0);
    if (!tex) continue;
    tint(tex, ui::title_color(i, n, t));
    copy_whole(tex, tv.x + tv.offsets[size_t(i)] - kGlyphPad, tv.y);
  }
}

}  // namespace

void compose() {
  // The opaque base covers the whole output, so the black clear is needed
  // only without it (one full-frame pass less: a tenth of a frame's time
  // with the software renderer).
  if (g_base.texture) {
    SDL_RenderCopy(g_ren, g_base.texture, nullptr, nullptr);
  } else {
    SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 255);
    SDL_RenderClear(g_ren);
  }
  ui::live_view(&g_live);
  draw_columns(g_live.columns);
  draw_spectra(g_live.spectra);
  draw_histories(g_live.histories);
  draw_texts(g_live.texts);
  if (!g_live.compact) draw_title();
  if (g_over.flag && g_over.texture) SDL_RenderCopy(g_ren, g_over.texture, nullptr, nullptr);
  SDL_RenderPresent(g_ren);
}

}  // namespace shell
