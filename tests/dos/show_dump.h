// The show's data for one fixed seed, written the same way by the DOS build
// (TAVDUMP.COM, to files) and by the host build (in the DOS tests), so that
// the two can be compared byte for byte.
#pragma once

#include <stdint.h>

// Written by each build: one named output at a time.
void DumpOpen(const char* name);
void DumpBytes(const uint8_t* data, uint16_t count);
void DumpClose();

constexpr uint32_t kDumpSeed = 0x0C0FFEE5u;

// With a card present: the tables for kDumpSeed (TEXTURE.BIN, POLAR.BIN,
// WAVE.BIN), the converted module (EVENTS.BIN; SAMPLES.BIN: the fields of the
// SampleTable and the SampleAddresses), then a 32-bit
// checksum of the frame memory after every frame of a fixed sequence of
// effects (FRAMES.BIN). 16-bit values are written low byte first.
void DumpShowData();
