// The effect renderer: per-frame state, the cell rules, the screen layout of
// a frame and the frame loop's palette and tick handling.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "effects/effects.h"
#include "effects/effects_internal.h"
#include "platform/host/virtual_pc.h"
#include "show/show.h"

namespace {

constexpr uint8_t kAllTypes[] = {
    Rays, AngleWave, RadiusWave, HalfRadiusWave, RadiusWaveAngleShift, RadiusWaveTwist};

struct FrameValues {
  uint16_t textureOffset;
  int16_t waveShift;
  uint16_t scrollBase;
};

TEST(EffectState, FirstAndSecondFrames) {
  struct Case {
    uint8_t type;
    FrameValues first, second;
  };
  const Case cases[] = {
      // waveShift = Round(39.968...) - 128, then 40 - 256; textureOffset
      // 128 + Round(1.1997...) in the second frame.
      {AngleWave, {0, -88, 128}, {129, -216, 256}},
      {RadiusWave, {0, 60, 128}, {130, 60, 256}},
      {HalfRadiusWave, {0, 60, 130}, {131, 60, 260}},
      // 129 + Round(0.59999...) and -Round(0.7998...).
      {RadiusWaveAngleShift, {0, 0, 129}, {130, -1, 258}},
      {RadiusWaveTwist, {0, 0, 129}, {130, -1, 258}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EffectState state = {};
    for (const FrameValues& want : {c.first, c.second}) {
      UpdateEffectState(c.type, state);
      EXPECT_EQ(state.textureOffset, want.textureOffset);
      EXPECT_EQ(state.waveShift, want.waveShift);
      EXPECT_EQ(state.scrollBase, want.scrollBase);
    }
  }
}

TEST(EffectState, PhaseAdvancesByItsStepPerFrame) {
  const std::pair<uint8_t, double> steps[] = {{AngleWave, 0.04},
                                              {RadiusWave, 0.04},
                                              {HalfRadiusWave, 0.02},
                                              {RadiusWaveAngleShift, 0.02},
                                              {RadiusWaveTwist, 0.02}};
  for (auto [type, step] : steps) {
    EffectState state = {};
    for (int frame = 1; frame <= 100; ++frame) UpdateEffectState(type, state);
    EXPECT_NEAR(state.phase, 100 * step, 1e-9) << int{type};
  }
}

// Rays moves one texture row and one column per frame and touches nothing
// else; every value outside 2 to 6 is Rays.
TEST(EffectState, RaysStepsTheTextureOffsetBy129) {
  for (uint8_t type : {0, 1, 7, 100, 255}) {
    EffectState state = {};
    UpdateEffectState(type, state);
    EXPECT_EQ(state.textureOffset, 129);
    UpdateEffectState(type, state);
    EXPECT_EQ(state.textureOffset, 258);
    EXPECT_EQ(state.scrollBase, 0);
    EXPECT_EQ(state.waveShift, 0);
    EXPECT_EQ(state.phase, 0.0);
  }
  EffectState state = {};
  state.textureOffset = 65500;
  UpdateEffectState(Rays, state);
  EXPECT_EQ(state.textureOffset, 93);  // 16-bit wrap
}

TEST(EffectState, TickLimits) {
  const std::pair<uint8_t, uint16_t> limits[] = {{0, 128},  {1, 128},  {2, 32}, {3, 32},
                                                 {4, 32},   {5, 32},   {6, 32}, {7, 128},
                                                 {99, 128}, {255, 128}};
  for (auto [type, limit] : limits) EXPECT_EQ(EffectTickLimit(type), limit) << int{type};
}

class Renderer : public ::testing::Test {
 protected:
  Renderer() {
    // The count is the show's; it is not part of this machine's fresh start
    // when a test refers to it directly.
    EffectTickCount.Store(0);
    SeedRandomFromClock();
    PrecomputeTables();
    SetVideoMode(0x13);
  }

  uint8_t* Screen() { return pc_.machine().vga().Graphics(); }
  uint8_t Pixel(int x, int y) { return Screen()[y * 320 + x]; }

  host::VirtualPc pc_;
};

// The colour of cell (x, y) by the cell rules, with plain int arithmetic.
int ExpectedColour(uint8_t type, const EffectState& state, int cell) {
  const int p = PolarMap.Read(static_cast<uint16_t>(cell));
  const int radius = p / 128, angle = p % 128;
  auto wave = [](int k) { return WaveTable.Read(static_cast<uint16_t>(((k % 256) + 256) % 256)); };
  auto texel = [](int i) {
    return TextureMap.Read(static_cast<uint16_t>(((i % 16384) + 16384) % 16384));
  };
  const int offset = state.textureOffset, shift = state.waveShift;
  switch (type) {
    case AngleWave:
      return texel(p + 128 * wave(angle + shift) + offset);
    case RadiusWave:
      return texel(p + 128 * wave(radius + shift) + offset);
    case HalfRadiusWave:
      return texel(p + 128 * wave(radius / 2 + shift) + offset);
    case RadiusWaveAngleShift:
      return texel(p + 128 * wave(radius + shift) + wave(angle) + offset);
    case RadiusWaveTwist:
      return texel(p + 128 * wave(radius + shift) + wave(radius) + offset);
    default:
      return texel(angle + offset) / 2;
  }
}

// Every cell of a frame as its rule gives it, over states from many frames,
// including negative wave shifts (types 2, 5, 6) and offsets past 16,383.
TEST_F(Renderer, EveryCellFollowsItsTypesRule) {
  for (uint8_t type : kAllTypes) {
    SCOPED_TRACE(static_cast<int>(type));
    EffectState state = {};
    for (int frame = 1; frame <= 240; ++frame) {
      UpdateEffectState(type, state);
      if (frame % 60 != 1 && frame != 240) continue;
      DrawEffectFrame(type, state);
      for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 160; ++x) {
          ASSERT_EQ(Pixel(2 * x, 2 * y), ExpectedColour(type, state, y * 160 + x))
              << "frame " << frame << " cell " << x << "," << y;
        }
      }
    }
  }
}

