// The failing call's place in the browser: compiled WebAssembly has no
// return addresses to read (only a JavaScript offset converter, which the
// page does without, could find one), so the report names place 0000:0000.
#include "platform/host/caller_place.h"

FarArray<uint8_t> AllocateBlock(uint32_t size) {
  return host::AllocateBlockCalledFrom(size, nullptr);
}

namespace host {

uint32_t PlaceInProgram(const void*) {
  return 0;
}

}  // namespace host
