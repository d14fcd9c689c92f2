// The emulated GF1 card on its own: register protocol, card memory, the
// voices' stepping, interpolation and loops, the volume and pan laws, the
// output gates, mixing, and the time line under virtual and live clocks.

#include "pc/gf1_chip.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/gf1_registers.h"
#include "tests/support/card.h"
#include "tools/common/wav_file.h"

namespace {

using pc::Gf1Chip;
using pc::kMillisecond;
using pc::kSecond;
using pc::Nanoseconds;
using namespace pc::gf1;
using support::Card;

constexpr uint16_t kBase = Card::kBase;

// A clock that is live to the card but set by hand, so that the audio
// thread's side can be run step by step.
class HandClock : public pc::Clock {
 public:
  pc::Nanoseconds Now() const override { return now.load(); }
  bool IsVirtual() const override { return false; }
  std::atomic<pc::Nanoseconds> now{0};
};

// The card under a virtual clock, with helpers to render and read frames.
struct VirtualClockFirst {
  pc::VirtualClock clock;
};
class VirtualCard : public VirtualClockFirst, public Card {
 public:
  VirtualCard() : Card(clock) {}
  // Renders the first frames (at 44,100 a second) and moves the clock to
  // just before the next frame.
  void RenderFrames(uint64_t frames) {
    const pc::Nanoseconds t = pc::Nanoseconds(frames * uint64_t(pc::kSecond) / 44100);
    clock.Set(std::max(t, clock.Now()));
    chip.RenderUntil(t);
  }
  int Left(size_t frame) const { return chip.Output().at(2 * frame); }
  int Right(size_t frame) const { return chip.Output().at(2 * frame + 1); }
  size_t Frames() const { return chip.Output().size() / 2; }
};

uint32_t At(uint32_t address) {
  return address << 9;
}

// A full-scale sample at full volume on a fully panned side gives this level.
constexpr double kLevel = pc::Gf1Chip::kVoiceFullScale / 128.0;  // per sample unit

double Db(double gain) {
  return 20 * std::log10(gain);
}

// ---- Register protocol and card memory -----------------------------------------

TEST(Gf1ChipPorts, ALowByteAt104IsOnlyLatchedAndRegisterSelectClearsTheLatch) {
  VirtualCard card;
  card.Select(3);
  card.bus.Write8(kBase + kRegisterSelectPort, 0x09);
  card.bus.Write8(kBase + kDataLowPort, 0x34);
  EXPECT_EQ(card.chip.Voice(3).volume, 0);
  card.bus.Write8(kBase + kDataHighPort, 0x12);
  EXPECT_EQ(card.chip.Voice(3).volume, 0x1234);
  card.bus.Write8(kBase + kRegisterSelectPort, 0x09);
  card.bus.Write8(kBase + kDataHighPort, 0x56);
  EXPECT_EQ(card.chip.Voice(3).volume, 0x5600);
  card.Reg16(kVolume, 0xABCD);
  EXPECT_EQ(card.chip.Voice(3).volume, 0xABCD);
  // An 8-bit register takes the byte at 0x105, also from a 16-bit write.
  card.Reg16(kPan, 0x0900);
  EXPECT_EQ(card.chip.Voice(3).pan, 9);
  // Voice registers read back through the read numbers.
  EXPECT_EQ(card.ReadReg(ReadNumber(kVolume)), 0xAB);
  EXPECT_EQ(card.ReadReg(ReadNumber(kVolume), true), 0xCD);
  EXPECT_EQ(card.ReadReg(ReadNumber(kPan)), 9);
}

TEST(Gf1ChipPorts, MemoryDecodes20AddressBitsWithoutAutoIncrement) {
  VirtualCard card;
  card.Poke(0x045678, 0x11);
  EXPECT_EQ(card.Peek(0x045678), 0x11);
  // Bits 20 to 23 of register 0x44 are not decoded.
  EXPECT_EQ(card.Peek(0xF45678), 0x11);
  card.Poke(0x1FFFFF, 0x22);
  EXPECT_EQ(card.chip.MemoryByte(0x0FFFFF), 0x22);
  // Two data writes without a new address land on the same byte.
  card.bus.Write8(kBase + kMemoryDataPort, 0x33);
  card.bus.Write8(kBase + kMemoryDataPort, 0x44);
  EXPECT_EQ(card.chip.MemoryByte(0x0FFFFF), 0x44);
  EXPECT_EQ(card.chip.MemoryByte(0x000000), 0x00);
  // Unclaimed ports of the card's ranges and beyond read 0xFF.
  EXPECT_EQ(card.bus.Read8(kBase + 0x00C), 0xFF);
  EXPECT_EQ(card.bus.Read8(kBase + 0x110), 0xFF);
}

// A voice at the last byte of card memory interpolates towards byte 0, as
// the address wraps: every write of byte 0 reaches that neighbour too.
TEST(Gf1ChipVoice, TheLastByteInterpolatesTowardsByteZero) {
  struct Case {
    int8_t last;
    std::vector<int8_t> byteZeroWrites;
    uint32_t fraction;  // of the position at the last byte, in 1/512
  };
  const Case cases[] = {
      {0, {100}, 256},
      {-60, {20, 120}, 384},
      {40, {-128}, 448},
      {-100, {}, 256},
  };
  for (const Case& c : cases) {
    VirtualCard card;
    card.Poke(0xFFFFF, uint8_t(c.last));
    for (int8_t value : c.byteZeroWrites) card.Poke(0, uint8_t(value));
    const int8_t zero = c.byteZeroWrites.empty() ? 0 : c.byteZeroWrites.back();
    card.Run();
    // Frequency 0 holds the voice where it stands.
    const uint32_t position = At(0xFFFFF) + c.fraction;
    card.Play(0, 0x00, position, 0, position + 1, 0x0000, 0xE000, 0);
    card.RenderFrames(8);
    const double expected = (c.last + (zero - c.last) * double(c.fraction) / 512.0) * kLevel * 0.25;
    for (size_t f = 0; f < 8; ++f)
      ASSERT_NEAR(card.Left(f), expected, 0.5 + 1e-9) << "last " << int(c.last) << " frame " << f;
  }
}

TEST(Gf1ChipPorts, PowersUpHeldInResetWithTheLineOutputOffAnd14Voices) {
  VirtualCard card;
  EXPECT_EQ(card.chip.MixControl(), 0x0B);
  EXPECT_EQ(card.chip.ResetRegister(), 0x00);
  EXPECT_EQ(card.chip.OutputRate(), 44100u);
}

// ---- Stepping and interpolation ---------------------------------------------------

// Sample bytes that no straight line fits, from address 0x1000.
int8_t Pattern(int i) {
  return int8_t((i * 37) % 201 - 100);
}

TEST(Gf1ChipVoice, StepsByFrequencyOver1024AndInterpolatesOnTheNineBitFraction) {
  for (uint16_t frequency : {0x0400, 0x0401, 0x0200, 0x0100, 0x0600, 0x00C8, 0x0070, 0x1A7B}) {
    VirtualCard card;
    for (int i = 0; i < 4096; ++i) card.Poke(0x1000 + uint32_t(i), Pattern(i));
    card.Run();
    // 0xE000: gain 2^14 * 256 / 2^24, a quarter.
    card.Play(0, 0x00, At(0x1000), 0, At(0x2000), frequency, 0xE000, 0);
    card.RenderFrames(400);
    const uint32_t step = frequency >> 1;  // 1/512 sample a frame; bit 0 unused
    for (size_t f = 0; f < 400; ++f) {
      const uint32_t p = uint32_t(f) * step;
      const double a = Pattern(int(p >> 9)), b = Pattern(int(p >> 9) + 1);
      const double expected = (a + (b - a) * (p & 511) / 512.0) * kLevel * 0.25;
      ASSERT_NEAR(card.Left(f), expected, 0.5 + 1e-9)
          << "frequency " << frequency << " frame " << f;
      ASSERT_EQ(card.Right(f), 0) << "frequency " << frequency << " frame " << f;
    }
  }
}

// Sample points a second, from the rising edges of a looped square wave; a
// voice that plays fewer than two edges fails the test that asked.
void PointsPerSecond(uint16_t frequency, double& rate) {
  rate = 0;
  VirtualCard card;
  constexpr int kHalf = 16;
  for (int i = 0; i < 2 * kHalf; ++i) card.Poke(uint32_t(0x100 + i), i < kHalf ? 100 : -100);
  card.Run();
  card.Play(0, 0x08, At(0x100), At(0x100), At(0x100 + 2 * kHalf), frequency, 0xF000, 0);
  card.RenderFrames(40 * 44100);
  std::vector<size_t> edges;
  for (size_t f = 1; f < card.Frames(); ++f)
    if (card.Left(f - 1) < 0 && card.Left(f) >= 0) edges.push_back(f);
  ASSERT_GE(edges.size(), 2u) << "frequency " << frequency << ": the voice played no square wave";
  const double frames = double(edges.back() - edges.front());
  rate = double(edges.size() - 1) * 2 * kHalf / (frames / 44100.0);
}

TEST(Gf1ChipVoice, FrequencyValuesPlayTheirSamplePointsPerSecondOnRenderedAudio) {
  double low = 0, octave = 0;
  ASSERT_NO_FATAL_FAILURE(PointsPerSecond(112, low));
  ASSERT_NO_FATAL_FAILURE(PointsPerSecond(224, octave));
  EXPECT_NEAR(low, 112 * 44100 / 1024.0, 0.5);  // 4,823.4
  EXPECT_NEAR(octave, 224 * 44100 / 1024.0, 0.5);
  EXPECT_NEAR(octave / low, 2.0, 1e-4);
}

// ---- Loops --------------------------------------------------------------------------

TEST(Gf1ChipVoice, WithoutLoopAVoiceStopsAtItsLoopEnd) {
  VirtualCard card;
  for (int i = 0; i < 120; ++i) card.Poke(uint32_t(0x2000 + i), 50);
  card.Run();
  card.Play(1, 0x00, At(0x2000), At(0x2000), At(0x2000 + 100), 0x0400, 0xF000, 0);
  card.RenderFrames(300);
  for (size_t f = 0; f < 300; ++f) ASSERT_EQ(card.Left(f) != 0, f < 100) << "frame " << f;
  card.Select(1);
  EXPECT_EQ(card.ReadReg(ReadNumber(kVoiceControl)) & 0x01, 0x01);
}

// At the loop end a forward loop jumps back by the loop's length and a
// bidirectional one turns; either way the step's overshoot past the
// boundary is kept, at both ends of a turning loop.
TEST(Gf1ChipVoice, LoopsJumpBackOrTurnKeepingTheOvershoot) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint16_t frequency;
  };
  const Case cases[] = {
      {"forward, 1.5 samples a frame", 0x08, 0x0600},
      {"forward, 1.3 samples a frame", 0x08, 0x0536},
      {"bidirectional, 1.5 samples a frame", 0x18, 0x0600},
      {"bidirectional, 1.3 samples a frame", 0x18, 0x0536},
      {"bidirectional, 2.7 samples a frame", 0x18, 0x0AD0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualCard card;
    for (int i = 0; i < 64; ++i) card.Poke(uint32_t(0x3000 + i), Pattern(i));
    card.Run();
    // A loop of 10 from 0x3004, entered from 0x3000.
    card.Play(2, c.mode, At(0x3000), At(0x3004), At(0x300E), c.frequency, 0xE000, 0);
    card.RenderFrames(2000);
    const int64_t step = c.frequency >> 1, start = At(4), end = At(14);
    int64_t p = 0;  // 1/512 sample from 0x3000
    bool backwards = false;
    for (size_t f = 0; f < 2000; ++f) {
      const double a = Pattern(int(p >> 9)), b = Pattern(int(p >> 9) + 1);
      const double expected = (a + (b - a) * double(p & 511) / 512.0) * kLevel * 0.25;
      ASSERT_NEAR(card.Left(f), expected, 0.5 + 1e-9) << "frame " << f;
      if (!backwards) {
        p += step;
        if (p >= end) {
          backwards = (c.mode & 0x10) != 0;
          p = backwards ? 2 * end - p : p - (end - start);
        }
      } else {
        p -= step;
        if (p <= start) {
          backwards = false;
          p = 2 * start - p;
        }
      }
    }
    EXPECT_EQ(card.chip.Voice(2).control & 0x01, 0);
  }
}

