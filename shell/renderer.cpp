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
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/check.h"
#include "gfx/gfx.h"
#include "gfx/theme.h"
#include "platform/env.h"
#include "platform/logger.h"
#include "shell/internal.h"
#include "ui/host.h"

namespace shell {

// ---- [SECTION] State ---------------------------------------------------------------------

SDL_Window* g_win = nullptr;
SDL_Renderer* g_ren = nullptr;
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
bool g_layers_new = true;           // layers redrawn whole since the last frame
std::vector<SDL_Rect> g_layer_damage;  // parts of layers redrawn since the last frame
bool g_window_keeps_frame = false;  // SDL's software renderer, on the window's own surface
bool g_screen_valid = false;        // the window shows the last composed frame
std::vector<SDL_Rect> g_over_rects; // where the overlay has content
void find_overlay_content(cairo_surface_t* s);
// Looked up by string_view into one reused buffer, so a hit allocates nothing.
std::map<std::string, SDL_Texture*, std::less<>> g_cache;
// The textures of g_cache by the raw bytes of what their keys are made of:
// a frame asks for dozens, and formatting each key is most of a lookup.
// Emptied with g_cache.
std::unordered_map<std::string, SDL_Texture*> g_found;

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

// Uploads a cairo surface, or the part r of it, into the same place of a
// texture of the same size.
void upload(SDL_Texture* tex, cairo_surface_t* s, bool straight, const SDL_Rect* r = nullptr) {
  cairo_surface_flush(s);
  const uint8_t* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  if (!data) return;
  const SDL_Rect all{0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  if (!r) r = &all;
  const uint8_t* from = data + size_t(r->y) * size_t(stride) + size_t(r->x) * 4;
  if (straight) {
    static std::vector<uint8_t> tmp;
    unpremultiply(from, stride, r->w, r->h, &tmp);
    SDL_UpdateTexture(tex, r, tmp.data(), stride);
  } else {
    SDL_UpdateTexture(tex, r, from, stride);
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

// Whether the machine has a graphics device that OpenGL could run on (a DRM
// node, or NVIDIA's own driver). Without one Mesa can only compute on the
// processor, which software_gl() would find out only after a renderer was
// made: that costs a tenth of a second at start, a thread per core and some
// sixty megabytes that stay after the renderer is gone.
bool graphics_device() {
  if (DIR* d = opendir("/dev/dri")) {
    bool found = false;
    while (const dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.substr(0, 4) == "card" || name.substr(0, 7) == "renderD") found = true;
    }
    closedir(d);
    if (found) return true;
  }
  return access("/dev/nvidia0", F_OK) == 0;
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
  const char* forced = SDL_getenv(env::kSdlRenderDriver);
  if (forced && *forced) logger::info(std::string("Renderer vorgegeben: ") + forced);

  // On X11 the software renderer presents straight through the window
  // system (shared memory) rather than through an OpenGL texture: without a
  // graphics chip that texture costs a software rasteriser's work per frame.
  // So there an OpenGL computed on the processor gives way to it, unless the
  // renderer was chosen by hand. (Wayland has no such path: it keeps OpenGL.)
  const char* video = SDL_GetCurrentVideoDriver();
  const bool x11 = video && std::string(video) == "x11";
  if (x11) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* r = nullptr;
  if (x11 && !(forced && *forced) && !graphics_device()) {
    r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_SOFTWARE);
    if (r) logger::info("Kein Grafikgeraet — Software-Renderer genommen");
  }
  if (!r) r = SDL_CreateRenderer(g_win, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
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
  g_window_keeps_frame = info.name && std::string(info.name) == "software";
  g_screen_valid = false;
  g_layers_new = true;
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

// ---- Partial layer redraws ----
//
// A layer whose picture changed in a few places (a knob turned, a button
// hovered) is redrawn only there: a pass that only records the primitives
// (gfx::record) is compared with the record of the last drawing; where they
// differ, the layer is cleared and drawn again under a clip, drawing only the
// primitives that reach in (gfx::draw_only), and only those rectangles are
// uploaded and composed. Whenever the records cannot be compared (another
// count of primitives, a new size or scale, the text checker on) the layer is
// drawn whole.
namespace {

struct LayerRecord {
  std::vector<gfx::DrawOp> ops;  // of the last drawing
  double k = 0;                  // the scale it was drawn at
  int w = 0, h = 0;              // its logical size
  bool drawn = false;            // what the paint function returned
};
LayerRecord g_base_rec, g_over_rec;
std::vector<gfx::DrawOp> g_fresh;  // the record of this pass

// Redraws one layer, whole or in parts (appended to damage); returns what
// paint() returned.
template <class F>
bool redraw_layer(Layer* l, LayerRecord* rec, bool valid, bool straight, int W, int H, F&& paint,
                  std::vector<SDL_Rect>* damage) {
  static std::vector<gfx::PixelRect> parts;
  const bool comparable = valid && l->surface && rec->k == g_k && rec->w == W && rec->h == H && !gfx::check::on();
  if (comparable) {
    bool drawn = false;
    gfx::record_pass(g_k, &g_fresh, [&] { drawn = paint(); });
    if (drawn == rec->drawn && gfx::differences(rec->ops, g_fresh, g_k, l->w, l->h, &parts)) {
      int64_t area = 0;
      for (const gfx::PixelRect& r : parts) area += int64_t(r.w) * r.h;
      // Past a third of the layer one whole pass is cheaper.
      if (area * 3 < int64_t(l->w) * l->h) {
        std::swap(rec->ops, g_fresh);
        if (!parts.empty()) {
          gfx::paint_parts(l->surface, g_k, parts, [&] { paint(); });
          for (const gfx::PixelRect& p : parts) {
            const SDL_Rect r{p.x, p.y, p.w, p.h};
            if (l->texture && drawn) upload(l->texture, l->surface, straight, &r);
            damage->push_back(r);
          }
        }
        return drawn;
      }
    }
  }
  bool drawn = false;
  rec->ops.clear();
  gfx::record(&rec->ops, true);
  paint_into(l->surface, [&] { drawn = paint(); });
  gfx::record(nullptr, false);
  rec->k = g_k, rec->w = W, rec->h = H, rec->drawn = drawn;
  if (drawn && l->texture) upload(l->texture, l->surface, straight);
  g_layers_new = true;
  return drawn;
}

}  // namespace

void redraw_layers() {
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(g_ren, &ow, &oh);
  const int W = int(std::ceil(g_view.w)), H = int(std::ceil(g_view.h));
  const bool valid = g_base.flag && g_base.w == std::max(1, ow) && g_base.h == std::max(1, oh);

  layer_size(&g_base, ow, oh, true);
  redraw_layer(&g_base, &g_base_rec, valid, false, W, H, [&] {
    ui::draw_base(W, H);
    return true;
  }, &g_layer_damage);
  g_base.flag = true;

  layer_size(&g_over, ow, oh, false);
  const size_t before = g_layer_damage.size();
  const bool drawn = redraw_layer(&g_over, &g_over_rec, valid, !g_custom_blend, W, H,
                                  [&] { return ui::draw_overlay(W, H); }, &g_layer_damage);
  g_over.flag = drawn;
  if (drawn && (g_layers_new || g_layer_damage.size() != before)) find_overlay_content(g_over.surface);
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
  g_found.clear();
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

// cached() under the key of these parts, found by their raw bytes first.
template <class F>
SDL_Texture* look(std::string_view name, int state, float w, float h, int last, F&& paint) {
  static std::string raw;  // reused, so a hit allocates nothing
  const int dark = theme::dark() ? 1 : 0;
  raw.assign(name).push_back('\0');
  for (const auto& [p, n] : {std::pair<const void*, size_t>{&state, sizeof state}, {&w, sizeof w}, {&h, sizeof h},
                             {&dark, sizeof dark}, {&g_k, sizeof g_k}, {&last, sizeof last}})
    raw.append(static_cast<const char*>(p), n);
  auto it = g_found.find(raw);
  if (it != g_found.end()) return it->second;
  SDL_Texture* tex = cached(cache_key(name, state, w, h, last), w, h, paint);
  if (tex) g_found.emplace(raw, tex);
  return tex;
}

SDL_Texture* column_tex(const char* name, int kind, int state, int last, float w, float h, bool bars) {
  return look(name, state, w, h, last, [&] { ui::paint_column(kind, state, w, h, bars); });
}

// Glyph textures are white and 8 logical units wider than the glyph's advance;
// the glyph sits 4 units in, so bold overhang on either side stays inside.
constexpr float kGlyphPad = 4;

SDL_Texture* glyph_tex(const char* family, const std::string& glyph, float size, float advance, float height,
                       int last) {
  const float w = std::max(1.0f, advance) + 2 * kGlyphPad;
  static std::string name;  // reused: family + glyph
  name.assign(family).append(glyph);
  return look(name, 0, w, height, last, [&] { ui::paint_glyph(glyph, size, kGlyphPad - 8, 0); });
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

// The clip of the rectangle being drawn (device pixels); null while the
// whole output is drawn.
const SDL_Rect* g_clip = nullptr;

void draw_column(const ui::Column& c) {
  const gfx::Rect& r = c.rect;
  const ui::ColumnGeom g = ui::column_geom(r.w, r.h, false);
  SDL_Texture* unlit = column_tex("col", c.kind, ui::kSegUnlit, c.kind, r.w, r.h, false);
  SDL_Texture* lit = column_tex("col", c.kind, ui::kSegLit, c.kind, r.w, r.h, false);
  SDL_Texture* peak = column_tex("col", c.kind, ui::kSegPeak, c.kind, r.w, r.h, false);
  if (!unlit || !lit || !peak) return;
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

// The five looks of one spectrum's bars, fetched once per frame.
struct BandLooks {
  SDL_Texture *lit = nullptr, *peak = nullptr, *cut = nullptr, *boost = nullptr, *inmark = nullptr;
};

bool band_looks(const ui::Spectrum& sp, BandLooks* t) {
  const float bw = sp.geom.bar_w, h = sp.rect.h;
  const int chan = sp.channel == 0 ? ui::kColSpecLeft : ui::kColSpecRight;
  t->lit = column_tex("spec", chan, ui::kSegLit, chan, bw, h, true);
  t->peak = column_tex("spec", chan, ui::kSegPeak, chan, bw, h, true);
  t->cut = column_tex("cut", ui::kColCut, ui::kSegLit, 0, bw, h, true);
  t->boost = column_tex("boost", ui::kColBoost, ui::kSegLit, 0, bw, h, true);
  t->inmark = column_tex("inmark", ui::kColInput, ui::kSegLit, 0, bw, h, true);
  return t->lit && t->peak && t->cut && t->boost && t->inmark;
}

bool spectrum_drawn(const ui::Spectrum& sp) {
  return sp.geom.bar_w > 0 && sp.rect.h > 0 && sp.geom.count > 0;
}

// Left edge of band b's bar, on whole device pixels.
float band_x(const ui::Spectrum& sp, int b) {
  return std::round((sp.rect.x + b * sp.cell + (sp.cell - sp.geom.bar_w) / 2) * float(g_k)) / float(g_k);
}

void draw_band(const ui::Spectrum& sp, const BandLooks& t, int b) {
  const float bw = sp.geom.bar_w, p = sp.geom.pitch;
  const int n = sp.geom.count;
  const float bottom = n * p;
  const float x = band_x(sp, b);
  // The bar from segment k up to segment m, counted from its bottom.
  auto segs = [&](SDL_Texture* tex, int k, int m) {
    copy_part(tex, 0, bottom - m * p, bw, (m - k) * p, x, sp.rect.y + bottom - m * p);
  };
  const int i = std::min(sp.in[b], n), o = std::min(sp.out[b], n);
  const int d = std::max(std::min(sp.drive[b], n), i);
  if (std::min(i, o) >= 1) segs(t.lit, 0, std::min(i, o));
  if (o < d) segs(t.cut, o, d);
  if (i < o) segs(t.boost, i, o);
  if (i >= 1) segs(t.inmark, i - 1, i);
  if (sp.peak[b] >= 0 && sp.peak[b] < n) segs(t.peak, sp.peak[b], sp.peak[b] + 1);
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

void draw_history(const ui::History& hs) {
  SDL_Rect clip{px(hs.rect.x), px(hs.rect.y), px(hs.rect.w), px(hs.rect.h)};
  if (g_clip && !SDL_IntersectRect(&clip, g_clip, &clip)) return;
  SDL_RenderSetClipRect(g_ren, &clip);
  SDL_SetRenderDrawBlendMode(g_ren, SDL_BLENDMODE_BLEND);
  fill_bars(hs.out_bars, hs.color, 110);
  fill_bars(hs.gr_bars, hs.gr_color, 200);
  SDL_RenderSetClipRect(g_ren, g_clip);
}

void draw_text(const ui::TextRun& t) {
  for (size_t i = 0; i < t.glyphs.size() && i < t.offsets.size(); ++i) {
    const float adv = i < t.advances.size() ? t.advances[i] : 1;
    SDL_Texture* tex = glyph_tex("num-", t.glyphs[i], t.size, adv, t.height, int(t.size));
    if (!tex) continue;
    tint(tex, t.color);
    copy_whole(tex, t.x + t.offsets[i] - kGlyphPad, t.y);
  }
}

// The title of this frame with its colours, taken once per frame so that
// the damage test and the drawing agree.
ui::TitleView g_title;
std::vector<uint32_t> g_title_colours;

void take_title(bool compact) {
  g_title = compact ? ui::TitleView{} : ui::title_view();
  g_title_colours.clear();
  if (!g_title.visible) return;
  const double t = double(ui::host::ticks_ms()) / 1000.0;
  const int n = int(g_title.glyphs.size());
  for (int i = 0; i < n; ++i) g_title_colours.push_back(ui::title_color(i, n, t));
}

void draw_title() {
  const ui::TitleView& tv = g_title;
  for (size_t i = 0; i < tv.glyphs.size() && i < tv.offsets.size(); ++i) {
    const float adv = i < tv.advances.size() ? tv.advances[i] : 1;
    SDL_Texture* tex = glyph_tex("glyph-", tv.glyphs[i], tv.size, adv, tv.height, 0);
    if (!tex) continue;
    tint(tex, g_title_colours[i]);
    copy_whole(tex, tv.x + tv.offsets[i] - kGlyphPad, tv.y);
  }
}

// ---- Damage ----------------------------------------------------------------------------
//
// Every live element is a unit: a device-pixel rectangle that holds all it
// draws and a fingerprint of what it shows. A frame redraws only the units
// whose fingerprint or place changed since the last composed frame: in each
// such rectangle the base, every unit that reaches into it and the overlay,
// under a clip, so the pixels come out as a whole frame would make them.
// SDL's software renderer draws into the window's own surface, which keeps
// the last frame, so such a frame presents only those rectangles; the other
// renderers compose whole frames, but none when nothing changed.

enum UnitKind : int { kUnitColumn, kUnitBand, kUnitHistory, kUnitText, kUnitTitle };

struct Unit {
  SDL_Rect r;
  uint64_t sig;
  int kind, index, band;
};

std::vector<Unit> g_units, g_last_units;
std::vector<BandLooks> g_looks;  // per spectrum of g_live, this frame

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  template <class T>
  void val(const T& v) {
    bytes(&v, sizeof v);
  }
  void str(const std::string& s) {
    bytes(s.data(), s.size());
    val(s.size());
  }
};

int g_out_w = 0, g_out_h = 0;

// The device pixels a logical rectangle touches, with a pixel of margin for
// rounding, cut to the output.
SDL_Rect unit_rect(float x, float y, float w, float h) {
  const double k = g_k;
  int x0 = int(std::floor(x * k)) - 1, y0 = int(std::floor(y * k)) - 1;
  int x1 = int(std::ceil((x + w) * k)) + 1, y1 = int(std::ceil((y + h) * k)) + 1;
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, g_out_w), y1 = std::min(y1, g_out_h);
  return SDL_Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The span of a glyph run: every glyph texture is placed at its offset less
// the pad and is its advance plus two pads wide.
SDL_Rect run_rect(float x, float y, float height, const std::vector<float>& offsets, const std::vector<float>& advances,
                  size_t n) {
  float x0 = 0, x1 = 0;
  for (size_t i = 0; i < n; ++i) {
    const float adv = i < advances.size() ? advances[i] : 1;
    const float a = offsets[i] - kGlyphPad, b = a + std::max(1.0f, adv) + 2 * kGlyphPad;
    x0 = i == 0 ? a : std::min(x0, a);
    x1 = i == 0 ? b : std::max(x1, b);
  }
  return unit_rect(x + x0, y, x1 - x0, height);
}

void build_units() {
  g_units.clear();
  g_looks.assign(g_live.spectra.size(), BandLooks{});
  for (size_t i = 0; i < g_live.columns.size(); ++i) {
    const ui::Column& c = g_live.columns[i];
    if (!(c.rect.w > 0) || !(c.rect.h > 0)) continue;
    Hash h;
    h.val(c.rect), h.val(c.kind), h.val(c.lit), h.val(c.peak);
    g_units.push_back({unit_rect(c.rect.x, c.rect.y, c.rect.w, c.rect.h), h.h, kUnitColumn, int(i), 0});
  }
  for (size_t s = 0; s < g_live.spectra.size(); ++s) {
    const ui::Spectrum& sp = g_live.spectra[s];
    if (!spectrum_drawn(sp) || !band_looks(sp, &g_looks[s])) continue;
    for (int b = 0; b < analyzer::kBands; ++b) {
      Hash h;
      h.val(sp.rect), h.val(sp.channel), h.val(sp.cell), h.val(sp.geom);
      h.val(sp.in[b]), h.val(sp.out[b]), h.val(sp.drive[b]), h.val(sp.peak[b]);
      g_units.push_back({unit_rect(band_x(sp, b), sp.rect.y, sp.geom.bar_w, sp.rect.h), h.h, kUnitBand, int(s), b});
    }
  }
  for (size_t i = 0; i < g_live.histories.size(); ++i) {
    const ui::History& hs = g_live.histories[i];
    Hash h;
    h.val(hs.rect), h.val(hs.color), h.val(hs.gr_color);
    h.bytes(hs.out_bars.data(), hs.out_bars.size() * sizeof(gfx::Rect));
    h.val(hs.out_bars.size());
    h.bytes(hs.gr_bars.data(), hs.gr_bars.size() * sizeof(gfx::Rect));
    g_units.push_back({unit_rect(hs.rect.x, hs.rect.y, hs.rect.w, hs.rect.h), h.h, kUnitHistory, int(i), 0});
  }
  for (size_t i = 0; i < g_live.texts.size(); ++i) {
    const ui::TextRun& t = g_live.texts[i];
    const size_t n = std::min(t.glyphs.size(), t.offsets.size());
    if (n == 0) continue;
    Hash h;
    h.val(t.x), h.val(t.y), h.val(t.height), h.val(t.size), h.val(t.color);
    for (size_t g = 0; g < n; ++g) h.str(t.glyphs[g]), h.val(t.offsets[g]);
    h.bytes(t.advances.data(), t.advances.size() * sizeof(float));
    g_units.push_back({run_rect(t.x, t.y, t.height, t.offsets, t.advances, n), h.h, kUnitText, int(i), 0});
  }
  const size_t n = std::min(g_title.glyphs.size(), g_title.offsets.size());
  if (g_title.visible && n > 0) {
    Hash h;
    h.val(g_title.x), h.val(g_title.y), h.val(g_title.height), h.val(g_title.size);
    for (size_t g = 0; g < n; ++g) h.str(g_title.glyphs[g]), h.val(g_title.offsets[g]), h.val(g_title_colours[g]);
    h.bytes(g_title.advances.data(), g_title.advances.size() * sizeof(float));
    g_units.push_back(
        {run_rect(g_title.x, g_title.y, g_title.height, g_title.offsets, g_title.advances, n), h.h, kUnitTitle, 0, 0});
  }
}

void draw_unit(const Unit& u) {
  switch (u.kind) {
    case kUnitColumn: draw_column(g_live.columns[size_t(u.index)]); break;
    case kUnitBand: draw_band(g_live.spectra[size_t(u.index)], g_looks[size_t(u.index)], u.band); break;
    case kUnitHistory: draw_history(g_live.histories[size_t(u.index)]); break;
    case kUnitText: draw_text(g_live.texts[size_t(u.index)]); break;
    case kUnitTitle: draw_title(); break;
    default: break;
  }
}

bool same_rect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

bool same_units(const std::vector<Unit>& a, const std::vector<Unit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].index != b[i].index || a[i].band != b[i].band) return false;
  return true;
}

// The rectangles of the overlay that hold anything: 32-pixel tiles with a
// pixel that is not fully transparent, joined along each tile row.
void find_overlay_content(cairo_surface_t* s) {
  g_over_rects.clear();
  const uint8_t* data = cairo_image_surface_get_data(s);
  if (!data) return;
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  constexpr int kTile = 32;
  std::vector<uint8_t> used(size_t((w + kTile - 1) / kTile));
  for (int ty = 0; ty < h; ty += kTile) {
    const int th = std::min(kTile, h - ty);
    std::fill(used.begin(), used.end(), 0);
    for (int y = ty; y < ty + th; ++y) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      for (int x = 0; x < w; ++x)
        if (row[x] != 0) {
          used[size_t(x / kTile)] = 1;
          x = (x / kTile + 1) * kTile - 1;  // the rest of this tile is decided
        }
    }
    for (size_t t = 0; t < used.size();) {
      if (!used[t]) {
        ++t;
        continue;
      }
      size_t e = t;
      while (e < used.size() && used[e]) ++e;
      const int x0 = int(t) * kTile, x1 = std::min(w, int(e) * kTile);
      if (!g_over_rects.empty() && g_over_rects.back().y == ty - kTile && g_over_rects.back().x == x0 &&
          g_over_rects.back().w == x1 - x0 && g_over_rects.back().h == kTile)
        g_over_rects.back().h += th;  // the same span as the row above: one rectangle
      else
        g_over_rects.push_back({x0, ty, x1 - x0, th});
      t = e;
    }
  }
}

// The overlay over the part r of the output (null: all of it).
void copy_overlay(const SDL_Rect* r) {
  if (!g_over.flag || !g_over.texture) return;
  for (const SDL_Rect& o : g_over_rects) {
    SDL_Rect part = o;
    if (r && !SDL_IntersectRect(&o, r, &part)) continue;
    SDL_RenderCopy(g_ren, g_over.texture, &part, &part);
  }
}

void compose_whole() {
  // The opaque base covers the whole output, so the black clear is needed
  // only without it (one full-frame pass less: a tenth of a frame's time
  // with the software renderer).
  if (g_base.texture) {
    SDL_RenderCopy(g_ren, g_base.texture, nullptr, nullptr);
  } else {
    SDL_SetRenderDrawColor(g_ren, 0, 0, 0, 255);
    SDL_RenderClear(g_ren);
  }
  for (const Unit& u : g_units) draw_unit(u);
  copy_overlay(nullptr);
  SDL_RenderPresent(g_ren);
  g_screen_valid = g_window_keeps_frame;
}

// Redraws the rectangles in damage and shows them; false when the window
// could not take them (the next frame is then drawn whole).
bool compose_parts(const std::vector<SDL_Rect>& damage, const std::vector<int>& groups) {
  for (const SDL_Rect& d : damage) {
    g_clip = &d;
    SDL_RenderSetClipRect(g_ren, &d);
    if (g_base.texture) SDL_RenderCopy(g_ren, g_base.texture, &d, &d);
    for (const Unit& u : g_units)
      if (SDL_HasIntersection(&u.r, &d)) draw_unit(u);
    copy_overlay(&d);
  }
  g_clip = nullptr;
  SDL_RenderSetClipRect(g_ren, nullptr);
  SDL_RenderFlush(g_ren);
  // One rectangle per group (a spectrum's bars, a column, a text) is shown:
  // fewer, larger copies to the window system.
  static std::vector<SDL_Rect> shown;
  static std::vector<int> shown_group;
  shown.clear();
  shown_group.clear();
  for (size_t i = 0; i < damage.size(); ++i) {
    size_t j = 0;
    while (j < shown.size() && shown_group[j] != groups[i]) ++j;
    if (j == shown.size()) {
      shown.push_back(damage[i]);
      shown_group.push_back(groups[i]);
    } else {
      SDL_UnionRect(&shown[j], &damage[i], &shown[j]);
    }
  }
  return SDL_UpdateWindowSurfaceRects(g_win, shown.data(), int(shown.size())) == 0;
}

}  // namespace

void compose() {
  SDL_GetRendererOutputSize(g_ren, &g_out_w, &g_out_h);
  ui::live_view(&g_live);
  take_title(g_live.compact);
  build_units();
  const bool whole = g_layers_new || !same_units(g_units, g_last_units);
  static std::vector<SDL_Rect> damage;
  static std::vector<int> groups;
  damage.clear();
  groups.clear();
  if (!whole) {
    for (size_t i = 0; i < g_layer_damage.size(); ++i)
      damage.push_back(g_layer_damage[i]), groups.push_back(-1000 - int(i));
    for (size_t i = 0; i < g_units.size(); ++i) {
      const Unit &u = g_units[i], &was = g_last_units[i];
      if (u.sig == was.sig && same_rect(u.r, was.r)) continue;
      const int group = u.kind == kUnitBand ? -1 - u.index : int(i);
      if (u.r.w > 0 && u.r.h > 0) damage.push_back(u.r), groups.push_back(group);
      if (!same_rect(u.r, was.r) && was.r.w > 0 && was.r.h > 0) damage.push_back(was.r), groups.push_back(group);
    }
  }
  g_layers_new = false;
  g_layer_damage.clear();
  if (!whole && damage.empty()) {  // the window already shows this frame
    std::swap(g_units, g_last_units);
    return;
  }
  if (whole || !g_screen_valid)
    compose_whole();
  else if (!compose_parts(damage, groups))
    g_screen_valid = false;
  std::swap(g_units, g_last_units);
}

}  // namespace shell

