#pragma once
// The text form of the settings record, apart from the file handling. Used by
// settings.cpp itself and exposed for the self-test, the tests and the fuzz
// targets; the rest of the program goes through settings::load and save.
#include <string>

#include "dsp/params.h"
#include "settings/settings.h"

namespace settings::text {

// One "key=value" line per field, in the file order.
std::string serialize(const Settings& s);
// Applies a settings text to a record that already holds its defaults.
void deserialize(const std::string& text, Settings* s);
// 19 comma-separated fields: three switches, sixteen knob positions.
std::string params_line(const fx::Params& p);
// Writes *p only when the line is accepted (19 fields, or the older 18).
bool parse_params(const std::string& line, fx::Params* p);
// What reading one sealed file found. Damaged: not a regular file, too
// large, cut short, or not sealed by this program (the caller sets it aside).
enum class Sealed { Loaded, Missing, Damaged };  // Missing: absent, not openable or empty
// One sealed file into *s (left alone unless Loaded).
Sealed read_sealed(const std::string& path, Settings* s);

}  // namespace settings::text