TEST(Gf1ChipVoice, BackwardsPlayStopsAtTheLoopStartAndBidirectionalLoopsMirror) {
  VirtualCard card;
  for (int i = 0; i < 64; ++i) card.Poke(uint32_t(0x4000 + i), Pattern(i));
  card.Run();
  card.Play(3, 0x40, At(0x4020), At(0x4010), At(0x4030), 0x0400, 0xE000, 0);
  card.Play(4, 0x18, At(0x4010), At(0x4010), At(0x401A), 0x0400, 0xE000, 15);
  card.RenderFrames(100);
  for (size_t f = 0; f < 100; ++f) {
    const double expected = f < 16 ? Pattern(0x20 - int(f)) * kLevel * 0.25 : 0;
    ASSERT_NEAR(card.Left(f), expected, 0.5) << "frame " << f;
  }
  // Bidirectional: up to the loop end and back down, in mirror image.
  for (int j = 1; j < 10; ++j) EXPECT_EQ(card.Right(size_t(10 + j)), card.Right(size_t(10 - j)));
  EXPECT_EQ(card.Right(20), card.Right(0));
  EXPECT_EQ(card.chip.Voice(3).control & 0x01, 0x01);
  EXPECT_EQ(card.chip.Voice(4).control & 0x01, 0x00);
}

