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
// value. The table costs at most 12,800 entries a frame against 16,000
// cells (only the spans of each row that the frame reads are built), and its
// rows are runs of neighbouring texels, copied 16 bytes at a time:
// - for the radius waves (types 3, 4, 6) row r is the 128 texels from the
//   row term on; for Rays every row is the same run of halved texels;
// - type 5 moves each angle's column by a fixed amount (the wave table at the
//   angle), so it draws through ShiftedPolarMap, whose values are radius *
//   128 + that column's place among the columns' span: row r of its table is
//   again a run of 128 texels;
// - type 2 moves each angle's column down the texture by its own amount, so
//   it draws through PolarMapByAngle (angle * 112 + radius): row a of its
//   table is a run down one texture column, which TextureColumns holds as a
//   row.

// Type 2's rows, one per angle, are kAngleRow entries apart (100 radii
// widened to a multiple of 16).
constexpr uint16_t kAngleRow = 112;
FAR_TABLE(uint8_t, CellColours, kAngleCount* kAngleRow);
FAR_TABLE(uint16_t, PolarMapByAngle, kPolarSize);
FAR_TABLE(uint16_t, ShiftedPolarMap, kPolarSize);
// Texel (x, y) of the texture at x * 256 + y, and again at x * 256 + y + 128,
// so that a run down a column from any row needs no wrap.
constexpr uint16_t kColumnStride = 256;
FAR_TABLE(uint8_t, TextureColumns, kAngleCount* kColumnStride);

