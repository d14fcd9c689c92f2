/*
 * Wires the devices to the port bus, sets up the screen and timer as after a boot, and delivers
 * timer ticks. A tick that comes while interrupts are masked is only counted, and
 * DeliverPendingTicks replays it later. One global pointer names the current machine, and a
 * machine's destructor clears it if it still points there.
 */
#include "pc/machine.h"

#include <stdexcept>

#include "pc/gf1_chip.h"

namespace pc {

namespace detail {

Machine* currentMachine = nullptr;

void NoCurrentMachine() {
  throw std::logic_error("no emulated PC is current");
}

}  // namespace detail

void SetCurrentMachine(Machine* machine) {
  detail::currentMachine = machine;
}

Machine::Machine(std::unique_ptr<Clock> clock, const MachineOptions& options)
    : clock_(std::move(clock)),
      options_(options),
      pit_(*clock_),
      vga_(*clock_),
      dos_(*clock_, {options.memoryLimit, options.timeOfDaySeed, options.timeOfDayFromSeed}) {
  bus_.Claim(0x40, 0x43, &pit_);
  bus_.Claim(0x20, 0x20, &pic_);
  bus_.Claim(0x3C0, 0x3DF, &vga_);
  // The lambda looks up waitUntil at each call, so a runner can set it after construction.
  vga_.waitUntil = [this](Nanoseconds t) { WaitUntil(t); };
  if (options.cardBase != 0) {
    card_ = std::make_unique<Gf1Chip>(*clock_, !options.singleThread);
    card_->Attach(bus_, options.cardBase);
  }
  // DOS has left its prompt on the screen and the cursor below it.
  const char* prompt = "C:\\>tavakirulo";
  for (int i = 0; prompt[i]; ++i) vga_.PutCell(i, 0, static_cast<uint8_t>(prompt[i]), 0x07);
  vga_.cursorColumn = 0;
  vga_.cursorRow = 1;
  // The BIOS starts the timer at its standard rate.
  pit_.Write8(0x43, 0x36);
  // Two zero bytes, low then high, mean a count of 65,536: 1,193,182 / 65,536 is about 18.2 ticks
  // a second.
  pit_.Write8(0x40, 0x00);
  pit_.Write8(0x40, 0x00);
}

void Machine::RemoveCard() {
  if (!card_) return;
  // The bus holds bare pointers, so it must drop the card before the card is destroyed.
  bus_.Release(card_.get());
  card_.reset();
}

Machine::~Machine() {
  if (detail::currentMachine == this) detail::currentMachine = nullptr;
}

void Machine::DeliverTick() {
  std::lock_guard lock(cpu_.ContextLock());
  if (!cpu_.InterruptsEnabled()) {
    ++cpu_.pendingTicks;
    return;
  }
  ticksDelivered_.fetch_add(1);
  // The BIOS's timer handler: the user tick through vector 1Ch, then its own
  // end-of-interrupt.
  InterruptRoutine routine = cpu_.RoutineAt(cpu_.Vector(0x1C));
  if (routine) routine();
  bus_.Write8(0x20, 0x20);
  if (routine) {
    const uint64_t count = programTicks_.fetch_add(1) + 1;
    if (onProgramTick) onProgramTick(count);
  }
}

void Machine::DeliverPendingTicks() {
  // Both conditions are tested each round, since a routine may mask interrupts again.
  while (cpu_.pendingTicks > 0 && cpu_.InterruptsEnabled()) {
    --cpu_.pendingTicks;
    DeliverTick();
  }
}

void Machine::CheckClose() const {
  if (closeRequested_.load()) throw ProgramClose{};
}

}  // namespace pc