// ---- Volume and pan ----------------------------------------------------------------------

TEST(Gf1ChipLevels, VolumeIsLogarithmicOverBits4To15WithFullScaleJustAboveFFF0) {
  EXPECT_NEAR(Db(pc::Gf1Chip::VolumeGain(0xFFF0)), -0.017, 0.001);
  EXPECT_DOUBLE_EQ(pc::Gf1Chip::VolumeGain(0xF308), 304.0 / 512);  // 62,216: -4.53 dB
  EXPECT_NEAR(Db(pc::Gf1Chip::VolumeGain(0x1388)), -88.59, 0.01);  // 5,000: quiet, not silent
  EXPECT_GT(pc::Gf1Chip::VolumeGain(0x1388), 0.0);
  EXPECT_EQ(pc::Gf1Chip::VolumeGain(0x0000), 0.0);
  EXPECT_EQ(pc::Gf1Chip::VolumeGain(0x000F), 0.0);  // bits 0 to 3 are not used
  // One exponent step doubles, one mantissa step is 1/256 of the octave.
  EXPECT_DOUBLE_EQ(pc::Gf1Chip::VolumeGain(0x9000) / pc::Gf1Chip::VolumeGain(0x8000), 2.0);
  EXPECT_DOUBLE_EQ(pc::Gf1Chip::VolumeGain(0x8010) / pc::Gf1Chip::VolumeGain(0x8000), 257.0 / 256);
  for (uint32_t v = 0x10; v < 0x10000; v += 0x10)
    ASSERT_GT(pc::Gf1Chip::VolumeGain(uint16_t(v)), pc::Gf1Chip::VolumeGain(uint16_t(v - 0x10)))
        << v;
}

