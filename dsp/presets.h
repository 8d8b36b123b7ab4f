#pragma once
// The ten built-in presets, built once from a table of physical values.
#include <string>
#include <vector>

#include "dsp/params.h"

namespace fx {

struct Preset {
  const char* key;  // localisation key, also the preset's identifier
  Params params;
  // "Auto level" with the preset: the target (LUFS) it is switched on with,
  // or 0, and the preset leaves it as the user set it. The target is the
  // loudness the leveller gives the limiter's input; the preset's gain then
  // drives the limiter from there as it does any programme.
  float auto_level = 0;
};

const std::vector<Preset>& presets();
int find_preset(const std::string& key);  // index, or -1
Params standard_params();                 // "lpreset_max": the program-wide defaults

// Auto level when `chosen` is chosen and `before` (nullptr: none, or not a
// built-in preset) was selected: a preset with Auto level switches it on at
// its target; one without switches off the Auto level that came with
// `before`, when it is still on at that preset's target (one the user has
// set since is left as it is).
void preset_leveller(const Preset* before, const Preset& chosen, bool* on, float* target);

}  // namespace fx
