// The show's main line and tick service, run whole on the virtual PC.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "platform/host/virtual_pc.h"
#include "player/player.h"
#include "show/show.h"

namespace {

using pc::PortAccess;

// What a run of the program showed, gathered while it ran.
struct ShowRun {
  int exitCode = -1;
  std::vector<uint16_t> pickedTypes;       // in order
  std::vector<uint64_t> effectStartTicks;  // program ticks at each picked effect's start
  uint64_t ticksAtExit = 0;
  size_t keysAtExit = 0;
  std::vector<std::string> textAtMode13;  // rows 1 to 25 when mode 13h is set
  std::vector<std::vector<uint8_t>> attrsAtMode13;
  pc::Rgb6 dac1AtMode13{};
  int cursorColumnAtMode13 = 0, cursorRowAtMode13 = 0;
  uint8_t finalMode = 0;
  FarAddress vectorBefore = 0, vectorAfter = 0;
  std::vector<uint16_t> divisors;
  uint64_t eoisDuringShow = 0;
  uint64_t ticksDuringShow = 0;
  std::string consoleLog;
};

ShowRun RunShow(pc::MachineOptions options, std::vector<uint64_t> keyTicks = {}) {
  ShowRun run;
  host::VirtualPc pc(options);
  pc::Machine& machine = pc.machine();
  for (uint64_t t : keyTicks) pc.PressKeyAtTick(t);
  run.vectorBefore = machine.cpu().Vector(0x1C);
  // A picked effect begins where the main line resets EffectTickCount; its
  // first palette write follows, so watch the DAC index port.
  uint16_t seenShown = 0xFFFF;
  bool inShow = false;
  machine.bus().SetObserver(
      [&](const pc::PortAccess& a) {
        if (a.kind == pc::PortAccess::kWrite8 && a.port == 0x3C8 && a.value == 0 && inShow) {
          if (previousEffect != kNoEffectYet && effectsShown != seenShown &&
              run.pickedTypes.size() == effectsShown && EffectTickCount.Load() == 0 &&
              currentEffect == previousEffect) {
            seenShown = effectsShown;
            run.pickedTypes.push_back(currentEffect);
            run.effectStartTicks.push_back(machine.ProgramTicks());
          }
        }
      },
      &pc.clock());
  uint64_t eoisAtInstall = 0, ticksAtInstall = 0;
  machine.onModeSet = [&] {
    pc::Vga& vga = machine.vga();
    if (vga.Mode() == 1) {
      inShow = true;
      eoisAtInstall = machine.pic().EndOfInterrupts();
      ticksAtInstall = machine.TicksDelivered();
      for (int row = 0; row < 25; ++row) {
        std::string text;
        std::vector<uint8_t> attrs;
        for (int c = 0; c < 40; ++c) {
          text += static_cast<char>(vga.CharAt(c, row));
          attrs.push_back(vga.AttrAt(c, row));
        }
        run.textAtMode13.push_back(text);
        run.attrsAtMode13.push_back(attrs);
      }
      run.dac1AtMode13 = vga.Dac(1);
      run.cursorColumnAtMode13 = vga.cursorColumn + 1;
      run.cursorRowAtMode13 = vga.cursorRow + 1;
    } else if (vga.Mode() == 0x13) {
      run.eoisDuringShow = machine.pic().EndOfInterrupts() - eoisAtInstall;
      run.ticksDuringShow = machine.TicksDelivered() - ticksAtInstall;
    }
  };
  run.exitCode = pc.RunProgram();
  run.ticksAtExit = machine.ProgramTicks();
  run.keysAtExit = machine.keyboard().Count();
  run.finalMode = machine.vga().Mode();
  run.vectorAfter = machine.cpu().Vector(0x1C);
  run.divisors = machine.pit().DivisorHistory();
  run.consoleLog = machine.dos().ConsoleLog();
  machine.bus().SetObserver(nullptr, nullptr);
  return run;
}

pc::MachineOptions NoCard(uint32_t seed = 1) {
  pc::MachineOptions options;
  options.timeOfDaySeed = seed;
  return options;
}

TEST(ShowMainLine, WithoutAKeyFortyFiveEffectsRunAndTheMachineIsPutBack) {
  const ShowRun run = RunShow(NoCard());
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.pickedTypes.size(), 44u);
  EXPECT_EQ(effectsShown, 44);
  // 128 + 44 x 32 ticks, give or take the ticks of the frames that end each
  // effect (none: drawing takes no time here, each effect ends on its tick).
  EXPECT_GE(run.ticksAtExit, 1536u);
  EXPECT_LE(run.ticksAtExit, 1536u + 45u);
  EXPECT_EQ(run.finalMode, 3);
  EXPECT_EQ(run.vectorAfter, run.vectorBefore);
  ASSERT_GE(run.divisors.size(), 3u);
  EXPECT_EQ(run.divisors[run.divisors.size() - 2], 23855);
  EXPECT_EQ(run.divisors.back(), 0xFFFF);
  EXPECT_EQ(run.consoleLog, "\nlaattaa...\n");
}

