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

}  // namespace

// Per frame the renderer first works out the colour of every value a
// PolarMap cell can hold (radius * 128 + angle, radius below 100) into
// CellColours, from a row term per radius and a column term per angle; then
// one loop, the same for every type, draws each cell in the colour of its
// value. The table costs 12,800 entries a frame against 16,000 cells, and for
// the radius waves each of its rows is a run of 128 neighbouring texels.

FAR_TABLE(uint8_t, CellColours, kColourSize);

namespace {

// The texture index of colour (radius r, angle a) is
// (RowTerm[r] + ColumnTerm[a]) AND 0x3FFF for the wave types.
uint16_t RowTerm[kRadiusCount];
uint16_t ColumnTerm[kAngleCount];

// For each group of four angles (4 g to 4 g + 3), the radii from
// spanFirst[g] up to spanEnd[g] (excluded) cover every PolarMap value that
// lies in the group: ColoursFromTerms builds only those entries.
constexpr uint16_t kAngleGroups = kAngleCount / 4;
uint8_t spanFirst[kAngleGroups];
uint8_t spanEnd[kAngleGroups];

uint16_t Bend(uint16_t waveIndex) {
  return static_cast<uint16_t>(static_cast<uint16_t>(WaveTable.Read(waveIndex & kWaveMask)) << 7);
}

// When the column term is the angle itself, row r of the table is the 128
// texels from RowTerm[r] on, copied four at a time unless it wraps past the
// texture's end.
void ColoursFromTextureRuns() {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint8_t> colours = CellColours;
  uint16_t to = 0;
  for (uint16_t r = 0; r < kRadiusCount; ++r) {
    const uint16_t from = RowTerm[r] & kTextureMask;
    if (from <= kTextureSize - kAngleCount) {
      for (uint16_t a = 0; a < kAngleCount; a += 4) {
        colours.Write32(static_cast<uint16_t>(to + a),
                        texture.Read32(static_cast<uint16_t>(from + a)));
      }
    } else {
      for (uint16_t a = 0; a < kAngleCount; ++a) {
        colours.Write(static_cast<uint16_t>(to + a),
                      texture.Read(static_cast<uint16_t>(from + a) & kTextureMask));
      }
    }
    to = static_cast<uint16_t>(to + kAngleCount);
  }
}

// Any row and column terms (types 2 and 5, whose wave moves each angle's
// column on its own): one texel read per entry, four angles at a time down
// the radii that PolarMap holds for them, each four stored at once.
void ColoursFromTerms() {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint8_t> colours = CellColours;
  for (uint16_t a = 0; a < kAngleCount; a = static_cast<uint16_t>(a + 4)) {
    const uint16_t t0 = ColumnTerm[a], t1 = ColumnTerm[a + 1];
    const uint16_t t2 = ColumnTerm[a + 2], t3 = ColumnTerm[a + 3];
    const uint16_t first = spanFirst[a / 4], end = spanEnd[a / 4];
    uint16_t to = static_cast<uint16_t>(first * kAngleCount + a);
    for (uint16_t r = first; r < end; ++r) {
      const uint16_t row = RowTerm[r];
      const uint32_t low =
          static_cast<uint32_t>(texture.Read(static_cast<uint16_t>(row + t0) & kTextureMask) |
                                texture.Read(static_cast<uint16_t>(row + t1) & kTextureMask) << 8);
      const uint32_t high =
          static_cast<uint32_t>(texture.Read(static_cast<uint16_t>(row + t2) & kTextureMask) |
                                texture.Read(static_cast<uint16_t>(row + t3) & kTextureMask) << 8);
      colours.Write32(to, low | high << 16);
      to = static_cast<uint16_t>(to + kAngleCount);
    }
  }
}

// Rays: one row of halved texels, the same for every radius.
void RaysColours(uint16_t textureOffset) {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint8_t> colours = CellColours;
  for (uint16_t a = 0; a < kAngleCount; ++a) {
    colours.Write(a,
                  static_cast<uint8_t>(
                      texture.Read(static_cast<uint16_t>(a + textureOffset) & kTextureMask) >> 1));
  }
  for (uint16_t to = kAngleCount; to < kColourSize; to = static_cast<uint16_t>(to + 4)) {
    colours.Write32(to, colours.Read32(to & (kAngleCount - 1)));
  }
}

// The cell rule of types 2 to 6 split into a term per radius and a term per
// angle, both masked to a texture index.
template <uint8_t Type>
void WaveColours(uint16_t textureOffset, uint16_t waveShift) {
  for (uint16_t r = 0; r < kRadiusCount; ++r) {
    uint16_t term = static_cast<uint16_t>(r << 7);
    if constexpr (Type != AngleWave) {
      const uint16_t k = Type == HalfRadiusWave ? static_cast<uint16_t>(r >> 1) : r;
      term =
          static_cast<uint16_t>(term + Bend(static_cast<uint16_t>(k + waveShift)) + textureOffset);
    }
    if constexpr (Type == RadiusWaveTwist) {
      term = static_cast<uint16_t>(term + static_cast<uint16_t>(WaveTable.Read(r)));
    }
    RowTerm[r] = term & kTextureMask;
  }
  if constexpr (Type == AngleWave || Type == RadiusWaveAngleShift) {
    for (uint16_t a = 0; a < kAngleCount; ++a) {
      uint16_t term;
      if constexpr (Type == AngleWave) {
        term =
            static_cast<uint16_t>(a + Bend(static_cast<uint16_t>(a + waveShift)) + textureOffset);
      } else {
        term = static_cast<uint16_t>(a + static_cast<uint16_t>(WaveTable.Read(a)));
      }
      ColumnTerm[a] = term & kTextureMask;
    }
    ColoursFromTerms();
  } else {
    ColoursFromTextureRuns();
  }
}

}  // namespace

