#pragma once
// The tray icon's states: each has an icon name (installed beside the
// program's icon by packaging/, drawn by bw_make_logo --badge) and a badge,
// a dot in the logo's lower right corner, that the program also draws into
// the pixmaps it hands the tray (shell/tray.cpp). One drawing for both.
#include <cairo.h>

#include <cstdint>
#include <string_view>

namespace tray_badge {

struct Look {
  const char* status;  // the word of the control object's Status property
  const char* icon;    // the icon's name in the icon theme
  uint32_t colour;     // the badge, 0xRRGGBB
};

inline constexpr Look kLooks[] = {
    {"limiting", "brimwall-limiting", 0x3ccf6e}, {"bypassed", "brimwall-bypassed", 0xe0b43c},
    {"off", "brimwall-off", 0x8a8f98},           {"muted", "brimwall-muted", 0xe05a4a},
    {"problem", "brimwall-problem", 0xe0b43c},
};

// The look of a status word; "connecting" and anything unknown look off.
inline const Look& look_of(std::string_view status) {
  for (const Look& l : kLooks)
    if (status == l.status) return l;
  return kLooks[2];
}

// The badge over a logo of `size` pixels: a dark ring with the colour inside.
inline void draw(cairo_t* cr, double size, uint32_t colour) {
  const double r = size * 0.2, c = size - r - 0.5;
  cairo_arc(cr, c, c, r, 0, 6.283185307179586);
  cairo_set_source_rgb(cr, 0.08, 0.09, 0.1);
  cairo_fill(cr);
  cairo_arc(cr, c, c, r * 0.72, 0, 6.283185307179586);
  cairo_set_source_rgb(cr, ((colour >> 16) & 255) / 255.0, ((colour >> 8) & 255) / 255.0, (colour & 255) / 255.0);
  cairo_fill(cr);
}

}  // namespace tray_badge
