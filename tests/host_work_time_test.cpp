// The text phase's work charged in emulated time: the banner stands as long
// as the modelled PC takes, and the show after it is the same as with a fast
// start, only later.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pc/gf1_registers.h"
#include "platform/host/virtual_pc.h"
#include "platform/host/work_time.h"
#include "platform/platform.h"
#include "player/player_internal.h"
#include "show/show.h"
#include "tests/support/module_on_card.h"

namespace {

using host::WorkTime;
using pc::kMillisecond;
using pc::Nanoseconds;
using pc::PortAccess;

struct TextPhase {
  pc::Nanoseconds bannerAt = -1, installedAt = -1, graphicsAt = -1;
  uint64_t cardMemoryWrites = 0;
  uint64_t charged[WorkTime::kKinds] = {};
  pc::Nanoseconds total = 0;
  // Every access while the tick service runs (from the timer's restart at
  // the show's rate to its restore), timed from the restart.
  std::vector<pc::PortAccess> show;
  int exitCode = -1;
};

TextPhase RunShow(bool card, bool fastStart) {
  pc::MachineOptions options;
  options.cardBase = card ? 0x220 : 0;
  options.fastStart = fastStart;
  options.timeOfDaySeed = 5;
  host::VirtualPc pc(options);
  pc::Machine& machine = pc.machine();
  TextPhase phase;
  machine.onModeSet = [&] {
    // Called before the change: the mode that follows is not known yet, the
    // one that stands is.
    if (machine.vga().Mode() == 3 && phase.bannerAt < 0) phase.bannerAt = pc.Now();
    if (machine.vga().Mode() == 1) phase.graphicsAt = pc.Now();
  };
  bool restored = false;
  pc.PressKeyAtTick(0);  // the shortest show: the opening and one picked effect
  machine.bus().SetObserver(
      [&](const pc::PortAccess& a) {
        if (a.kind == pc::PortAccess::kWrite8 && a.port == 0x220 + pc::gf1::kMemoryDataPort &&
            phase.bannerAt >= 0 && phase.installedAt < 0)
          ++phase.cardMemoryWrites;
        // The timer's restart at the show's rate starts the tick service.
        if (phase.installedAt < 0 && a.kind == pc::PortAccess::kWrite8 && a.port == 0x40 &&
            machine.pit().Divisor() == 23855)
          phase.installedAt = a.time;
        if (machine.pit().Divisor() != 23855) restored = phase.installedAt >= 0;
        if (phase.installedAt >= 0 && !restored) {
          pc::PortAccess relative = a;
          relative.time -= phase.installedAt;
          phase.show.push_back(relative);
        }
      },
      &pc.clock());
  phase.exitCode = pc.RunProgram();
  machine.bus().SetObserver(nullptr, nullptr);
  for (int k = 0; k < WorkTime::kKinds; ++k)
    phase.charged[k] = host::TextPhaseWork().Count(static_cast<WorkTime::Kind>(k));
  phase.total = host::TextPhaseWork().Total();
  return phase;
}

TEST(TextPhaseWork, TheBannerStandsAsLongAsTheModelledPcWorks) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "with card" : "without card");
    const TextPhase phase = RunShow(card, false);
    EXPECT_EQ(phase.exitCode, 0);
    ASSERT_GE(phase.bannerAt, 0);
    ASSERT_GT(phase.graphicsAt, phase.bannerAt);
    const pc::Nanoseconds wait = card ? 0 : 1000 * pc::kMillisecond;
    // The whole charge is spent before the show's graphics mode is set; the
    // timer restarts at the show's rate just before the phase's last port
    // writes.
    EXPECT_EQ(phase.graphicsAt - phase.bannerAt, phase.total + wait);
    EXPECT_LE(phase.installedAt - phase.bannerAt, phase.total + wait);
    EXPECT_GE(phase.installedAt - phase.bannerAt, phase.total + wait - 10'000);
    // The polar map dominates: 125,600 sines and cosines, two rounds each.
    EXPECT_EQ(phase.charged[WorkTime::kSine], 125600u + 256u);
    EXPECT_EQ(phase.charged[WorkTime::kCosine], 125600u);
    EXPECT_GE(phase.charged[WorkTime::kRound], 2u * 125600u);
    if (card) {
      // Every byte of the samples and the one after them, one 16-bit address
      // write each.
      EXPECT_EQ(phase.cardMemoryWrites, 23747u);
      EXPECT_GE(phase.charged[WorkTime::kPortWrite16], 23747u);
      EXPECT_GE(phase.charged[WorkTime::kPortWrite8], 4u * 23747u);
    } else {
      EXPECT_EQ(phase.charged[WorkTime::kPortWrite16], 0u);
    }
    // A 486DX2-66 takes about two seconds for the tables.
    EXPECT_GT(phase.total, 1500 * pc::kMillisecond);
    EXPECT_LT(phase.total, 3000 * pc::kMillisecond);
  }
}

