// The emulated time that the foreground's work of the text phase takes on
// the modelled PC: a 486DX2-66 (66.67 MHz core, 15 ns a clock) with the card
// on an ISA bus at 8.33 MHz. The host does that work in a few milliseconds;
// charged at the modelled PC's rate, it keeps the banner on the screen as
// long as the PC would. docs/text_phase_timing.md derives every figure. The
// seam owns the model: it charges the show's work as the seam's functions
// see it, and the devices know nothing of it.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/clock.h"

namespace host {

namespace work_model {

constexpr pc::Nanoseconds kNanosecondsPerClock = 15;  // 66.67 MHz
constexpr uint64_t kClocksPerIsaClock = 8;            // 8.33 MHz ISA bus clock

// One port access through the seam: the call (about 12 clocks), the IN or
// OUT instruction, then the ISA cycle (8-bit: 6 bus clocks, the standard's
// four wait states; 16-bit: 3 bus clocks, one wait state) and one bus clock
// to pass from the processor's bus onto the ISA bus.
constexpr uint64_t kCallClocks = 12;
constexpr uint64_t kPortRead8 = kCallClocks + 14 + (6 + 1) * kClocksPerIsaClock;
constexpr uint64_t kPortWrite8 = kCallClocks + 16 + (6 + 1) * kClocksPerIsaClock;
constexpr uint64_t kPortWrite16 = kCallClocks + 16 + (3 + 1) * kClocksPerIsaClock;

// Real arithmetic on the x87, each with the loop work around the call.
// Sine: the call, FSIN (257 to 354 clocks) and the angle k * 0.01 before it.
constexpr uint64_t kSine = kCallClocks + 300 + 43;
// Cosine: the call and FCOS (257 to 354 clocks).
constexpr uint64_t kCosine = kCallClocks + 300 + 13;
// Round, halves away from zero: the call, a test of the sign, an add of 0.5,
// two control-word loads around FISTP; with the multiply before it and the
// integer work after it (offset, bounds tests, the cell index, the store).
constexpr uint64_t kRound = kCallClocks + 78 + 30;

// Work the seam does not see, charged where it ends.
// The texture, before the polar map's first Sine: per texel, RandomBelow
// (about 70 clocks with its store) and six smoothing passes (about 30
// clocks each: four masked reads, three adds, a shift, a store, the loop).
constexpr uint64_t kTexels = 128 * 128;
constexpr uint64_t kTextureClocksPerTexel = 70 + 6 * 30;
// The module's patterns, before the first write into card memory: per cell,
// four image reads, the cell index, 36 compares against the period table
// (about 8 clocks each) and four stores.
constexpr uint64_t kCellsPerPattern = 64 * 8;
constexpr uint64_t kConversionClocksPerCell = 32 + 15 + 36 * 8 + 35;
// The show converts only its built-in module, of seven patterns (the test of
// the model holds this to what the loader finds).
constexpr uint64_t kBuiltInPatterns = 7;

}  // namespace work_model

// The foreground's work of the text phase, counted while the phase runs and
// turned into emulated time owed. The seam spends what is owed by waiting on
// the machine (delivering timer ticks, serving the window) whenever enough
// has built up.
class WorkTime {
 public:
  enum Kind { kPortRead8, kPortWrite8, kPortWrite16, kSine, kCosine, kRound, kKinds };

  // The phase starts at emulated time now.
  void Start(pc::Nanoseconds now);
  // No phase runs and none has run (a program's start).
  void Reset();
  void Stop() { running_.store(false, std::memory_order_relaxed); }
  bool Running() const { return running_.load(std::memory_order_relaxed); }

  // One operation of the foreground (ignored while the phase is not running).
  void Charge(Kind kind);
  // The built-in module's conversion, charged once, before the first card
  // memory write.
  void ChargeModuleConversion();

  // The emulated time by which the work charged so far is done, once what
  // is owed since the last call is at least atLeast; -1 otherwise. Counted
  // from the phase's start, not from the moment of asking, so that the
  // host's own time for the work is part of it rather than added to it.
  pc::Nanoseconds TakeDue(pc::Nanoseconds atLeast);
  // The work goes on from now (after a wait of the program's own).
  void Rebase(pc::Nanoseconds now);

  // Totals of the last phase (figures and tests).
  uint64_t Count(Kind kind) const { return counts_[kind]; }
  uint64_t TotalClocks() const { return totalClocks_; }
  pc::Nanoseconds Total() const {
    return static_cast<pc::Nanoseconds>(totalClocks_) * work_model::kNanosecondsPerClock;
  }

 private:
  void Add(uint64_t clocks);

  std::atomic<bool> running_{false};
  bool textureCharged_ = false, conversionCharged_ = false;
  uint64_t counts_[kKinds] = {};
  uint64_t totalClocks_ = 0, owedClocks_ = 0;
  pc::Nanoseconds due_ = 0;
};

// The text phase of the program on the current machine, kept by the seam.
// RunProgram and a new VirtualPc reset it.
WorkTime& TextPhaseWork();

}  // namespace host
