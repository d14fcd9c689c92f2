// Visual effects: precomputed tables, palette schemes, the effect renderer
// and display access.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

EXTERN_FAR_TABLE(uint8_t, TextureMap);  // 16,384 texels, 128 x 128
EXTERN_FAR_TABLE(uint16_t, PolarMap);   // 16,000 cells, 160 x 100
EXTERN_FAR_TABLE(int16_t, WaveTable);   // 256 entries

enum EffectType : uint8_t {
  Rays = 0,
  AngleWave = 2,
  RadiusWave = 3,
  HalfRadiusWave = 4,
  RadiusWaveAngleShift = 5,
  RadiusWaveTwist = 6,
};

// Text phase, once: builds TextureMap, PolarMap and WaveTable.
void PrecomputeTables();
// Writes DAC entries 0 to 63 with scheme 0 to 5.
void ApplyPaletteScheme(uint8_t scheme);
// Runs one effect to its tick limit.
void RunEffect(uint8_t effectType);

// Display access.
void SetVideoMode(uint8_t mode);
void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
void WaitRetrace();

// The palette scheme RunEffect drew for the effect now running (for tools
// that report what is shown).
extern uint8_t effectScheme;
