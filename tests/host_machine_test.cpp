// The emulated PC's devices and platform services, as the core sees them.

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "platform/common/random.h"
#include "platform/host/virtual_pc.h"
#include "platform/platform.h"

namespace {

using pc::kMillisecond;
using pc::Nanoseconds;
using pc::PortAccess;

// Reads `count` characters back from the text screen. Row and column count from 0 here, while the
// console's MoveCursor counts from 1, so text written at row 10 is found in row 9.
std::string TextRow(pc::Vga& vga, int row, int from, int count) {
  std::string s;
  for (int c = from; c < from + count; ++c) s += static_cast<char>(vga.CharAt(c, row));
  return s;
}

// Shared by the timer tests, so each sets it to 0 before it installs the routine; otherwise the
// ticks of an earlier test would be counted too.
int calls = 0;
// Stands in for a program's own tick handler. It sends its own end-of-interrupt (0x20 to port
// 0x20), which the timer test below counts.
void CountingRoutine() {
  ++calls;
  PortWrite8(0x20, 0x20);
}

TEST(PortBus, UnclaimedPortsReadFFAndIgnoreWrites) {
  host::VirtualPc pc;
  PortWrite8(0x300, 0x12);
  // A word write covers two ports, 0x310 and 0x311; reading 0x311 below shows that the high byte,
  // 0x34, was not kept either.
  PortWrite16(0x310, 0x3456);
  EXPECT_EQ(PortRead8(0x300), 0xFF);
  EXPECT_EQ(PortRead8(0x311), 0xFF);
}

TEST(Timer, DivisorSetsTheTickRateAndTicksGoThroughVector1C) {
  host::VirtualPc pc;
  calls = 0;
  const FarAddress bios = GetInterruptVector(0x1C);
  // 0x36 selects counter 0 with its divisor sent low byte first, then high: 0x2F and 0x5D make
  // 0x5D2F, which is 23,855.
  PortWrite8(0x43, 0x36);
  PortWrite8(0x40, 0x2F);
  PortWrite8(0x40, 0x5D);
  EXPECT_EQ(pc.machine().pit().Divisor(), 0x5D2F);
  SetInterruptVector(0x1C, InterruptEntryFor(CountingRoutine));
  // Taken before any time passes, so that the difference below covers exactly the 50 ticks.
  const uint64_t eoisBefore = pc.machine().pic().EndOfInterrupts();
  // 50 ticks of 23,855 input clocks: 999.69 ms.
  pc.Advance(999 * pc::kMillisecond);
  EXPECT_EQ(calls, 49);
  pc.Advance(1 * pc::kMillisecond);
  EXPECT_EQ(calls, 50);
  // Two end-of-interrupts per tick: the routine's and the BIOS's own.
  EXPECT_EQ(pc.machine().pic().EndOfInterrupts() - eoisBefore, 100u);
  SetInterruptVector(0x1C, bios);
  // About five more ticks fall in these 100 ms. They go to the restored BIOS vector, so the count
  // must stay at 50.
  pc.Advance(100 * pc::kMillisecond);
  EXPECT_EQ(calls, 50);
  EXPECT_EQ(GetInterruptVector(0x1C), bios);
}

TEST(Timer, DivisorZeroMeans65536) {
  host::VirtualPc pc;
  calls = 0;
  SetInterruptVector(0x1C, InterruptEntryFor(CountingRoutine));
  // The 16-bit divisor cannot hold 65,536, so two zero bytes stand for it. Ten seconds at 18.2065
  // ticks per second give 182 whole ticks.
  PortWrite8(0x43, 0x36);
  PortWrite8(0x40, 0);
  PortWrite8(0x40, 0);
  // 18.2065 ticks per second.
  pc.Advance(10 * pc::kSecond);
  EXPECT_EQ(calls, 182);
}

TEST(Processor, TicksWhileInterruptsAreMaskedArriveWhenTheyAreEnabled) {
  host::VirtualPc pc;
  calls = 0;
  SetInterruptVector(0x1C, InterruptEntryFor(CountingRoutine));
  PortWrite8(0x43, 0x36);
  PortWrite8(0x40, 0x2F);
  PortWrite8(0x40, 0x5D);
  // Bit 0x200 of the saved flags is the processor's interrupt flag. The value saved here, with the
  // bit set, is also what enables interrupts again at the end.
  const uint16_t flags = SaveInterruptFlag();
  EXPECT_TRUE(flags & 0x200);
  DisableInterrupts();
  EXPECT_FALSE(SaveInterruptFlag() & 0x200);
  pc.Advance(100 * pc::kMillisecond);
  EXPECT_EQ(calls, 0);
  // Ticks come about 20 ms apart, so five fell due in the masked 100 ms. All five must run inside
  // this call, with no further Advance, and must not merge into one.
  RestoreInterruptFlag(flags);
  EXPECT_EQ(calls, 5);
  // Restoring a masked flag keeps interrupts masked.
  DisableInterrupts();
  const uint16_t masked = SaveInterruptFlag();
  RestoreInterruptFlag(masked);
  EXPECT_FALSE(SaveInterruptFlag() & 0x200);
  RestoreInterruptFlag(flags);
}

// The index goes to 0x3C8, then red, green and blue in turn to 0x3C9. The low six bits of 64, 255
// and 253 are 0, 63 and 61.
TEST(Vga, DacKeepsTheLowSixBitsOfEachComponent) {
  host::VirtualPc pc;
  BiosSetVideoMode(0x13);
  PortWrite8(0x3C8, 9);
  PortWrite8(0x3C9, 64);
  PortWrite8(0x3C9, 255);
  PortWrite8(0x3C9, 253);
  EXPECT_EQ(pc.machine().vga().Dac(9), (pc::Rgb6{0, 63, 61}));
}

TEST(Vga, Mode13LoadsTheDefaultPalette) {
  host::VirtualPc pc;
  BiosSetVideoMode(0x13);
  pc::Vga& vga = pc.machine().vga();
  EXPECT_EQ(vga.Dac(1), (pc::Rgb6{0, 0, 42}));
  // Colour 6 is the palette's exception: its green is halved to 21, which makes it brown instead
  // of dark yellow.
  EXPECT_EQ(vga.Dac(6), (pc::Rgb6{42, 21, 0}));
  EXPECT_EQ(vga.Dac(31), (pc::Rgb6{63, 63, 63}));
  EXPECT_EQ(vga.Dac(32), (pc::Rgb6{0, 0, 63}));
  EXPECT_EQ(vga.Dac(40), (pc::Rgb6{63, 0, 0}));
  EXPECT_EQ(vga.Dac(248), (pc::Rgb6{0, 0, 0}));
}

TEST(Vga, RetraceWaitsReturnOneRefreshApart) {
  host::VirtualPc pc;
  BiosSetVideoMode(0x13);
  // Bit 3 of port 0x3DA is set during the vertical retrace. The first loop leaves a retrace
  // already under way; without it a second call would return at once, still in the same one.
  // Nothing here calls Advance, so the loops can end only because reading the port moves the
  // virtual clock on.
  auto waitRetrace = [] {
    while (PortRead8(0x3DA) & 8) {
    }
    while (!(PortRead8(0x3DA) & 8)) {
    }
  };
  waitRetrace();
  const pc::Nanoseconds first = pc.Now();
  waitRetrace();
  const pc::Nanoseconds second = pc.Now();
  waitRetrace();
  const pc::Nanoseconds third = pc.Now();
  // 800 x 449 clocks of 25.175 MHz: 14.268 ms, about 70.086 Hz.
  EXPECT_NEAR(static_cast<double>(second - first), 14'268'123.0, 2.0);
  EXPECT_NEAR(static_cast<double>(third - second), 14'268'123.0, 2.0);
  EXPECT_EQ(pc::Vga::FrameAt(second), pc::Vga::FrameAt(first) + 1);
}

TEST(Vga, TextColoursGoThroughThePaletteAndTheCursorTakesTheCellsColour) {
  host::VirtualPc pc;
  pc::Vga& vga = pc.machine().vga();
  BiosSetVideoMode(1);
  vga.PutCell(0, 0, 0xDB, 0x01);  // a full block in colour 1
  vga.cursorColumn = 0;
  vga.cursorRow = 0;
  pc::Picture before = vga.Render(0);
  // 40 columns of 8 pixels by 25 rows of 16 lines.
  EXPECT_EQ(before.width, 320);
  EXPECT_EQ(before.height, 400);
  // Pixels are packed with blue in the low byte. The DAC's 42 of 63 is two thirds of full, as is
  // 0xAA of 255.
  EXPECT_EQ(before.pixels[0], 0x0000AAu);
  PortWrite8(0x3C8, 1);
  PortWrite8(0x3C9, 0);
  PortWrite8(0x3C9, 0);
  PortWrite8(0x3C9, 0);
  pc::Picture after = vga.Render(0);
  EXPECT_EQ(after.pixels[0], 0x000000u);
  // The cursor on a space of colour 1 is invisible too; on colour 7 it shows.
  vga.PutCell(0, 0, ' ', 0x01);
  EXPECT_EQ(vga.Render(0).pixels[13 * 320], 0x000000u);
  vga.PutCell(0, 0, ' ', 0x07);
  EXPECT_EQ(vga.Render(0).pixels[13 * 320], 0xAAAAAAu);
  // It blinks: off for the next eight refreshes.
  EXPECT_EQ(vga.Render(pc::Vga::RetraceStart(8)).pixels[13 * 320], 0x000000u);
}

// The text screen's key against each thing its picture depends on: every
// change that shows gives another key, writes and reads that change nothing
// keep it, and where it stays the picture is the same.
TEST(Vga, TheTextKeyChangesWithEverythingTheTextPictureShows) {
  // The cursor shows for eight refreshes and hides for eight: refresh 7 is the last with it on, 8
  // the first with it off, and 16 the first with it on again.
  const pc::Nanoseconds frame7 = pc::Vga::RetraceStart(7), frame8 = pc::Vga::RetraceStart(8);
  struct Case {
    const char* what;
    pc::Nanoseconds before, after;
    void (*change)(pc::Vga&);
    // Expected of the key and of the picture alike, so a key that changes without need fails as
    // well as one that misses a change.
    bool changed;
  };
  const Case cases[] = {
      {"a character", 0, 0, [](pc::Vga& v) { v.PutCell(10, 2, 'B', 0x07); }, true},
      {"an attribute", 0, 0, [](pc::Vga& v) { v.PutCell(10, 2, 'A', 0x1E); }, true},
      {"the cell as it was", 0, 0, [](pc::Vga& v) { v.PutCell(10, 2, 'A', 0x07); }, false},
      {"the cursor moved", 0, 0, [](pc::Vga& v) { v.cursorColumn = 6; }, true},
      {"the cursor moved off the screen", 0, 0, [](pc::Vga& v) { v.cursorRow = 25; }, true},
      {"the cursor moved while blinked off", frame8, frame8, [](pc::Vga& v) { v.cursorColumn = 6; },
       false},
      {"the blink phase crossed", frame7, frame8, [](pc::Vga&) {}, true},
      {"the blink phase crossed back", frame8, pc::Vga::RetraceStart(16), [](pc::Vga&) {}, true},
      {"within one blink phase", 0, frame8 - 1, [](pc::Vga&) {}, false},
      {"a whole blink period", 0, pc::Vga::RetraceStart(16), [](pc::Vga&) {}, false},
      {"a DAC entry through the ports", 0, 0,
       [](pc::Vga& v) {
         v.Write8(0x3C8, 7);
         for (uint8_t c : {63, 0, 0}) v.Write8(0x3C9, c);
       },
       true},
      {"a DAC entry as it was through the ports", 0, 0,
       [](pc::Vga& v) {
         v.Write8(0x3C8, 7);
         for (uint8_t c : {42, 42, 42}) v.Write8(0x3C9, c);
       },
       false},
      {"a DAC entry", 0, 0,
       [](pc::Vga& v) {
         v.SetDac(7, {0, 63, 0});
       },
       true},
      {"a DAC entry as it was", 0, 0,
       [](pc::Vga& v) {
         // 42 + 64 has the same low six bits as 42, so the entry ends up as it was and the key
         // must not move.
         v.SetDac(7, {42 + 64, 42, 42});
       },
       false},
      {"a scroll", 0, 0, [](pc::Vga& v) { v.ScrollUp(0x07); }, true},
      {"the mode set again", 0, 0, [](pc::Vga& v) { v.SetMode(3); }, true},
      {"40 columns", 0, 0, [](pc::Vga& v) { v.SetMode(1); }, true},
      {"reads", 0, 0,
       [](pc::Vga& v) {
         (void)v.CharAt(10, 2);
         (void)v.AttrAt(10, 2);
         (void)v.Dac(7);
         (void)v.Read8(0x3C8);
         v.Write8(0x3C8, 7);  // only where the next write goes
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh clock and display for each case, so that no change carries over into the next one.
    pc::VirtualClock clock;
    pc::Vga vga(clock);
    vga.SetMode(3);
    vga.PutCell(10, 2, 'A', 0x07);
    vga.cursorColumn = 5;
    vga.cursorRow = 3;
    const pc::Vga::TextKey before = vga.TextKeyAt(c.before);
    const pc::Picture picture = vga.Render(c.before);
    c.change(vga);
    EXPECT_EQ(!(vga.TextKeyAt(c.after) == before), c.changed);
    // Each change shows, and an unchanged key means an unchanged picture.
    EXPECT_EQ(vga.Render(c.after).pixels != picture.pixels, c.changed);
  }
}

// Random writes, cursor moves, palette changes and times: wherever the key
// stays the same, so does the picture.
TEST(Vga, EqualTextKeysGiveEqualPictures) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  // The fixed seed makes a failing step number repeatable, at least with the same standard
  // library, since the distribution's mapping is left to the library.
  std::mt19937 random(5);
  // Picks one of the listed values with equal chance, so repeating a value makes it likelier. The
  // list must not be empty: size() - 1 would wrap around.
  auto pick = [&](std::initializer_list<int> values) {
    return *(values.begin() + std::uniform_int_distribution<size_t>(0, values.size() - 1)(random));
  };
  pc::Nanoseconds t = 0;
  pc::Vga::TextKey key = vga.TextKeyAt(t);
  pc::Picture picture = vga.Render(t);
  int kept = 0, changed = 0;
  for (int step = 0; step < 600; ++step) {
    // 0 stands three times among nine values, so a third of the steps write a cell.
    switch (pick({0, 0, 0, 1, 2, 3, 4, 5, 6})) {
      case 0:
        vga.PutCell(pick({0, 1, 39, 79}), pick({0, 1, 24}),
                    static_cast<uint8_t>(pick({' ', 0, 'A', 0xDB})),
                    static_cast<uint8_t>(pick({0x07, 0x00, 0x70, 0x87})));
        break;
      case 1:
        // 80 and -1 are off the screen in both modes, 40 and 79 only in the 40-column one, so the
        // same move may or may not show.
        vga.cursorColumn = pick({0, 1, 39, 40, 79, 80, -1});
        vga.cursorRow = pick({0, 1, 24, 25});
        break;
      case 2:
        t += pc::Vga::RetraceStart(pick({0, 1, 3, 8})) + pick({0, 1, 5'000'000});
        // Time only moves forward. The extra 5 ms is less than a refresh, so the picture is also
        // taken between retraces.
        break;
      case 3:
        // In the VGA's usual text palette colours 8 to 15 use DAC entries 56 to 63. The list
        // therefore mixes entries that text can show with ones it does not reach.
        vga.SetDac(pick({0, 7, 8, 15, 56, 63, 200}),
                   {static_cast<uint8_t>(pick({0, 42})), 42, static_cast<uint8_t>(pick({42, 63}))});
        break;
      case 4:
        vga.Write8(0x3C8, static_cast<uint8_t>(pick({0, 7, 20})));
        // Only the first of an entry's three components is sent, so the key is also tried with a
        // palette write left half done.
        vga.Write8(0x3C9, static_cast<uint8_t>(pick({0, 42})));
        break;
      case 5:
        vga.ScrollUp(static_cast<uint8_t>(pick({0x07, 0x70})));
        break;
      case 6:
        // One in four of these steps, about one in 36 overall, sets a mode; doing it more often
        // would keep wiping what the other steps have built up.
        if (pick({0, 0, 0, 1})) vga.SetMode(static_cast<uint8_t>(pick({1, 3})));
        break;
    }
    const pc::Vga::TextKey now = vga.TextKeyAt(t);
    pc::Picture shown = vga.Render(t);
    // Each step is compared with the one before it. Equal keys demand equal pictures, but a
    // changed key may still go with an unchanged picture, so that is not checked here.
    if (now == key) {
      ++kept;
      ASSERT_EQ(shown.width, picture.width) << "step " << step;
      ASSERT_TRUE(shown.pixels == picture.pixels) << "step " << step;
    } else {
      ++changed;
    }
    key = now;
    picture = std::move(shown);
  }
  // Both outcomes must be frequent: if the key changed at every step, the picture comparison above
  // would never run and the test would prove nothing.
  EXPECT_GT(kept, 100);
  EXPECT_GT(changed, 100);
}

TEST(Keyboard, KeyWaitingPeeksAndTheBufferHoldsFifteen) {
  host::VirtualPc pc;
  EXPECT_FALSE(KeyWaiting());
  for (int i = 0; i < 20; ++i) pc.machine().keyboard().Press(static_cast<uint16_t>(0x1E61 + i));
  EXPECT_TRUE(KeyWaiting());
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(pc.machine().keyboard().Count(), 15u);
  // The first key pressed is still at the front, so a full buffer refuses new keys and does not
  // push out old ones.
  EXPECT_EQ(pc.machine().keyboard().Peek(), 0x1E61);
}

TEST(Console, TextWrapsAfterTheLastColumnAndScrollsAtTheBottom) {
  host::VirtualPc pc;
  StartConsole();
  SetTextMode(1);
  MoveCursor(36, 10);
  WriteText("abcdefgh");
  // Column 36 leaves five cells in a 40-column row, so "abcde" fills them and "fgh" goes on in the
  // next. That leaves the cursor at column 4 of row 11.
  EXPECT_EQ(TextRow(pc.machine().vga(), 9, 35, 5), "abcde");
  EXPECT_EQ(TextRow(pc.machine().vga(), 10, 0, 3), "fgh");
  EXPECT_EQ(CursorColumn(), 4);
  EXPECT_EQ(CursorRow(), 11);
  MoveCursor(41, 1);  // outside: ignored
  EXPECT_EQ(CursorColumn(), 4);
  MoveCursor(1, 25);
  WriteText("bottom");
  WriteLine();
  // The line end in row 25 scrolls the screen: the text moves from index 24 to 23 and the cursor
  // stays in the last row.
  EXPECT_EQ(TextRow(pc.machine().vga(), 23, 0, 6), "bottom");
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 1);
}

// Columns and rows count from 1 to the mode's last; the four corners are on
// the screen, one step past any edge is not (the cursor stays where it was).
TEST(Console, TheCursorMovesToEachCornerAndNotPastAnEdge) {
  host::VirtualPc pc;
  StartConsole();
  for (const uint8_t mode : {uint8_t(1), uint8_t(3)}) {
    SetTextMode(mode);
    const uint8_t last = mode == 1 ? 40 : 80;
    SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << ", " << int(last) << " columns");
    struct Place {
      uint8_t column, row;
    };
    for (const Place corner : {Place{1, 1}, Place{last, 1}, Place{1, 25}, Place{last, 25}}) {
      // Starting from (2, 2), which is neither a corner nor outside, means a move that was wrongly
      // ignored cannot pass because of where the previous one ended.
      MoveCursor(2, 2);
      MoveCursor(corner.column, corner.row);
      EXPECT_EQ(CursorColumn(), corner.column) << int(corner.column) << "," << int(corner.row);
      EXPECT_EQ(CursorRow(), corner.row) << int(corner.column) << "," << int(corner.row);
    }
    for (const Place outside : {Place{0, 1}, Place{uint8_t(last + 1), 1}, Place{1, 0}, Place{1, 26},
                                Place{uint8_t(last + 1), 26}}) {
      MoveCursor(2, 2);
      MoveCursor(outside.column, outside.row);
      EXPECT_EQ(CursorColumn(), 2) << int(outside.column) << "," << int(outside.row);
      EXPECT_EQ(CursorRow(), 2) << int(outside.column) << "," << int(outside.row);
    }
  }
}

