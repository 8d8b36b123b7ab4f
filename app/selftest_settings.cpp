#include "app/selftest.h"

namespace selftest {

void settings_checks(int&) {}

}  // namespace selftest
