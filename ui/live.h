#pragma once
// Glyph runs of the live texts and the title, shared by live.cpp and its tests.
#include <string_view>
#include <string>
#include <vector>

namespace ui {

// Splits UTF-8 text into characters (a lead byte with its continuation
// bytes) and measures each bold at `size`: offsets[i] is the width of the
// text before glyph i, advances[i] what glyph i adds (at least 1). The
// vectors are overwritten, keeping their storage.
void glyph_run(std::string_view text, float size, std::vector<std::string>* glyphs,
               std::vector<float>* offsets, std::vector<float>* advances);

}  // namespace ui
