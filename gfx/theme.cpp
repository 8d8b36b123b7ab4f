// Palettes and colour arithmetic. GUI thread only; g_dark is not locked.
#include "gfx/theme.h"

#include <cmath>

namespace theme {
namespace {

// Both palettes list the same entries in the same order; the views pick
// entries by index (0/1 window gradient, 4 outlines, 6/7 text, 9/10 accent,
// 19/20/25 lamps, 22/23 button faces, 27 dialog shade).
constexpr Palette kLight = {
    0xFFEEF1F5, 0xFFD9DEE6, 0xFFFFFFFF, 0xFFE8ECF1, 0xFFC5CDD8, 0x66FFFFFF, 0xFF1B222B,
    0xFF565F6A, 0xFF000000, 0xFFC8661A, 0x44C8661A, 0xFF2A313B, 0xFFAEB8C4, 0xFFFFFFFF,
    0xFFB9C3CE, 0xFF7A8594, 0xFF8792A0, 0x14000000, 0x40000000, 0xFFE1E6ED, 0xFF12A865,
    0xFF9AA5B2, 0xFFFFFFFF, 0xFFE3EAF3, 0xFFFFFFFF, 0xFFB8860B, 0xFFD32F2F, 0x80000000,
};
constexpr Palette kDark = {
    0xFF0E1117, 0xFF06080C, 0xFF161B24, 0xFF0B0E14, 0xFF232B38, 0x22FFFFFF, 0xFFD6DEE8,
    0xFF8994A2, 0xFFFFFFFF, 0xFFFF9A3C, 0x55FF9A3C, 0xFF05070A, 0xFF2A3342, 0xFFE9EEF3,
    0xFF8D98A6, 0xFF4A5462, 0xFF20262F, 0x14FFFFFF, 0x33FFFFFF, 0xFF141922, 0xFF2BE38B,
    0xFF4A5462, 0xFF1D2430, 0xFF283244, 0xFF0A0D12, 0xFFE2B93B, 0xFFFF5A5A, 0xB0000000,
};

constexpr uint32_t kLeftDark = 0xFF46D2FF, kLeftLight = 0xFF0F86B8;
constexpr uint32_t kRightDark = 0xFFFFB04A, kRightLight = 0xFFC46A12;

bool g_dark = true;

}  // namespace

const Palette& colors() { return g_dark ? kDark : kLight; }
const Palette& light_palette() { return kLight; }
const Palette& dark_palette() { return kDark; }
void set_dark(bool dark) { g_dark = dark; }
bool dark() { return g_dark; }

uint32_t mix(uint32_t a, uint32_t b, float t) {
  if (!(t > 0.0f)) return a;
  if (t >= 1.0f) return b;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = static_cast<float>((a >> shift) & 0xFFu);
    const float cb = static_cast<float>((b >> shift) & 0xFFu);
    const long v = std::lround(ca + (cb - ca) * t);
    out |= static_cast<uint32_t>(v) << shift;
  }
  return out;
}

uint32_t with_alpha(uint32_t c, float a) {
  if (!(a > 0.0f)) a = 0.0f;
  if (a > 1.0f) a = 1.0f;
  const uint32_t alpha = static_cast<uint32_t>(std::lround(255.0f * a));
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

uint32_t left_color() { return g_dark ? kLeftDark : kLeftLight; }
uint32_t right_color() { return g_dark ? kRightDark : kRightLight; }

}  // namespace theme
