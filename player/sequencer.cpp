// The row sequencer: turns one row of the EventBuffer into voice commands and
// moves the position on.
#include "gf1/gf1.h"
#include "player/player.h"
#include "player/player_internal.h"

using namespace player;

int8_t transpose;
uint8_t orderPosition;
uint8_t currentPattern;
uint8_t currentRow;

namespace {

// Volumes above 64 use entry 64.
uint16_t VolumeValue(uint8_t volume) {
  return VolumeTable[volume > 64 ? 64 : volume];
}

// Table steps outside 0 to 60 use the nearest end of the table.
uint16_t FrequencyValue(uint8_t note) {
  int16_t step = static_cast<int16_t>(transpose + note);
  if (step < 0) step = 0;
  if (step > 60) step = 60;
  return FrequencyTable[step];
}

}  // namespace

void PlayRow() {
  const uint8_t slot = static_cast<uint8_t>(currentPattern - 1) & 31;
  const uint8_t row = static_cast<uint8_t>(currentRow - 1) & 63;
  for (uint8_t c = 0; c < 8; ++c) {
    const uint16_t cell = EventCellIndex(slot, row, c);
    const uint8_t s = EventBuffer.Read(static_cast<uint16_t>(cell + kCellSample));
    const uint8_t n = EventBuffer.Read(static_cast<uint16_t>(cell + kCellNote));
    const uint8_t v = EventBuffer.Read(static_cast<uint16_t>(cell + kCellVolume));
    const uint8_t o = EventBuffer.Read(static_cast<uint16_t>(cell + kCellOffset));
    if (v != 0) Gf1SetVolume(c, VolumeValue(v));
    if (s != 0) {
      Gf1StopVoice(c);
      Gf1SetVolume(c, 0);
      Gf1SetFrequency(c, FrequencyValue(n));
      const uint32_t a = SampleAddresses[s].cardStart + static_cast<uint32_t>(o) * 256u;
      Gf1StartVoice(c, 0, a, a, SampleAddresses[s].cardEnd);
      if (SampleLoopLength(s) != 0) Gf1EnableLoop(c);
      Gf1SetVolume(c, VolumeValue(v != 0 ? v : SampleVolume(s)));
    }
  }
  currentRow = static_cast<uint8_t>(currentRow + 1);
  if (currentRow == 65) {
    currentRow = 1;
    orderPosition = static_cast<uint8_t>(orderPosition + 1);
    if (orderPosition == static_cast<uint8_t>(SongLength() + 1)) orderPosition = 1;
    currentPattern = OrderListAt(orderPosition);
  }
}
