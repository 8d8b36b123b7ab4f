// dsp_output_hash: 64-bit FNV-1a hashes of everything fx::Rack hands out
// (every output block, every meter record, every scope snapshot) over the
// self-test's material and the hard material of the true-peak tests, for
// every built-in preset and every setting the self-test uses. A refactoring
// that claims to leave the limiter's behaviour alone shows it by printing the
// same lines before and after; the last line hashes all the others.
//
//   dsp_output_hash            one line per case, then "all <hash>"
//   dsp_output_hash --blocks   also one line per block (to find the first
//                              block that differs)
//
// Only the public fx:: interface is used, so that the same source builds
// against older trees and the figures can be compared across commits. The
// hashes depend on the compiler and its flags: compare builds of one type.
//
// Index
//   [SECTION] Hashing
//   [SECTION] Material
//   [SECTION] Settings
//   [SECTION] Cases
//   [SECTION] Running
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dsp/presets.h"
#include "dsp/rack.h"
#include "tests/dsp/hard_material.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr int kChunk = 480;  // the self-test's and the engine's block: 10 ms

using Signal = std::vector<float>;  // interleaved stereo

// ---------------------------------------------------------------------------
// [SECTION] Hashing
// ---------------------------------------------------------------------------
struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void floats(const float* f, size_t n) { bytes(f, n * sizeof(float)); }
  void byte(unsigned char v) { bytes(&v, 1); }
};

// Field by field, so that padding never counts.
void hash_meters(Fnv& f, const fx::Meters& m) {
  for (const float* a : {m.in_peak, m.peak, m.out_peak, m.in_rms, m.out_rms, m.gr_db}) f.floats(a, 2);
  f.byte(m.valid ? 1 : 0);
}

// A block without a snapshot counts too, as one zero byte.
void hash_scope(Fnv& f, bool taken, const fx::Scope& s) {
  f.byte(taken ? 1 : 0);
  if (!taken) return;
  f.floats(s.input, 2 * fx::kScopeLen);
  f.floats(s.output, 2 * fx::kScopeLen);
  f.byte(s.fresh ? 1 : 0);
}

// ---------------------------------------------------------------------------
// [SECTION] Material
// ---------------------------------------------------------------------------
// The self-test's signals at 48 kHz, computed with the same expressions in
// the same order, so that the samples are the same to the bit.
long frames_at(double seconds) { return std::lround(seconds * kRate); }

// seconds of material, frame(i, lr) writing frame i's two samples.
template <class F>
Signal render(double seconds, F frame) {
  Signal s(2 * frames_at(seconds));
  for (size_t i = 0; i < s.size() / 2; ++i) frame(i, s.data() + 2 * i);
  return s;
}

// The same sine in both channels: a sin(2 pi f i / rate + phase).
Signal sine(double a, double f, double seconds, double phase = 0) {
  return render(seconds, [=](size_t i, float* lr) {
    const double w = 2 * kPi * f * double(i) / kRate;
    lr[0] = lr[1] = float(a * std::sin(phase == 0 ? w : w + phase));
  });
}

// Clicks every 12001 frames, smoothed noise, 55 Hz bursts: the self-test's
// programme-like material.
Signal programme(double seconds, uint32_t seed, double a) {
  uint32_t x = seed;
  double nl = 0, nr = 0;
  auto uniform = [&x] {
    x = x * 1664525u + 1013904223u;
    return double(x >> 8) * (1.0 / 8388608.0);
  };
  return render(seconds, [&](size_t i, float* lr) {
    const double t = double(i) / kRate;
    const double click = (i % 12001) <= 2 ? 1.8 : 0.0;
    const double ul = uniform(), ur = uniform();
    nl += 0.2 * (ul - 1 - nl);
    nr += 0.2 * (ur - 1 - nr);
    const double burst = std::fmod(t, 0.5) < 0.06 ? 1.6 * std::sin(2 * kPi * 55 * t) : 0.0;
    lr[0] = float((burst + nl) * a + click);
    lr[1] = float((1.3 * nr + burst) * a - click);
  });
}

Signal clipped(Signal s, float limit) {
  for (float& v : s) v = std::fmax(-limit, std::fmin(limit, v));
  return s;
}

// A tone, then the same tone 26 dB lower from 1 s on.
Signal loud_then_quiet() {
  Signal s = sine(0.9, 1000, 2);
  for (size_t i = 2 * frames_at(1); i < s.size(); ++i) s[i] *= 0.05f;
  return s;
}