TEST(Console, BiosAndDirectOutputLookTheSameAndOnlyTheBiosIsEchoed) {
  std::array<std::string, 2> rows;
  std::array<std::string, 2> logs;
  std::array<uint8_t, 2> attrs{};
  for (int direct = 0; direct < 2; ++direct) {
    host::VirtualPc pc;
    StartConsole();
    // The first pass writes through the BIOS, the second straight to video memory. Each has its
    // own machine, so screens and logs are compared from the same start.
    directVideoOutput = direct != 0;
    SetTextColour(14);
    WriteText("Hello");
    WriteLine();
    rows[direct] = TextRow(pc.machine().vga(), 1, 0, 5);
    attrs[direct] = pc.machine().vga().AttrAt(0, 1);
    logs[direct] = pc.machine().dos().ConsoleLog();
    EXPECT_EQ(CursorRow(), 3);
  }
  EXPECT_EQ(rows[0], "Hello");
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(attrs[0], 0x0E);
  EXPECT_EQ(attrs[0], attrs[1]);
  EXPECT_EQ(logs[0], "Hello\n");
  EXPECT_EQ(logs[1], "");
}

TEST(Console, SetTextColourKeepsTheBackgroundAndDropsBlinking) {
  host::VirtualPc pc;
  pc.machine().vga().PutCell(0, 1, ' ', 0x9F);  // blinking white on blue
  StartConsole();
  SetTextColour(1);
  WriteText("x");
  // 0x9F is blink (0x80), background 1 and foreground 15. The new colour replaces the low four
  // bits, the background stays and the blink bit goes, which gives 0x11.
  EXPECT_EQ(pc.machine().vga().AttrAt(0, 1), 0x11);
}

