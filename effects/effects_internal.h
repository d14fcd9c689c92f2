// Internal steps of the effects unit, shared by its sources, tests, tools and
// benchmarks. The show itself uses only effects/effects.h.
#pragma once

#include <stdint.h>

#include "effects/effects.h"

constexpr uint16_t kTextureSize = 16384;  // 128 x 128 texels
constexpr uint16_t kTextureMask = 0x3FFF;
constexpr uint16_t kPolarWidth = 160;
constexpr uint16_t kPolarHeight = 100;
constexpr uint16_t kPolarSize = 16000;  // 160 x 100 cells
constexpr uint16_t kWaveSize = 256;
constexpr uint16_t kWaveMask = 0xFF;
constexpr uint16_t kFrameWords = 32000;  // 320 x 200 pixels, two per word
constexpr uint16_t kRadiusCount = 100;   // a PolarMap radius is below 100
constexpr uint16_t kAngleCount = 128;
constexpr uint16_t kColourSize = 12800;  // a colour for every radius and angle

// The steps of PrecomputeTables, in the order it runs them.
void FillRandomTexture();  // 16,384 draws of RandomBelow(95)
void SmoothTexture();      // one in-place pass over the linear index
void BuildPolarMap();
void BuildWaveTable();

// Derives from TextureMap, PolarMap and WaveTable what types 2 and 5 draw
// through (a copy of the texture by columns, PolarMap rearranged for each of
// the two, and which colours the frames need): run after any change to those
// three tables (PrecomputeTables runs it last).
void PrepareFrameTables();

// Tick limit of an effect type: 32 for types 2 to 6, 128 for Rays (every
// other value).
uint16_t EffectTickLimit(uint8_t effectType);

// Per-effect state, zero at the start of an effect.
struct EffectState {
  double phase;            // radians
  uint16_t scrollBase;     // wraps modulo 65,536
  uint16_t textureOffset;  // added to every cell's texture index
  int16_t waveShift;       // added to every cell's wave index
};

// Advances the state for the next frame of the given type.
void UpdateEffectState(uint8_t effectType, EffectState& state);
// Draws one frame of the given type with the state as it stands.
void DrawEffectFrame(uint8_t effectType, const EffectState& state);
// The frame loop that every type ends in: each cell of the grid in
// colours[p], p being the cell's value in polar (PolarMap or a rearrangement
// of it; every value within colours).
void DrawCellsInColours(const FarArray<uint16_t>& polar, const FarArray<uint8_t>& colours);