// 500 Hz loud on the left, 700 Hz quiet on the right.
Signal loud_left() {
  return render(1, [](size_t i, float* lr) {
    lr[0] = float(0.9 * std::sin(2 * kPi * 500 * double(i) / kRate));
    lr[1] = float(0.05 * std::sin(2 * kPi * 700 * double(i) / kRate));
  });
}

// 0.1 s of tone with NaN and infinity at frame 100, then 0.2 s of tone.
Signal non_finite() {
  Signal s = sine(0.5, 1000, 0.1);
  s[2 * 100] = NAN;
  s[2 * 100 + 1] = INFINITY;
  const Signal more = sine(0.5, 1000, 0.2);
  s.insert(s.end(), more.begin(), more.end());
  return s;
}

struct Material {
  std::string name;
  Signal signal;
};

std::vector<Material> selftest_material() {
  return {
      {"programme-1s-7-clipped", clipped(programme(1, 7, 0.6), 0.98f)},
      {"sine-0.25", sine(0.25, 1000, 0.5)},
      {"sine-0.05", sine(0.05, 1000, 0.6)},
      {"sine-0.5", sine(0.5, 1000, 1)},
      {"programme-2s-99", programme(2, 99, 0.7)},
      {"sine-12k", sine(0.9, 12000, 0.4, kPi / 4)},
      {"programme-1s-5", programme(1, 5, 0.7)},
      {"bass-40", sine(0.6, 40, 1)},
      {"programme-1.5s-3", programme(1.5, 3, 0.6)},
      {"programme-3s-11", programme(3, 11, 0.7)},
      {"loud-then-quiet", loud_then_quiet()},
      {"loud-left", loud_left()},
      {"quiet-1k", sine(0.1, 1000, 1)},
      {"non-finite", non_finite()},
      {"programme-1.5s-21", programme(1.5, 21, 0.8)},
  };
}

std::vector<Material> hard_material(double rate) {
  std::vector<Material> v;
  for (hard::Kind k : hard::kKinds) v.push_back({hard::name(k), hard::make(k, rate, 1.0)});
  return v;
}

// ---------------------------------------------------------------------------
// [SECTION] Settings
// ---------------------------------------------------------------------------
struct Named {
  std::string name;
  fx::Params params;
};

std::string label(const fx::Setting& s) {
  char b[160];
  std::snprintf(b, sizeof b, "g%g c%g a%g r%g k%g hp%g m%g l%g tp%d", s.gain_db, s.ceiling_db, s.attack_ms,
                s.release_ms, s.knee_db, s.schpf_hz, s.mix, s.link, s.true_peak ? 1 : 0);
  return b;
}

Named named(const fx::Setting& s) { return {label(s), fx::params_of(s)}; }

fx::Setting setting(double gain, double ceiling, double attack, double release, double knee, double hp, double mix,
                    double link, bool tp) {
  return {gain, ceiling, attack, release, knee, hp, mix, link, tp};
}