// The grid of 2 x 2 blocks covers all 64,000 bytes of the screen.
TEST_F(Renderer, OneFrameWritesEveryPixelAsTwoByTwoBlocks) {
  for (uint8_t type : kAllTypes) {
    SCOPED_TRACE(static_cast<int>(type));
    std::memset(Screen(), 0xEE, 64000);  // no texel or half texel is 0xEE
    EffectState state = {};
    UpdateEffectState(type, state);
    DrawEffectFrame(type, state);
    for (int y = 0; y < 200; y += 2) {
      for (int x = 0; x < 320; x += 2) {
        const uint8_t c = Pixel(x, y);
        ASSERT_NE(c, 0xEE) << x << "," << y;
        ASSERT_EQ(Pixel(x + 1, y), c) << x << "," << y;
        ASSERT_EQ(Pixel(x, y + 1), c) << x << "," << y;
        ASSERT_EQ(Pixel(x + 1, y + 1), c) << x << "," << y;
      }
    }
  }
}

// Every value a PolarMap cell can hold (radius below 100, any angle), each
// in some cell, with offsets that put texture runs across the texture's end
// and wave shifts of every sign: each cell as its rule gives it. With the
// show's wave table, and with one of values of both signs that spreads type
// 5's column shifts over more than one texture row.
TEST_F(Renderer, EveryCellValueUnderShiftsThatWrap) {
  for (uint16_t cell = 0; cell < kPolarSize; ++cell) {
    PolarMap.Write(cell, static_cast<uint16_t>((cell * 7u) % kColourSize));
  }
  const FrameValues states[] = {
      {0, 0, 0},       {16383, 1, 0},         {16384 - 64, -5, 0},   {65535, -128, 0},
      {12345, 127, 0}, {16384 + 77, -255, 0}, {32768 - 129, 255, 0}, {200, -32768, 0},
  };
  for (const bool scattered : {false, true}) {
    if (scattered) {
      for (uint16_t i = 0; i < kWaveSize; ++i) {
        WaveTable.Write(i, static_cast<int16_t>((i * 97) % 301 - 150));
      }
    }
    PrepareFrameTables();
    for (uint8_t type : kAllTypes) {
      for (const FrameValues& values : states) {
        SCOPED_TRACE(testing::Message()
                     << "type " << int{type} << " offset " << values.textureOffset << " shift "
                     << values.waveShift << (scattered ? " scattered wave" : ""));
        EffectState state = {};
        state.textureOffset = values.textureOffset;
        state.waveShift = values.waveShift;
        DrawEffectFrame(type, state);
        for (int cell = 0; cell < kPolarSize; ++cell) {
          const int x = cell % 160, y = cell / 160;
          ASSERT_EQ(Pixel(2 * x, 2 * y), ExpectedColour(type, state, cell)) << "cell " << cell;
          ASSERT_EQ(Pixel(2 * x + 1, 2 * y + 1), Pixel(2 * x, 2 * y)) << "cell " << cell;
        }
      }
    }
  }
}

