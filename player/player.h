// Module player: the built-in module, its loader and the row sequencer.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// True when a card was found; set once by InitPlayer.
extern bool soundPresent;
// Semitone offset added to every note index; the show sets it to 12.
extern int8_t transpose;
// The module image that LoadModule reads.
extern const uint8_t* ModuleImage;
// The size of an image other than the built-in one, in bytes. The loader
// reads the image through 16-bit offsets; bytes at or past the size read as
// 0. When ModuleImage is BuiltInModule, BuiltInModuleSize is used instead.
extern uint32_t ModuleImageSize;
// The module built into the program, followed by one zero byte.
extern const uint8_t BuiltInModule[];
extern const uint32_t BuiltInModuleSize;  // without the trailing zero byte

// Player's start-up, after the driver's.
void InitPlayer();
// Foreground, before the tick service is installed, only with a card.
void LoadModule();
void ResetVoices();
// Foreground, after the tick service is removed, only with a card.
void StopMusic();
// Tick interrupt, every second tick, only with a card.
void PlayRow();

// The player position (row sequencer).
extern uint8_t orderPosition;   // 1 to songLength
extern uint8_t currentPattern;  // pattern number plus one
extern uint8_t currentRow;      // 1 to 64, the row played next

// ---- Pitch and volume tables ------------------------------------------------

// Period of note index n at entry n - 1 (n = 1 to 36).
extern const uint16_t PeriodTable[36];
// Frequency-control values by table step, 0 to 60.
extern const uint16_t FrequencyTable[61];
// Current-volume values by module volume, 0 to 64; raised by 5,000 at start-up.
extern uint16_t VolumeTable[65];

// ---- The converted module ---------------------------------------------------

// 32 pattern slots of 64 rows of 8 cells (sample, note, volume, offset).
constexpr uint32_t kEventBufferSize = 65536;
extern FarArray<uint8_t> EventBuffer;
// The converted header: each value at the position of its field in the image.
constexpr uint32_t kSampleTableSize = 1084;
extern FarArray<uint8_t> SampleTable;

struct SampleAddress {
  uint32_t cardStart;  // first byte played: the sample's first byte plus 35
  uint32_t cardEnd;    // just past the sample's last byte
};
// Entry k for sample k = 1 to 31; entry 0 is never written.
extern SampleAddress SampleAddresses[32];

extern uint8_t patternCount;  // patterns converted
extern uint8_t lastSample;    // highest sample with a non-zero length, or 0
