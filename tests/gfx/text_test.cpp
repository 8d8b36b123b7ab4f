// Text: the width cache (key, bounds, language), fitting on character
// boundaries, the font cache, alignment and wrapping as drawn pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "platform/i18n.h"
#include "surface.h"

namespace {

using gfx::Align;
using gfx::Rect;
using gfxtest::Surface;

constexpr uint32_t kInk = 0xFF000000;

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_language("en");
    // A fresh layer: empty caches for every case.
    gfx::shutdown();
    ASSERT_TRUE(gfx::init());
  }
};

// Bounding box of all inked device pixels, in logical units.
struct Box {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  bool empty() const { return x1 < x0; }
  double cx() const { return (x0 + x1) / 2; }
  double cy() const { return (y0 + y1) / 2; }
};
Box ink_box(const Surface& sf) {
  Box b;
  for (int y = 0; y < sf.height(); ++y)
    for (int x = 0; x < sf.width(); ++x)
      if (Surface::alpha(sf.pixel(x, y)) > 40) {
        b.x0 = std::fmin(b.x0, x / sf.scale());
        b.y0 = std::fmin(b.y0, y / sf.scale());
        b.x1 = std::fmax(b.x1, (x + 1) / sf.scale());
        b.y1 = std::fmax(b.y1, (y + 1) / sf.scale());
      }
  return b;
}

TEST_F(Text, WidthCacheKeyIsHundredthsOfSizeBoldAndText) {
  const float regular = gfx::text_width("Gain", 12.5f, false);
  EXPECT_GT(regular, 0.0f);
  EXPECT_TRUE(gfx::width_cache_has("1250|0|Gain"));
  const float bold = gfx::text_width("Gain", 12.5f, true);
  EXPECT_TRUE(gfx::width_cache_has("1250|1|Gain"));
  EXPECT_GT(bold, regular);
  gfx::text_width("Gain", 12.996f, false);  // rounded, not truncated
  EXPECT_TRUE(gfx::width_cache_has("1300|0|Gain"));
  EXPECT_EQ(gfx::width_cache_size(), 3u);
  EXPECT_EQ(gfx::text_width("Gain", 12.5f, false), regular);  // hit
  EXPECT_EQ(gfx::width_cache_size(), 3u);
}

TEST_F(Text, WidthsMeasuredDuringAPassMatchButAreNotCached) {
  const std::string s = "Ceiling −0.3 dB";
  float in_pass = 0;
  {
    Surface sf(200, 40);
    in_pass = gfx::text_width(s, 13, false);
    EXPECT_EQ(gfx::width_cache_size(), 0u);
  }
  EXPECT_EQ(gfx::text_width(s, 13, false), in_pass);
  EXPECT_EQ(gfx::width_cache_size(), 1u);
}

TEST_F(Text, The4097thDistinctWidthEmptiesTheCacheFirst) {
  for (int i = 0; i < 4096; ++i) gfx::text_width("w" + std::to_string(i), 11, false);
  EXPECT_EQ(gfx::width_cache_size(), 4096u);
  EXPECT_TRUE(gfx::width_cache_has("1100|0|w0"));
  gfx::text_width("w4096", 11, false);
  EXPECT_EQ(gfx::width_cache_size(), 1u);
  EXPECT_TRUE(gfx::width_cache_has("1100|0|w4096"));
}

TEST_F(Text, ChangingTheLanguageEmptiesTheWidthCache) {
  i18n::set_language("de");
  gfx::text_width("Obergrenze", 12, false);
  gfx::text_width("Gain", 12, false);
  EXPECT_EQ(gfx::width_cache_size(), 2u);
  i18n::set_language("ja");
  // The stale entry must not be served for the new language.
  gfx::text_width("Gain", 12, false);
  EXPECT_EQ(gfx::width_cache_size(), 1u);
  EXPECT_FALSE(gfx::width_cache_has("1200|0|Obergrenze"));
  i18n::set_language("ja");  // the same language again keeps the cache
  gfx::text_width("Gain", 12, false);
  EXPECT_EQ(gfx::width_cache_size(), 1u);
  i18n::set_language("en");
}