TEST(Gf1ChipLevels, PanIsConstantPowerFromLeftToRight) {
  EXPECT_DOUBLE_EQ(pc::Gf1Chip::PanGain(0, false), 1.0);
  EXPECT_DOUBLE_EQ(pc::Gf1Chip::PanGain(0, true), 0.0);
  EXPECT_NEAR(pc::Gf1Chip::PanGain(7, false), std::sqrt(8.0 / 15), 1e-12);
  EXPECT_NEAR(pc::Gf1Chip::PanGain(7, true), std::sqrt(7.0 / 15), 1e-12);
  EXPECT_DOUBLE_EQ(pc::Gf1Chip::PanGain(15, false), 0.0);
  EXPECT_DOUBLE_EQ(pc::Gf1Chip::PanGain(15, true), 1.0);
  for (uint8_t p = 0; p < 16; ++p) {
    const double l = pc::Gf1Chip::PanGain(p, false), r = pc::Gf1Chip::PanGain(p, true);
    EXPECT_NEAR(l * l + r * r, 1.0, 1e-12) << int(p);
  }
}

TEST(Gf1ChipLevels, RenderedLevelsFollowTheVolumeAndPanLaws) {
  struct Case {
    uint16_t volume;
    uint8_t pan;
    double left, right;  // gains
  };
  const Case cases[] = {
      {0xFFF0, 0, 511.0 / 512, 0},
      {0xF308, 0, 304.0 / 512, 0},
      {0xF308, 7, 304.0 / 512 * std::sqrt(8.0 / 15), 304.0 / 512 * std::sqrt(7.0 / 15)},
      {0xF308, 15, 0, 304.0 / 512},
      {0xE000, 5, 0.25 * std::sqrt(10.0 / 15), 0.25 * std::sqrt(5.0 / 15)},
      {0x8000, 9, std::ldexp(1, -8) * std::sqrt(6.0 / 15), std::ldexp(1, -8) * std::sqrt(9.0 / 15)},
      {0x0000, 7, 0, 0},
      // The pan register holds bits 0 to 3 only.
      {0xF308, 0xF7, 304.0 / 512 * std::sqrt(8.0 / 15), 304.0 / 512 * std::sqrt(7.0 / 15)},
      {0xF308, 0x30, 304.0 / 512, 0},
  };
  for (const Case& c : cases) {
    VirtualCard card;
    for (int i = 0; i < 16; ++i) card.Poke(uint32_t(0x500 + i), 127);
    card.Run();
    card.Play(0, 0x08, At(0x500), At(0x500), At(0x510), 0x0400, c.volume, c.pan);
    card.RenderFrames(64);
    EXPECT_NEAR(card.Left(40), 127 * kLevel * c.left, 0.5) << std::hex << c.volume;
    EXPECT_NEAR(card.Right(40), 127 * kLevel * c.right, 0.5) << std::hex << c.volume;
    EXPECT_EQ(card.ReadReg(ReadNumber(kPan)), c.pan & 0x0F) << std::hex << int(c.pan);
  }
}

