#pragma once
// The limiter's parameter record and its knob scales.
//
// Every continuous setting is a knob position 0..1; only the functions here
// turn positions into dB, ms or Hz and back. Every forward mapping clamps its
// position first (NaN, infinite or negative -> 0, above 1 -> 1); every inverse
// mapping clamps its result the same way.
#include <string>

namespace fx {

// Knob indices: 0..6 left channel, 7..13 the same seven for the right channel
// (index % 7 gives the kind), 14 stereo link, 15 output level.
enum KnobKind { kGain = 0, kCeiling = 1, kAttack = 2, kRelease = 3, kKnee = 4, kSchpf = 5, kMix = 6 };
constexpr int kKnobsPerChannel = 7;
constexpr int kKnobLink = 14;
constexpr int kKnobOutput = 15;
constexpr int kKnobCount = 16;

// The same kind of knob on the other channel, for k below kKnobLink.
constexpr int other_channel(int k) { return k < kKnobsPerChannel ? k + kKnobsPerChannel : k - kKnobsPerChannel; }

struct Params {
  bool bypass_l = false;
  bool bypass_r = false;
  bool true_peak = true;
  float knob[kKnobCount] = {};

  // Exact, field by field (same() below is the tolerant comparison).
  bool operator==(const Params&) const = default;
};

float gain_db(float p);      // 0..+24 dB
float ceiling_db(float p);   // -24..-0.1 dBFS
float attack_ms(float p);    // 0.1..10 ms
float release_ms(float p);   // 5..2000 ms
float knee_db(float p);      // 0..6 dB
float schpf_hz(float p);     // 0 (off) or 25..400 Hz
float output_gain(float p);  // linear factor p^2

float v_gain(float db);
float v_ceiling(float db);
float v_attack(float ms);
float v_release(float ms);
float v_schpf(float hz);

// A limiter setting in physical units, the same on both channels; the one
// place where such a setting becomes knob positions (presets, self-test and
// tests build their settings through it). schpf_hz <= 0 switches the
// side-chain filter off; the output level is left at full (knob 1).
struct Setting {
  double gain_db = 0, ceiling_db = -0.1, attack_ms = 1, release_ms = 100, knee_db = 0, schpf_hz = 0;
  double mix = 1, link = 1;
  bool true_peak = true;
};
Params params_of(const Setting& s);

const char* knob_key(int index);
float knob_default(int index);
std::string describe(int index, float position);

// Equal for the purpose of "is this still the selected preset": knob 15 (the
// output level) is not compared.
bool same(const Params& a, const Params& b);

Params clean_params();

}  // namespace fx
