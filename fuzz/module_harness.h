// Loads and plays one module image on a virtual PC with a card, the way the
// show's main line does: the fuzzer's target and its regression test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Longer images are cut to this many bytes.
constexpr size_t kMaxModuleImage = 70000;
// Rows played after loading, one every 40 ms of emulated time.
constexpr int kRowsPlayed = 300;

struct ModuleRun {
  bool cardFound = false;  // the driver found the card and the player took it
  bool returned = false;   // start-up, loading, every row and StopMusic came back
  int exitCode = -1;       // ExitProgram's code when the program ended instead
  int rowsPlayed = 0;
  uint64_t framesRendered = 0;  // output frames the card rendered
  int32_t peak = 0;             // largest magnitude of any output sample
  uint64_t heapLeft = 0;        // heap bytes still taken at the end
};

// Runs start-up, LoadModule and kRowsPlayed rows on a copy of the bytes, then
// StopMusic. Whatever the bytes, it returns.
ModuleRun RunModuleImage(const uint8_t* data, size_t size);

}  // namespace fuzz
