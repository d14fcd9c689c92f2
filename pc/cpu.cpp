#include "pc/cpu.h"

namespace pc {

namespace {
constexpr FarAddress kEntrySegment = 0x1000;
}

Cpu::Cpu() {
  vectors_.fill(kBiosDummyVector);
  vectors_[0x08] = 0xF000FEA5u;  // the BIOS timer handler
}

FarAddress Cpu::Vector(uint8_t n) const {
  std::lock_guard lock(mutex_);
  return vectors_[n];
}

void Cpu::SetVector(uint8_t n, FarAddress address) {
  std::lock_guard lock(mutex_);
  vectors_[n] = address;
}

FarAddress Cpu::EntryFor(InterruptRoutine routine) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i] == routine)
      return (kEntrySegment << 16) | static_cast<FarAddress>(0x100 + 16 * i);
  entries_.push_back(routine);
  return (kEntrySegment << 16) | static_cast<FarAddress>(0x100 + 16 * (entries_.size() - 1));
}

InterruptRoutine Cpu::RoutineAt(FarAddress address) const {
  std::lock_guard lock(mutex_);
  if ((address >> 16) != kEntrySegment) return nullptr;
  const uint32_t offset = address & 0xFFFF;
  if (offset < 0x100 || (offset - 0x100) % 16 != 0) return nullptr;
  const size_t index = (offset - 0x100) / 16;
  return index < entries_.size() ? entries_[index] : nullptr;
}

void Cpu::SetInterruptsEnabled(bool enabled) {
  // Clearing the flag keeps interrupt context out until it is set again.
  if (!enabled && interruptsEnabled_.load()) {
    cliLock_ = std::unique_lock(contextLock_);
    interruptsEnabled_.store(false);
  } else if (enabled && !interruptsEnabled_.load()) {
    interruptsEnabled_.store(true);
    if (cliLock_.owns_lock()) cliLock_.unlock();
  }
}

}  // namespace pc
