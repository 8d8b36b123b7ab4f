#pragma once
// The two colour palettes of the interface and colour arithmetic.
// Colours are 0xAARRGGBB with straight (not premultiplied) alpha.
// GUI thread only.
#include <array>
#include <cstdint>

namespace theme {

inline constexpr int kPaletteSize = 28;
using Palette = std::array<uint32_t, kPaletteSize>;

// The selected palette (dark unless set_dark(false)); indexed by entry.
const Palette& colors();
const Palette& light_palette();
const Palette& dark_palette();
void set_dark(bool dark);
bool dark();

// Per channel (alpha included) a + (b - a) * t rounded half away from zero;
// t <= 0 (or NaN) gives a, t >= 1 gives b.
uint32_t mix(uint32_t a, uint32_t b, float t);
// c with its alpha byte set to round(255 * a), a clamped to 0..1.
uint32_t with_alpha(uint32_t c, float a);

uint32_t left_color();   // left channel: meters, curves, labels
uint32_t right_color();  // right channel

}  // namespace theme
