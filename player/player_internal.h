// The player's own data: the pitch and volume tables, the converted module,
// and the layout of its converted header (SampleTable) and event cells. The
// loader and the sequencer share it; tests may look inside.
#pragma once

#include <stdint.h>

#include "player/player.h"

// Resets the chip, stops and silences voices 0 to 7 and sets their pans
// (even voices 5, odd voices 9).
void ResetVoices();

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

namespace player {

// Fields of sample k (1 to 31) sit where the image's sample record k holds
// them; 16-bit values are stored low byte first.
constexpr uint16_t SampleRecord(uint8_t k) {
  return static_cast<uint16_t>(20 + 30 * (k - 1));
}
constexpr uint16_t kLengthField = 22;
constexpr uint16_t kVolumeField = 25;
constexpr uint16_t kLoopLengthField = 28;
constexpr uint16_t kSongLengthField = 950;
// Order position k (1 to 128) at 951 + k.
constexpr uint16_t kOrderListField = 951;

constexpr uint16_t kEventCellSize = 4;
constexpr uint16_t kEventRowSize = 8 * kEventCellSize;
constexpr uint16_t kPatternSlotSize = 64 * kEventRowSize;
// Byte of the cell for slot (0 to 31), row (0 to 63) and channel (0 to 7).
constexpr uint16_t EventCellIndex(uint8_t slot, uint8_t row, uint8_t channel) {
  return static_cast<uint16_t>((slot & 31) * kPatternSlotSize + (row & 63) * kEventRowSize +
                               (channel & 7) * kEventCellSize);
}
enum EventField : uint8_t { kCellSample = 0, kCellNote = 1, kCellVolume = 2, kCellOffset = 3 };

inline uint16_t ReadWord(FarArray<uint8_t> table, uint16_t index) {
  return static_cast<uint16_t>(table.Read(index) |
                               (table.Read(static_cast<uint16_t>(index + 1)) << 8));
}
inline void WriteWord(FarArray<uint8_t> table, uint16_t index, uint16_t value) {
  table.Write(index, static_cast<uint8_t>(value & 0xFF));
  table.Write(static_cast<uint16_t>(index + 1), static_cast<uint8_t>(value >> 8));
}

inline uint16_t SampleLength(uint8_t k) {
  return ReadWord(SampleTable, static_cast<uint16_t>(SampleRecord(k) + kLengthField));
}
inline uint8_t SampleVolume(uint8_t k) {
  return SampleTable.Read(static_cast<uint16_t>(SampleRecord(k) + kVolumeField));
}
inline uint16_t SampleLoopLength(uint8_t k) {
  return ReadWord(SampleTable, static_cast<uint16_t>(SampleRecord(k) + kLoopLengthField));
}
inline uint8_t SongLength() {
  return SampleTable.Read(kSongLengthField);
}
// Order positions past 128 read the list again from position 1.
inline uint8_t OrderListAt(uint8_t position) {
  return SampleTable.Read(
      static_cast<uint16_t>(kOrderListField + (static_cast<uint8_t>(position - 1) & 127) + 1));
}

}  // namespace player
