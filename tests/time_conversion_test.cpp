// Conversions between emulated time and the counts of the PC's rates (timer
// ticks, display refreshes, output frames of the card), at the start and far
// beyond a day of emulated time, where products of times and rates no longer
// fit 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "pc/clock.h"
#include "pc/gf1_chip.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "tools/capture/recorder.h"

namespace {

using pc::kSecond;
using pc::Nanoseconds;
using pc::Vga;

constexpr pc::Nanoseconds kMinute = 60 * pc::kSecond;
constexpr pc::Nanoseconds kHour = 60 * kMinute;
constexpr pc::Nanoseconds kDay = 24 * kHour;

// Emulated times to try: the start, around the old limit of about 366 s,
// and from a day to a year.
constexpr pc::Nanoseconds kTimes[] = {0,
                                      1,
                                      pc::kSecond,
                                      366 * pc::kSecond,
                                      367 * pc::kSecond + 123'456'789,
                                      kHour,
                                      kDay - 1,
                                      kDay,
                                      kDay + 14'268'123,
                                      3 * kDay + 7,
                                      30 * kDay + 999'999'999,
                                      365 * kDay,
                                      10 * 365 * kDay + 5};

// The refresh runs at 25,175,000 / (800 x 449) = 125,875 / 1,796 Hz:
// refresh 125,875 n starts exactly at 1,796 n seconds.
TEST(TimeConversions, RetracesStartOnTheDisplayClockAtAnyTime) {
  const int64_t exact[] = {0, 1, 48, 49, 50, 1000, 17'600, 176'000};
  for (int64_t n : exact) {
    SCOPED_TRACE(n);
    EXPECT_EQ(pc::Vga::RetraceStart(125'875 * n), 1'796 * n * pc::kSecond);
    EXPECT_EQ(pc::Vga::FrameAt(1'796 * n * kSecond), 125'875 * n);
    EXPECT_EQ(pc::Vga::FrameAt(1'796 * n * kSecond - 1), 125'875 * n - 1);
  }
  for (pc::Nanoseconds t : kTimes) {
    SCOPED_TRACE(t);
    const int64_t frame = pc::Vga::FrameAt(t);
    // The frame is the one whose refresh holds t, and its index is t times
    // the rate, rounded down.
    EXPECT_LE(pc::Vga::RetraceStart(frame), t);
    EXPECT_GT(pc::Vga::RetraceStart(frame + 1), t);
    EXPECT_EQ(frame,
              static_cast<int64_t>(static_cast<long double>(t) * 125'875 / 1'796 / pc::kSecond));
    // One refresh lasts 14,268,123.6 ns, rounded to whole nanoseconds.
    const pc::Nanoseconds period = pc::Vga::RetraceStart(frame + 1) - pc::Vga::RetraceStart(frame);
    EXPECT_GE(period, 14'268'123);
    EXPECT_LE(period, 14'268'124);
    EXPECT_EQ(pc::Vga::RetraceEnd(frame) - pc::Vga::RetraceStart(frame), pc::Vga::kRetraceTime);
  }
  EXPECT_EQ(pc::Vga::FrameAt(-1), -1);
}

// The status register's retrace bit at and beyond a day: each read that
// would show no change waits for the next edge, retrace start then end.
TEST(TimeConversions, TheRetraceBitFollowsTheDisplayClockAfterDays) {
  for (pc::Nanoseconds start : {kDay, 7 * kDay + 5'000'000, 365 * kDay}) {
    SCOPED_TRACE(start);
    pc::VirtualClock clock;
    clock.Set(start);
    pc::Vga vga(clock);
    vga.waitUntil = [&](pc::Nanoseconds t) { clock.Set(t); };
    const int64_t frame = pc::Vga::FrameAt(start);
    const bool inRetrace = start < pc::Vga::RetraceEnd(frame);
    // The first read shows the state at the start.
    EXPECT_EQ(vga.Read8(0x3DA) != 0, inRetrace);
    int64_t next = frame + 1;
    if (inRetrace) {
      EXPECT_EQ(vga.Read8(0x3DA), 0x00);
      EXPECT_EQ(clock.Now(), pc::Vga::RetraceEnd(frame));
    }
    for (int i = 0; i < 3; ++i, ++next) {
      EXPECT_EQ(vga.Read8(0x3DA), 0x08);
      EXPECT_EQ(clock.Now(), pc::Vga::RetraceStart(next));
      EXPECT_EQ(vga.Read8(0x3DA), 0x00);
      EXPECT_EQ(clock.Now(), pc::Vga::RetraceEnd(next));
    }
  }
}

// The timer: tick k of divisor d falls at k d / 1,193,182 s after the
// counter's restart, so tick 1,193,182 n of divisor 1 at n seconds.
TEST(TimeConversions, TimerTicksFallOnTheInputClockAtAnyTime) {
  struct Case {
    uint16_t divisor;  // as written, 0 meaning 65,536
    uint64_t index;
    pc::Nanoseconds time;
  };
  const Case cases[] = {
      {1, 1'193'182, pc::kSecond},
      {1, 1'193'182ull * 86'400, kDay},
      {2, 1'193'182ull * 86'400 * 365, 2 * 365 * kDay},
      {23'855, 1'193'182ull * 3'600, 23'855 * kHour},
      {0, 1'193'182ull * 86'400, 65'536 * kDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.divisor << " tick " << c.index);
    pc::VirtualClock clock;
    pc::Pit pit(clock);
    pit.Write8(0x43, 0x36);
    pit.Write8(0x40, uint8_t(c.divisor & 0xFF));
    pit.Write8(0x40, uint8_t(c.divisor >> 8));
    EXPECT_EQ(pit.TickTime(c.index), c.time);
    EXPECT_EQ(pit.FirstTickIndexAfter(c.time), c.index + 1);
    EXPECT_EQ(pit.FirstTickIndexAfter(c.time - 1), c.index);
  }
  // At any time, the first tick after it is the next one.
  for (uint16_t divisor : {uint16_t{23'855}, uint16_t{0}}) {
    pc::VirtualClock clock;
    pc::Pit pit(clock);
    pit.Write8(0x43, 0x36);
    pit.Write8(0x40, uint8_t(divisor & 0xFF));
    pit.Write8(0x40, uint8_t(divisor >> 8));
    for (pc::Nanoseconds t : kTimes) {
      SCOPED_TRACE(testing::Message() << divisor << " at " << t);
      const uint64_t index = pit.FirstTickIndexAfter(t);
      EXPECT_GT(pit.TickTime(index), t);
      if (index > 1) {
        EXPECT_LE(pit.TickTime(index - 1), t);
      }
    }
  }
}

// A virtual PC run to a day and beyond: the BIOS's 18.2 Hz ticks all arrive,
// as many as the timer's input clock gives.
TEST(TimeConversions, AVirtualPcDeliversEveryTickOfADay) {
  pc::MachineOptions options;
  auto owned = std::make_unique<pc::VirtualClock>();
  pc::VirtualClock& virtualClock = *owned;
  pc::Machine machine(std::move(owned), options);
  pc::Pit& pit = machine.pit();
  uint64_t next = 1;
  for (pc::Nanoseconds until : {kDay, kDay + kHour}) {
    for (pc::Nanoseconds due = pit.TickTime(next); due <= until; due = pit.TickTime(++next)) {
      virtualClock.Set(due);
      machine.DeliverTick();
    }
    // 65,536 input clocks a tick.
    const auto expected =
        static_cast<uint64_t>(pc::MulDivFloor(until, pc::Pit::kInputHz, 65'536 * kSecond));
    EXPECT_EQ(machine.TicksDelivered(), expected);
  }
}

// The capture's sample column: output frames of the card's rate before t.
TEST(TimeConversions, AudioFramesBeforeATimeAtAnyTime) {
  struct Case {
    uint32_t rate;
    pc::Nanoseconds time;
    uint64_t frames;
  };
  const Case cases[] = {
      {44'100, 0, 0},
      {44'100, 1, 1},
      {44'100, kSecond, 44'100},
      {44'100, kSecond + 1, 44'101},
      {44'100, kDay, 44'100ull * 86'400},
      {44'100, kDay + 1, 44'100ull * 86'400 + 1},
      {44'100, 365 * kDay, 44'100ull * 86'400 * 365},
      {617'400 / 32, 30 * kDay, 19'293ull * 86'400 * 30},
      {48'000, 10 * 365 * kDay - 1, 48'000ull * 86'400 * 3'650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz at " << c.time);
    EXPECT_EQ(capture::AudioFramesBefore(c.time, c.rate), c.frames);
  }
}

// The card's output frames: f * N / 617,400 s at N active voices (44,100 Hz
// at 14 voices, 19,293.75 Hz at 32).
TEST(TimeConversions, CardOutputFramesOnTheirTimeLineAtAnyTime) {
  struct Case {
    int voices;
    pc::Nanoseconds span;
    uint64_t frames;  // frames that start within the span
  };
  const Case cases[] = {
      {14, 0, 0},
      {14, 1, 1},
      {14, pc::kSecond, 44'100},
      {14, pc::kSecond + 1, 44'101},
      {14, kDay, 44'100ull * 86'400},
      {14, kDay + 1, 44'100ull * 86'400 + 1},
      {14, 365 * kDay, 44'100ull * 86'400 * 365},
      {32, 4 * pc::kSecond, 77'175},
      {32, 30 * kDay, 50'009'400'000ull},
      {32, 30 * kDay + 1, 50'009'400'001ull},
      {20, 10 * 365 * kDay, 30'870ull * 86'400 * 3'650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.voices << " voices, " << c.span << " ns");
    EXPECT_EQ(pc::Gf1Chip::FramesInTime(c.span, c.voices), c.frames);
    // The next frame starts at the span's end or after it, the last one
    // counted within it.
    EXPECT_GE(pc::Gf1Chip::TimeOfFrames(c.frames, c.voices), c.span);
    if (c.frames > 0) {
      EXPECT_LE(pc::Gf1Chip::TimeOfFrames(c.frames - 1, c.voices), c.span);
    }
  }
}

}  // namespace
