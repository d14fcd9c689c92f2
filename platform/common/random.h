// The random source shared by every build: a 32-bit xorshift generator with
// rejection sampling, so RandomBelow is uniform without modulo bias. Written
// with 32-bit arithmetic only, so the DOS build compiles the same file.
#pragma once

#include <stdint.h>

// Seeds the generator; equal seeds give equal sequences on every build.
void SeedRandom(uint32_t seed);
// The next 16 random bits.
uint16_t NextRandom16();
