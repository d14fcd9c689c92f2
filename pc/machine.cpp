#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "pc/gf1_chip.h"

namespace host {

// ---- 8253 timer -------------------------------------------------------------

Pit::Pit(Clock& clock) : clock_(clock) {}

uint8_t Pit::Read8(uint16_t) {
  return 0xFF;
}

void Pit::Write8(uint16_t port, uint8_t value) {
  std::function<void()> restarted;
  {
    std::lock_guard lock(mutex_);
    if (port == 0x43) {
      // Channel 0, low then high byte: the control logic resets and waits for
      // a new count.
      if ((value >> 6) == 0) {
        mode_ = value;
        lowNext_ = true;
      }
      return;
    }
    if (port != 0x40) return;
    if (lowNext_) {
      low_ = value;
      lowNext_ = false;
      return;
    }
    lowNext_ = true;
    period_ = static_cast<uint16_t>(low_ | (value << 8));
    divisor_.store(period_);
    history_.push_back(period_);
    start_ = clock_.Now();
    generation_.fetch_add(1);
    restarted = onRestart;
  }
  if (restarted) restarted();
}

// Tick k after a restart falls at start + floor(k * count / 1,193,182 s), in
// 128-bit arithmetic: exact and free of drift for any emulated time.
Nanoseconds Pit::TickTime(uint64_t index) const {
  std::lock_guard lock(mutex_);
  const int64_t count = period_ == 0 ? 65536 : period_;
  const Int128 clocks = Int128{index} * count;
  return Saturate64(Int128{start_} + clocks * kSecond / kInputHz);
}

uint64_t Pit::FirstTickIndexAfter(Nanoseconds t) const {
  Nanoseconds start;
  int64_t count;
  {
    std::lock_guard lock(mutex_);
    start = start_;
    count = period_ == 0 ? 65536 : period_;
  }
  if (t < start) return 1;
  // The first k with floor(k * count * 1e9 / input) > t - start, that is
  // k * count * 1e9 >= (t - start + 1) * input.
  const Int128 need = (Int128{t} - start + 1) * kInputHz;
  const Int128 per = Int128{count} * kSecond;
  const Int128 index = (need + per - 1) / per;
  return std::max<uint64_t>(static_cast<uint64_t>(index), 1);
}

std::vector<uint16_t> Pit::DivisorHistory() const {
  std::lock_guard lock(mutex_);
  return history_;
}

// ---- 8259 ----------------------------------------------------------------------

uint8_t Pic::Read8(uint16_t) {
  return 0x00;
}

void Pic::Write8(uint16_t port, uint8_t value) {
  if (port == 0x20 && value == 0x20) eois_.fetch_add(1);
}

// ---- Keyboard ------------------------------------------------------------------

void Keyboard::Press(uint16_t scanAndAscii) {
  std::lock_guard lock(mutex_);
  if (count_ == buffer_.size() - 1) return;  // full: the BIOS beeps and drops it
  buffer_[(head_ + count_) % buffer_.size()] = scanAndAscii;
  ++count_;
}

bool Keyboard::KeyWaiting() const {
  std::lock_guard lock(mutex_);
  return count_ > 0;
}

size_t Keyboard::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

uint16_t Keyboard::Peek() const {
  std::lock_guard lock(mutex_);
  return count_ ? buffer_[head_] : 0;
}

// ---- Processor -----------------------------------------------------------------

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

// ---- Machine -------------------------------------------------------------------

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
    : clock_(std::move(clock)), options_(options), pit_(*clock_), vga_(*clock_) {
  bus_.Claim(0x40, 0x43, &pit_);
  bus_.Claim(0x20, 0x20, &pic_);
  bus_.Claim(0x3C0, 0x3DF, &vga_);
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
  pit_.Write8(0x40, 0x00);
  pit_.Write8(0x40, 0x00);
}

void Machine::RemoveCard() {
  if (!card_) return;
  bus_.Release(card_.get());
  card_.reset();
}

Machine::~Machine() {
  // Like DOS at a program's end, the machine takes back every block.
  for (void* block : blocks_) std::free(block);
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
  while (cpu_.pendingTicks > 0 && cpu_.InterruptsEnabled()) {
    --cpu_.pendingTicks;
    DeliverTick();
  }
}

void* Machine::Allocate(uint32_t size) {
  if (size == 0 || size > 65536 || heapInUse_ + size > options_.memoryLimit) return nullptr;
  void* block = std::malloc(size);
  if (!block) return nullptr;
  // DOS hands out memory as it finds it, not cleared.
  std::memset(block, 0xA5, size);
  heapInUse_ += size;
  blocks_.push_back(block);
  return block;
}

void Machine::Free(void* block, uint32_t size) {
  auto it = std::find(blocks_.begin(), blocks_.end(), block);
  if (it == blocks_.end()) return;
  blocks_.erase(it);
  std::free(block);
  heapInUse_ -= size;
}

uint32_t Machine::TimeOfDay() const {
  if (clock_->IsVirtual() || options_.timeOfDayFromSeed) return options_.timeOfDaySeed;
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

void Machine::SpendOwedWork(Nanoseconds atLeast) {
  const Nanoseconds due = workTime_.TakeDue(atLeast);
  if (due >= 0 && !closeRequested_.load() && clock_->Now() < due) WaitUntil(due);
}

void Machine::CheckClose() const {
  if (closeRequested_.load()) throw ProgramClose{};
}

}  // namespace host
