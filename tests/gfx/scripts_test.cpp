// Every interface text in every language renders with real glyphs: pango
// reports no unknown glyph (an empty box on screen) for any of them, in the
// regular and the bold weight, with the language set as the interface sets
// it. Needs the fonts that the package list installs. The native names are
// measured between passes, through the measuring context.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "platform/i18n.h"
#include "surface.h"

namespace {

// The text keys, read from the translation template (their one home).
std::vector<std::string> text_keys() {
  std::ifstream in(BW_TEXT_TEMPLATE);
  std::vector<std::string> keys;
  const std::string tag = "msgctxt \"";
  for (std::string l; std::getline(in, l);)
    if (l.rfind(tag, 0) == 0 && l.size() > tag.size() + 1)
      keys.push_back(l.substr(tag.size(), l.size() - tag.size() - 1));
  return keys;
}

TEST(Scripts, EveryTextOfEveryLanguageHasAllItsGlyphs) {
  ASSERT_TRUE(gfx::init(nullptr));
  const std::vector<std::string> keys = text_keys();
  ASSERT_FALSE(keys.empty()) << BW_TEXT_TEMPLATE;
  const auto& langs = i18n::languages();
  ASSERT_FALSE(langs.empty());
  // Laid out and drawn as in a drawing pass of the window.
  gfxtest::Surface sf(600, 40);
  for (const i18n::Language& lang : langs) {
    i18n::set_language(lang.code);
    ASSERT_EQ(i18n::effective_language(), lang.code);
    for (const std::string& key : keys) {
      const char* text = i18n::T(key.c_str());
      for (bool bold : {false, true}) {
        gfx::text(gfx::Rect{0, 0, 600, 40}, text, 14, 0xFF000000, gfx::Align::Left, bold);
        const int missing = gfx::unknown_glyphs(text, 14, bold);
        EXPECT_EQ(missing, 0) << lang.code << " " << key << (bold ? " (bold)" : "") << ": " << text;
      }
    }
  }
  i18n::set_language("en");
}

TEST(Scripts, TheLanguageListShowsEveryNativeName) {
  ASSERT_TRUE(gfx::init(nullptr));
  // The language popup lists all names in whatever language is current.
  for (const char* current : {"en", "ja", "ar"}) {
    i18n::set_language(current);
    for (const i18n::Language& lang : i18n::languages())
      EXPECT_EQ(gfx::unknown_glyphs(lang.native_name, 14), 0)
          << "in " << current << ": " << lang.code << " " << lang.native_name;
  }
  i18n::set_language("en");
}

}  // namespace