// Han characters take their regional forms from the text language: the
// same code point is drawn differently in Japanese and in Chinese.
TEST_F(Text, TheInterfaceLanguageSelectsRegionalGlyphForms) {
  auto draw = [](const char* lang) {
    i18n::set_language(lang);
    Surface sf(60, 60);
    gfx::text(Rect{0, 0, 60, 60}, "直", 44, kInk, Align::Center);
    std::vector<uint32_t> px;
    for (int y = 0; y < sf.height(); ++y)
      for (int x = 0; x < sf.width(); ++x) px.push_back(sf.pixel(x, y));
    return px;
  };
  const auto ja = draw("ja"), zh = draw("zh"), ja_again = draw("ja");
  EXPECT_NE(ja, zh);
  EXPECT_EQ(ja, ja_again);
  i18n::set_language("en");
}

TEST_F(Text, FitCharsTakesTheLongestFittingPrefixOnCharacterBoundaries) {
  const float w1 = gfx::text_width("Ä", 20, false), w2 = gfx::text_width("ÄÖ", 20, false);
  EXPECT_EQ(gfx::fit_chars("ÄÖÜ", 20, (w1 + w2) / 2), 2u);
  EXPECT_EQ(gfx::fit_chars("ÄÖÜ", 20, gfx::text_width("ÄÖÜ", 20, false)), 6u);
  EXPECT_EQ(gfx::fit_chars("ÄÖÜ", 20, w1 - 1), 0u);
  EXPECT_EQ(gfx::fit_chars("", 20, 100), 0u);

  // Every result for every room: a character boundary, the prefix fits,
  // one more character would not.
  struct Case {
    std::string text;
    std::vector<size_t> boundaries;
  } cases[] = {
      {"Gain", {0, 1, 2, 3, 4}},
      {"a€😀b", {0, 1, 4, 8, 9}},  // 1-, 3-, 4-byte characters
      {"日本語", {0, 3, 6, 9}},
      {"नमस्ते", {0, 3, 6, 9, 12, 15, 18}},  // combining marks are characters too
  };
  for (const Case& c : cases) {
    const float full = gfx::text_width(c.text, 14, false);
    size_t last = 0;
    for (float room = 0; room <= full + 1; room += 1) {
      const size_t n = gfx::fit_chars(c.text, 14, room);
      EXPECT_NE(std::find(c.boundaries.begin(), c.boundaries.end(), n), c.boundaries.end())
          << c.text << " room " << room << " -> " << n;
      EXPECT_GE(n, last) << c.text << " room " << room;
      if (n > 0) {
        EXPECT_LE(gfx::text_width(c.text.substr(0, n), 14, false), room);
      }
      last = n;
    }
    EXPECT_EQ(last, c.text.size()) << c.text;
  }
}

TEST_F(Text, FontsAreCachedPerHundredthOfASizeAndPerWeight) {
  EXPECT_EQ(gfx::font_cache_size(), 0u);
  gfx::text_width("a", 12.0f, false);
  gfx::text_width("b", 12.004f, false);  // truncates to the same hundredth
  EXPECT_EQ(gfx::font_cache_size(), 1u);
  gfx::text_width("a", 12.0f, true);
  gfx::text_width("a", 12.01f, false);
  EXPECT_EQ(gfx::font_cache_size(), 3u);
}

TEST_F(Text, EmptyTextsAndUnusableSizesMeasureAndDrawNothing) {
  for (float size : {0.0f, -3.0f, NAN, INFINITY, 1e30f}) {
    EXPECT_EQ(gfx::text_width("Gain", size, false), 0.0f) << size;
    EXPECT_EQ(gfx::wrapped_height("Gain", size, 100), 0.0f) << size;
  }
  EXPECT_EQ(gfx::text_width("", 12, false), 0.0f);
  EXPECT_EQ(gfx::wrapped_height("", 12, 100), 0.0f);
  EXPECT_EQ(gfx::font_cache_size(), 0u);
  Surface sf(100, 40);
  gfx::text(Rect{0, 0, 100, 40}, "", 12, kInk);
  gfx::text(Rect{0, 0, 100, 40}, "Gain", NAN, kInk);
  EXPECT_EQ(gfx::text_wrapped(Rect{0, 0, 100, 40}, "", 12, kInk), 0.0f);
  EXPECT_TRUE(ink_box(sf).empty());
}