TEST(Dos, DelayAdvancesTheClockByTheGivenMilliseconds) {
  host::VirtualPc pc;
  const pc::Nanoseconds before = pc.Now();
  DelayMilliseconds(1000);
  EXPECT_EQ(pc.Now() - before, 1000 * pc::kMillisecond);
}

TEST(Dos, FailedAllocationReportsRuntimeError203) {
  pc::MachineOptions options;
  // Leaves room for the 1,084 bytes but not for 65,536, so only the second request fails.
  options.memoryLimit = 60000;
  host::VirtualPc pc(options);
  StartConsole();
  FarArray<uint8_t> small = AllocateBlock(1084);
  EXPECT_FALSE(small.IsNull());
  // No exit code used here is -1, so the check below also fails if the allocation does not end the
  // program.
  int code = -1;
  try {
    AllocateBlock(65536);
  } catch (const host::ProgramExit& exit) {
    code = exit.code;
  }
  EXPECT_EQ(code, 203);
  const std::string& log = pc.machine().dos().ConsoleLog();
  // 21 characters of text, four hex digits, a colon, four more digits, then a full stop and a line
  // end make 32. The size is asserted first because the checks below index into the log.
  ASSERT_EQ(log.size(), 32u) << log;
  EXPECT_EQ(log.substr(0, 21), "Runtime error 203 at ");
  EXPECT_EQ(log[25], ':');
  EXPECT_EQ(log.substr(30), ".\n");
  for (int i : {21, 22, 23, 24, 26, 27, 28, 29})
    EXPECT_TRUE(isxdigit(log[static_cast<size_t>(i)])) << log;
  FreeBlock(small, 1084);
  // With the small block returned, zero bytes in use shows that the failed request left nothing
  // reserved.
  EXPECT_EQ(pc.machine().dos().HeapInUse(), 0u);
}

