// libFuzzer's entry: every input is a module image.
#include <cstddef>
#include <cstdint>

#include "fuzz/module_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunFuzzInput(data, size);
  return 0;
}
