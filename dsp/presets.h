#pragma once
// The ten built-in presets, built once from a table of physical values.
#include <string>
#include <vector>

#include "dsp/params.h"

namespace fx {

struct Preset {
  const char* key;  // localisation key, also the preset's identifier
  Params params;
};

const std::vector<Preset>& presets();
int find_preset(const std::string& key);  // index, or -1
Params standard_params();                 // "lpreset_max": the program-wide defaults

}  // namespace fx