TEST_F(Text, MeasuringAndDrawingBeforeInitDoNothing) {
  gfx::shutdown();
  {
    Surface sf(100, 40);
    gfx::text(Rect{0, 0, 100, 40}, "Gain", 12, kInk);
    EXPECT_EQ(gfx::text_width("Gain", 12, false), 0.0f);
    EXPECT_EQ(gfx::text_wrapped(Rect{0, 0, 100, 40}, "Gain", 12, kInk), 0.0f);
    EXPECT_TRUE(ink_box(sf).empty());
  }
  EXPECT_EQ(gfx::text_width("Gain", 12, false), 0.0f);
  EXPECT_EQ(gfx::wrapped_height("Gain", 12, 100), 0.0f);
  EXPECT_EQ(gfx::fit_chars("Gain", 12, 1), 4u);  // nothing measures wider than the room
  EXPECT_EQ(gfx::unknown_glyphs("Gain", 12), 0);
}

TEST_F(Text, AlignmentPlacesTheInk) {
  for (double scale : {1.0, 2.0}) {
    struct Case {
      Align align;
      bool vcenter;
    } cases[] = {{Align::Left, true}, {Align::Center, true}, {Align::Right, false}};
    for (const Case& c : cases) {
      Surface sf(300, 60, scale);
      const Rect r{50, 10, 200, 40};
      gfx::text(r, "Gain", 16, kInk, c.align, false, c.vcenter);
      const Box b = ink_box(sf);
      ASSERT_FALSE(b.empty());
      const double tw = gfx::text_width("Gain", 16, false);
      switch (c.align) {
        case Align::Left:
          EXPECT_NEAR(b.x0, r.x, 3) << scale;
          break;
        case Align::Center:
          EXPECT_NEAR(b.cx(), r.x + r.w / 2, 2) << scale;
          break;
        case Align::Right:
          EXPECT_NEAR(b.x1, r.x + r.w, 3) << scale;
          break;
      }
      EXPECT_LE(b.x1 - b.x0, tw + 1);
      if (c.vcenter) {
        EXPECT_NEAR(b.cy(), r.y + r.h / 2, 4) << scale;
      } else {
        EXPECT_LT(b.y0, r.y + 8) << scale;  // hangs from the top
      }
    }
  }
}

TEST_F(Text, OneLineShowsLineBreaksWithoutBreaking) {
  Box one, two;
  {
    Surface sf(200, 100);
    gfx::text(Rect{0, 0, 200, 100}, "AB", 16, kInk);
    one = ink_box(sf);
  }
  {
    Surface sf(200, 100);
    gfx::text(Rect{0, 0, 200, 100}, "A\nB", 16, kInk);
    two = ink_box(sf);
  }
  EXPECT_NEAR(two.y1 - two.y0, one.y1 - one.y0, 1);
}

TEST_F(Text, WrappedTextWrapsAndIsClippedToItsRectangle) {
  const std::string s = "The quick brown fox jumps over the lazy dog, again and again.";
  const float measured = gfx::wrapped_height(s, 14, 100);
  EXPECT_GT(measured, 3 * 14.0f);
  {
    Surface sf(200, 200);
    const Rect r{10, 10, 100, 40};
    const float drawn = gfx::text_wrapped(r, s, 14, kInk);
    EXPECT_EQ(drawn, measured);
    const Box b = ink_box(sf);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.x0, r.x);
    EXPECT_LE(b.x1, r.x + r.w);
    EXPECT_LE(b.y1, r.y + r.h);
    EXPECT_GT(b.y1, r.y + 20);  // more than one line is visible
  }
  // A word longer than the width breaks between characters.
  const float word = gfx::wrapped_height("Donaudampfschifffahrtsgesellschaft", 14, 60);
  EXPECT_GE(word, 2 * gfx::wrapped_height("Donau", 14, 60));
  EXPECT_LE(gfx::text_width("Donau", 14, false), 60.0f);
}

}  // namespace
