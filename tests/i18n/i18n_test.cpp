// Interface texts: language resolution, the key lookup, the language list,
// and that every language of the compiled table carries real texts for every
// key of the template (platform/po/brimwall.pot, read here as the reference).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/i18n.h"

namespace {

struct TemplateEntry {
  std::string key, english;
};

// The msgctxt/msgid pairs of the template (continuation lines included).
std::vector<TemplateEntry> read_template() {
  std::ifstream in(BRIMWALL_PO_DIR "/brimwall.pot");
  std::vector<TemplateEntry> out;
  auto unquote = [](const std::string& s) {
    std::string r;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      if (s[i] == '\\' && i + 2 < s.size()) ++i;
      r += s[i];
    }
    return r;
  };
  std::string line;
  std::string* field = nullptr;  // what a continuation line extends
  while (std::getline(in, line)) {
    if (line.rfind("msgctxt ", 0) == 0) {
      out.push_back({unquote(line.substr(8)), ""});
      field = &out.back().key;
    } else if (line.rfind("msgid ", 0) == 0 && !out.empty() && out.back().english.empty()) {
      out.back().english = unquote(line.substr(6));
      field = &out.back().english;
    } else if (line.rfind("\"", 0) == 0 && field) {
      *field += unquote(line);
    } else {
      field = nullptr;
    }
  }
  return out;
}

// Leaves LANG as the only language variable, like a plain desktop session.
void set_system_lang(const char* lang) {
  for (const char* v : {"QRNC_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(v);
  setenv("LANG", lang, 1);
}

// Must stay the first test: it checks the state before any call.
TEST(I18nLookup, FirstLookupFollowsTheSystemLanguage) {
  EXPECT_EQ(i18n::language(), "auto");
  EXPECT_EQ(i18n::effective_language(), "en");
  EXPECT_FALSE(i18n::rtl());
  set_system_lang("de_DE.UTF-8");
  EXPECT_STREQ(i18n::T("knob_ceiling"), "Obergrenze");
  EXPECT_EQ(i18n::effective_language(), "de");
}

TEST(I18nLookup, ResolvesSettingsAndSystemLanguages) {
  struct Case {
    const char* setting;
    const char* system;  // LANG
    const char* stored;  // language()
    const char* code;    // effective_language()
    bool rtl;
  };
  const Case cases[] = {
      {"auto", "de_DE.UTF-8", "auto", "de", false},
      {"auto", "pt_BR", "auto", "pt", false},
      {"auto", "zh_TW", "auto", "zh_TW", false},
      {"auto", "zh_CN", "auto", "zh", false},
      {"auto", "no", "auto", "en", false},  // not in the table
      {"auto", "C", "auto", "en", false},
      {"auto", "he_IL.UTF-8", "auto", "he", true},
      {"", "fr_CA", "auto", "fr", false},  // empty means auto
      {"pt-BR", "de_DE", "pt-BR", "pt", false},
      {"zh-TW", "de_DE", "zh-TW", "zh_TW", false},
      {"DE", "fr_FR", "DE", "en", false},  // codes are case-sensitive
      {"de", "fr_FR", "de", "de", false},
      {"ar", "de_DE", "ar", "ar", true},
      {"_de", "de_DE", "_de", "en", false},
      {"xx_YY", "de_DE", "xx_YY", "en", false},
  };
  for (const Case& c : cases) {
    set_system_lang(c.system);
    i18n::set_language(c.setting);
    EXPECT_EQ(i18n::language(), c.stored) << "setting '" << c.setting << "', LANG " << c.system;
    EXPECT_EQ(i18n::effective_language(), c.code) << "setting '" << c.setting << "', LANG " << c.system;
    EXPECT_EQ(i18n::rtl(), c.rtl) << "setting '" << c.setting << "'";
  }
}

TEST(I18nLookup, FindsEveryKeyAndReturnsUnknownKeysUnchanged) {
  const std::vector<TemplateEntry> keys = read_template();
  // The 93 texts of the first release, and those added since.
  ASSERT_GE(keys.size(), 93u);
  i18n::set_language("en");
  // First, middle (the first probe of the binary search) and last key.
  const TemplateEntry& middle = keys[(keys.size() - 1) / 2];
  EXPECT_STREQ(i18n::T(middle.key.c_str()), middle.english.c_str());
  EXPECT_STREQ(i18n::T("about_disclaimer"), keys.front().english.c_str());
  EXPECT_STREQ(i18n::T("lpreset_pump"), "Pumping");
  EXPECT_STREQ(i18n::T("vu_out"), "OUT");
  for (const TemplateEntry& e : keys) EXPECT_EQ(i18n::T(e.key.c_str()), e.english) << e.key;

  for (const char* unknown : {"", "a", "zzz", "vu_o", "vu_outx", "about", "Vu_out", "lpreset_pum"})
    EXPECT_EQ(i18n::T(unknown), unknown) << "'" << unknown << "'";
  EXPECT_STREQ(i18n::T(nullptr), "");
}

TEST(I18nLookup, GermanTextsAndTheirLifetime) {
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"knob_ceiling", "Obergrenze"},
      {"status_active", "Aktiv — der ganze Ton läuft durch den Limiter"},
      {"preset_full", "Höchstens 100 Voreinstellungen — zum Speichern einer neuen erst eine löschen"},
      {"lpreset_gentle", "Sanft"},
      {"lpreset_transparent", "Transparent"},
      {"lpreset_loud", "Laut"},
      {"lpreset_max", "Maximum"},
      {"preset_voice", "Sprache und Podcast"},
      {"preset_night", "Nachtmodus"},
      {"lpreset_broadcast", "Rundfunk"},
      {"lpreset_bass", "Bass-schonend"},
      {"lpreset_pump", "Pumpen"},
      {"lpreset_safety", "Nur Schutz"},
  };
  i18n::set_language("de");
  for (const Case& c : cases) EXPECT_STREQ(i18n::T(c.key), c.text) << c.key;
  // A text fetched before a language change stays valid afterwards.
  const char* save = i18n::T("save");
  i18n::set_language("ja");
  EXPECT_STREQ(save, "Speichern");
  EXPECT_STRNE(i18n::T("save"), "Speichern");
}