TEST(ShowMainLine, PickedEffectsNeverRepeatATypeAndAllFiveOccur) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    const ShowRun run = RunShow(NoCard(seed));
    ASSERT_EQ(run.pickedTypes.size(), 44u);
    std::set<uint16_t> types(run.pickedTypes.begin(), run.pickedTypes.end());
    EXPECT_EQ(types, (std::set<uint16_t>{2, 3, 4, 5, 6})) << seed;
    for (size_t i = 1; i < run.pickedTypes.size(); ++i)
      EXPECT_NE(run.pickedTypes[i], run.pickedTypes[i - 1]) << seed << " at " << i;
  }
}

TEST(ShowMainLine, OpeningEffectEndsAtTheFirstFrameAfter128TicksAndEachPickedOneLasts32) {
  const ShowRun run = RunShow(NoCard());
  ASSERT_EQ(run.effectStartTicks.size(), 44u);
  EXPECT_EQ(run.effectStartTicks[0], 128u);
  for (size_t i = 1; i < run.effectStartTicks.size(); ++i) {
    const uint64_t length = run.effectStartTicks[i] - run.effectStartTicks[i - 1];
    EXPECT_GE(length, 32u);
    EXPECT_LE(length, 33u);
  }
}

TEST(ShowMainLine, KeyPressesEndTheShowAfterThePickedEffectTheyFallIn) {
  struct Case {
    uint64_t keyTick;
    size_t effects;
  };
  // Before the start, during the opening effect, during picked effects 1 and 3.
  for (const Case c : {Case{0, 1}, Case{50, 1}, Case{140, 1}, Case{128 + 2 * 32 + 10, 3}}) {
    const ShowRun run = RunShow(NoCard(), {c.keyTick});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.pickedTypes.size(), c.effects) << c.keyTick;
    EXPECT_EQ(effectsShown, c.effects);
    // The key is never read.
    EXPECT_EQ(run.keysAtExit, 1u);
    // The same shut-down path as at the end of the count.
    EXPECT_EQ(run.finalMode, 3);
    EXPECT_EQ(run.vectorAfter, run.vectorBefore);
    EXPECT_EQ(run.divisors.back(), 0xFFFF);
    EXPECT_GE(run.ticksAtExit, 128u + 32u * c.effects);
  }
}

