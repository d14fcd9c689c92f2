// Every way the show can end, on the virtual PC: at the end of the schedule,
// after a key, when the machine is closed in each phase, and when the heap
// is too small for the player. Each one leaves the PC as the show found it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"
#include "player/player.h"
#include "show/show.h"

namespace {

using pc::kMillisecond;
using pc::Nanoseconds;
using pc::PortAccess;

enum class Close { kNever, kAtTime, kAtPaletteStart };

struct ExitCase {
  const char* name;
  bool card;
  uint64_t memoryLimit;
  uint64_t keyTick;  // 0: no key
  Close close;
  pc::Nanoseconds closeTime;  // kAtTime
  int afterEffects;           // kAtPaletteStart: picked effects shown before
  // What the show had reached.
  int exitCode;
  bool tickServiceInstalled;
  int effectsShownAtExit;  // -1: not checked
};

void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint64_t kEnoughMemory = 550 * 1024;

const ExitCase kCases[] = {
    {"ScheduleEndsWithoutCard", false, kEnoughMemory, 0, Close::kNever, 0, 0, 0, true, 44},
    {"ScheduleEndsWithCard", true, kEnoughMemory, 0, Close::kNever, 0, 0, 0, true, 44},
    {"KeyInFirstPickedEffect", true, kEnoughMemory, 140, Close::kNever, 0, 0, 0, true, 1},
    // Without a card the text phase waits one second before the show.
    {"ClosedInTextPhase", false, kEnoughMemory, 0, Close::kAtTime, 500 * pc::kMillisecond, 0, 0,
     false, 0},
    // With a card the text phase's work (about 2 s of emulated time) notices
    // the close within a millisecond, before the tick service is installed.
    {"ClosedInTextPhaseWithCard", true, kEnoughMemory, 0, Close::kAtTime, 500 * pc::kMillisecond, 0,
     0, false, 0},
    // The opening effect starts after about 2 s of work and the one-second wait.
    {"ClosedInOpeningEffect", false, kEnoughMemory, 0, Close::kAtTime, 4000 * pc::kMillisecond, 0,
     0, true, 0},
    {"ClosedInPickedEffectWithCard", true, kEnoughMemory, 0, Close::kAtTime,
     7000 * pc::kMillisecond, 0, 0, true, -1},
    // The second picked effect's palette: the first has ended, the second has
    // drawn nothing yet.
    {"ClosedBetweenEffectsWithCard", true, kEnoughMemory, 0, Close::kAtPaletteStart, 0, 1, 0, true,
     1},
    {"ClosedBetweenEffectsWithoutCard", false, kEnoughMemory, 0, Close::kAtPaletteStart, 0, 3, 0,
     true, 3},
    // The EventBuffer alone is 65,536 bytes.
    {"HeapTooSmallForThePlayer", true, 60000, 0, Close::kNever, 0, 0, 203, false, 0},
};

class ShowExit : public ::testing::TestWithParam<ExitCase> {};

// The timer at the show's rate and back, or never touched.
void ExpectTimerDivisors(pc::Machine& machine, bool tickServiceInstalled) {
  const std::vector<uint16_t> divisors = machine.pit().DivisorHistory();
  if (tickServiceInstalled) {
    ASSERT_EQ(divisors.size(), 3u);
    EXPECT_EQ(divisors[1], kShowTimerDivisor);
    EXPECT_EQ(divisors[2], kRestoredTimerDivisor);
  } else {
    // The BIOS's rate, never touched.
    EXPECT_EQ(divisors, std::vector<uint16_t>{0});
  }
}

// The card is silent from now on.
void ExpectCardSilent(host::VirtualPc& pc) {
  pc::Gf1Chip& card = *pc.machine().card();
  card.TakeOutput();
  pc.Advance(100 * pc::kMillisecond);
  card.RenderUntil(pc.Now());
  const std::vector<int16_t> after = card.TakeOutput();
  ASSERT_GT(after.size(), 4000u);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](int16_t s) { return s == 0; }));
}

