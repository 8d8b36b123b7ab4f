// Knob scales: positions 0..1 to units and back, default positions, text keys
// and the value texts shown under the knobs.
//
// Index
//   [SECTION] Clamping and the single-precision constants
//   [SECTION] Forward mappings (position -> unit)
//   [SECTION] Inverse mappings (unit -> position)
//   [SECTION] Keys, defaults, comparison
//   [SECTION] Value texts
#include "dsp/params.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "dsp/presets.h"

namespace fx {

// ---------------------------------------------------------------------------
// [SECTION] Clamping and the single-precision constants
// ---------------------------------------------------------------------------
namespace {

// The scales are defined in single precision; these constants are part of
// them (a stored position must map to the same unit on every machine).
constexpr float kCeilingSpan_db = 23.9f;
constexpr float kCeilingFloor_db = -24.0f;
constexpr float kSchpfOff = 0.02f;   // positions below this switch the filter off
constexpr float kSchpfSpan = 0.98f;
constexpr float kLn100 = 4.6051702f;
constexpr float kLn400 = 5.9914646f;
constexpr float kLn16 = 2.7725887f;

// The seven per-channel keys, indexed by knob index % 7.
constexpr const char* kKeys[kKnobsPerChannel] = {"knob_gain",  "knob_ceiling", "knob_attack", "knob_release",
                                                 "knob_knee",  "knob_schpf",   "knob_mix"};

// The one clamping rule of every position: NaN, infinite or negative -> 0,
// above 1 -> 1.
float clamp01(float p) {
  if (!std::isfinite(p) || p < 0.0f) return 0.0f;
  return p > 1.0f ? 1.0f : p;
}

bool off_scale(float p) { return !std::isfinite(p) || p < 0.0f; }

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Forward mappings (position -> unit)
// ---------------------------------------------------------------------------
float gain_db(float p) { return 24.0f * clamp01(p); }
float ceiling_db(float p) { return kCeilingSpan_db * clamp01(p) + kCeilingFloor_db; }
float attack_ms(float p) { return 0.1f * std::pow(100.0f, clamp01(p)); }
float release_ms(float p) { return 5.0f * std::pow(400.0f, clamp01(p)); }
float knee_db(float p) { return 6.0f * clamp01(p); }

float schpf_hz(float p) {
  p = clamp01(p);
  if (p < kSchpfOff) return 0.0f;
  return 25.0f * std::pow(16.0f, (p - kSchpfOff) / kSchpfSpan);
}

float output_gain(float p) {
  p = clamp01(p);
  return p * p;
}

// ---------------------------------------------------------------------------
// [SECTION] Inverse mappings (unit -> position)
// ---------------------------------------------------------------------------
float v_gain(float db) { return clamp01(db / 24.0f); }
float v_ceiling(float db) { return clamp01((db - kCeilingFloor_db) / kCeilingSpan_db); }
float v_attack(float ms) { return clamp01(std::log(ms / 0.1f) / kLn100); }
float v_release(float ms) { return clamp01(std::log(ms / 5.0f) / kLn400); }

float v_schpf(float hz) {
  if (hz <= 0.0f) return 0.0f;
  return clamp01(std::log(hz / 25.0f) * kSchpfSpan / kLn16 + kSchpfOff);
}

Params params_of(const Setting& s) {
  Params p;
  p.true_peak = s.true_peak;
  for (int ch = 0; ch < 2; ++ch) {
    float* k = p.knob + ch * kKnobsPerChannel;
    k[kGain] = v_gain(static_cast<float>(s.gain_db));
    k[kCeiling] = v_ceiling(static_cast<float>(s.ceiling_db));
    k[kAttack] = v_attack(static_cast<float>(s.attack_ms));
    k[kRelease] = v_release(static_cast<float>(s.release_ms));
    k[kKnee] = clamp01(static_cast<float>(s.knee_db / 6.0));  // in double, as the presets always were
    k[kSchpf] = v_schpf(static_cast<float>(s.schpf_hz));
    k[kMix] = clamp01(static_cast<float>(s.mix));
  }
  p.knob[kKnobLink] = clamp01(static_cast<float>(s.link));
  p.knob[kKnobOutput] = 1.0f;
  return p;
}

// ---------------------------------------------------------------------------
// [SECTION] Keys, defaults, comparison
// ---------------------------------------------------------------------------
const char* knob_key(int index) {
  if (index < 0 || index >= kKnobCount) return "";
  if (index == kKnobLink) return "knob_link";
  if (index == kKnobOutput) return "knob_output";
  return kKeys[index % kKnobsPerChannel];
}

// The defaults are the positions of the standard preset; reading them from
// there keeps the two from ever drifting apart.
float knob_default(int index) {
  if (index < 0 || index >= kKnobCount) return 0.5f;
  return standard_params().knob[index];
}

bool same(const Params& a, const Params& b) {
  if (a.bypass_l != b.bypass_l || a.bypass_r != b.bypass_r || a.true_peak != b.true_peak) return false;
  for (int i = 0; i < kKnobOutput; ++i) {
    // Written so that a NaN position never counts as equal.
    if (!(std::fabs(a.knob[i] - b.knob[i]) <= 0.002f)) return false;
  }
  return true;
}

Params clean_params() {
  Params p = standard_params();
  p.bypass_l = p.bypass_r = true;
  return p;
}

// ---------------------------------------------------------------------------
// [SECTION] Value texts
// ---------------------------------------------------------------------------
namespace {

constexpr const char* kMinusInfinity_db = "\xe2\x88\x92\xe2\x88\x9e dB";  // U+2212 U+221E

// Fixed-point text of `value` with `decimals` digits between `prefix` and
// `suffix`. std::to_chars always writes a period, whatever the locale.
std::string fixed(const char* prefix, double value, int decimals, const char* suffix) {
  char buf[32];
  size_t len = std::strlen(prefix);
  std::memcpy(buf, prefix, len);
  auto res = std::to_chars(buf + len, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return std::string();
  std::string out(buf, res.ptr);
  out += suffix;
  return out;
}

}  // namespace

std::string describe(int index, float p) {
  if (index < 0 || index >= kKnobCount) return std::string();
  if (index == kKnobLink) return fixed("", 100.0 * clamp01(p), 0, " %");
  if (index == kKnobOutput) {
    if (off_scale(p)) return kMinusInfinity_db;
    if (p > 1.0f) return "0.0 dB";
    float a = p * p;
    if (a <= 0.00001f) return kMinusInfinity_db;
    float d = 20.0f * std::log10(a);
    if (std::fabs(d) < 0.05f) return "0.0 dB";
    return fixed("", d, 1, " dB");
  }
  switch (index % kKnobsPerChannel) {
    case kGain: {
      if (off_scale(p)) return "0.0 dB";
      if (p > 1.0f) return fixed("+", 24.0, 1, " dB");
      float g = 24.0f * p;
      if (g < 0.05f) return "0.0 dB";
      return fixed("+", g, 1, " dB");
    }
    case kCeiling:
      return fixed("", ceiling_db(p), 1, " dB");
    case kAttack: {
      if (off_scale(p)) return fixed("", 0.1, 2, " ms");
      if (p > 1.0f) return fixed("", 10.0, 1, " ms");
      float a = attack_ms(p);
      return fixed("", a, a < 1.0f ? 2 : 1, " ms");
    }
    case kRelease: {
      if (off_scale(p)) return fixed("", 5.0, 1, " ms");
      if (p > 1.0f) return fixed("", 2.0, 2, " s");
      float r = release_ms(p);
      if (r >= 1000.0f) return fixed("", r / 1000.0f, 2, " s");
      return fixed("", r, r < 10.0f ? 1 : 0, " ms");
    }
    case kKnee:
      return fixed("", knee_db(p), 1, " dB");
    case kSchpf: {
      float hz = schpf_hz(p);
      if (off_scale(p) || hz <= 0.0f) return std::string();
      return fixed("", hz, 0, " Hz");
    }
    default:  // kMix
      return fixed("", 100.0 * clamp01(p), 0, " %");
  }
}

}  // namespace fx