// Hand-made tables: every cell value 0 and one marked entry in each table,
// so a wrong wrap shows as a colour other than the marked texel's.
TEST_F(Renderer, NegativeWaveIndexAndLargeTextureIndexWrap) {
  PolarMap.Fill(kPolarSize, 0);
  WaveTable.Fill(kWaveSize, 0);
  TextureMap.Fill(kTextureSize, 0);
  WaveTable.Write(251, 3);  // wave index 0 - 5
  TextureMap.Write(5, 77);  // texture index 16,384 + 5
  PrepareFrameTables();
  EffectState state = {};
  state.waveShift = -5;
  state.textureOffset = 16384 + 5 - 3 * 128;
  for (uint8_t type :
       {AngleWave, RadiusWave, HalfRadiusWave, RadiusWaveAngleShift, RadiusWaveTwist}) {
    SCOPED_TRACE(static_cast<int>(type));
    std::memset(Screen(), 0, 64000);
    DrawEffectFrame(type, state);
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(Screen()[i], 77) << i;
  }
  // Rays: angle 0 + offset 16,389 reads texel 5, halved.
  state.textureOffset = 16389;
  DrawEffectFrame(Rays, state);
  for (int i = 0; i < 64000; ++i) ASSERT_EQ(Screen()[i], 38) << i;
}

class RunEffectTest : public Renderer {
 protected:
  RunEffectTest() { recorder_.Attach(pc_.machine().bus(), &pc_.clock()); }

  // Completed retrace waits: status reads that find bit 3 set after one
  // that found it clear.
  uint64_t Frames() const {
    uint64_t frames = 0;
    bool clearSeen = false;
    for (const pc::PortAccess& a : recorder_.accesses) {
      if (a.kind != pc::PortAccess::kRead8 || a.port != 0x3DA) continue;
      const bool retrace = (a.value & 0x08) != 0;
      if (retrace && clearSeen) ++frames;
      clearSeen = !retrace;
    }
    return frames;
  }
  size_t DacCalls() const { return recorder_.Count(pc::PortAccess::kWrite8, 0x3C8); }

  host::VirtualPc& pc() { return pc_; }
  pc::PortRecorder recorder_;
};

// The test of the tick count follows the drawing: a call that starts at or
// past its limit still draws one whole frame, with the first frame's state.
TEST_F(RunEffectTest, DrawsExactlyOneFrameWhenTheLimitIsAlreadyReached) {
  for (uint8_t type : kAllTypes) {
    for (uint16_t count : {EffectTickLimit(type), static_cast<uint16_t>(EffectTickLimit(type) + 1),
                           static_cast<uint16_t>(0xFFFF)}) {
      SCOPED_TRACE(testing::Message() << "type " << int{type} << " count " << count);
      EffectTickCount.Store(count);
      std::memset(Screen(), 0xEE, 64000);
      recorder_.Clear();
      RunEffect(type);
      EXPECT_EQ(Frames(), 1u);
      EXPECT_EQ(EffectTickCount.Load(), count);
      EffectState first = {};
      UpdateEffectState(type, first);
      for (int cell = 0; cell < 16000; cell += 7) {
        ASSERT_EQ(Pixel(2 * (cell % 160), 2 * (cell / 160)), ExpectedColour(type, first, cell));
      }
    }
  }
}

