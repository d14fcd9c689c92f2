// The six palette schemes: two 32-entry colour ramps each, written to DAC
// entries 0 to 31 and 32 to 63. Entries 64 to 255 are never touched.

#include "effects/effects.h"
#include "platform/platform.h"

namespace {

// Components are computed signed; the DAC gets the low byte and keeps six
// bits of it, so values outside 0 to 63 wrap (-1 shows as 63, 64 as 0).
void SetEntry(uint8_t index, int16_t red, int16_t green, int16_t blue) {
  SetDacColor(index, static_cast<uint8_t>(red), static_cast<uint8_t>(green),
              static_cast<uint8_t>(blue));
}

int16_t Rnd(uint16_t n) {
  return static_cast<int16_t>(RandomBelow(n));
}

// Round(1.5 i) and Round(1.75 i) for i >= 0, halves going up.
int16_t OneAndHalf(int16_t i) {
  return static_cast<int16_t>((3 * i + 1) / 2);
}
int16_t OneAndThreeQuarters(int16_t i) {
  return static_cast<int16_t>((7 * i + 2) / 4);
}

// Each random term is drawn into its own variable first, so the draws happen
// in the order red, green, blue.
void LowHalf(uint8_t scheme, int16_t i) {
  int16_t r, g, b;
  switch (scheme) {
    case 0:
    case 3:
      r = static_cast<int16_t>(Rnd(10) + i / 4);
      g = static_cast<int16_t>(Rnd(10) + i / 8);
      b = i;
      break;
    case 1:
    case 4:
      r = static_cast<int16_t>(Rnd(10) + i / 4);
      g = static_cast<int16_t>(Rnd(10) + i / 2);
      b = static_cast<int16_t>(Rnd(10) + i / 4);
      break;
    case 2:
      r = static_cast<int16_t>(Rnd(10) + i / 2);
      g = static_cast<int16_t>(Rnd(10) + i / 8);
      b = static_cast<int16_t>(Rnd(10) + i);
      break;
    default:  // 5
      r = static_cast<int16_t>(Rnd(10) + i);
      g = static_cast<int16_t>(Rnd(10) + i / 8);
      b = static_cast<int16_t>(i / 2);
      break;
  }
  SetEntry(static_cast<uint8_t>(i), r, g, b);
}

void HighHalf(uint8_t scheme, int16_t i) {
  int16_t r, g, b;
  switch (scheme) {
    case 0:
      r = static_cast<int16_t>(OneAndHalf(i) + 8);
      g = static_cast<int16_t>(OneAndThreeQuarters(i) + 4);
      b = static_cast<int16_t>(i + 31);
      break;
    case 1:
    case 4:
      r = static_cast<int16_t>(Rnd(10) + OneAndThreeQuarters(i) + 8);
      g = static_cast<int16_t>(Rnd(10) + OneAndHalf(i) + 16);
      b = static_cast<int16_t>(Rnd(10) + 8 - i / 2);
      break;
    case 2:
      r = static_cast<int16_t>(Rnd(10) + OneAndHalf(i) + 16);
      g = static_cast<int16_t>(Rnd(10) + 2 * i + 4);
      b = static_cast<int16_t>(Rnd(10) + 31 - i / 2);
      break;
    case 3:
      r = static_cast<int16_t>(Rnd(5) + i + 8);
      g = static_cast<int16_t>(i / 2 + 8);
      b = static_cast<int16_t>(i + 31);
      break;
    default:  // 5
      r = static_cast<int16_t>(Rnd(4) + i / 4 + 31);
      g = static_cast<int16_t>(i + 8);
      b = static_cast<int16_t>(i + 16);
      break;
  }
  SetEntry(static_cast<uint8_t>(32 + i), r, g, b);
}

}  // namespace

void ApplyPaletteScheme(uint8_t scheme) {
  for (int16_t i = 0; i < 32; ++i) LowHalf(scheme, i);
  for (int16_t i = 0; i < 32; ++i) HighHalf(scheme, i);
}
