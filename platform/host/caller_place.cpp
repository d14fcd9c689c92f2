// The failing call's place on a native host: AllocateBlock's return address,
// as an offset from the start of the image (the core library) that holds it.
#include "platform/host/caller_place.h"

#include <dlfcn.h>

FarArray<uint8_t> AllocateBlock(uint32_t size) {
  return host::AllocateBlockCalledFrom(size, __builtin_return_address(0));
}

namespace host {

uint32_t PlaceInProgram(const void* code) {
  uintptr_t place = reinterpret_cast<uintptr_t>(code);
  Dl_info info{};
  if (dladdr(code, &info) && info.dli_fbase) place -= reinterpret_cast<uintptr_t>(info.dli_fbase);
  return static_cast<uint32_t>(place);
}

}  // namespace host