// One palette scheme per effect; Rays gets scheme 3 a second time and a white
// entry 7 on top of it.
TEST_F(RunEffectTest, PaletteAtTheStartOfEachEffect) {
  for (uint8_t type : {0, 1, 2, 3, 4, 5, 6, 7, 200}) {
    SCOPED_TRACE(static_cast<int>(type));
    const bool rays = type < 2 || type > 6;
    EffectTickCount.Store(EffectTickLimit(type));
    recorder_.Clear();
    RunEffect(type);
    EXPECT_LT(effectScheme, 6);
    EXPECT_EQ(DacCalls(), rays ? 129u : 64u);
    // The DAC is written before the first retrace wait.
    size_t lastDac = 0, firstStatus = recorder_.accesses.size();
    for (size_t i = 0; i < recorder_.accesses.size(); ++i) {
      const pc::PortAccess& a = recorder_.accesses[i];
      if (a.port == 0x3C8 || a.port == 0x3C9) lastDac = i;
      if (a.port == 0x3DA && firstStatus == recorder_.accesses.size()) firstStatus = i;
    }
    EXPECT_LT(lastDac, firstStatus);
    if (rays) {
      const pc::Vga& vga = pc().machine().vga();
      EXPECT_EQ(vga.Dac(7), (pc::Rgb6{63, 63, 63}));
      for (int i = 0; i < 32; ++i) {  // scheme 3's high half is the last one written
        EXPECT_EQ(vga.Dac(32 + i).g, i / 2 + 8) << i;
        EXPECT_EQ(vga.Dac(32 + i).b, i + 31) << i;
      }
    }
  }
}

// A full effect with the tick service running: frames until the tick count
// reaches the limit, about 70 frames per 50 ticks, and RunEffect never writes
// the count itself.
TEST_F(RunEffectTest, RunsUntilTheTickCountReachesTheLimit) {
  InstallTickService();
  for (uint8_t type : {AngleWave, RadiusWaveTwist, Rays}) {
    SCOPED_TRACE(static_cast<int>(type));
    EffectTickCount.Store(0);
    recorder_.Clear();
    RunEffect(type);
    const uint16_t limit = EffectTickLimit(type);
    EXPECT_EQ(EffectTickCount.Load(), limit);
    const double expectedFrames = limit * 70.086 / 50.018;
    EXPECT_NEAR(static_cast<double>(Frames()), expectedFrames, 1.5);
  }
  RemoveTickService();
}

// The whole of a run of type 1 or 7 equals a run of type 0 from the same
// machine state: the same palette draws, the same frames, the same screen.
TEST(RunEffectAliases, TypesOneAndSevenRunAsRays) {
  struct Result {
    std::vector<uint8_t> screen;
    std::vector<pc::Rgb6> dac;
    uint64_t frames;
  };
  auto run = [](uint8_t type) {
    host::VirtualPc pc;
    EffectTickCount.Store(0);
    SeedRandomFromClock();
    PrecomputeTables();
    SetVideoMode(0x13);
    InstallTickService();
    RunEffect(type);
    RemoveTickService();
    const pc::Vga& vga = pc.machine().vga();
    Result result{
        std::vector<uint8_t>(vga.Graphics(), vga.Graphics() + 64000), {}, vga.RetracesSeen()};
    for (int i = 0; i < 256; ++i) result.dac.push_back(vga.Dac(i));
    return result;
  };
  const Result rays = run(Rays);
  EXPECT_GT(rays.frames, 170u);  // 128 ticks from the install
  for (uint8_t type : {1, 7}) {
    const Result other = run(type);
    EXPECT_EQ(other.frames, rays.frames) << int{type};
    EXPECT_TRUE(other.dac == rays.dac) << int{type};
    EXPECT_TRUE(other.screen == rays.screen) << int{type};
  }
}

}  // namespace
