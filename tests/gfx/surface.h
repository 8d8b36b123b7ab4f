#pragma once
// A real cairo image surface made current for the drawing layer, with pixel
// read-back in device pixels as 0xAARRGGBB (straight alpha).
#include <cairo.h>

#include <cstdint>

#include "gfx/gfx.h"

namespace gfxtest {

class Surface {
 public:
  // w x h logical units at the given device scale.
  Surface(int w, int h, double scale = 1.0)
      : scale_(scale),
        s_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w * scale),
                                      static_cast<int>(h * scale))) {
    cairo_surface_set_device_scale(s_, scale, scale);
    cr_ = cairo_create(s_);
    gfx::set_context(cr_);
  }
  ~Surface() {
    gfx::set_context(nullptr);
    cairo_destroy(cr_);
    cairo_surface_destroy(s_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  cairo_t* cr() const { return cr_; }
  cairo_surface_t* surface() const { return s_; }
  int width() const { return cairo_image_surface_get_width(s_); }    // device pixels
  int height() const { return cairo_image_surface_get_height(s_); }  // device pixels
  double scale() const { return scale_; }

  // Device pixel (px, py); 0 outside the surface.
  uint32_t pixel(int px, int py) const {
    if (px < 0 || py < 0 || px >= width() || py >= height()) return 0;
    cairo_surface_flush(s_);
    const unsigned char* row =
        cairo_image_surface_get_data(s_) + py * cairo_image_surface_get_stride(s_);
    const uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
    const uint32_t a = v >> 24;
    if (a == 0) return 0;
    auto un = [a](uint32_t c) { return (c * 255 + a / 2) / a; };
    return (a << 24) | (un((v >> 16) & 0xFF) << 16) | (un((v >> 8) & 0xFF) << 8) | un(v & 0xFF);
  }
  // The device pixel that contains logical point (x, y).
  uint32_t at(double x, double y) const {
    return pixel(static_cast<int>(x * scale_), static_cast<int>(y * scale_));
  }
  static uint32_t alpha(uint32_t c) { return c >> 24; }

 private:
  double scale_;
  cairo_surface_t* s_;
  cairo_t* cr_ = nullptr;
};

// Per-channel distance of two colours (largest difference of the 4 bytes).
inline int colour_distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    d = x < 0 ? (-x > d ? -x : d) : (x > d ? x : d);
  }
  return d;
}

}  // namespace gfxtest
