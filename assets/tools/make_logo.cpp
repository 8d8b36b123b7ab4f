// Draws the program's logo: a dark rounded square with rainbow-coloured level
// bars under a red ceiling line (the limiter holding the levels below its
// ceiling), as an RGBA PNG of a given size or as a scalable SVG.
//
//   bw_make_logo <out.png> [size]     (size 16..1024, default 128)
//   bw_make_logo <out.svg>            (a 128-unit square drawing)
//   bw_make_logo <out.png> <size> --badge <status>
//                                     (a tray icon: the logo with the badge of
//                                     that status, assets/tray_badge.h)
//
// The committed assets/logo.png is this program's output at 128 px; the
// build target "logo" rewrites it. The build also draws the desktop icons
// (packaging/) with it, so that every size comes from the same geometry. Geometry is laid out on a 128 grid in
// even numbers, so that the 64 px window icon stays crisp; bars and gaps are
// wide enough to stay apart at the 42 px of the header.
#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/tray_badge.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGrid = 128.0;

struct Rgb {
  double r, g, b;
};

constexpr Rgb rgb(unsigned v) {
  return {((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

// The tile.
constexpr double kTile = 4, kTileSize = 120, kTileRadius = 26;
constexpr Rgb kTileTop = rgb(0x222A38), kTileBottom = rgb(0x0B0E14), kTileEdge = rgb(0x3A4558);

// The ceiling line and the bars under it (x, top, bottom on the 128 grid).
constexpr double kCeilingY = 34, kCeilingWidth = 6, kCeilingX0 = 20, kCeilingX1 = 108;
constexpr Rgb kCeiling = rgb(0xFF4A4A);
constexpr double kBarsX0 = 18, kBarWidth = 12, kBarGap = 4, kBarsBottom = 104, kBarRadius = 3;
struct Bar {
  double top;
  Rgb colour;
};
constexpr Bar kBars[] = {
    {72, rgb(0xFF8A2E)}, {52, rgb(0xFFD230)}, {42, rgb(0x3DE07A)},
    {42, rgb(0x27C4F0)}, {58, rgb(0x4C7BFF)}, {78, rgb(0xB06CFF)},
};

void round_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void stop(cairo_pattern_t* p, double at, Rgb c, double a = 1.0) {
  cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, a);
}

Rgb lighter(Rgb c, double t) {
  return {c.r + (1 - c.r) * t, c.g + (1 - c.g) * t, c.b + (1 - c.b) * t};
}
Rgb darker(Rgb c, double t) { return {c.r * (1 - t), c.g * (1 - t), c.b * (1 - t)}; }

void draw(cairo_t* cr) {
  // Tile with a vertical gradient and a thin lighter rim.
  round_rect(cr, kTile, kTile, kTileSize, kTileSize, kTileRadius);
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, kTile, 0, kTile + kTileSize);
  stop(bg, 0, kTileTop);
  stop(bg, 1, kTileBottom);
  cairo_set_source(cr, bg);
  cairo_fill(cr);
  cairo_pattern_destroy(bg);
  round_rect(cr, kTile + 1, kTile + 1, kTileSize - 2, kTileSize - 2, kTileRadius - 1);
  cairo_set_source_rgba(cr, kTileEdge.r, kTileEdge.g, kTileEdge.b, 0.9);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);

  // Bars, each from a light top to a deeper foot of its hue.
  for (int i = 0; i < static_cast<int>(sizeof kBars / sizeof kBars[0]); ++i) {
    const Bar& b = kBars[i];
    const double x = kBarsX0 + i * (kBarWidth + kBarGap);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, b.top, 0, kBarsBottom);
    stop(p, 0, lighter(b.colour, 0.18));
    stop(p, 1, darker(b.colour, 0.35));
    round_rect(cr, x, b.top, kBarWidth, kBarsBottom - b.top, kBarRadius);
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
  }

  // Ceiling: a soft glow under a solid line with round ends.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, kCeilingX0, kCeilingY);
  cairo_line_to(cr, kCeilingX1, kCeilingY);
  cairo_set_source_rgba(cr, kCeiling.r, kCeiling.g, kCeiling.b, 0.25);
  cairo_set_line_width(cr, kCeilingWidth + 6);
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, kCeiling.r, kCeiling.g, kCeiling.b);
  cairo_set_line_width(cr, kCeilingWidth);
  cairo_stroke(cr);
}

bool ends_with(const char* s, const char* suffix) {
  const size_t n = std::strlen(s), m = std::strlen(suffix);
  return n >= m && std::strcmp(s + n - m, suffix) == 0;
}

// The SVG keeps cairo's own vector output: paths and gradients, no bitmap,
// sized in plain user units so that icon themes scale it to any size.
int write_svg(const char* path) {
  cairo_surface_t* s = cairo_svg_surface_create(path, kGrid, kGrid);
  cairo_svg_surface_set_document_unit(s, CAIRO_SVG_UNIT_USER);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_finish(s);
  const cairo_status_t st = cairo_surface_status(s);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", path, cairo_status_to_string(st));
    return 1;
  }
  return 0;
}

int write_png(const char* path, int size, const char* badge) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_save(cr);
  cairo_scale(cr, size / kGrid, size / kGrid);
  draw(cr);
  cairo_restore(cr);
  if (badge) tray_badge::draw(cr, size, tray_badge::look_of(badge).colour);
  cairo_destroy(cr);
  const cairo_status_t st = cairo_surface_write_to_png(s, path);
  cairo_surface_destroy(s);
  if (st != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: %s\n", path, cairo_status_to_string(st));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* badge = nullptr;
  if (argc == 5 && std::strcmp(argv[3], "--badge") == 0) {
    badge = argv[4];
    argc = 3;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <out.png> [size] [--badge <status>] | %s <out.svg>\n", argv[0], argv[0]);
    return 2;
  }
  if (ends_with(argv[1], ".svg")) {
    if (argc == 3) {
      std::fprintf(stderr, "an SVG has no pixel size\n");
      return 2;
    }
    return write_svg(argv[1]);
  }
  const int size = argc == 3 ? std::atoi(argv[2]) : static_cast<int>(kGrid);
  if (size < 16 || size > 1024) {
    std::fprintf(stderr, "size must be 16..1024\n");
    return 2;
  }
  return write_png(argv[1], size, badge);
}
