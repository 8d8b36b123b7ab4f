#pragma once
// The compiled-in interface texts, generated at build time from po/*.po by
// po/po2table.py. Only i18n.cpp reads these; everyone else calls i18n::T.

namespace i18n::table {

struct Row {
  const char* code;         // "de", "zh_TW"
  const char* native_name;  // UTF-8, as the language popup lists it
  unsigned char rtl;        // 1 for right-to-left scripts
  const char* const* texts;  // kKeyCount UTF-8 texts in key order
};

extern const int kKeyCount;
extern const char* const kKeys[];  // strictly ascending in strcmp order
extern const int kLanguageCount;
extern const Row kLanguages[];  // by code, zh_TW before zh
// kLanguageCount row indices, ordered as a reader looks a name up: by the
// native name, accents and case aside (the language popup's order).
extern const int kByName[];

}  // namespace i18n::table
