// The effect renderer: one effect is a palette scheme and then frames of the
// 160 x 100 cell grid, each cell a 2 x 2 pixel block, until its tick limit.

#include "effects/effects_internal.h"
#include "effects/tick_count.h"
#include "platform/platform.h"

uint8_t effectScheme;

namespace {

constexpr uint16_t kRaysTickLimit = 128;
constexpr uint16_t kWaveTickLimit = 32;
constexpr uint16_t kRaysTextureStep = 129;  // one row down, one column along
constexpr uint16_t kRowWords = 160;         // 320 pixels in 16-bit words
constexpr uint8_t kSchemeCount = 6;
constexpr uint8_t kRaysScheme = 3;
constexpr uint8_t kRaysHighlight = 7;
constexpr uint8_t kFullIntensity = 63;

bool IsWaveType(uint8_t effectType) {
  return effectType >= AngleWave && effectType <= RadiusWaveTwist;
}

int16_t RoundTimes(double scale, double value) {
  return static_cast<int16_t>(Round(scale * value));
}

// Writes one cell as two words whose bytes are both the colour: the block's
// top line at word w, its bottom line one screen line (160 words) further.
inline void PutCell(const FarArray<uint16_t>& frame, uint16_t word, uint8_t colour) {
  const uint16_t pair = static_cast<uint16_t>(colour | (colour << 8));
  frame.Write(word, pair);
  frame.Write(static_cast<uint16_t>(word + kRowWords), pair);
}

void DrawRays(uint16_t textureOffset) {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint16_t> polar = PolarMap;
  const FarArray<uint16_t> frame = FrameMemory();
  uint16_t cell = 0;
  uint16_t word = 0;
  for (uint16_t y = 0; y < kPolarHeight; ++y) {
    for (uint16_t x = 0; x < kPolarWidth; ++x) {
      const uint16_t angle = polar.Read(cell) & 0x7F;
      const uint8_t colour = static_cast<uint8_t>(
          texture.Read(static_cast<uint16_t>(angle + textureOffset) & kTextureMask) >> 1);
      PutCell(frame, word, colour);
      ++cell;
      ++word;
    }
    word = static_cast<uint16_t>(word + kRowWords);
  }
}

// The wave types differ only in the wave index k and the extra term e of
// their cell rule; one instance of the loop per type keeps the rule's choice
// out of the loop.
template <uint8_t Type>
void DrawWave(uint16_t textureOffset, uint16_t waveShift) {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint16_t> polar = PolarMap;
  const FarArray<int16_t> wave = WaveTable;
  const FarArray<uint16_t> frame = FrameMemory();
  uint16_t cell = 0;
  uint16_t word = 0;
  for (uint16_t y = 0; y < kPolarHeight; ++y) {
    for (uint16_t x = 0; x < kPolarWidth; ++x) {
      const uint16_t p = polar.Read(cell);
      uint16_t k;
      uint16_t e = 0;
      if constexpr (Type == AngleWave) {
        k = p & 0x7F;
      } else if constexpr (Type == HalfRadiusWave) {
        k = p >> 8;
      } else {
        k = p >> 7;
      }
      if constexpr (Type == RadiusWaveAngleShift) {
        e = static_cast<uint16_t>(wave.Read(p & 0x7F));
      } else if constexpr (Type == RadiusWaveTwist) {
        e = static_cast<uint16_t>(wave.Read(p >> 7));
      }
      const uint16_t bend =
          static_cast<uint16_t>(wave.Read(static_cast<uint16_t>(k + waveShift) & kWaveMask)) << 7;
      const uint16_t index = static_cast<uint16_t>(p + bend + e + textureOffset) & kTextureMask;
      PutCell(frame, word, texture.Read(index));
      ++cell;
      ++word;
    }
    word = static_cast<uint16_t>(word + kRowWords);
  }
}

}  // namespace

uint16_t EffectTickLimit(uint8_t effectType) {
  return IsWaveType(effectType) ? kWaveTickLimit : kRaysTickLimit;
}

// Types 2 to 6 in three ordered steps: the texture offset from the state as it
// stands, then the advance of scrollBase and phase, then the wave shift from
// the advanced values.
void UpdateEffectState(uint8_t effectType, EffectState& state) {
  switch (effectType) {
    case AngleWave:
      state.textureOffset =
          static_cast<uint16_t>(state.scrollBase + RoundTimes(30, Sine(state.phase)));
      state.scrollBase = static_cast<uint16_t>(state.scrollBase + 128);
      state.phase += 0.04;
      state.waveShift =
          static_cast<int16_t>(RoundTimes(40, Cosine(state.phase)) - state.scrollBase);
      break;
    case RadiusWave:
      state.textureOffset =
          static_cast<uint16_t>(state.scrollBase + RoundTimes(60, Sine(state.phase)));
      state.scrollBase = static_cast<uint16_t>(state.scrollBase + 128);
      state.phase += 0.04;
      state.waveShift = RoundTimes(60, Cosine(state.phase));
      break;
    case HalfRadiusWave:
      state.textureOffset =
          static_cast<uint16_t>(state.scrollBase + RoundTimes(60, Sine(state.phase / 2)));
      state.scrollBase = static_cast<uint16_t>(state.scrollBase + 130);
      state.phase += 0.02;
      state.waveShift = RoundTimes(60, Cosine(state.phase));
      break;
    case RadiusWaveAngleShift:
    case RadiusWaveTwist:
      state.textureOffset =
          static_cast<uint16_t>(state.scrollBase + RoundTimes(60, Sine(state.phase / 2)));
      state.scrollBase = static_cast<uint16_t>(state.scrollBase + 129);
      state.phase += 0.02;
      state.waveShift = static_cast<int16_t>(-RoundTimes(20, Sine(state.phase)));
      break;
    default:  // Rays
      state.textureOffset = static_cast<uint16_t>(state.textureOffset + kRaysTextureStep);
      break;
  }
}

void DrawEffectFrame(uint8_t effectType, const EffectState& state) {
  const uint16_t offset = state.textureOffset;
  const uint16_t shift = static_cast<uint16_t>(state.waveShift);
  switch (effectType) {
    case AngleWave:
      DrawWave<AngleWave>(offset, shift);
      break;
    case RadiusWave:
      DrawWave<RadiusWave>(offset, shift);
      break;
    case HalfRadiusWave:
      DrawWave<HalfRadiusWave>(offset, shift);
      break;
    case RadiusWaveAngleShift:
      DrawWave<RadiusWaveAngleShift>(offset, shift);
      break;
    case RadiusWaveTwist:
      DrawWave<RadiusWaveTwist>(offset, shift);
      break;
    default:
      DrawRays(offset);
      break;
  }
}

void RunEffect(uint8_t effectType) {
  effectScheme = static_cast<uint8_t>(RandomBelow(kSchemeCount));
  ApplyPaletteScheme(effectScheme);
  if (!IsWaveType(effectType)) {
    ApplyPaletteScheme(kRaysScheme);
    SetDacColor(kRaysHighlight, kFullIntensity, kFullIntensity, kFullIntensity);
  }
  const uint16_t limit = EffectTickLimit(effectType);
  EffectState state = {};
  do {
    WaitRetrace();
    UpdateEffectState(effectType, state);
    DrawEffectFrame(effectType, state);
  } while (EffectTickCount.Load() < limit);
}
