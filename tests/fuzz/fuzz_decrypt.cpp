// libFuzzer entry for the settings storage: decrypt.
#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::decrypt_one(data, size);
  return 0;
}
