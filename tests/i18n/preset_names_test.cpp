// The built-in preset names and the text for a custom preset are the names
// the save dialog refuses, in the interface language of the moment, compared
// as the dialog compares: after settings::clean_name and without regard to
// ASCII case. For that rule to hold in every language the names must be ones
// a user can type: nothing for the cleaner to remove but the zero-width
// non-joiner (which it drops from typed names as well, so the comparison
// still matches), at most 32 characters (the dialog's limit); they must
// differ from one another, and the name the dialog proposes for a new preset
// must never be one of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "dsp/presets.h"
#include "platform/i18n.h"
#include "settings/settings.h"

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string without_zwnj(std::string s) {
  for (size_t at; (at = s.find("\u200c")) != std::string::npos;) s.erase(at, 3);
  return s;
}

size_t utf8_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0u) != 0x80u;
  return n;
}

TEST(PresetNames, EveryLanguageHasDistinctTypeableReservedNames) {
  ASSERT_EQ(fx::presets().size(), 10u);
  for (const i18n::Language& lang : i18n::languages()) {
    i18n::set_language(lang.code);
    std::map<std::string, std::string> reserved;  // lowered name -> key
    auto add = [&](const char* key) {
      const std::string name = i18n::T(key);
      const std::string cleaned = settings::clean_name(name);
      EXPECT_EQ(cleaned, without_zwnj(name)) << lang.code << " " << key;
      EXPECT_LE(utf8_chars(name), 32u) << lang.code << " " << key << ": " << name;
      const auto [it, fresh] = reserved.emplace(ascii_lower(cleaned), key);
      EXPECT_TRUE(fresh) << lang.code << ": " << key << " and " << it->second << " are both \""
                         << name << "\"";
    };
    for (const fx::Preset& p : fx::presets()) add(p.key);
    add("preset_custom");
    for (int i = 1; i <= 3; ++i) {
      char buf[160];
      std::snprintf(buf, sizeof buf, i18n::T("preset_default_name"), i);
      const std::string proposed = settings::clean_name(buf);
      EXPECT_FALSE(proposed.empty()) << lang.code;
      EXPECT_LE(utf8_chars(proposed), 32u) << lang.code << ": " << proposed;
      EXPECT_EQ(reserved.count(ascii_lower(proposed)), 0u) << lang.code << ": " << proposed;
    }
  }
  i18n::set_language("en");
}

}  // namespace
