// Interface texts by key: language resolution and the lookup over the
// compiled-in tables of i18n_table.h. No file is read at run time.
//
// Rules a reader must keep:
//   - Every call comes from the GUI thread (or from main before the GUI
//     starts); the state below is not locked.
//   - Texts returned by T() point into the static tables and stay valid for
//     the whole run, also after a language change.
#include "platform/i18n.h"

#include <cstring>

#include "platform/i18n_table.h"
#include "platform/paths.h"

namespace i18n {
namespace {

constexpr const char* kAuto = "auto";
constexpr const char* kFallback = "en";

// GUI thread. Built on first use, so that T() is safe from any static
// initialiser.
struct State {
  std::string setting = kAuto;   // as the caller passed it
  std::string code = kFallback;  // effective code
  const table::Row* lang = nullptr;  // none until the first set_language
};

State& g_state() {
  static State s;
  return s;
}

const table::Row* find_code(const std::string& code) {
  for (int i = 0; i < table::kLanguageCount; ++i)
    if (code == table::kLanguages[i].code) return &table::kLanguages[i];
  return nullptr;
}

// "pt-BR" -> "pt_BR" -> no row -> "pt". Case-sensitive: "DE" finds nothing.
const table::Row* resolve(const std::string& name) {
  if (name.empty()) return nullptr;
  std::string s = name;
  for (char& c : s)
    if (c == '-') c = '_';
  if (const table::Row* row = find_code(s)) return row;
  return find_code(s.substr(0, s.find('_')));
}

}  // namespace

void set_language(const std::string& name) {
  State& st = g_state();
  st.setting = name.empty() ? std::string(kAuto) : name;
  const table::Row* row =
      resolve(st.setting == kAuto ? paths::system_language() : st.setting);
  if (!row) row = find_code(kFallback);
  st.lang = row;
  st.code = row->code;
}

const std::string& language() { return g_state().setting; }

const std::string& effective_language() { return g_state().code; }

bool rtl() {
  const table::Row* row = g_state().lang;
  return row && row->rtl != 0;
}

const char* T(const char* key) {
  if (!key) return "";
  if (!g_state().lang) set_language(kAuto);
  int low = 0, high = table::kKeyCount - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = std::strcmp(key, table::kKeys[mid]);
    if (c == 0) return g_state().lang->texts[mid];
    if (c > 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return key;
}

namespace {

std::vector<Language> make_list(const int* order) {
  std::vector<Language> v;
  v.reserve(table::kLanguageCount);
  for (int i = 0; i < table::kLanguageCount; ++i) {
    const table::Row& r = table::kLanguages[order ? order[i] : i];
    v.push_back(Language{r.code, r.native_name, r.rtl != 0});
  }
  return v;
}

}  // namespace

const std::vector<Language>& languages() {
  static const std::vector<Language> list = make_list(nullptr);
  return list;
}

const std::vector<Language>& languages_by_name() {
  static const std::vector<Language> list = make_list(table::kByName);
  return list;
}

}  // namespace i18n
