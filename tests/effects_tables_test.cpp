// The lookup tables: the smoothing of the texture, the polar map's values and
// the wave table.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "effects/effects.h"
#include "effects/effects_internal.h"
#include "platform/host/virtual_pc.h"

namespace {

std::vector<uint8_t> Texture() {
  std::vector<uint8_t> texels(kTextureSize);
  for (uint16_t i = 0; i < kTextureSize; ++i) texels[i] = TextureMap.Read(i);
  return texels;
}

uint16_t Polar(int x, int y) {
  return PolarMap.Read(static_cast<uint16_t>(y * 160 + x));
}

class TextureSmoothing : public ::testing::Test {
 protected:
  host::VirtualPc pc_;
};

// Compares the whole texture with one that is 0 but at the listed texels.
void ExpectTexture(const std::vector<std::pair<int, int>>& nonZero) {
  std::vector<uint8_t> want(kTextureSize, 0);
  for (auto [index, value] : nonZero)
    want[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
  const std::vector<uint8_t> got = Texture();
  for (int i = 0; i < kTextureSize; ++i) {
    ASSERT_EQ(got[static_cast<size_t>(i)], want[static_cast<size_t>(i)]) << "texel " << i;
  }
}

void SinglePeak(int index) {
  TextureMap.Fill(kTextureSize, 0);
  TextureMap.Write(static_cast<uint16_t>(index), 94);
}

// One pass over a texture that is 0 but 94 at an inner index c: the texels
// after c read c's old value, those before it read values that are new.
TEST_F(TextureSmoothing, SinglePeakAtAnInnerIndexSpreadsAsThePassVisitsIt) {
  for (int c : {256, 1000, 8191, 16127}) {
    SCOPED_TRACE(c);
    SinglePeak(c);
    SmoothTexture();
    ExpectTexture({{c - 128, 23},
                   {c - 1, 23},
                   {c, 11},
                   {c + 1, 4},
                   {c + 2, 1},
                   {c - 127, 5},
                   {c - 126, 1},
                   {c + 127, 5},
                   {c + 128, 4},
                   {c + 129, 2},
                   {c + 255, 1},
                   {c + 256, 1}});
  }
}

// Texel 0 comes first and reads only zeros; by the time its neighbours are
// visited it already holds its new value, 0.
TEST_F(TextureSmoothing, PeakAtIndexZeroVanishesBeforeAnyNeighbourReadsIt) {
  SinglePeak(0);
  SmoothTexture();
  ExpectTexture({});
}

// A peak at the last texel is read, still old, by texels 0 (left neighbour
// wraps), 127 (upper neighbour wraps), 16,255 and 16,382; the last texel then
// finds all four neighbours already new.
TEST_F(TextureSmoothing, NeighboursWrapAroundTheEndsOfTheTable) {
  SinglePeak(16383);
  SmoothTexture();
  ExpectTexture({{0, 23},
                 {1, 5},
                 {2, 1},
                 {127, 23},
                 {128, 11},
                 {129, 4},
                 {130, 1},
                 {255, 5},
                 {256, 4},
                 {257, 2},
                 {383, 1},
                 {384, 1},
                 {16255, 23},
                 {16256, 11},
                 {16257, 4},
                 {16258, 1},
                 {16382, 23},
                 {16383, 23}});
}

TEST_F(TextureSmoothing, ConstantTextureKeepsItsValueThroughAllPasses) {
  for (uint8_t value : {0, 1, 42, 94}) {
    SCOPED_TRACE(static_cast<int>(value));
    TextureMap.Fill(kTextureSize, value);
    for (int pass = 0; pass < 6; ++pass) SmoothTexture();
    EXPECT_EQ(Texture(), std::vector<uint8_t>(kTextureSize, value));
  }
}

// PrecomputeTables draws exactly 16,384 values of RandomBelow(95), one per
// texel in index order, and smooths them six times.
TEST_F(TextureSmoothing, PrecomputeDrawsOneValuePerTexelThenSmoothsSixTimes) {
  SeedRandomFromClock();
  PrecomputeTables();
  const std::vector<uint8_t> built = Texture();
  const uint16_t nextDraw = RandomBelow(60000);

  SeedRandomFromClock();
  std::vector<uint8_t> drawn(kTextureSize);
  for (auto& texel : drawn) texel = static_cast<uint8_t>(RandomBelow(95));
  EXPECT_EQ(RandomBelow(60000), nextDraw);

  SeedRandomFromClock();
  FillRandomTexture();
  EXPECT_EQ(Texture(), drawn);
  for (int pass = 0; pass < 6; ++pass) SmoothTexture();
  EXPECT_EQ(Texture(), built);

  int below30 = 0, above55 = 0;
  for (uint8_t texel : built) {
    ASSERT_LE(texel, 94);
    below30 += texel < 30;
    above55 += texel > 55;
  }
  // After six passes the texture clusters around 42.
  EXPECT_LT(below30 + above55, kTextureSize / 100);
}

class PolarMapValues : public ::testing::Test {
 protected:
  void SetUp() override { BuildPolarMap(); }
  host::VirtualPc pc_;
};

TEST_F(PolarMapValues, CentreRowAndColumn) {
  const std::vector<uint16_t> row = {708, 582, 456, 334, 128, 334, 456, 582, 708};
  const std::vector<uint16_t> column = {644, 518, 392, 270, 128, 256, 384, 512, 640};
  for (int d = -4; d <= 4; ++d) {
    EXPECT_EQ(Polar(80 + d, 50), row[static_cast<size_t>(d + 4)]) << "x " << 80 + d;
    EXPECT_EQ(Polar(80, 50 + d), column[static_cast<size_t>(d + 4)]) << "y " << 50 + d;
  }
}

TEST_F(PolarMapValues, EdgesAndCorners) {
  EXPECT_EQ(Polar(80, 99), 6400);
  EXPECT_EQ(Polar(159, 50), 10304);
  EXPECT_EQ(Polar(1, 50), 10304);
  EXPECT_EQ(Polar(1, 1), 11946);
  EXPECT_EQ(Polar(159, 99), 11946);
}

TEST_F(PolarMapValues, SumDistinctValuesAndRange) {
  uint64_t sum = 0;
  std::set<uint16_t> distinct;
  uint16_t largest = 0;
  for (uint16_t i = 0; i < kPolarSize; ++i) {
    const uint16_t p = PolarMap.Read(i);
    sum += p;
    distinct.insert(p);
    largest = std::max(largest, p);
  }
  EXPECT_EQ(sum, 103294068u);
  EXPECT_EQ(distinct.size(), 6222u);
  EXPECT_EQ(largest, 12119);
  EXPECT_LT(largest, kTextureSize);
}

// Row 0 and column 0 are never hit; every other cell is, with a radius part
// from 1 to 94 (the centre's radius-0 samples are overwritten by r = 0.5).
TEST_F(PolarMapValues, OnlyRowZeroAndColumnZeroStayEmpty) {
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 160; ++x) {
      const uint16_t p = Polar(x, y);
      if (x == 0 || y == 0) {
        ASSERT_EQ(p, 0) << x << "," << y;
      } else {
        ASSERT_GE(p >> 7, 1) << x << "," << y;
        ASSERT_LE(p >> 7, 94) << x << "," << y;
      }
    }
  }
}