// Every setting the self-test's checks run, in their order.
std::vector<Named> selftest_settings() {
  std::vector<Named> v = {{"clean", fx::clean_params()},
                          named(setting(0, -1, 2, 150, 1.5, 0, 1, 0.7, true)),
                          named(setting(6, -1, 2, 150, 0, 0, 1, 0.7, true)),
                          named(setting(12, -3, 2, 150, 0, 0, 1, 1, false))};
  for (double a : {0.1, 1.0, 10.0})
    for (double r : {5.0, 2000.0})
      for (double k : {0.0, 6.0})
        for (double l : {0.0, 1.0}) v.push_back(named(setting(24, -1, a, r, k, 0, 1, l, false)));
  for (const fx::Setting& s :
       {setting(6, -1, 2, 150, 0, 0, 1, 1, false), setting(6, -1, 2, 150, 0, 0, 1, 1, true),
        setting(18, -1, 1, 80, 0, 0, 1, 1, true), setting(18, -2, 2, 150, 0, 400, 1, 1, false),
        setting(24, -2, 2, 150, 0, 0, 0.2, 1, false), setting(20, -1, 0.1, 50, 0, 0, 1, 0.5, false),
        setting(20, -1, 10, 50, 0, 0, 1, 0.5, false), setting(0, -12, 1, 100, 0, 0, 1, 1, false),
        setting(0, -10, 2, 150, 0, 0, 1, 0, false), setting(0, -10, 2, 150, 0, 0, 1, 1, false),
        setting(0, -1, 2, 150, 0, 0, 1, 1, false)})
    v.push_back(named(s));
  Named split = named(setting(6, -6, 2, 150, 0, 0, 1, 0, false));
  split.name += " right c-12";
  split.params.knob[fx::kKnobsPerChannel + fx::kCeiling] = fx::v_ceiling(-12);
  v.push_back(split);
  Named half = named(setting(0, -1, 2, 150, 0, 0, 1, 1, false));
  half.name += " out0.5 bypass-right";
  half.params.knob[fx::kKnobOutput] = 0.5f;
  half.params.bypass_r = true;
  v.push_back(half);
  Named silent = half;
  silent.name = label(setting(0, -1, 2, 150, 0, 0, 1, 1, false)) + " out0 bypass-right";
  silent.params.knob[fx::kKnobOutput] = 0.0f;
  v.push_back(silent);
  v.push_back({"standard", fx::standard_params()});
  Named loaded = {"standard g12", fx::standard_params()};
  loaded.params.knob[fx::kGain] = loaded.params.knob[fx::kKnobsPerChannel + fx::kGain] = fx::v_gain(12);
  v.push_back(loaded);
  for (double attack : {0.1, 3.0, 10.0}) v.push_back(named(setting(0, -1, attack, 150, 0, 0, 1, 1, attack > 1)));
  return v;
}

std::vector<Named> preset_settings() {
  std::vector<Named> v;
  for (const fx::Preset& p : fx::presets()) v.push_back({p.key, p.params});
  return v;
}

// ---------------------------------------------------------------------------
// [SECTION] Cases
// ---------------------------------------------------------------------------
// One rack, one material. The settings list holds one entry, or one per
// block in turn (the self-test's attack slammed from end to end); calls
// lists the frames of each process call (empty: kChunk each).
struct Case {
  std::string name;
  std::vector<fx::Params> settings;
  Signal input;
  double rate = kRate;
  std::vector<int> calls;
  bool params_first = false;  // set_params before set_format
};

Case one(std::string name, const fx::Params& p, const Signal& in, double rate = kRate) {
  Case c;
  c.name = std::move(name);
  c.settings = {p};
  c.input = in;
  c.rate = rate;
  return c;
}

// The self-test's own runs: a setting of selftest_settings() on a material
// of selftest_material(), by index.
struct Run {
  const char* name;
  int setting, material;
};
constexpr Run kRuns[] = {
    {"1 bypass", 0, 0},
    {"2 below ceiling", 1, 1},
    {"3 gain", 2, 2},
    {"4 loud sine", 3, 3},
    {"6 12 kHz without", 28, 5},
    {"6 12 kHz with", 29, 5},
    {"7 true peak programme", 30, 6},
    {"8 guard side-chain", 31, 7},
    {"8 guard mix", 32, 8},
    {"10 release", 35, 10},
    {"11 link 0", 36, 11},
    {"11 link 1", 37, 11},
    {"12 ceiling per channel", 39, 3},
    {"13 output top", 38, 12},
    {"13 output mid", 40, 12},
    {"13 output low", 41, 12},
};
constexpr int kFirstCorner = 4, kCorners = 24;
constexpr int kSlamFast = 33, kSlamSlow = 34, kSlamMaterial = 9;
constexpr int kStandard = 42, kLoad = 43, kFirstLatency = 44, kLatencies = 3;
constexpr int kNonFiniteMaterial = 13, kPresetMaterial = 14, kLatencyMaterial = 3;

void selftest_cases(std::vector<Case>& out) {
  const std::vector<Named> s = selftest_settings();
  const std::vector<Material> m = selftest_material();
  for (const Run& r : kRuns)
    out.push_back(one(std::string("selftest ") + r.name, s[r.setting].params, m[r.material].signal));
  for (int i = 0; i < kCorners; ++i) {
    const Named& corner = s[kFirstCorner + i];
    out.push_back(one("selftest 5 corner " + corner.name, corner.params, programme(2, uint32_t(i + 99), 0.7)));
  }
  Case slammed = one("selftest 9 attack slammed", s[kSlamFast].params, m[kSlamMaterial].signal);
  slammed.settings.push_back(s[kSlamSlow].params);
  out.push_back(slammed);
  Case non_finite = one("selftest 15 non-finite", s[kStandard].params, m[kNonFiniteMaterial].signal);
  non_finite.calls = {4800, 9600};
  out.push_back(non_finite);
  for (int i = kFirstLatency; i < kFirstLatency + kLatencies; ++i) {
    Case c = one("selftest 16 latency " + s[i].name, s[i].params, m[kLatencyMaterial].signal);
    c.params_first = true;
    out.push_back(c);
  }
  for (const Named& p : preset_settings())
    out.push_back(one("selftest 17 preset " + p.name, p.params, m[kPresetMaterial].signal));
  out.push_back(one("selftest load", s[kLoad].params, programme(20, 1, 0.5)));
}

