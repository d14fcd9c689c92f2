#include "pc/dos_services.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pc {

DosServices::DosServices(const Clock& clock, const Settings& settings)
    : clock_(clock), settings_(settings) {}

DosServices::~DosServices() {
  // Like DOS at a program's end, it takes back every block.
  for (void* block : blocks_) std::free(block);
}

void* DosServices::Allocate(uint32_t size) {
  if (size == 0 || size > 65536 || heapInUse_ + size > settings_.memoryLimit) return nullptr;
  void* block = std::malloc(size);
  if (!block) return nullptr;
  // DOS hands out memory as it finds it, not cleared.
  std::memset(block, 0xA5, size);
  heapInUse_ += size;
  blocks_.push_back(block);
  return block;
}

void DosServices::Free(void* block, uint32_t size) {
  auto it = std::find(blocks_.begin(), blocks_.end(), block);
  if (it == blocks_.end()) return;
  blocks_.erase(it);
  std::free(block);
  heapInUse_ -= size;
}

uint32_t DosServices::TimeOfDay() const {
  if (clock_.IsVirtual() || settings_.timeOfDayFromSeed) return settings_.timeOfDaySeed;
  // DOS function 2Ch: hours and minutes in CX, seconds and hundredths in DX.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  const uint32_t hundredths = static_cast<uint32_t>(ts.tv_nsec / 10'000'000);
  return (static_cast<uint32_t>(local.tm_hour) << 24) |
         (static_cast<uint32_t>(local.tm_min) << 16) | (static_cast<uint32_t>(local.tm_sec) << 8) |
         hundredths;
}

}  // namespace pc