TEST(Random, RandomBelowIsUniformAndRepeatable) {
  SeedRandom(42);
  std::map<int, int> counts;
  for (int i = 0; i < 60000; ++i) ++counts[RandomBelow(6)];
  ASSERT_EQ(counts.size(), 6u);
  for (const auto& [value, count] : counts) {
    EXPECT_GE(value, 0);
    EXPECT_LT(value, 6);
    // Each value is expected 10,000 times with a standard deviation of about 91, so 400 is more
    // than four deviations. The fixed seed gives the same counts on every run.
    EXPECT_NEAR(count, 10000, 400) << value;
  }
  SeedRandom(7);
  const uint16_t a = RandomBelow(95);
  SeedRandom(7);
  EXPECT_EQ(RandomBelow(95), a);
  // n = 1 and the largest n stay in range.
  EXPECT_EQ(RandomBelow(1), 0);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(RandomBelow(65535), 65535);
}

TEST(Random, SeedingFromTheClockUsesTheTimeOfDay) {
  pc::MachineOptions options;
  options.timeOfDaySeed = 0x0C1E2A05;
  uint16_t first[2] = {};
  for (uint16_t& value : first) {
    // A new machine for each pass with the same time of day, so both seedings start from the same
    // clock and must give the same first number.
    host::VirtualPc pc(options);
    SeedRandomFromClock();
    value = RandomBelow(60000);
  }
  EXPECT_EQ(first[0], first[1]);
}

}  // namespace