// Every preset on all material at 48 kHz and on the hard material at
// 44.1 kHz; every self-test setting on the hard material at 48 kHz.
void cross_cases(std::vector<Case>& out) {
  const std::vector<Material> own = selftest_material(), hard48 = hard_material(kRate),
                              hard44 = hard_material(44100.0);
  for (const Named& p : preset_settings()) {
    for (const Material& m : own) out.push_back(one("preset " + p.name + " / " + m.name, p.params, m.signal));
    for (const Material& m : hard48) out.push_back(one("preset " + p.name + " / " + m.name, p.params, m.signal));
    for (const Material& m : hard44)
      out.push_back(one("preset " + p.name + " / 44.1 kHz " + m.name, p.params, m.signal, 44100.0));
  }
  for (const Named& p : selftest_settings())
    for (const Material& m : hard48) out.push_back(one("setting " + p.name + " / " + m.name, p.params, m.signal));
}

// ---------------------------------------------------------------------------
// [SECTION] Running
// ---------------------------------------------------------------------------
std::string hex(uint64_t h) {
  char b[17];
  std::snprintf(b, sizeof b, "%016" PRIx64, h);
  return b;
}

// Runs a case and returns its line; with blocks, prints a line per block.
std::string run(const Case& c, bool blocks) {
  fx::Rack rack;
  if (c.params_first) rack.set_params(c.settings[0]);
  rack.set_format(float(c.rate));
  if (!c.params_first) rack.set_params(c.settings[0]);
  Signal s = c.input;
  static fx::Scope scope;  // 64 KiB: not on the stack
  fx::Meters meters;
  Fnv out, met, sco;
  const int frames = int(s.size() / 2);
  int n = 0;
  for (int done = 0; done < frames; ++n) {
    if (c.settings.size() > 1) rack.set_params(c.settings[n % c.settings.size()]);
    const int want = c.calls.empty() ? kChunk : c.calls[n % c.calls.size()];
    const int count = std::min(want, frames - done);
    float* block = s.data() + 2 * done;
    rack.process(block, count);
    rack.take_meters(&meters);
    const bool taken = rack.take_scope(&scope);
    Fnv bo, bm, bs;
    bo.floats(block, 2 * size_t(count));
    hash_meters(bm, meters);
    hash_scope(bs, taken, scope);
    out.bytes(&bo.h, sizeof bo.h);
    met.bytes(&bm.h, sizeof bm.h);
    sco.bytes(&bs.h, sizeof bs.h);
    if (blocks)
      std::printf("  %s #%d out %s meters %s scope %s\n", c.name.c_str(), n, hex(bo.h).c_str(), hex(bm.h).c_str(),
                  hex(bs.h).c_str());
    done += count;
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, " latency %d resets %" PRIu64 " guard %" PRIu64, rack.latency(), rack.resets(),
                rack.guard_blocks());
  return c.name + ": blocks " + std::to_string(n) + " out " + hex(out.h) + " meters " + hex(met.h) + " scope " +
         hex(sco.h) + tail;
}

}  // namespace

int main(int argc, char** argv) {
  const bool blocks = argc > 1 && std::strcmp(argv[1], "--blocks") == 0;
  if (argc > 1 && !blocks) {
    std::fprintf(stderr, "usage: %s [--blocks]\n", argv[0]);
    return 2;
  }
  std::vector<Case> cases;
  selftest_cases(cases);
  cross_cases(cases);
  Fnv all;
  for (const Case& c : cases) {
    const std::string line = run(c, blocks);
    std::printf("%s\n", line.c_str());
    all.bytes(line.data(), line.size());
  }
  std::printf("all %s (%zu cases)\n", hex(all.h).c_str(), cases.size());
  return 0;
}
