// libFuzzer entry for the settings storage: deserialize.
#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::deserialize_one(data, size);
  return 0;
}
