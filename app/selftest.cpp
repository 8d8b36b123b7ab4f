#include "app/selftest.h"

#include "app/con.h"

namespace selftest {

void check(bool ok, int& failures) {
  con::printf("  %s\n", ok ? "OK" : "FEHLER");
  if (!ok) ++failures;
}

int run() {
  int failures = 0;
  limiter_checks(failures);
  settings_checks(failures);
  if (failures == 0)
    con::printf("\nAlles in Ordnung.\n");
  else
    con::printf("\n%d FEHLER\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace selftest
