// The save-preset dialog. (Placeholder bodies.)
#include "ui/state.h"

namespace ui {

void open_save() {}
void commit_save() {}
bool name_reserved(const std::string&) { return false; }

}  // namespace ui
