#pragma once
// Interface texts by key, in 83 languages, compiled in. GUI thread only.
#include <string>
#include <vector>

namespace i18n {

struct Language {
  std::string code;
  std::string native_name;
  bool rtl = false;
};

void set_language(const std::string& name);  // "auto" or "" follows the system
const std::string& language();               // the setting as given
const std::string& effective_language();     // the resolved code, e.g. "zh_TW"
bool rtl();
const char* T(const char* key);  // the key itself when unknown, "" for null
const std::vector<Language>& languages();  // table order: by code, zh_TW before zh
// The same languages ordered by their native names, accents and case aside
// (Čeština beside Català): the order of the language popup.
const std::vector<Language>& languages_by_name();

}  // namespace i18n