void FindColourSpans() {
  for (uint16_t g = 0; g < kAngleGroups; ++g) {
    spanFirst[g] = kRadiusCount;
    spanEnd[g] = 0;
  }
  const FarArray<uint16_t> polar = PolarMap;
  for (uint16_t cell = 0; cell < kPolarSize; ++cell) {
    const uint16_t p = polar.Read(cell);
    const uint16_t g = static_cast<uint16_t>((p & (kAngleCount - 1)) / 4);
    const uint8_t r = static_cast<uint8_t>(p >> 7);
    if (r < spanFirst[g]) spanFirst[g] = r;
    if (r >= spanEnd[g]) spanEnd[g] = static_cast<uint8_t>(r + 1);
  }
}

// Two cells at a time, their two PolarMap values read in one access: their
// two colours make the four bytes of one line of both blocks, stored at the
// blocks' top line and one screen line (160 words) below it. The colours are
// held reads: the table's segment stays loaded for the whole frame.
void DrawCellsInColours(const FarArray<uint8_t>& colours) {
  constexpr uint16_t kLineBytes = 2 * kRowWords;
  const FarArray<uint16_t> polar = PolarMap;
  const FarArray<uint16_t> frame = FrameMemory();
  const FarArray<uint8_t> table = colours;
  table.Hold();
  // Byte offsets of the cell pair in PolarMap and in the frame.
  FarOffset from = 0;
  FarOffset to = 0;
  for (uint16_t y = 0; y < kPolarHeight; ++y) {
    for (uint16_t n = 0; n < kPolarWidth / 2; ++n, from += 4, to += 4) {
      const uint32_t values = polar.Read32At(from);
      const uint32_t pair =
          static_cast<uint32_t>(table.ReadHeld(static_cast<uint16_t>(values))) |
          static_cast<uint32_t>(table.ReadHeld(static_cast<uint16_t>(values >> 16))) << 16;
      frame.Write32TwiceAt<kLineBytes>(to, pair | pair << 8);
    }
    to += kLineBytes;
  }
}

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
      WaveColours<AngleWave>(offset, shift);
      break;
    case RadiusWave:
      WaveColours<RadiusWave>(offset, shift);
      break;
    case HalfRadiusWave:
      WaveColours<HalfRadiusWave>(offset, shift);
      break;
    case RadiusWaveAngleShift:
      WaveColours<RadiusWaveAngleShift>(offset, shift);
      break;
    case RadiusWaveTwist:
      WaveColours<RadiusWaveTwist>(offset, shift);
      break;
    default:
      RaysColours(offset);
      break;
  }
  DrawCellsInColours(CellColours);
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
