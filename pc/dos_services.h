// The DOS and BIOS services a program uses on the emulated PC: the heap, the
// time of day, and the console's text and colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"

namespace pc {

class DosServices {
 public:
  struct Settings {
    // Bytes the heap can hand out in all.
    uint64_t memoryLimit = 0;
    // The time of day reported under a virtual clock, or always when
    // timeOfDayFromSeed is set.
    uint32_t timeOfDaySeed = 0;
    bool timeOfDayFromSeed = false;
  };

  DosServices(const Clock& clock, const Settings& settings);
  ~DosServices();
  DosServices(const DosServices&) = delete;
  DosServices& operator=(const DosServices&) = delete;

  // The heap: blocks of 1 to 65,536 bytes, handed out not cleared.
  void* Allocate(uint32_t size);
  void Free(void* block, uint32_t size);
  uint64_t HeapInUse() const { return heapInUse_; }

  // DOS function 2Ch's answer (hours, minutes, seconds, hundredths, a byte
  // each from the top).
  uint32_t TimeOfDay() const;

  // Text written by the console through the BIOS, in order.
  std::string& ConsoleLog() { return consoleLog_; }

  // The console's colours: the normal attribute (found under the cursor at
  // start-up) and the current one.
  struct Console {
    uint8_t normalAttr = 0x07;
    uint8_t textAttr = 0x07;
  } console;

 private:
  const Clock& clock_;
  Settings settings_;
  uint64_t heapInUse_ = 0;
  std::vector<void*> blocks_;
  std::string consoleLog_;
};

}  // namespace pc
