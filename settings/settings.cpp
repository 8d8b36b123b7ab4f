// The settings record, its text form and the sealed file on disk.
//
// Index
//   [SECTION] Numbers        locale-independent reading and writing
//   [SECTION] Text form      params_line, parse_params, plain_or, serialize, deserialize
//   [SECTION] Name cleaning  settings::clean_name
//   [SECTION] File           read_sealed, save, load
//
// Rules a reader must keep: loading never fails and never throws on bad
// data; every value is checked on its own and a bad one leaves its field at
// the default. Values are never evaluated beyond these checks (no markup,
// path or command). Main thread only.
#include "settings/settings.h"

#include <fcntl.h>
#include <locale.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "dsp/leveller.h"
#include "dsp/presets.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "settings/savecrypt.h"
#include "settings/settings_text.h"

Settings::Settings() : params(fx::standard_params()) {}

namespace settings {
namespace {

// ---------------------------------------------------------------------------
// [SECTION] Numbers
// ---------------------------------------------------------------------------

constexpr size_t kMaxNumberBytes = 32;
constexpr int kParamFields = 19;
constexpr int kOlderParamFields = 18;  // before the output knob existed
constexpr int kSwitches = 3;
constexpr double kMaxCoordinate = 100000;
constexpr double kMaxUserCount = 200;  // the largest count of indexed lines read (user presets, excluded programs)

// strtod in the C locale, whatever locale the program runs in.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// A value of 1..32 bytes that begins with a finite number strtod accepts;
// anything after the number is ignored.
bool leading_number(std::string_view v, double* out) {
  if (v.empty() || v.size() > kMaxNumberBytes) return false;
  char buf[kMaxNumberBytes + 1];
  std::memcpy(buf, v.data(), v.size());
  buf[v.size()] = '\0';
  char* end = nullptr;
  double d = strtod_l(buf, &end, c_locale());
  if (end == buf || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

// The number as a float (the precision the record had when it was written),
// or false when it does not fit a float at all.
bool as_float(double d, float* out) {
  if (std::fabs(d) > 1e30) return false;
  *out = static_cast<float>(d);
  return true;
}

void append_double(std::string& out, double v) {
  char buf[32];
  // Same text as a stream's default general notation with 6 digits.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  out.append(buf, r.ptr);
}

void append_int(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// ---------------------------------------------------------------------------
// [SECTION] Text form
// ---------------------------------------------------------------------------

std::string params_line(const fx::Params& p) {
  std::string out;
  out.reserve(120);
  out += p.bypass_l ? '1' : '0';
  out += ',';
  out += p.bypass_r ? '1' : '0';
  out += ',';
  out += p.true_peak ? '1' : '0';
  for (int i = 0; i < fx::kKnobCount; ++i) {
    out += ',';
    append_double(out, p.knob[i]);
  }
  return out;
}

bool parse_params(std::string_view line, fx::Params* target) {
  static_assert(kParamFields == kSwitches + fx::kKnobCount);
  double v[kParamFields];
  int n = 0;
  size_t pos = 0;
  // Splitting as a stream reader does: a single "," at the very end yields
  // no further token, two yield an empty (and so bad) one.
  while (pos < line.size()) {
    if (n == kParamFields) return false;  // a 20th field
    size_t comma = line.find(',', pos);
    std::string_view tok = line.substr(pos, comma == std::string_view::npos ? line.npos : comma - pos);
    if (!leading_number(tok, &v[n])) return false;
    ++n;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (n == kOlderParamFields)
    v[n++] = fx::knob_default(fx::kKnobOutput);
  if (n != kParamFields) return false;

  fx::Params p;
  p.bypass_l = v[0] > 0.5;
  p.bypass_r = v[1] > 0.5;
  p.true_peak = v[2] > 0.5;
  for (int i = 0; i < fx::kKnobCount; ++i) {
    // Clamped as a double first: a huge value must not overflow the float.
    double d = v[kSwitches + i];
    p.knob[i] = static_cast<float>(d < 0 ? 0.0 : d > 1 ? 1.0 : d);
  }
  *target = p;
  return true;
}

// value when it fits max_bytes and holds no control byte (0x00-0x1F, 0x7F);
// bytes from 0x80 pass as they are. An empty value stays empty.
std::string plain_or(std::string_view value, size_t max_bytes, const std::string& fallback) {
  if (value.size() > max_bytes) return fallback;
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return fallback;
  return std::string(value);
}

// The value, or "" when it holds a control byte; loading would refuse it
// anyway, and a line feed in it would start a line of its own.
std::string_view one_line(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return {};
  return v;
}

void put_line(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out += '=';
  out.append(value);
  out += '\n';
}

void put_flag(std::string& out, std::string_view key, bool v) { put_line(out, key, v ? "1" : "0"); }

void put_int(std::string& out, std::string_view key, long long v) {
  out.append(key);
  out += '=';
  append_int(out, v);
  out += '\n';
}

std::string serialize(const Settings& s) {
  std::string out;
  out.reserve(1024 + s.user.size() * 200);
  // Strings go out raw, but never with a control byte: a line feed in a value
  // would otherwise start a line of its own and change another field.
  put_line(out, "params", params_line(s.params));
  put_line(out, "preset", one_line(s.preset));
  put_int(out, "user", static_cast<long long>(s.user.size()));
  for (size_t i = 0; i < s.user.size(); ++i) {
    std::string key = "user" + std::to_string(i);
    put_line(out, key + "_name", clean_name(s.user[i].name));
    put_line(out, key, params_line(s.user[i].params));
  }
  put_flag(out, "active", s.active);
  put_flag(out, "active_on_start", s.active_on_start);
  put_flag(out, "compact", s.compact);
  put_flag(out, "compact_on_top", s.compact_on_top);
  put_line(out, "output", one_line(s.output));
  put_line(out, "last_default", one_line(s.last_default));
  put_flag(out, "gang", s.gang);
  put_line(out, "language", one_line(s.language));
  put_line(out, "theme", one_line(s.theme));
  put_int(out, "win_x", s.win_x);
  put_int(out, "win_y", s.win_y);
  put_int(out, "win_w", s.win_w);
  put_int(out, "win_h", s.win_h);
  put_flag(out, "collapsed", s.collapsed);
  put_int(out, "mini_x", s.mini_x);
  put_int(out, "mini_y", s.mini_y);
  put_int(out, "mini_w", s.mini_w);
  put_int(out, "mini_h", s.mini_h);
  put_int(out, "win_state", s.win_state);
  put_flag(out, "keep_limiting", s.keep_limiting);
  put_int(out, "excluded", static_cast<long long>(s.excluded.size()));
  for (size_t i = 0; i < s.excluded.size(); ++i) put_line(out, "excluded" + std::to_string(i), clean_name(s.excluded[i]));
  put_flag(out, "auto_level", s.auto_level);
  out += "auto_level_target=";
  append_double(out, s.auto_level_target);
  out += '\n';
  put_int(out, "device_presets", static_cast<long long>(s.device_presets.size()));
  for (size_t i = 0; i < s.device_presets.size(); ++i) {
    const DevicePreset& d = s.device_presets[i];
    const std::string key = "device_preset" + std::to_string(i);
    put_line(out, key, one_line(d.preset));
    put_line(out, key + "_device", one_line(d.device));
    put_line(out, key + "_port", one_line(d.port));
    out += key + "_output=";
    append_double(out, d.output);
    out += '\n';
  }
  return out;
}

// The last occurrence of every key; keys compared exactly.
using Fields = std::unordered_map<std::string_view, std::string_view>;

Fields split_fields(std::string_view text) {
  Fields f;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
    size_t eq = line.find('=');
    if (eq != line.npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == text.npos) break;
    pos = nl + 1;
  }
  return f;
}

std::string_view field(const Fields& f, std::string_view key) {
  auto it = f.find(key);
  return it == f.end() ? std::string_view() : it->second;
}

void read_flag(const Fields& f, std::string_view key, bool* v) {
  std::string_view s = field(f, key);
  if (s == "0") *v = false;
  if (s == "1") *v = true;
}

void read_int(const Fields& f, std::string_view key, int* v) {
  double d;
  float x;
  if (!leading_number(field(f, key), &d) || !as_float(d, &x)) return;
  if (x >= -kMaxCoordinate && x <= kMaxCoordinate) *v = static_cast<int>(x);
}

// The keys this version writes, apart from the user presets' own.
constexpr std::string_view kKeys[] = {
    "params", "preset",   "user",  "active", "active_on_start", "compact", "compact_on_top", "output",
    "last_default", "gang", "language", "theme", "win_x", "win_y", "win_w", "win_h",
    "collapsed", "mini_x", "mini_y", "mini_w", "mini_h", "win_state", "keep_limiting", "excluded",
    "auto_level", "auto_level_target", "device_presets"};
// The lines of one tied device preset: "device_preset<i>" + each suffix.
constexpr std::string_view kDevicePresetSuffixes[] = {"", "_device", "_port", "_output"};

// A key "<prefix><i>" + suffix with i a plain decimal below count (a user
// preset's or an excluded program's own line).
bool indexed_key(std::string_view key, std::string_view prefix, std::string_view suffix, int count) {
  if (key.size() <= prefix.size() + suffix.size() || key.substr(0, prefix.size()) != prefix ||
      key.substr(key.size() - suffix.size()) != suffix)
    return false;
  const std::string_view rest = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  int i = -1;
  const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), i);
  return r.ptr == rest.data() + rest.size() && r.ec == std::errc() && i >= 0 && i < count &&
         std::to_string(i) == rest;
}

// A parameter line with more fields than this version knows, the known ones
// all numbers: written by a newer version (a damaged line is no sign of one).
bool longer_params(std::string_view line) {
  fx::Params ignored;
  size_t cut = 0;
  for (int i = 0; i < kParamFields; ++i) {
    cut = line.find(',', cut);
    if (cut == std::string_view::npos) return false;
    ++cut;
  }
  return cut < line.size() && parse_params(line.substr(0, cut - 1), &ignored);
}

// Whether the text holds what this version cannot read and would drop at its
// next save: a key it does not know, or a parameter line (current or of a
// user preset) with more fields than it knows.
bool holds_more(const Fields& f, int user_count, int excluded_count, int device_count) {
  for (const auto& [key, value] : f) {
    bool known = false;
    for (std::string_view k : kKeys) known = known || key == k;
    if (!known && indexed_key(key, "user", "", user_count)) {
      known = true;
      if (longer_params(value)) return true;
    }
    known = known || indexed_key(key, "user", "_name", user_count) || indexed_key(key, "excluded", "", excluded_count);
    for (std::string_view suffix : kDevicePresetSuffixes)
      known = known || indexed_key(key, "device_preset", suffix, device_count);
    if (!known) return true;
  }
  return longer_params(field(f, "params"));
}

// A count of indexed lines ("user", "excluded"): 0 unless a number in 0..max.
int read_count(const Fields& f, std::string_view key, double max) {
  double d;
  float x;
  if (leading_number(field(f, key), &d) && as_float(d, &x) && x >= 0 && x <= max) return static_cast<int>(x);
  return 0;
}

void deserialize(std::string_view text, Settings* s, bool* newer = nullptr) {
  const Fields f = split_fields(text);

  std::string_view params = field(f, "params");
  if (!params.empty()) parse_params(params, &s->params);

  s->preset = plain_or(field(f, "preset"), kMaxPresetBytes, s->preset);

  const int count = read_count(f, "user", kMaxUserCount);
  for (int i = 0; i < count; ++i) {
    std::string key = "user" + std::to_string(i);
    std::string_view line = field(f, key);
    if (line.empty()) continue;
    std::string name = clean_name(std::string(field(f, key + "_name")));
    if (name.empty()) continue;
    UserPreset u;
    if (!parse_params(line, &u.params)) continue;
    bool dup = false;
    for (const UserPreset& e : s->user) dup = dup || e.name == name;
    if (dup || s->user.size() >= kMaxUserPresets) continue;
    u.name = std::move(name);
    s->user.push_back(std::move(u));
  }

  read_flag(f, "active", &s->active);
  read_flag(f, "active_on_start", &s->active_on_start);
  read_flag(f, "compact", &s->compact);
  read_flag(f, "compact_on_top", &s->compact_on_top);
  read_flag(f, "gang", &s->gang);
  read_flag(f, "collapsed", &s->collapsed);
  read_flag(f, "keep_limiting", &s->keep_limiting);

  s->output = plain_or(field(f, "output"), kMaxDeviceBytes, s->output);
  s->last_default = plain_or(field(f, "last_default"), kMaxDeviceBytes, s->last_default);
  s->language = plain_or(field(f, "language"), kMaxLanguageBytes, s->language);

  std::string_view theme = field(f, "theme");
  if (theme == "light" || theme == "dark") s->theme = std::string(theme);

  read_int(f, "win_x", &s->win_x);
  read_int(f, "win_y", &s->win_y);
  read_int(f, "win_w", &s->win_w);
  read_int(f, "win_h", &s->win_h);
  read_int(f, "mini_w", &s->mini_w);
  read_int(f, "mini_h", &s->mini_h);
  read_int(f, "win_state", &s->win_state);
  read_int(f, "mini_x", &s->mini_x);
  read_int(f, "mini_y", &s->mini_y);
  read_flag(f, "auto_level", &s->auto_level);
  double target;
  float target_f;
  if (leading_number(field(f, "auto_level_target"), &target) && as_float(target, &target_f))
    s->auto_level_target = std::clamp(target_f, float(fx::kLevellerTargetMin), float(fx::kLevellerTargetMax));

  // Excluded programs: cleaned, unique, at most 100; an empty line is skipped.
  const int excluded = read_count(f, "excluded", kMaxUserCount);
  for (int i = 0; i < excluded; ++i) {
    std::string id = clean_name(std::string(field(f, "excluded" + std::to_string(i))));
    bool dup = id.empty();
    for (const std::string& e : s->excluded) dup = dup || e == id;
    if (!dup && s->excluded.size() < kMaxExcluded) s->excluded.push_back(std::move(id));
  }

  // Tied device presets: a device, a preset that exists (a user preset deleted
  // since unties), an output position clamped to 0..1 (the default position
  // when it is no number); the first tie of a device and port wins.
  const int devices = read_count(f, "device_presets", kMaxUserCount);
  for (int i = 0; i < devices; ++i) {
    const std::string key = "device_preset" + std::to_string(i);
    DevicePreset d;
    d.preset = plain_or(field(f, key), kMaxPresetBytes, "");
    d.device = plain_or(field(f, key + "_device"), kMaxDeviceBytes, "");
    d.port = plain_or(field(f, key + "_port"), kMaxDeviceBytes, "");
    double out;
    d.output = leading_number(field(f, key + "_output"), &out) ? static_cast<float>(std::clamp(out, 0.0, 1.0))
                                                                : fx::knob_default(fx::kKnobOutput);
    bool exists = d.preset.rfind("b:", 0) == 0 && fx::find_preset(d.preset.substr(2)) >= 0;
    for (const UserPreset& u : s->user) exists = exists || d.preset == "u:" + u.name;
    bool dup = false;
    for (const DevicePreset& e : s->device_presets) dup = dup || (e.device == d.device && e.port == d.port);
    if (exists && !d.device.empty() && !dup && s->device_presets.size() < kMaxDevicePresets)
      s->device_presets.push_back(std::move(d));
  }

  if (newer) *newer = holds_more(f, count, excluded, devices);
}

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Name cleaning
// ---------------------------------------------------------------------------

namespace {

bool is_space(uint32_t c) { return c == 0x20 || c == 0xA0 || c == 0x09 || c == 0x3000; }

// Invisible, control and direction-changing characters. U+200D (zero-width
// joiner) stays: emoji sequences and several scripts need it.
bool is_dropped(uint32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x200B || c == 0x200C ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string clean_name(const std::string& in) {
  std::string out;
  size_t chars = 0;
  bool pending_space = false;
  const size_t n = in.size();
  size_t i = 0;
  while (i < n && chars < kMaxNameChars) {
    const auto b = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b, len = 1;
    } else if (b >= 0xC0 && b < 0xE0) {
      cp = b & 0x1F, len = 2;
    } else if (b >= 0xE0 && b < 0xF0) {
      cp = b & 0x0F, len = 3;
    } else if (b >= 0xF0 && b < 0xF8) {
      cp = b & 0x07, len = 4;
    } else {
      ++i;  // a continuation byte or 0xF8..0xFF cannot start a character
      continue;
    }
    if (len > n - i) break;  // the sequence would run past the end
    bool ok = true;
    for (size_t k = 1; k < len && ok; ++k) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++i;  // malformed: drop only the first byte and resync
      continue;
    }
    if (is_space(cp)) {
      pending_space = !out.empty();
    } else if (!is_dropped(cp)) {
      if (pending_space) {
        if (chars + 1 == kMaxNameChars) break;  // the space would be the last character
        out += ' ';
        ++chars;
        pending_space = false;
      }
      out.append(in, i, len);
      ++chars;
    }
    i += len;
  }
  return out;
}

// ---------------------------------------------------------------------------
// [SECTION] File
// ---------------------------------------------------------------------------

namespace {

using text::Sealed;

// *newer (when given) tells whether a loaded file holds more than this
// version reads; *raw then gets its bytes.
Sealed read_sealed(const std::string& path, Settings* target, bool* newer = nullptr, std::string* raw = nullptr) {
  // Non-blocking so that a FIFO in place of the file cannot hang the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Sealed::Missing;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Sealed::Damaged;
  }
  if (st.st_size <= 0) {
    ::close(fd);
    return Sealed::Missing;
  }
  if (st.st_size > kMaxFileBytes) {
    ::close(fd);
    return Sealed::Damaged;
  }
  std::string sealed(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < sealed.size()) {
    ssize_t r = ::read(fd, sealed.data() + got, sealed.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got != sealed.size()) return Sealed::Damaged;

  std::string plain;
  if (savecrypt::decrypt(sealed, &plain) != savecrypt::Result::Ok) return Sealed::Damaged;
  *target = Settings();
  deserialize(plain, target, newer);
  wipe(plain);
  if (newer && *newer && raw) *raw = std::move(sealed);
  return Sealed::Loaded;
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// The temporary file, made anew: a stale one (left by a failed rename) is
// removed first, and the open follows no symlink and takes no existing file,
// so whatever stands in its place (a link to another of the user's files, a
// FIFO, a directory) is never written through.
int open_fresh(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) (void)::rmdir(path.c_str());
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The bytes into a fresh file at path, synced to the disk; false (the file
// possibly left half written) on any failure.
bool write_durably(const std::string& path, const std::string& bytes) {
  const int fd = open_fresh(path);
  if (fd < 0) return false;
  if (!write_all(fd, bytes)) {
    ::close(fd);
    return false;
  }
  const bool synced = ::fsync(fd) == 0;
  return (::close(fd) == 0) && synced;
}

void sync_dir(const std::string& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

// A file of a newer version is kept as it is under P + ".newer" (replacing an
// older copy): this version would drop what it cannot read at its first
// save, and the save after it would replace the backup too.
std::string keep_newer(const std::string& p, const std::string& sealed) {
  const std::string aside = p + ".newer";
  const std::string t = aside + ".tmp";
  if (!write_durably(t, sealed) || ::rename(t.c_str(), aside.c_str()) != 0) {
    logger::error("Einstellungen einer neueren Fassung nicht beiseitelegbar: " + aside + ": " + std::strerror(errno));
    ::unlink(t.c_str());
    return {};
  }
  sync_dir(paths::config_dir());
  logger::warn("Einstellungen einer neueren Fassung — unveraendert beiseitegelegt als " + aside);
  return aside;
}

}  // namespace

std::string file_path() { return paths::config_dir() + "/settings.dat"; }

bool save(const Settings& s) {
  std::string text = serialize(s);
  const std::string sealed = savecrypt::encrypt(text);
  wipe(text);

  const std::string dir = paths::config_dir();
  const std::string p = dir + "/settings.dat";
  const std::string t = p + ".tmp";
  const std::string b = p + ".bak";

  // The new bytes are durable in T before the old file moves to the backup:
  // a crash at any point leaves either P or, between the two renames, a good
  // backup.
  if (!write_durably(t, sealed)) {
    logger::error("Einstellungen nicht schreibbar: " + t);
    ::unlink(t.c_str());
    return false;
  }

  (void)::rename(p.c_str(), b.c_str());  // fails only when there is no P yet
  if (::rename(t.c_str(), p.c_str()) != 0) {
    logger::error("Einstellungen nicht ersetzbar");
    return false;
  }
  sync_dir(dir);
  return true;
}

Settings load(std::string* newer_copy) {
  const std::string p = file_path();
  Settings s;
  bool newer = false;
  std::string raw;
  const Sealed rc = read_sealed(p, &s, &newer, &raw);
  if (rc == Sealed::Loaded) {
    if (newer) {
      const std::string aside = keep_newer(p, raw);
      if (newer_copy) *newer_copy = aside;
    }
    return s;
  }
  if (rc == Sealed::Damaged) {
    const std::string aside = p + ".manipuliert";
    if (::rename(p.c_str(), aside.c_str()) == 0)
      logger::warn("Einstellungen beschaedigt — beiseitegelegt als " + aside);
    else
      logger::error("Einstellungen beschaedigt, nicht beiseitelegbar: " + p + ": " +
                    std::strerror(errno));
  }
  Settings backup;
  if (read_sealed(p + ".bak", &backup, &newer, &raw) == Sealed::Loaded) {
    logger::warn("Einstellungen aus der Sicherung geladen");
    if (newer) {
      const std::string aside = keep_newer(p, raw);
      if (newer_copy) *newer_copy = aside;
    }
    return backup;
  }
  return Settings();
}

}  // namespace settings

namespace settings::text {

std::string serialize(const Settings& s) { return settings::serialize(s); }
void deserialize(const std::string& text, Settings* s) { settings::deserialize(text, s); }
std::string params_line(const fx::Params& p) { return settings::params_line(p); }
bool parse_params(const std::string& line, fx::Params* p) { return settings::parse_params(line, p); }
Sealed read_sealed(const std::string& path, Settings* s) { return settings::read_sealed(path, s); }

}  // namespace settings::text
