// The list popup and the device and language popups. (Placeholder bodies.)
#include "ui/state.h"

namespace ui {

void open_devices() {}
void open_languages() {}

}  // namespace ui