// ---- Output gates, active voices, mixing ------------------------------------------------

TEST(Gf1ChipOutput, SoundsOnlyWhileRunningWithTheDacOnAndTheLineOutputOn) {
  struct Case {
    uint8_t reset, mix;
    bool audible, advances;
  };
  const Case cases[] = {
      {0x03, 0x0B, false, true},  // mix control as powered up
      {0x03, 0x01, true, true},  {0x07, 0x00, true, true},   {0x01, 0x01, false, true},
      {0x03, 0x03, false, true}, {0x00, 0x01, false, false}, {0x02, 0x01, false, false},
  };
  for (const Case& c : cases) {
    VirtualCard card;
    for (int i = 0; i < 16; ++i) card.Poke(uint32_t(0x600 + i), 100);
    card.Play(0, 0x08, At(0x600), At(0x600), At(0x610), 0x0100, 0xF000, 7);
    card.Reg8(kReset, c.reset);
    card.bus.Write8(kBase + kMixControlPort, c.mix);
    card.RenderFrames(100);
    EXPECT_EQ(card.Left(50) != 0, c.audible) << int(c.reset) << " " << int(c.mix);
    EXPECT_EQ(card.Right(50) != 0, c.audible) << int(c.reset) << " " << int(c.mix);
    EXPECT_EQ(card.chip.Voice(0).position != At(0x600), c.advances)
        << int(c.reset) << " " << int(c.mix);
  }
}

TEST(Gf1ChipOutput, OnlyTheActiveVoicesPlayAndTheirCountSetsTheRate) {
  VirtualCard card;
  for (int i = 0; i < 16; ++i) card.Poke(uint32_t(0x700 + i), 100);
  card.Run();
  card.Play(14, 0x08, At(0x700), At(0x700), At(0x710), 0x0400, 0xF000, 0);
  card.RenderFrames(10);
  EXPECT_EQ(card.Left(5), 0);
  card.Reg8(kActiveVoices, 0xCE);
  EXPECT_EQ(card.chip.OutputRate(), 41160u);
  card.clock.Set(card.clock.Now() + pc::kMillisecond);
  card.chip.RenderUntil(card.clock.Now());
  EXPECT_NE(card.Left(card.Frames() - 1), 0);
  const struct {
    uint8_t reg;
    uint32_t rate;
  } rates[] = {{0xCD, 44100}, {0xDF, 19293}, {0xC0, 44100}, {0x0D, 44100}, {0xD3, 30870}};
  for (const auto& r : rates) {
    card.Reg8(kActiveVoices, r.reg);
    EXPECT_EQ(card.chip.OutputRate(), r.rate) << int(r.reg);
  }
}

