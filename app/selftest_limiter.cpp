#include "app/selftest.h"

namespace selftest {

void limiter_checks(int&) {}

}  // namespace selftest
