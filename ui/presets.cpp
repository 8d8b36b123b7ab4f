// The selected preset, its label and the preset popup. (Placeholder bodies.)
#include "ui/state.h"

namespace ui {

bool selected_params_raw(fx::Params*, std::string*) { return false; }
std::string preset_label() { return {}; }
void open_presets() {}

}  // namespace ui
