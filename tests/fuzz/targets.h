#pragma once
// The fuzzed entry points of the settings storage, each with the properties
// it must keep for every input. Shared by the libFuzzer targets and by the
// unit test that replays the seed corpus; a broken property aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/savecrypt.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace fuzz {

inline void require(bool ok) {
  if (!ok) std::abort();
}

inline size_t utf8_chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

inline bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || len > s.size() - i) return false;
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

inline bool knobs_in_range(const fx::Params& p) {
  for (float k : p.knob)
    if (!(k >= 0.0f && k <= 1.0f)) return false;
  return true;
}

inline void check_name(const std::string& name) {
  require(valid_utf8(name));
  require(utf8_chars(name) <= settings::kMaxNameChars);
  require(name.find("  ") == std::string::npos);
  require(name.empty() || (name.front() != ' ' && name.back() != ' '));
  for (unsigned char c : name) require(c >= 0x20 && c != 0x7F);
  require(settings::clean_name(name) == name);
}

// Any text: a usable record whose text form is stable after one round.
inline void deserialize_one(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Settings s;
  settings::text::deserialize(text, &s);
  require(knobs_in_range(s.params));
  require(s.user.size() <= settings::kMaxUserPresets);
  for (size_t i = 0; i < s.user.size(); ++i) {
    require(!s.user[i].name.empty());
    check_name(s.user[i].name);
    require(knobs_in_range(s.user[i].params));
    for (size_t j = 0; j < i; ++j) require(s.user[i].name != s.user[j].name);
  }
  require(s.preset.size() <= settings::kMaxPresetBytes);
  require(s.output.size() <= settings::kMaxDeviceBytes);
  require(s.last_default.size() <= settings::kMaxDeviceBytes);
  require(s.language.size() <= settings::kMaxLanguageBytes);
  require(s.theme == "dark" || s.theme == "light");
  for (int v : {s.win_x, s.win_y, s.win_w, s.win_h, s.mini_x, s.mini_y, s.mini_w, s.mini_h, s.win_state})
    require(v >= -100000 && v <= 100000);
  // Tied device presets: at most 100, one per device and port, each with a
  // device, a preset reference and an output position in 0..1.
  require(s.device_presets.size() <= settings::kMaxDevicePresets);
  for (size_t i = 0; i < s.device_presets.size(); ++i) {
    const DevicePreset& d = s.device_presets[i];
    require(!d.device.empty() && d.device.size() <= settings::kMaxDeviceBytes && d.port.size() <= settings::kMaxDeviceBytes);
    require(d.preset.size() > 2 && d.preset.size() <= settings::kMaxPresetBytes);
    require(d.output >= 0 && d.output <= 1);
    for (size_t j = 0; j < i; ++j)
      require(d.device != s.device_presets[j].device || d.port != s.device_presets[j].port);
  }

  const std::string once = settings::text::serialize(s);
  Settings again;
  settings::text::deserialize(once, &again);
  require(settings::text::serialize(again) == once);
}

// Any line: accepted lines give positions within 0..1 that read back.
inline void parse_params_one(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  fx::Params p = fx::Params();
  p.knob[0] = 0.5f;
  const std::string before = settings::text::params_line(p);
  if (!settings::text::parse_params(line, &p)) {
    require(settings::text::params_line(p) == before);
    return;
  }
  require(knobs_in_range(p));
  fx::Params q;
  require(settings::text::parse_params(settings::text::params_line(p), &q));
}

inline void clean_name_one(const uint8_t* data, size_t size) {
  check_name(settings::clean_name(std::string(reinterpret_cast<const char*>(data), size)));
}

// Any bytes as a container: only the defined result codes, and nothing
// delivered unless authenticated. The same bytes as a plain text round-trip.
inline void decrypt_one(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string plain = "prefilled";
  using savecrypt::Result;
  const Result rc = savecrypt::decrypt(bytes, &plain);
  require(rc == Result::Ok || rc == Result::Empty || rc == Result::Damaged);
  require(rc == Result::Ok || plain.empty());
  require(rc != Result::Empty || size == 0);
  require(savecrypt::decrypt(bytes, nullptr) == rc);

  const std::string sealed = savecrypt::encrypt(bytes);
  require(sealed.size() == bytes.size() + 45 && savecrypt::looks_sealed(sealed));
  require(savecrypt::decrypt(sealed, &plain) == savecrypt::Result::Ok && plain == bytes);
}

}  // namespace fuzz