namespace {

// The texture index of colour (radius r, angle a) is
// (RowTerm[r] + ColumnTerm[a]) AND 0x3FFF for the wave types.
uint16_t RowTerm[kRadiusCount];
uint16_t ColumnTerm[kAngleCount];

// The radii that PolarMap holds for each angle, from angleFirst[a] up to
// angleEnd[a] (excluded), each widened to a multiple of 16 (none when
// first == end).
uint8_t angleFirst[kAngleCount];
uint8_t angleEnd[kAngleCount];

// For each group of four angles (4 g to 4 g + 3), the radii from
// spanFirst[g] up to spanEnd[g] (excluded) cover every PolarMap value that
// lies in the group.
constexpr uint16_t kAngleGroups = kAngleCount / 4;
uint8_t spanFirst[kAngleGroups];
uint8_t spanEnd[kAngleGroups];

// Type 5's column terms, the same in every frame, span shiftedBase up to
// shiftedBase + 127 when shiftedFits (always, with the show's wave table):
// then ShiftedPolarMap holds radius * 128 + column term - shiftedBase.
uint16_t shiftedBase;
bool shiftedFits;

uint16_t Bend(uint16_t waveIndex) {
  return static_cast<uint16_t>(static_cast<uint16_t>(WaveTable.Read(waveIndex & kWaveMask)) << 7);
}

uint16_t AngleShiftColumnTerm(uint16_t a) {
  return static_cast<uint16_t>(a + static_cast<uint16_t>(WaveTable.Read(a))) & kTextureMask;
}

// For each radius r, the entries from first[r] up to end[r] (excluded) of
// row r cover every value of one PolarMap arrangement (radius * 128 + place
// in the row) with that radius, widened to multiples of 16 (none when
// first == end).
struct RowSpans {
  uint8_t first[kRadiusCount];
  uint8_t end[kRadiusCount];
};
RowSpans polarRows;    // of PolarMap
RowSpans shiftedRows;  // of ShiftedPolarMap

void FindRowSpans(const FarArray<uint16_t>& values, RowSpans& spans) {
  for (uint16_t r = 0; r < kRadiusCount; ++r) {
    spans.first[r] = kAngleCount;
    spans.end[r] = 0;
  }
  for (uint16_t cell = 0; cell < kPolarSize; ++cell) {
    const uint16_t p = values.Read(cell);
    const uint16_t r = p >> 7;
    const uint8_t place = static_cast<uint8_t>(p & (kAngleCount - 1));
    if (place < spans.first[r]) spans.first[r] = place;
    if (place >= spans.end[r]) spans.end[r] = static_cast<uint8_t>(place + 1);
  }
  for (uint16_t r = 0; r < kRadiusCount; ++r) {
    if (spans.first[r] < spans.end[r]) {
      spans.first[r] = static_cast<uint8_t>(spans.first[r] & ~15);
      spans.end[r] = static_cast<uint8_t>((spans.end[r] + 15) & ~15);
    } else {
      spans.first[r] = spans.end[r] = 0;
    }
  }
}

// Row r of the table is the texels from RowTerm[r] on, copied as one run
// unless they wrap past the texture's end, for the entries that the
// arrangement's spans name.
void ColoursFromTextureRuns(const RowSpans& spans) {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint8_t> colours = CellColours;
  uint16_t to = 0;
  for (uint16_t r = 0; r < kRadiusCount; ++r) {
    const uint16_t from = RowTerm[r] & kTextureMask;
    const uint16_t first = spans.first[r], end = spans.end[r];
    if (from <= kTextureSize - end) {
      colours.CopyFrom(static_cast<uint16_t>(to + first), texture,
                       static_cast<uint16_t>(from + first), static_cast<uint16_t>(end - first));
    } else {
      for (uint16_t a = first; a < end; ++a) {
        colours.Write(static_cast<uint16_t>(to + a),
                      texture.Read(static_cast<uint16_t>(from + a) & kTextureMask));
      }
    }
    to = static_cast<uint16_t>(to + kAngleCount);
  }
}

// Type 2 (row terms radius * 128): row a of the table, at a * 112, is the
// texture column of ColumnTerm[a] from its row on, for the radii PolarMap
// holds at angle a.
void ColoursDownColumns() {
  const FarArray<uint8_t> columns = TextureColumns;
  const FarArray<uint8_t> colours = CellColours;
  for (uint16_t a = 0; a < kAngleCount; ++a) {
    const uint16_t term = ColumnTerm[a];
    const uint16_t from =
        static_cast<uint16_t>((term & (kAngleCount - 1)) * kColumnStride + (term >> 7));
    const uint16_t first = angleFirst[a];
    colours.CopyFrom(static_cast<uint16_t>(a * kAngleRow + first), columns,
                     static_cast<uint16_t>(from + first),
                     static_cast<uint16_t>(angleEnd[a] - first));
  }
}

// Any row and column terms (type 5 with a wave table whose column terms do
// not fit one row): one texel read per entry, four angles at a time down the
// radii that PolarMap holds for them, each four stored at once.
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

// Rays: one row of halved texels, copied to every radius (as far as
// PolarMap's row spans reach).
void RaysColours(uint16_t textureOffset) {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint8_t> colours = CellColours;
  for (uint16_t a = 0; a < kAngleCount; ++a) {
    colours.Write(a,
                  static_cast<uint8_t>(
                      texture.Read(static_cast<uint16_t>(a + textureOffset) & kTextureMask) >> 1));
  }
  for (uint16_t r = 1; r < kRadiusCount; ++r) {
    const uint16_t first = polarRows.first[r];
    colours.CopyFrom(static_cast<uint16_t>(r * kAngleCount + first), colours, first,
                     static_cast<uint16_t>(polarRows.end[r] - first));
  }
}

// The cell rule of types 2 to 6 split into a term per radius and a term per
// angle, both masked to a texture index; the colours built as the type's
// PolarMap arrangement reads them, which the frame loop is then given.
template <uint8_t Type>
FarArray<uint16_t> WaveColours(uint16_t textureOffset, uint16_t waveShift) {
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
    if constexpr (Type == RadiusWaveAngleShift) {
      if (shiftedFits) term = static_cast<uint16_t>(term + shiftedBase);
    }
    RowTerm[r] = term & kTextureMask;
  }
  if constexpr (Type == AngleWave) {
    for (uint16_t a = 0; a < kAngleCount; ++a) {
      ColumnTerm[a] =
          static_cast<uint16_t>(a + Bend(static_cast<uint16_t>(a + waveShift)) + textureOffset) &
          kTextureMask;
    }
    ColoursDownColumns();
    return PolarMapByAngle;
  } else if constexpr (Type == RadiusWaveAngleShift) {
    if (!shiftedFits) {
      for (uint16_t a = 0; a < kAngleCount; ++a) ColumnTerm[a] = AngleShiftColumnTerm(a);
      ColoursFromTerms();
      return PolarMap;
    }
    ColoursFromTextureRuns(shiftedRows);
    return ShiftedPolarMap;
  } else {
    ColoursFromTextureRuns(polarRows);
    return PolarMap;
  }
}

}  // namespace

