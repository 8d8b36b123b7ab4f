// libFuzzer entry for the settings storage: parse_params.
#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::parse_params_one(data, size);
  return 0;
}
