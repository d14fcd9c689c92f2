// A picture of random colours, the same for the same seed: for the tests of
// the sharp scaler and of the live window's drawing.
#pragma once

#include <cstdint>
#include <random>

#include "pc/vga.h"

namespace test_support {

inline pc::Picture NoisePicture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  pc::Picture p;
  p.width = width;
  p.height = height;
  for (int i = 0; i < width * height; ++i) p.pixels.push_back(random() & 0xFFFFFFu);
  return p;
}

}  // namespace test_support
