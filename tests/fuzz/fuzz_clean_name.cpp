// libFuzzer entry for the settings storage: clean_name.
#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clean_name_one(data, size);
  return 0;
}