TEST(Gf1ChipOutput, MixedVoicesSaturateInsteadOfWrapping) {
  struct Case {
    int voices;
    int8_t sample;
    double left;  // expected level, before saturation
  };
  const Case cases[] = {
      {1, 127, 127 * kLevel * 511 / 512},
      {2, 63, 2 * 63 * kLevel * 511 / 512},  // still inside the range
      {2, -64, -2 * 64 * kLevel * 511 / 512},
      {4, 127, 32767},
      {14, 127, 32767},
      {14, -128, -32768},
  };
  for (const Case& c : cases) {
    VirtualCard card;
    for (int i = 0; i < 16; ++i) card.Poke(uint32_t(0x800 + i), c.sample);
    card.Run();
    for (uint8_t v = 0; v < c.voices; ++v)
      card.Play(v, 0x08, At(0x800), At(0x800), At(0x810), 0x0400, 0xFFF0, 0);
    card.RenderFrames(10);
    EXPECT_NEAR(card.Left(5), std::clamp(c.left, -32768.0, 32767.0), 2.0)
        << c.voices << " voices of " << int(c.sample);
  }
}

// ---- The time line ---------------------------------------------------------------------------

TEST(Gf1ChipTimeLine, AWriteActsOnTheFirstFrameAtOrAfterItsTime) {
  struct Case {
    uint8_t activeVoices;
    pc::Nanoseconds at;
  };
  const Case cases[] = {{0xCD, 1},
                        {0xCD, 22675},
                        {0xCD, 22676},
                        {0xCD, 1'000'012'345},
                        {0xCD, 3 * pc::kSecond},
                        {0xDF, 777'777'777},
                        {0xD3, 1'234'567}};
  for (const Case& c : cases) {
    VirtualCard card;
    for (int i = 0; i < 16; ++i) card.Poke(uint32_t(0xA00 + i), 100);
    card.Reg8(kActiveVoices, c.activeVoices);
    card.Run();
    card.Play(0, 0x08, At(0xA00), At(0xA00), At(0xA10), 0x0400, 0x0000, 0);
    card.clock.Set(c.at);
    card.Select(0);
    card.Reg16(kVolume, 0xF000);
    card.clock.Set(c.at + 10 * pc::kMillisecond);
    card.chip.RenderUntil(card.clock.Now());
    const uint64_t voices = (c.activeVoices & 0x1F) + 1u;
    // The first frame whose time f * N / 617,400 s is at or after the write.
    const uint64_t first =
        (uint64_t(c.at) * 617400 + voices * pc::kSecond - 1) / (voices * pc::kSecond);
    ASSERT_GT(card.Frames(), first);
    for (size_t f = 0; f < first; ++f) ASSERT_EQ(card.Left(f), 0) << c.at << " frame " << f;
    EXPECT_NE(card.Left(size_t(first)), 0) << c.at;
  }
}

TEST(Gf1ChipTimeLine, TakingTheOutputKeepsTheTimeLineGoing) {
  VirtualCard card;
  card.RenderFrames(1000);
  EXPECT_EQ(card.chip.TakeOutput().size(), 2000u);
  EXPECT_TRUE(card.chip.Output().empty());
  card.RenderFrames(1500);
  EXPECT_EQ(card.chip.Output().size(), 1000u);
  EXPECT_EQ(card.chip.FramesRendered(), 1500u);
  // Into the caller's buffer, which holds samples of its own: the same
  // hand-over, of a voice that sounds, and the time line still goes on.
  for (int i = 0; i < 16; ++i) card.Poke(uint32_t(0xA00 + i), static_cast<uint8_t>(40 * i));
  card.Run();
  card.Play(0, 0x08, At(0xA00), At(0xA00), At(0xA10), 0x0400, 0x0000, 0);
  card.Select(0);
  card.Reg16(kVolume, 0xF000);
  std::vector<int16_t> into(7, 1);
  for (uint64_t frames : {2500u, 2600u}) {
    card.RenderFrames(frames);
    const std::vector<int16_t> rendered = card.chip.Output();
    card.chip.TakeOutput(into);
    EXPECT_EQ(into, rendered);
    EXPECT_TRUE(card.chip.Output().empty());
  }
  EXPECT_NE(std::count(into.begin(), into.end(), int16_t{0}), static_cast<ptrdiff_t>(into.size()));
  EXPECT_EQ(card.chip.FramesRendered(), 2600u);
}

// Live: the audio thread's blocks trail the clock and each queued write
// lands on the frame of its time.
TEST(Gf1ChipLive, QueuedWritesLandOnTheFrameOfTheirTime) {
  HandClock clock;
  Card card(clock);
  for (int i = 0; i < 16; ++i) card.Poke(uint32_t(0xB00 + i), 100);
  card.Run();
  card.Play(0, 0x08, At(0xB00), At(0xB00), At(0xB10), 0x0400, 0x0000, 0);
  std::vector<int16_t> block(2 * 512);
  clock.now = 100 * pc::kMillisecond;
  card.chip.Pull(block.data(), 512);  // frames up to 97 ms
  EXPECT_EQ(block[0], 0);
  // Written at 105 ms, before the block that covers it is pulled.
  clock.now = 105 * pc::kMillisecond;
  card.Select(0);
  card.Reg16(kVolume, 0xF000);
  EXPECT_EQ(card.chip.PendingWrites(), 1u);
  EXPECT_EQ(card.chip.Voice(0).volume, 0);             // not yet on the audio side
  EXPECT_EQ(card.ReadReg(ReadNumber(kVolume)), 0xF0);  // but the processor reads it back
  clock.now = 100 * pc::kMillisecond + pc::Nanoseconds(512 * 1e9 / 44100);
  card.chip.Pull(block.data(), 512);
  size_t first = 0;
  while (first < 512 && block[2 * first] == 0) ++first;
  // The block runs from 97 ms at 44,100 frames a second: 105 ms is frame 353.
  EXPECT_NEAR(double(first), 352.8, 1.0);
  EXPECT_EQ(card.chip.PendingWrites(), 0u);
}

TEST(Gf1ChipLive, AnAudioThreadAndTwoWritersShareTheCard) {
  pc::LiveClock clock;
  Card card(clock);
  for (int i = 0; i < 256; ++i) card.Poke(uint32_t(i), Pattern(i));
  card.Run();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> pulled{0};
  std::thread audio([&] {
    std::vector<int16_t> block(2 * 256);
    while (!done.load()) {
      card.chip.Pull(block.data(), 256);
      pulled += 256;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::mutex busLock;  // the processor never runs both contexts at once
  auto writer = [&](uint8_t firstVoice) {
    for (int n = 0; n < 300; ++n) {
      std::lock_guard lock(busLock);
      const uint8_t v = uint8_t(firstVoice + n % 4);
      card.Play(v, 0x08, 0, 0, At(200), uint16_t(0x100 + n), 0xE000, uint8_t(n % 16));
    }
  };
  std::thread tick(writer, 0);
  writer(4);
  tick.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  done = true;
  audio.join();
  EXPECT_GT(pulled.load(), 0u);
  EXPECT_EQ(card.chip.PendingWrites(), 0u);
}

// ---- Files and the sound device -------------------------------------------------------------

TEST(Gf1ChipFiles, WavFilesHoldTheFramesAtTheirRate) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("gf1_wav_" + std::to_string(getpid()) + ".wav");
  std::vector<int16_t> stereo;
  for (int i = 0; i < 1000; ++i) {
    stereo.push_back(int16_t(i * 30 - 15000));
    stereo.push_back(int16_t(-i));
  }
  std::string error;
  ASSERT_TRUE(tools::WriteWav(path.string(), stereo, 44100, error)) << error;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frames, 1000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<int16_t> back(2000);
  EXPECT_EQ(sf_readf_short(file, back.data(), 1000), 1000);
  sf_close(file);
  EXPECT_EQ(back, stereo);
  std::filesystem::remove(path);
  EXPECT_FALSE(tools::WriteWav("/nonexistent-dir/x.wav", stereo, 44100, error));
  EXPECT_EQ(error, std::strerror(ENOENT));
}

}  // namespace