class WaveTableValues : public ::testing::Test {
 protected:
  void SetUp() override { BuildWaveTable(); }
  host::VirtualPc pc_;
};

TEST_F(WaveTableValues, FirstQuarterWave) {
  const int16_t expected[17] = {21, 23, 25, 27, 29, 30, 32, 34, 35, 36, 38, 39, 39, 40, 41, 41, 41};
  for (uint16_t i = 0; i <= 16; ++i) EXPECT_EQ(WaveTable.Read(i), expected[i]) << i;
}

TEST_F(WaveTableValues, SymmetriesAndPeriod) {
  for (uint16_t i = 0; i < 256; ++i) {
    const int16_t v = WaveTable.Read(i);
    ASSERT_GE(v, 1) << i;
    ASSERT_LE(v, 41) << i;
    if (i <= 32) {
      EXPECT_EQ(WaveTable.Read(static_cast<uint16_t>(32 - i)), v) << i;
    }
    if (i < 224) {
      EXPECT_EQ(WaveTable.Read(static_cast<uint16_t>(i + 32)), 42 - v) << i;
    }
    if (i < 192) {
      EXPECT_EQ(WaveTable.Read(static_cast<uint16_t>(i + 64)), v) << i;
    }
  }
}

// PrecomputeTables builds all three; nothing else but the texture depends on
// the random source.
TEST(PrecomputeTables, BuildsAllThreeTables) {
  host::VirtualPc pc;
  SeedRandomFromClock();
  PrecomputeTables();
  EXPECT_EQ(Polar(80, 50), 128);
  EXPECT_EQ(Polar(1, 1), 11946);
  EXPECT_EQ(WaveTable.Read(16), 41);
  EXPECT_EQ(WaveTable.Read(48), 1);
}

}  // namespace