TEST(I18nLanguages, OrderCodesNamesAndDirection) {
  const std::vector<i18n::Language>& list = i18n::languages();
  ASSERT_EQ(list.size(), 83u);
  EXPECT_EQ(&list, &i18n::languages());
  EXPECT_EQ(list.front().code, "af");
  EXPECT_EQ(list.back().code, "zh");
  EXPECT_EQ(list[list.size() - 2].code, "zh_TW");
  // Ordered by code, except that zh_TW stands before zh.
  for (size_t i = 1; i + 2 < list.size(); ++i)
    EXPECT_LT(list[i - 1].code, list[i].code) << "position " << i;

  const std::set<std::string> rtl = {"ar", "fa", "he", "ps", "ur"};
  for (const i18n::Language& l : list) {
    EXPECT_EQ(l.rtl, rtl.count(l.code) == 1) << l.code;
    EXPECT_FALSE(l.native_name.empty()) << l.code;
  }
  struct Name {
    size_t index;
    const char* code;
    const char* name;
  };
  for (const Name n : {Name{11, "de", "Deutsch"}, Name{13, "en", "English"},
                       Name{2, "ar", "العربية"}, Name{50, "nb", "Norsk bokmål"},
                       Name{81, "zh_TW", "正體中文"}, Name{82, "zh", "中文"}}) {
    EXPECT_EQ(list[n.index].code, n.code);
    EXPECT_EQ(list[n.index].native_name, n.name);
  }
}

// The popup's order: by the name shown, accents and case aside, each script's
// names together; the same 83 languages as the table.
TEST(I18nLanguages, ByNameOrdersWhatTheReaderSees) {
  const std::vector<i18n::Language>& by_name = i18n::languages_by_name();
  ASSERT_EQ(by_name.size(), i18n::languages().size());
  std::set<std::string> codes;
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < by_name.size(); ++i) {
    codes.insert(by_name[i].code);
    at[by_name[i].native_name] = i;
  }
  EXPECT_EQ(codes.size(), by_name.size());
  EXPECT_EQ(by_name.front().native_name, "Afrikaans");
  // Each pair in the order a reader looks for it.
  const std::pair<const char*, const char*> kBefore[] = {
      {"Català", "Čeština"},      {"Čeština", "Dansk"},     {"Eesti", "English"},
      {"English", "Español"},     {"isiZulu", "Íslenska"},  {"Íslenska", "Italiano"},
      {"Norsk bokmål", "Oʻzbekcha"}, {"Oʻzbekcha", "Polski"}, {"Suomi", "Svenska"},
      {"Yorùbá", "Ελληνικά"},     {"Ελληνικά", "Беларуская"}, {"Українська", "Қазақ тілі"},
      {"עברית", "اردو"},          {"ไทย", "ລາວ"},            {"中文", "日本語"},
      {"正體中文", "한국어"},
  };
  for (const auto& [a, b] : kBefore) {
    ASSERT_TRUE(at.count(a) && at.count(b)) << a << " / " << b;
    EXPECT_LT(at[a], at[b]) << a << " before " << b;
  }
  // The right-to-left names stand together.
  size_t first = by_name.size(), last = 0;
  for (size_t i = 0; i < by_name.size(); ++i)
    if (by_name[i].rtl) first = std::min(first, i), last = std::max(last, i);
  EXPECT_EQ(last - first, 4u);
}

// The about panel offers the Linux packages the project builds: the .deb,
// and none of the kinds it does not make.
TEST(I18nLanguages, AboutPanelOffersOnlyTheDebPackage) {
  for (const i18n::Language& l : i18n::languages()) {
    i18n::set_language(l.code);
    const std::string text = i18n::T("about_linux_packages");
    EXPECT_NE(text.find("deb"), std::string::npos) << l.code << ": " << text;
    for (const char* other : {"RPM", "Flatpak", "AppImage", "Arch"})
      EXPECT_EQ(text.find(other), std::string::npos) << l.code << ": " << text;
  }
  i18n::set_language("en");
}

// Every language resolves to its own row and has a real text for every key.
// Short words may legitimately equal the English ones (Mix, Master, GR); an
// untranslated copy shows up as many identical texts or an identical sentence.
TEST(I18nLanguages, EveryLanguageTranslatesEveryKey) {
  const std::vector<TemplateEntry> keys = read_template();
  ASSERT_GE(keys.size(), 93u);
  for (const i18n::Language& l : i18n::languages()) {
    i18n::set_language(l.code);
    ASSERT_EQ(i18n::effective_language(), l.code);
    if (l.code == "en") continue;
    size_t same = 0;
    std::string english_sentences;
    for (const TemplateEntry& e : keys) {
      const char* text = i18n::T(e.key.c_str());
      ASSERT_NE(text, nullptr);
      EXPECT_STRNE(text, "") << l.code << " " << e.key;
      EXPECT_STRNE(text, e.key.c_str()) << l.code << " " << e.key;
      if (e.english != text) continue;
      ++same;
      if (e.english.size() >= 25) english_sentences += " " + e.key;
    }
    EXPECT_LE(same, keys.size() / 3) << l.code << ": " << same << " texts equal the English ones";
    EXPECT_EQ(english_sentences, "") << l.code << ": English sentences";
  }
}

}  // namespace
