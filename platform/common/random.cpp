#include "platform/common/random.h"

#include "platform/platform.h"

namespace {
uint32_t randomState = 0x2545F491u;
}

void SeedRandom(uint32_t seed) {
  // Spread the seed's bits (DOS time-of-day values differ in few of them)
  // and keep the state away from the generator's one fixed point, 0.
  uint32_t x = seed ^ 0x9E3779B9u;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  randomState = x != 0 ? x : 0x2545F491u;
  for (int i = 0; i < 8; ++i) NextRandom16();
}

uint16_t NextRandom16() {
  uint32_t x = randomState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  randomState = x;
  return static_cast<uint16_t>(x >> 16);
}

uint16_t RandomBelow(uint16_t n) {
  if (n <= 1) return 0;
  // Values at or above the largest multiple of n below 65,536 are drawn again.
  const uint32_t limit = 65536u - 65536u % n;
  uint32_t r;
  do {
    r = NextRandom16();
  } while (r >= limit);
  return static_cast<uint16_t>(r % n);
}