// The frame loop with a drawing time D: each wait for a retrace returns at a
// retrace start, the frame drawn then is done D later, when the loop tests
// the ticks (so an effect's last frame is the first whose drawing ends at or
// after its last tick), and it is shown whole from the first retrace start
// after that. The schedules below are worked out from refresh k starting at
// k x 14,268,123.1 ns and tick n at n x 19,992,928.5 ns from the tick
// service's installation at 0 (the text phase takes no time), with a key
// after tick 140, so that the show ends after picked effect 1:
//  - 0 ms: the opening draws at every refresh from 1; its test at 2,568.3 ms
//    (refresh 180) is the first after tick 128 (2,559.1 ms). Effect 1 counts
//    from tick 129 and draws from 181; tick 160 (3,198.9 ms) is first seen at
//    refresh 225 (3,210.3 ms), the exit.
//  - 20 ms: each frame takes two refreshes (20 ms lies between one and two).
//    The opening's frame from refresh 179 (2,554.0 ms) ends at 2,574.0 ms,
//    past tick 128: 90 frames, the last shown whole at 181, where effect 1
//    starts; its frame from 223 (3,181.8 ms) ends at 3,201.8 ms, past tick
//    160: 22 frames, and the exit at 3,201,791,459 ns.
//  - 100 ms: eight refreshes a frame (7 refreshes are 99.9 ms). The opening's
//    frame from 177 (2,525.5 ms) ends at 2,625.5 ms: 23 frames. Refresh 184
//    starts 0.1 ms before that, so effect 1 draws from 185; its ticks count
//    from tick 132 and tick 163 (3,258.9 ms) is passed by the frame from 225
//    (3,210.3 ms), which ends at the exit, 3,310,327,706 ns: 6 frames.
TEST(ShowMainLine, ADrawingTimeShowsEachFrameFromTheFirstRetraceAfterItsDrawingEnds) {
  struct Case {
    pc::Nanoseconds drawTime;
    int openingFrames, effectFrames;  // frames drawn in the opening and in effect 1
    int64_t firstEffectRefresh;       // where effect 1 draws its first frame
    int64_t step;                     // refreshes from one frame to the next
    pc::Nanoseconds exitTime;
  };
  const Case cases[] = {
      {0, 180, 45, 181, 1, 3'210'327'706},
      {20'000'000, 90, 22, 181, 2, 3'201'791'459},
      {100'000'000, 23, 6, 185, 8, 3'310'327'706},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "drawing time " << c.drawTime << " ns");
    pc::MachineOptions options;
    options.cardBase = 0x220;
    options.fastStart = true;
    options.frameDrawTime = c.drawTime;
    host::VirtualPc pc(options);
    pc::Machine& machine = pc.machine();
    pc::Vga& vga = machine.vga();
    pc.PressKeyAtTick(140);
    // The retraces at which a wait returned (a frame is drawn after each),
    // with the effect it was in and the picture the display had then; and
    // where each drawing ended (the next read of the status register) with
    // the picture it drew.
    struct Drawing {
      int64_t refresh = 0;
      bool opening = false;
      uint64_t shown = 0, drawn = 0;
      pc::Nanoseconds end = -1;
    };
    std::vector<Drawing> drawings;
    auto picture = [&] {
      uint64_t hash = 1469598103934665603u;
      for (int i = 0; i < 64000; ++i) hash = (hash ^ vga.Graphics()[i]) * 1099511628211u;
      return hash;
    };
    // Reads of the status register after a retrace start was seen: the one
    // that saw it (observed once it returns), then the first after drawing.
    int readsAfterRetrace = 2;
    vga.onRetrace = [&](int64_t frame) {
      if (vga.Mode() != 0x13) return;
      drawings.push_back({frame, currentEffect == 0, picture()});
      readsAfterRetrace = 0;
    };
    machine.bus().SetObserver(
        [&](const pc::PortAccess& a) {
          if (a.port != 0x3DA || readsAfterRetrace >= 2 || ++readsAfterRetrace < 2) return;
          drawings.back().end = a.time;
          drawings.back().drawn = picture();
        },
        &pc.clock());
    EXPECT_EQ(pc.RunProgram(), 0);
    const pc::Nanoseconds exit = pc.Now();
    machine.bus().SetObserver(nullptr, nullptr);
    EXPECT_EQ(exit, c.exitTime);
    ASSERT_EQ(drawings.size(), static_cast<size_t>(c.openingFrames + c.effectFrames));
    for (size_t i = 0; i < drawings.size(); ++i) {
      const Drawing& d = drawings[i];
      const bool opening = i < static_cast<size_t>(c.openingFrames);
      const int64_t refresh =
          opening ? 1 + static_cast<int64_t>(i) * c.step
                  : c.firstEffectRefresh + (static_cast<int64_t>(i) - c.openingFrames) * c.step;
      ASSERT_EQ(d.refresh, refresh) << "frame " << i;
      EXPECT_EQ(d.opening, opening) << "frame " << i;
      // The program goes on (tests the ticks, waits again) when the drawing
      // is done; that first read returns then, or at the end of a retrace
      // under way then (with no drawing time, the one the wait returned at).
      const pc::Nanoseconds drawn = pc::Vga::RetraceStart(d.refresh) + c.drawTime;
      const pc::Nanoseconds afterDrawing =
          std::max(drawn, pc::Vga::RetraceEnd(pc::Vga::FrameAt(drawn)));
      if (i + 1 < drawings.size()) {
        EXPECT_EQ(d.end, afterDrawing) << "frame " << i;
      }
      // Shown whole at the next retrace a wait returns at, not before.
      if (i > 0) {
        EXPECT_EQ(d.shown, drawings[i - 1].drawn) << "frame " << i;
        EXPECT_NE(drawings[i - 1].shown, drawings[i - 1].drawn) << "frame " << i;
      }
    }
    // The last frame's drawing ends where the show ends.
    EXPECT_EQ(exit, pc::Vga::RetraceStart(drawings.back().refresh) + c.drawTime);
  }
}

TEST(ShowMainLine, BannerAndHiddenNoCardMessageAreInTextMemory) {
  const ShowRun run = RunShow(NoCard());
  ASSERT_EQ(run.textAtMode13.size(), 25u);
  const std::string& row10 = run.textAtMode13[9];
  EXPECT_EQ(row10.substr(5, 25), "NTX Presents: Tavakirulo.");
  EXPECT_EQ(row10.substr(30, 10), "Vexo - Sil");
  EXPECT_EQ(run.textAtMode13[10].substr(0, 5), "ence!");
  for (int c = 5; c < 30; ++c) EXPECT_EQ(run.attrsAtMode13[9][static_cast<size_t>(c)], 0x07) << c;
  for (int c = 30; c < 40; ++c) EXPECT_EQ(run.attrsAtMode13[9][static_cast<size_t>(c)], 0x01) << c;
  for (int c = 0; c < 5; ++c) EXPECT_EQ(run.attrsAtMode13[10][static_cast<size_t>(c)], 0x01) << c;
  EXPECT_EQ(run.dac1AtMode13, (pc::Rgb6{0, 0, 0}));
  // Everything else is blank.
  for (size_t row = 0; row < 25; ++row) {
    for (size_t c = 0; c < 40; ++c) {
      const bool banner = row == 9 && c >= 5;
      const bool message = row == 10 && c < 5;
      if (!banner && !message) {
        EXPECT_EQ(run.textAtMode13[row][c], ' ') << row << "," << c;
      }
    }
  }
}

TEST(ShowMainLine, WithACardTheCursorStaysHiddenOnTheColourOneSpace) {
  pc::MachineOptions options = NoCard();
  options.cardBase = 0x220;
  const ShowRun run = RunShow(options, {0});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.textAtMode13[9].substr(30, 10), std::string(10, ' '));
  EXPECT_EQ(run.cursorColumnAtMode13, 31);
  EXPECT_EQ(run.cursorRowAtMode13, 10);
  EXPECT_EQ(run.attrsAtMode13[9][30], 0x01);
}

TEST(TickService, TwoEndOfInterruptsPerTickAndTheCountStartsAtInstallation) {
  host::VirtualPc pc(NoCard());
  InstallTickService();
  EXPECT_EQ(pc.machine().pit().Divisor(), 23855);
  const uint64_t eois = pc.machine().pic().EndOfInterrupts();
  // The 128th tick comes 128 x 23,855 input clocks after installation.
  const pc::Nanoseconds installed = pc.Now();
  pc.AdvanceTo(installed + 2'559'073'000);
  EXPECT_EQ(EffectTickCount.Load(), 127);
  pc.AdvanceTo(installed + 2'559'074'000);
  EXPECT_EQ(EffectTickCount.Load(), 128);
  EXPECT_EQ(pc.machine().pic().EndOfInterrupts() - eois, 256u);
  RemoveTickService();
  EXPECT_EQ(pc.machine().cpu().Vector(0x1C), pc::Cpu::kBiosDummyVector);
  EXPECT_EQ(pc.machine().pit().Divisor(), 0xFFFF);
  pc.Advance(pc::kSecond);
  EXPECT_EQ(EffectTickCount.Load(), 128);
}

TEST(TickService, WithoutACardNoRowIsPlayedWhateverTheDivider) {
  host::VirtualPc pc(NoCard());
  InitPlayer();
  ASSERT_FALSE(soundPresent);
  InstallTickService();
  pc.Advance(3 * pc::kSecond);
  EXPECT_EQ(currentRow, 0);  // the position is never touched
  EXPECT_EQ(tickDivider, static_cast<uint8_t>(EffectTickCount.Load()));
  RemoveTickService();
}

}  // namespace
