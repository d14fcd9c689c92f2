// The host build's emulated PC: a port bus with its devices (timer,
// interrupt controller, VGA, keyboard), the processor's interrupt state and
// vector table, and the DOS services the show uses. The same devices run
// under a virtual clock (tests, capture) or in real time (the live program).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/port_bus.h"
#include "pc/vga.h"
#include "pc/work_time.h"

namespace host {

class Gf1Chip;

// A far address (segment in the high word, offset in the low word) as the
// interrupt vector table holds it.
using FarAddress = uint32_t;
// A routine of the program that an interrupt vector can lead to.
using InterruptRoutine = void (*)();

// The 8253 timer's channel 0 as the show programs it (mode byte to 0x43,
// divisor low then high byte to 0x40). Writing the mode byte and then the
// count restarts the counter, so the first period starts at the high byte.
class Pit : public PortDevice {
 public:
  static constexpr int64_t kInputHz = 1193182;
  explicit Pit(Clock& clock);
  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;

  // The divisor in use, as written (0 means 65,536).
  uint16_t Divisor() const { return divisor_.load(); }
  // Emulated time of the tick with the given index since the last restart.
  Nanoseconds TickTime(uint64_t index) const;
  uint64_t FirstTickIndexAfter(Nanoseconds t) const;
  // Changes whenever the counter restarts, so waiters can recompute.
  uint64_t Generation() const { return generation_.load(); }
  std::vector<uint16_t> DivisorHistory() const;
  // Called after every restart of the counter (the live machine's tick
  // thread recomputes its schedule).
  std::function<void()> onRestart;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::atomic<uint16_t> divisor_{0};
  std::atomic<uint64_t> generation_{0};
  Nanoseconds start_ = 0;
  uint16_t period_ = 0;  // as counted, 0 meaning 65,536
  uint8_t mode_ = 0x36;
  bool lowNext_ = true;
  uint8_t low_ = 0;
  std::vector<uint16_t> history_;
};

// The master 8259's command port; only end-of-interrupt commands are counted.
class Pic : public PortDevice {
 public:
  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  uint64_t EndOfInterrupts() const { return eois_.load(); }

 private:
  std::atomic<uint64_t> eois_{0};
};

// The BIOS keyboard buffer: 16 entries; the show only peeks.
class Keyboard {
 public:
  void Press(uint16_t scanAndAscii);
  bool KeyWaiting() const;
  size_t Count() const;
  uint16_t Peek() const;

 private:
  mutable std::mutex mutex_;
  std::array<uint16_t, 16> buffer_{};
  size_t head_ = 0, count_ = 0;
};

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
  // machine charges that work as the modelled PC would take it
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

  // The heap.
  void* Allocate(uint32_t size);
  void Free(void* block, uint32_t size);
  uint64_t HeapInUse() const { return heapInUse_; }

  // The random source's state is the platform's; the seed is the DOS time
  // of day at SeedRandomFromClock.
  uint32_t TimeOfDay() const;

  // Text written by the console through the BIOS, in order (also echoed).
  std::string& biosConsoleLog() { return biosLog_; }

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
  // For the runners' waits: throws ProgramClose once a close was asked for.
  void CheckClose() const;
  // Called just before the video BIOS changes the mode (the live program
  // shows the screen as it stands).
  std::function<void()> onModeSet;

  // The text phase's work, charged in emulated time unless fastStart.
  WorkTime& workTime() { return workTime_; }
  // The foreground waits until the work charged so far is done, once what
  // it owes is at least atLeast (no wait once a close was asked for: the
  // close ends the show).
  void SpendOwedWork(Nanoseconds atLeast = 0);

  // The console's colours: the normal attribute (found under the cursor at
  // start-up) and the current one.
  struct Console {
    uint8_t normalAttr = 0x07;
    uint8_t textAttr = 0x07;
  } console;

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
  WorkTime workTime_;
  std::atomic<uint64_t> ticksDelivered_{0};
  std::atomic<uint64_t> programTicks_{0};
  std::atomic<bool> closeRequested_{false};
  uint64_t heapInUse_ = 0;
  std::vector<void*> blocks_;
  std::string biosLog_;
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

}  // namespace host