TEST(TextPhaseWork, FastStartSkipsItAndTheShowAfterItIsTheSame) {
  for (const bool card : {true, false}) {
    SCOPED_TRACE(card ? "with card" : "without card");
    const TextPhase slow = RunShow(card, false);
    const TextPhase fast = RunShow(card, true);
    EXPECT_EQ(fast.total, 0);
    EXPECT_EQ(fast.graphicsAt - fast.bannerAt, card ? 0 : 1000 * pc::kMillisecond);
    // From the tick service's installation on, the card hears the same
    // writes at the same times (the music runs on the ticks), and the
    // palettes are the same: the same effects in the same order. Only the
    // display's refresh falls elsewhere against the ticks.
    auto cardWrites = [](const TextPhase& p) {
      std::vector<pc::PortAccess> writes;
      for (const pc::PortAccess& a : p.show)
        if (a.kind != pc::PortAccess::kRead8 && (a.port & 0xFEF0) == 0x220) writes.push_back(a);
      return writes;
    };
    auto palettes = [](const TextPhase& p) {
      std::vector<uint16_t> values;
      for (const pc::PortAccess& a : p.show)
        if (a.kind == pc::PortAccess::kWrite8 && a.port == 0x3C9) values.push_back(a.value);
      return values;
    };
    const std::vector<pc::PortAccess> slowCard = cardWrites(slow), fastCard = cardWrites(fast);
    ASSERT_EQ(slowCard.size(), fastCard.size());
    EXPECT_EQ(slowCard.empty(), !card);
    for (size_t i = 0; i < slowCard.size(); ++i) {
      const pc::PortAccess &a = slowCard[i], &b = fastCard[i];
      ASSERT_TRUE(a.kind == b.kind && a.port == b.port && a.value == b.value && a.time == b.time)
          << "card write " << i << " of " << slowCard.size();
    }
    EXPECT_EQ(palettes(slow), palettes(fast));
    EXPECT_GT(palettes(slow).size(), 2u * 3u * 64u);
  }
}

// Hooking the timer's vector ends the phase: what is owed is spent at once,
// and from then on neither the foreground's work nor the tick routine's is
// charged (no routine of the program waits on the model's account).
int tickRoutineCalls = 0;
void TickRoutine() {
  ++tickRoutineCalls;
  PortWrite8(0x3C8, 0);
}

TEST(TextPhaseModel, HookingTheTimersVectorEndsThePhase) {
  host::VirtualPc pc;
  WorkTime& work = host::TextPhaseWork();
  BiosSetVideoMode(1);
  const pc::Nanoseconds start = pc.Now();
  for (int i = 0; i < 3; ++i) Sine(0.01 * i);  // the texture, then the sines
  PortWrite8(0x3C8, 0);                        // far less than the slice spent at a time
  ASSERT_LT(pc.Now() - start, work.Total());
  SetInterruptVector(0x1C, InterruptEntryFor(&TickRoutine));
  EXPECT_EQ(pc.Now() - start, work.Total());
  const pc::Nanoseconds total = work.Total();
  const uint64_t writes = work.Count(WorkTime::kPortWrite8);
  tickRoutineCalls = 0;
  pc.Advance(500 * pc::kMillisecond);
  EXPECT_GE(tickRoutineCalls, 9);
  const pc::Nanoseconds before = pc.Now();
  PortWrite8(0x3C8, 0);
  Sine(1.0);
  EXPECT_EQ(pc.Now(), before);
  EXPECT_EQ(work.Count(WorkTime::kPortWrite8), writes);
  EXPECT_EQ(work.Count(WorkTime::kSine), 3u);
  EXPECT_EQ(work.Total(), total);
}

// The model charges the conversion of the built-in module's patterns: the
// loader must find as many.
TEST(TextPhaseModel, ChargesTheBuiltInModulesPatterns) {
  support::ModuleOnCard player;
  player.LoadBuiltIn();
  EXPECT_EQ(patternCount, host::work_model::kBuiltInPatterns);
}

}  // namespace
