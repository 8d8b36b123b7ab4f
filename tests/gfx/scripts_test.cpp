// Every interface text in every language renders with real glyphs: pango
// reports no unknown glyph (an empty box on screen) for any of them, in the
// regular and the bold weight, with the language set as the interface sets
// it, and every script comes out in its own Noto Sans face (not a serif or
// another family that fontconfig happens to rank first). Needs the fonts
// that the package list installs. The native names are measured between
// passes, through the measuring context.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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
  ASSERT_TRUE(gfx::init());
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

// The face that shows a script; the Chinese characters, kana and hangul take
// the regional CJK face of the language (its glyph forms differ by region).
std::string face_of(GUnicodeScript script, const std::string& lang) {
  static const std::map<GUnicodeScript, const char*> kFace = {
      {G_UNICODE_SCRIPT_LATIN, "Noto Sans"},
      {G_UNICODE_SCRIPT_CYRILLIC, "Noto Sans"},
      {G_UNICODE_SCRIPT_GREEK, "Noto Sans"},
      {G_UNICODE_SCRIPT_ARABIC, "Noto Sans Arabic"},
      {G_UNICODE_SCRIPT_ARMENIAN, "Noto Sans Armenian"},
      {G_UNICODE_SCRIPT_BENGALI, "Noto Sans Bengali"},
      {G_UNICODE_SCRIPT_DEVANAGARI, "Noto Sans Devanagari"},
      {G_UNICODE_SCRIPT_ETHIOPIC, "Noto Sans Ethiopic"},
      {G_UNICODE_SCRIPT_GEORGIAN, "Noto Sans Georgian"},
      {G_UNICODE_SCRIPT_GUJARATI, "Noto Sans Gujarati"},
      {G_UNICODE_SCRIPT_GURMUKHI, "Noto Sans Gurmukhi"},
      {G_UNICODE_SCRIPT_HEBREW, "Noto Sans Hebrew"},
      {G_UNICODE_SCRIPT_KANNADA, "Noto Sans Kannada"},
      {G_UNICODE_SCRIPT_KHMER, "Noto Sans Khmer"},
      {G_UNICODE_SCRIPT_LAO, "Noto Sans Lao"},
      {G_UNICODE_SCRIPT_MALAYALAM, "Noto Sans Malayalam"},
      {G_UNICODE_SCRIPT_MYANMAR, "Noto Sans Myanmar"},
      {G_UNICODE_SCRIPT_SINHALA, "Noto Sans Sinhala"},
      {G_UNICODE_SCRIPT_TAMIL, "Noto Sans Tamil"},
      {G_UNICODE_SCRIPT_TELUGU, "Noto Sans Telugu"},
      {G_UNICODE_SCRIPT_THAI, "Noto Sans Thai"},
  };
  switch (script) {
    case G_UNICODE_SCRIPT_HAN:
    case G_UNICODE_SCRIPT_HIRAGANA:
    case G_UNICODE_SCRIPT_KATAKANA:
    case G_UNICODE_SCRIPT_HANGUL:
      return lang == "ja" ? "Noto Sans CJK JP"
             : lang == "ko" ? "Noto Sans CJK KR"
             : lang == "zh_TW" ? "Noto Sans CJK TC"
                              : "Noto Sans CJK SC";
    default: {
      auto it = kFace.find(script);
      return it == kFace.end() ? "" : it->second;
    }
  }
}

// The script of the first letter of s that has one of its own.
GUnicodeScript script_of(const std::string& s) {
  for (const char* p = s.c_str(); *p; p = g_utf8_next_char(p)) {
    const GUnicodeScript sc = g_unichar_get_script(g_utf8_get_char(p));
    if (sc != G_UNICODE_SCRIPT_COMMON && sc != G_UNICODE_SCRIPT_INHERITED) return sc;
  }
  return G_UNICODE_SCRIPT_COMMON;
}

TEST(Scripts, EveryScriptComesOutInItsNotoSansFace) {
  ASSERT_TRUE(gfx::init());
  const std::vector<std::string> keys = text_keys();
  ASSERT_FALSE(keys.empty()) << BW_TEXT_TEMPLATE;
  gfxtest::Surface sf(600, 40);
  for (const i18n::Language& lang : i18n::languages()) {
    i18n::set_language(lang.code);
    // A Latin name inside another script may take the language's own face
    // when that face has Latin letters (the CJK and Indic faces do).
    const std::string own = face_of(script_of(lang.native_name), lang.code);
    ASSERT_FALSE(own.empty()) << lang.code << ": no face known for " << lang.native_name;
    std::vector<std::string> texts = {lang.native_name};
    for (const std::string& key : keys) texts.push_back(i18n::T(key.c_str()));
    for (const std::string& text : texts)
      for (bool bold : {false, true})
        for (const gfx::FontRun& run : gfx::font_runs(text, 14, bold)) {
          const GUnicodeScript sc = script_of(run.text);
          if (sc == G_UNICODE_SCRIPT_COMMON) continue;  // digits, spaces, signs
          const std::string want = face_of(sc, lang.code);
          const bool latin_in_own = (sc == G_UNICODE_SCRIPT_LATIN) && run.family == own;
          EXPECT_TRUE(run.family == want || latin_in_own)
              << lang.code << (bold ? " bold" : "") << ": \"" << run.text << "\" in \""
              << run.family << "\", expected \"" << want << "\" (text \"" << text << "\")";
        }
  }
  i18n::set_language("en");
}

TEST(Scripts, TheLanguageListShowsEveryNativeName) {
  ASSERT_TRUE(gfx::init());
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