void PrepareFrameTables() {
  const FarArray<uint8_t> texture = TextureMap;
  const FarArray<uint8_t> columns = TextureColumns;
  for (uint16_t x = 0; x < kAngleCount; ++x) {
    for (uint16_t y = 0; y < kColumnStride; ++y) {
      columns.Write(static_cast<uint16_t>(x * kColumnStride + y),
                    texture.Read(static_cast<uint16_t>((y & (kAngleCount - 1)) * kAngleCount + x)));
    }
  }

  for (uint16_t a = 0; a < kAngleCount; ++a) {
    angleFirst[a] = kRadiusCount;
    angleEnd[a] = 0;
  }
  const FarArray<uint16_t> polar = PolarMap;
  for (uint16_t cell = 0; cell < kPolarSize; ++cell) {
    const uint16_t p = polar.Read(cell);
    const uint16_t a = p & (kAngleCount - 1);
    const uint8_t r = static_cast<uint8_t>(p >> 7);
    if (r < angleFirst[a]) angleFirst[a] = r;
    if (r >= angleEnd[a]) angleEnd[a] = static_cast<uint8_t>(r + 1);
  }
  for (uint16_t g = 0; g < kAngleGroups; ++g) {
    spanFirst[g] = kRadiusCount;
    spanEnd[g] = 0;
    for (uint16_t a = static_cast<uint16_t>(4 * g); a < 4 * g + 4; ++a) {
      if (angleFirst[a] < spanFirst[g]) spanFirst[g] = angleFirst[a];
      if (angleEnd[a] > spanEnd[g]) spanEnd[g] = angleEnd[a];
    }
  }
  for (uint16_t a = 0; a < kAngleCount; ++a) {
    if (angleFirst[a] < angleEnd[a]) {
      angleFirst[a] = static_cast<uint8_t>(angleFirst[a] & ~15);
      angleEnd[a] = static_cast<uint8_t>((angleEnd[a] + 15) & ~15);
    } else {
      angleFirst[a] = angleEnd[a] = 0;
    }
  }

  uint16_t lowest = kTextureMask, highest = 0;
  for (uint16_t a = 0; a < kAngleCount; ++a) {
    const uint16_t term = AngleShiftColumnTerm(a);
    if (term < lowest) lowest = term;
    if (term > highest) highest = term;
  }
  shiftedBase = lowest;
  shiftedFits = highest - lowest < kAngleCount;
  const FarArray<uint16_t> byAngle = PolarMapByAngle;
  const FarArray<uint16_t> shifted = ShiftedPolarMap;
  for (uint16_t cell = 0; cell < kPolarSize; ++cell) {
    const uint16_t p = polar.Read(cell);
    const uint16_t a = p & (kAngleCount - 1);
    const uint16_t r = p >> 7;
    byAngle.Write(cell, static_cast<uint16_t>(a * kAngleRow + r));
    shifted.Write(
        cell,
        shiftedFits ? static_cast<uint16_t>((r << 7) + AngleShiftColumnTerm(a) - shiftedBase) : p);
  }
  FindRowSpans(polar, polarRows);
  FindRowSpans(shifted, shiftedRows);
}

// Two cells at a time, their two values read in one access: their two
// colours make the four bytes of one line of both blocks, stored at the
// blocks' top line and one screen line (160 words) below it. The colours are
// held reads: the table's segment stays loaded for the whole frame.
void DrawCellsInColours(const FarArray<uint16_t>& polarValues, const FarArray<uint8_t>& colours) {
  constexpr uint16_t kLineBytes = 2 * kRowWords;
  const FarArray<uint16_t> polar = polarValues;
  const FarArray<uint16_t> frame = FrameMemory();
  const FarArray<uint8_t> table = colours;
  table.Hold();
  // Byte offsets of the cell pair in the values and in the frame.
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
  FarArray<uint16_t> polar = PolarMap;
  switch (effectType) {
    case AngleWave:
      polar = WaveColours<AngleWave>(offset, shift);
      break;
    case RadiusWave:
      polar = WaveColours<RadiusWave>(offset, shift);
      break;
    case HalfRadiusWave:
      polar = WaveColours<HalfRadiusWave>(offset, shift);
      break;
    case RadiusWaveAngleShift:
      polar = WaveColours<RadiusWaveAngleShift>(offset, shift);
      break;
    case RadiusWaveTwist:
      polar = WaveColours<RadiusWaveTwist>(offset, shift);
      break;
    default:
      RaysColours(offset);
      break;
  }
  DrawCellsInColours(polar, CellColours);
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
