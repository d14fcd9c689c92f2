// Loads and plays one module image on a virtual PC with a card, the way the
// show's main line does: the fuzzer's target and its regression test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/clock.h"

namespace fuzz {

// Longer images are cut to this many bytes.
constexpr size_t kMaxModuleImage = 70000;
// Rows played after loading, one every 40 ms of emulated time, as the show
// plays them.
constexpr int kRowsPlayed = 300;

// How the rows are played.
struct Playing {
  int rows = kRowsPlayed;
  // Emulated time from one row to the next: the card's output is rendered
  // and mixed over it.
  pc::Nanoseconds rowTime = 40 * pc::kMillisecond;
};

struct ModuleRun {
  bool cardFound = false;  // the driver found the card and the player took it
  bool returned = false;   // start-up, loading, every row and StopMusic came back
  int exitCode = -1;       // ExitProgram's code when the program ended instead
  int rowsPlayed = 0;
  uint64_t framesRendered = 0;  // output frames the card rendered
  int32_t peak = 0;             // largest magnitude of any output sample
  uint64_t heapLeft = 0;        // heap bytes still taken at the end
};

// Runs start-up, LoadModule and the rows on a copy of the bytes, then
// StopMusic. Whatever the bytes, it returns.
ModuleRun RunModuleImage(const uint8_t* data, size_t size, const Playing& playing = {});

// The fuzzer's input: one byte that says how to play, then the module image.
// Bits 0 to 2 of the first byte: rows 2^n output frames apart (1 to 128, at
// most 2.9 ms: the mixer runs on every row, and rows spent in silence cost
// little); bits 3 and 4: 32, 64, 96 or 128 rows. An empty input plays an
// empty image. The mixing of whole rows of sound is what costs; the
// sequencer, the driver and the chip's registers see every row either way.
Playing PlayingOfFuzzInput(const uint8_t* data, size_t size);
// The fuzzer's images are cut to what a run can afford (module_harness.cpp):
// sample lengths to kFuzzSampleBytes in all, order entries to
// kFuzzPatterns patterns. The loader then reads no byte past
// kFuzzImageReach: the header, the patterns, the sample bytes and the one
// byte after them.
constexpr uint32_t kFuzzSampleBytes = 256;
constexpr uint8_t kFuzzPatterns = 2;
constexpr size_t kFuzzImageReach = 1084 + 1024 * kFuzzPatterns + kFuzzSampleBytes + 1;
// The first byte of the fuzzer's seeds: rows 8 frames apart, 64 rows.
constexpr uint8_t kSeedPlaying = 0x0B;
ModuleRun RunFuzzInput(const uint8_t* data, size_t size);

}  // namespace fuzz
