// The host build's emulated PC: a port bus with its devices (timer,
// interrupt controller, VGA, keyboard, the card), the processor's interrupt
// state and vector table, and the DOS services the show uses, each in a file
// of its own; the machine puts them together and delivers the timer's ticks.
// The same devices run under a virtual clock (tests, capture) or in real time
// (the live program).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos_services.h"
#include "pc/keyboard.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/port_bus.h"
#include "pc/vga.h"

namespace pc {

class Gf1Chip;

struct MachineOptions {
  // 0: no card; otherwise the card's base port.
  uint16_t cardBase = 0;
  // Bytes the heap can hand out in all.
  uint64_t memoryLimit = 550 * 1024;
  // The DOS time of day that seeds the random source (virtual machines, and
  // live ones with timeOfDayFromSeed).
  uint32_t timeOfDaySeed = 0x1234567u;
  bool timeOfDayFromSeed = false;
  // Emulated time that drawing a frame takes (virtual machines).
  Nanoseconds frameDrawTime = 0;
  // Echo BIOS console text to standard output (the live program).
  bool echoConsole = false;
  // The text phase's work (the tables, the card upload) takes no emulated
  // time: the banner stands only as long as the host takes. Otherwise the
  // seam charges that work as the modelled PC would take it
  // (docs/text_phase_timing.md).
  bool fastStart = false;
  // Only the thread that built the machine ever touches it (the module
  // fuzzer): its card then takes no lock on each port access. Never for a
  // machine with a tick or audio thread.
  bool singleThread = false;
};

// One emulated PC. Exactly one machine is current at a time: the platform
// functions of the core act on it.
class Machine {
 public:
  Machine(std::unique_ptr<Clock> clock, const MachineOptions& options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Clock& clock() { return *clock_; }
  PortBus& bus() { return bus_; }
  Pit& pit() { return pit_; }
  Pic& pic() { return pic_; }
  Vga& vga() { return vga_; }
  Keyboard& keyboard() { return keyboard_; }
  Cpu& cpu() { return cpu_; }
  Gf1Chip* card() { return card_.get(); }
  // Takes the card out of the machine (the live program without a sound
  // device to play it on).
  void RemoveCard();
  const MachineOptions& options() const { return options_; }

  // Delivers one timer interrupt: the BIOS timer path (vector 1Ch, then the
  // BIOS's own end-of-interrupt), or keeps it pending while masked.
  void DeliverTick();
  // Ticks that reached a routine of the program through vector 1Ch.
  uint64_t ProgramTicks() const { return programTicks_.load(); }
  // Delivers the ticks kept while interrupts were masked.
  void DeliverPendingTicks();
  uint64_t TicksDelivered() const { return ticksDelivered_.load(); }

  // The heap, the time of day and the console (which the random source's
  // seed is read from at SeedRandomFromClock).
  DosServices& dos() { return dos_; }

  // Called after every tick that reached the program's routine, with the
  // count of such ticks (virtual machines, on the foreground).
  std::function<void(uint64_t programTick)> onProgramTick;

  // How a blocking call of the foreground waits until emulated time t: the
  // virtual runner advances its clock delivering ticks; the live runner sleeps
  // while serving the window.
  std::function<void(Nanoseconds)> waitUntil;
  void WaitUntil(Nanoseconds t) { waitUntil(t); }

  // Closing the window (or an interrupt signal to the live program) asks the
  // machine to end the program. Any context may ask; the foreground notices
  // at its next blocking call, which then throws ProgramClose.
  void RequestClose() { closeRequested_.store(true); }
  // Once the program has ended, the machine runs on (tests inspect it).
  void ClearCloseRequest() { closeRequested_.store(false); }
  bool CloseRequested() const { return closeRequested_.load(); }
  // For the runners' waits: throws ProgramClose once a close was asked for.
  void CheckClose() const;
  // Called just before the video BIOS changes the mode (the live program
  // shows the screen as it stands).
  std::function<void()> onModeSet;

 private:
  std::unique_ptr<Clock> clock_;
  MachineOptions options_;
  PortBus bus_;
  Pit pit_;
  Pic pic_;
  Vga vga_;
  Keyboard keyboard_;
  Cpu cpu_;
  std::unique_ptr<Gf1Chip> card_;
  DosServices dos_;
  std::atomic<uint64_t> ticksDelivered_{0};
  std::atomic<uint64_t> programTicks_{0};
  std::atomic<bool> closeRequested_{false};
};

namespace detail {
extern Machine* currentMachine;
[[noreturn]] void NoCurrentMachine();
}  // namespace detail

// The machine the platform functions act on (every port access asks).
inline Machine& CurrentMachine() {
  if (!detail::currentMachine) [[unlikely]]
    detail::NoCurrentMachine();
  return *detail::currentMachine;
}
// The same, or null when no machine is current.
inline Machine* CurrentMachineIfAny() {
  return detail::currentMachine;
}
void SetCurrentMachine(Machine* machine);

// Thrown by a blocking call of the foreground once the machine was asked to
// close; RunProgram then ends the show the way its own exit does.
struct ProgramClose {};

}  // namespace pc
