// A deterministic emulated PC for tests and the capture tool: simulated time,
// no threads. Blocking calls of the core advance the clock, and every timer
// tick that falls due is delivered, in order, before they return.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/host/program.h"

namespace host {

class VirtualPc {
 public:
  // Reloads the core's globals and makes this machine the current one.
  explicit VirtualPc(const pc::MachineOptions& options = {});
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  pc::Machine& machine() { return *machine_; }
  pc::VirtualClock& clock() { return *clock_; }
  pc::Nanoseconds Now() const { return clock_->Now(); }

  // A key press placed in the BIOS buffer right after the show's T-th tick
  // (ticks that reached a routine of the program in vector 1Ch); T = 0
  // presses it before the program starts.
  void PressKeyAtTick(uint64_t tick, uint16_t key = 0x1C0D);
  // Ticks delivered to the program's own routine in vector 1Ch so far.
  uint64_t ProgramTicks() const { return machine_->ProgramTicks(); }

  // Runs the program from start-up to ExitProgram (or to the end that a
  // close request brings); returns its exit code.
  int RunProgram();
  // Closes the machine at emulated time t, as a user closing the window
  // would: the program's blocking call that spans t stops there.
  void CloseAt(pc::Nanoseconds t) { closeAt_ = t; }

  // Advances simulated time, delivering due ticks (for tests that call core
  // routines directly).
  void AdvanceTo(pc::Nanoseconds t);
  void Advance(pc::Nanoseconds dt) { AdvanceTo(Now() + dt); }

  // Called after every tick that reached the program's routine, with the
  // number of such ticks so far.
  std::function<void(uint64_t programTick)> onProgramTick;

 private:
  void AfterProgramTick(uint64_t tick);

  pc::VirtualClock* clock_;
  std::unique_ptr<pc::Machine> machine_;
  std::vector<std::pair<uint64_t, uint16_t>> keys_;
  uint64_t nextTick_ = 1;
  uint64_t pitGeneration_ = 0;
  pc::Nanoseconds closeAt_ = -1;
};

}  // namespace host
