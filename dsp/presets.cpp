// The ten built-in presets: a table of physical values, turned into knob
// positions once, on first use, by params_of.
#include "dsp/presets.h"

namespace fx {

namespace {

struct Recipe {
  const char* key;
  double gain_db, ceiling_db, attack_ms, release_ms, knee_db, schpf_hz, mix, link;
  bool true_peak;
  double auto_level_lufs = 0;  // Auto level's target with the preset, 0 none
};

// List order is the preset's position in presets(); schpf_hz 0 = off.
constexpr Recipe kRecipes[] = {
    {"lpreset_gentle", 3, -1, 2, 150, 1.5, 0, 1, 0.7, true},
    {"lpreset_transparent", 2, -1, 5, 400, 3, 0, 1, 1, true},
    {"lpreset_loud", 8, -0.5, 1.5, 100, 1, 0, 1, 0.8, true},
    {"lpreset_max", 14, -0.3, 1, 60, 0.5, 0, 1, 0.6, true},
    {"preset_voice", 10, -1, 2, 80, 2, 120, 1, 1, true},
    // Night: quiet and even. Levelled to -24 LUFS, driven 14 dB into a
    // -6 dBFS ceiling.
    {"preset_night", 14, -6, 3, 400, 4, 60, 1, 1, true, -24},
    {"lpreset_broadcast", 6, -2, 3, 200, 2, 0, 1, 1, true},
    {"lpreset_bass", 6, -1, 4, 250, 2, 150, 1, 1, true},
    {"lpreset_pump", 24, -1, 0.5, 400, 0, 0, 1, 0, true},
    {"lpreset_safety", 0, -1, 2, 150, 0, 0, 1, 1, true},
};

constexpr const char* kStandardKey = "lpreset_max";

Params from_recipe(const Recipe& r) {
  return params_of(Setting{r.gain_db, r.ceiling_db, r.attack_ms, r.release_ms, r.knee_db, r.schpf_hz, r.mix, r.link,
                           r.true_peak});
}

}  // namespace

const std::vector<Preset>& presets() {
  static const std::vector<Preset> list = [] {
    std::vector<Preset> v;
    for (const Recipe& r : kRecipes) v.push_back({r.key, from_recipe(r), float(r.auto_level_lufs)});
    return v;
  }();
  return list;
}

int find_preset(const std::string& key) {
  const auto& list = presets();
  for (size_t i = 0; i < list.size(); ++i)
    if (key == list[i].key) return static_cast<int>(i);
  return -1;
}

Params standard_params() { return presets()[find_preset(kStandardKey)].params; }

void preset_leveller(const Preset* before, const Preset& chosen, bool* on, float* target) {
  if (chosen.auto_level != 0) {
    *on = true;
    *target = chosen.auto_level;
  } else if (before && before->auto_level != 0 && *on && *target == before->auto_level) {
    *on = false;
  }
}

}  // namespace fx
