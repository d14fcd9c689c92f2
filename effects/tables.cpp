// The three lookup tables that the effects read for every cell of a frame.

#include "effects/effects_internal.h"
#include "platform/platform.h"

FAR_TABLE(uint8_t, TextureMap, kTextureSize);
FAR_TABLE(uint16_t, PolarMap, kPolarSize);
FAR_TABLE(int16_t, WaveTable, kWaveSize);

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kTexelLevels = 95;  // texels 0 to 94
constexpr uint8_t kSmoothingPasses = 6;
constexpr uint16_t kRadiusSteps = 200;  // r = 0, 0.5, ... 99.5
constexpr uint16_t kAngleSteps = 628;   // a = 0, 0.01, ... 6.27
constexpr double kAngleUnitsPerRadian = 40.76;

}  // namespace

void FillRandomTexture() {
  const FarArray<uint8_t> texture = TextureMap;
  for (uint16_t i = 0; i < kTextureSize; ++i) {
    texture.Write(i, static_cast<uint8_t>(RandomBelow(kTexelLevels)));
  }
}

// In place and in index order: a neighbour already visited in this pass gives
// its new value. The texel's own value takes no part.
void SmoothTexture() {
  const FarArray<uint8_t> texture = TextureMap;
  for (uint16_t i = 0; i < kTextureSize; ++i) {
    const uint16_t sum =
        static_cast<uint16_t>(texture.Read(static_cast<uint16_t>(i + 128) & kTextureMask) +
                              texture.Read(static_cast<uint16_t>(i - 128) & kTextureMask) +
                              texture.Read(static_cast<uint16_t>(i + 1) & kTextureMask) +
                              texture.Read(static_cast<uint16_t>(i - 1) & kTextureMask));
    texture.Write(i, static_cast<uint8_t>(sum / 4));
  }
}

// Every cell gets radius * 128 + angle index of the last sample that lands on
// it; row 0 and column 0 are never hit and keep 0.
void BuildPolarMap() {
  const FarArray<uint16_t> polar = PolarMap;
  for (uint16_t j = 0; j < kRadiusSteps; ++j) {
    const double r = j * 0.5;
    const uint16_t radiusPart = static_cast<uint16_t>(Round(r) * 128);
    for (uint16_t k = 0; k < kAngleSteps; ++k) {
      const double a = k * 0.01;
      const int32_t x = Round(Sine(a) * r) + 80;
      const int32_t y = Round(Cosine(a) * r) + 50;
      if (x > 0 && x < kPolarWidth && y > 0 && y < kPolarHeight) {
        const uint16_t anglePart = static_cast<uint16_t>(Round(a * kAngleUnitsPerRadian) & 0x7F);
        polar.Write(static_cast<uint16_t>(y * kPolarWidth + x),
                    static_cast<uint16_t>(radiusPart + anglePart));
      }
    }
  }
}

void BuildWaveTable() {
  const FarArray<int16_t> wave = WaveTable;
  for (uint16_t i = 0; i < kWaveSize; ++i) {
    wave.Write(i, static_cast<int16_t>(Round(Sine(i * kPi / 32) * 20) + 21));
  }
}

void PrecomputeTables() {
  FillRandomTexture();
  for (uint8_t pass = 0; pass < kSmoothingPasses; ++pass) SmoothTexture();
  BuildPolarMap();
  BuildWaveTable();
  PrepareFrameTables();
}
