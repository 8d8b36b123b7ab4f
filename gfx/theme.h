#pragma once
// The two colour palettes of the interface and colour arithmetic.
// Colours are 0xAARRGGBB with straight (not premultiplied) alpha.
// GUI thread only.
#include <array>
#include <cstdint>

namespace theme {

inline constexpr int kPaletteSize = 28;
using Palette = std::array<uint32_t, kPaletteSize>;

// What each of the 28 palette entries is for; the views read entries by
// these names (colors()[kAccent] or color(kAccent)), never by bare number.
enum Role : int {
  kWindowTop = 0,       // full view background, top of its gradient
  kWindowBottom = 1,    // full view background, bottom
  kSurface = 2,         // compact view background, top
  kSurfaceLow = 3,      // compact view background, bottom
  kOutline = 4,         // outline of buttons and rack units
  kTopHighlight = 5,    // highlight line along a unit's top edge
  kText = 6,            // text while the limiter is on
  kTextDim = 7,         // text while it is off; dimmed text, icons
  kTextStrong = 8,      // hovered icons, lit labels
  kAccent = 9,          // the master's colour: pressed outlines, knob marks
  kAccentSoft = 10,     // translucent accent
  kTrack = 11,          // knob and fader tracks
  kTrackEdge = 12,      // fader track outline
  kMetalLight = 13,     // knob and cap material, lightest ...
  kMetalMid = 14,
  kMetalShade = 15,
  kMetalDark = 16,      // ... darkest
  kVeil = 17,           // faint veil over rows
  kDivider = 18,        // dividers
  kLampOff = 19,        // an unlit lamp
  kGreen = 20,          // green lamp: on, running
  kIdle = 21,           // idle status (limiter switched off)
  kButtonFace = 22,     // push-button face
  kButtonPressed = 23,  // face when pressed, hovered or selected
  kField = 24,          // text fields and lists
  kGold = 25,           // gold lamp: warnings, bypass
  kDanger = 26,         // errors, muted, close
  kShade = 27,          // shade behind dialogs
};

// The selected palette (dark unless set_dark(false)); indexed by entry.
const Palette& colors();
inline uint32_t color(Role r) { return colors()[r]; }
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
