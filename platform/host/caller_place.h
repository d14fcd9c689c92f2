// Where a call into the seam came from, for the run-time library's error
// report. Each build links its own caller_place file: natively the return
// address and the program's load address (platform/host/caller_place.cpp).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace host {

// The seam's AllocateBlock on the emulated PC: a block from the machine's
// heap, or the report "Runtime error 203 at SSSS:OOOO." naming the place of
// caller (the return address into the calling routine) and exit code 203.
FarArray<uint8_t> AllocateBlockCalledFrom(uint32_t size, const void* caller);

// A code address as an offset into the program's image, which the report
// shows as segment and offset (its high and low 16 bits).
uint32_t PlaceInProgram(const void* code);

}  // namespace host