TEST_P(ShowExit, EndsCleanlyAndPutsTheMachineBack) {
  const ExitCase& c = GetParam();
  pc::MachineOptions options;
  options.cardBase = c.card ? 0x220 : 0;
  options.memoryLimit = c.memoryLimit;
  options.timeOfDaySeed = 77;
  host::VirtualPc pc(options);
  pc::Machine& machine = pc.machine();
  const FarAddress originalVector = machine.cpu().Vector(0x1C);
  if (c.keyTick) pc.PressKeyAtTick(c.keyTick);

  pc::Nanoseconds closedAt = -1;
  if (c.close == Close::kAtTime) {
    pc.CloseAt(c.closeTime);
    closedAt = c.closeTime;
  }
  int modeSets = 0;
  uint64_t soundBeforeClose = 0;
  machine.onModeSet = [&] { ++modeSets; };
  // Where the end's steps begin in the port traffic: the last mode byte to
  // the timer (the tick service's removal puts the BIOS rate back) and the
  // last selection of the card's reset register (the music's stop resets
  // the voices).
  size_t accesses = 0, timerRestored = 0, cardReset = 0;
  const uint16_t registerSelect = 0x220 + 0x103;
  machine.bus().SetObserver(
      [&](const pc::PortAccess& a) {
        ++accesses;
        if (a.kind == pc::PortAccess::kWrite8 && a.port == 0x43) timerRestored = accesses;
        if (c.card && a.kind == pc::PortAccess::kWrite8 && a.port == registerSelect &&
            a.value == 0x4C)
          cardReset = accesses;
        if (a.kind != pc::PortAccess::kWrite8 || a.port != 0x3C8 || a.value != 0 ||
            machine.vga().Mode() != 0x13)
          return;
        // The first palette write once the given number of picked effects
        // has been shown: the next effect's palette.
        if (c.close == Close::kAtPaletteStart && effectsShown == c.afterEffects && closedAt < 0) {
          machine.RequestClose();
          closedAt = pc.Now();
        }
      },
      &pc.clock());
  if (c.card) {
    pc.onProgramTick = [&](uint64_t) {
      if (closedAt >= 0 && pc.Now() >= closedAt) return;
      for (int16_t s : machine.card()->TakeOutput()) soundBeforeClose += s != 0;
    };
  }

  const int code = pc.RunProgram();
  const pc::Nanoseconds endedAt = pc.Now();
  machine.bus().SetObserver(nullptr, nullptr);

  EXPECT_EQ(code, c.exitCode);
  EXPECT_EQ(machine.cpu().Vector(0x1C), originalVector);
  ExpectTimerDivisors(machine, c.tickServiceInstalled);
  if (c.effectsShownAtExit >= 0) {
    EXPECT_EQ(effectsShown, c.effectsShownAtExit);
  }
  // The end's order: the tick service is gone (the timer back at the BIOS
  // rate) before the music stops, so no row plays into the stop.
  if (c.card && c.tickServiceInstalled) {
    EXPECT_GT(timerRestored, 0u);
    EXPECT_GT(cardReset, timerRestored) << "the music was stopped before the tick service went";
  }

  if (code == 203) {
    // Nothing of the main line has run: no text, no mode change, no timer.
    const std::string& log = machine.dos().ConsoleLog();
    EXPECT_EQ(log.rfind("Runtime error 203 at ", 0), 0u) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(modeSets, 0);
    EXPECT_EQ(machine.vga().Mode(), 3);
    return;
  }
  EXPECT_EQ(machine.vga().Mode(), 3);
  EXPECT_EQ(machine.dos().HeapInUse(), 0u) << "the player's blocks were not given back";
  if (closedAt >= 0) {
    EXPECT_LT(endedAt - closedAt, 500 * pc::kMillisecond);
  }

  if (c.card) {
    if (c.tickServiceInstalled && (closedAt < 0 || closedAt > pc::kSecond)) {
      EXPECT_GT(soundBeforeClose, 0u);
    }
    ExpectCardSilent(pc);  // from the exit on
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, ShowExit, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExitCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
