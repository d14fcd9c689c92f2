// The processor as the program's interrupts see it: the vector table and the
// interrupt flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pc {

// A far address (segment in the high word, offset in the low word) as the
// interrupt vector table holds it.
using FarAddress = uint32_t;
// A routine of the program that an interrupt vector can lead to.
using InterruptRoutine = void (*)();

// Where an interrupt of the timer goes, and the processor's interrupt flag.
// While the flag is clear, ticks that fall due wait and are delivered, in
// order, when it is set again.
class Cpu {
 public:
  static constexpr FarAddress kBiosDummyVector = 0xF000FF53u;  // an IRET

  Cpu();
  FarAddress Vector(uint8_t n) const;
  void SetVector(uint8_t n, FarAddress address);
  FarAddress EntryFor(InterruptRoutine routine);
  InterruptRoutine RoutineAt(FarAddress address) const;

  // The processor's interrupt flag, for the foreground.
  bool InterruptsEnabled() const { return interruptsEnabled_.load(); }
  void SetInterruptsEnabled(bool enabled);

  // Interrupt context is entered with this lock held; the foreground takes it
  // whenever it changes the vectors or clears the interrupt flag, as the
  // processor would never run both at once.
  std::recursive_mutex& ContextLock() { return contextLock_; }

  // Ticks that fell while interrupts were masked.
  uint32_t pendingTicks = 0;

 private:
  mutable std::mutex mutex_;
  std::array<FarAddress, 256> vectors_{};
  std::vector<InterruptRoutine> entries_;
  std::atomic<bool> interruptsEnabled_{true};
  std::recursive_mutex contextLock_;
  std::unique_lock<std::recursive_mutex> cliLock_;
};

}  // namespace pc
