// The player's start-up and shut-down, and the module loader: converts the
// module image into the SampleTable, the SampleAddresses and the EventBuffer,
// and copies the sample data into card memory.
#include "gf1/gf1.h"
#include "player/player.h"
#include "player/player_internal.h"

using namespace player;

bool soundPresent;
const uint8_t* ModuleImage;
uint32_t ModuleImageSize;
FarArray<uint8_t> EventBuffer;
FarArray<uint8_t> SampleTable;
SampleAddress SampleAddresses[32];
uint8_t patternCount;
uint8_t lastSample;

namespace {

// Bytes of the image the loader can see: a 65,536-byte window.
uint32_t imageLimit;

// The image byte at a 16-bit offset; bytes past the image read as 0.
uint8_t ImageByte(uint16_t offset) {
  return offset < imageLimit ? ModuleImage[offset] : 0;
}

uint16_t ImageWord(uint16_t offset) {
  return static_cast<uint16_t>((ImageByte(offset) << 8) |
                               ImageByte(static_cast<uint16_t>(offset + 1)));
}

}  // namespace

void InitPlayer() {
  soundPresent = gf1Base != 0;
  for (uint8_t v = 0; v <= 64; ++v) VolumeTable[v] = static_cast<uint16_t>(VolumeTable[v] + 5000);
  if (soundPresent) {
    EventBuffer = AllocateBlock(kEventBufferSize);
    EventBuffer.Fill(kEventBufferSize, 0);
    SampleTable = AllocateBlock(kSampleTableSize);
  }
}

void ResetVoices() {
  Gf1Reset();
  for (uint8_t v = 0; v < 8; ++v) {
    Gf1StopVoice(v);
    Gf1Delay();
    Gf1SetVolume(v, 0);
    Gf1Delay();
  }
  for (uint8_t v = 0; v <= 8; v = static_cast<uint8_t>(v + 2)) {
    Gf1SetPan(v, 5);
    Gf1SetPan(static_cast<uint8_t>(v + 1), 9);
  }
}

void LoadModule() {
  const uint32_t size = ModuleImage == BuiltInModule ? BuiltInModuleSize : ModuleImageSize;
  imageLimit = ModuleImage == nullptr ? 0 : size;
  ResetVoices();

  // Sample records, each field where the image holds it (there in words).
  for (uint8_t k = 1; k <= 31; ++k) {
    const uint16_t record = SampleRecord(k);
    WriteWord(SampleTable, static_cast<uint16_t>(record + kLengthField),
              static_cast<uint16_t>(2 * ImageWord(static_cast<uint16_t>(record + kLengthField))));
    SampleTable.Write(static_cast<uint16_t>(record + kVolumeField),
                      ImageByte(static_cast<uint16_t>(record + kVolumeField)));
    WriteWord(
        SampleTable, static_cast<uint16_t>(record + kLoopLengthField),
        static_cast<uint16_t>(2 * ImageWord(static_cast<uint16_t>(record + kLoopLengthField)) - 2));
  }

  // Song: the order list numbers patterns from 1.
  SampleTable.Write(kSongLengthField, ImageByte(kSongLengthField));
  for (uint16_t k = 1; k <= 128; ++k) {
    SampleTable.Write(
        static_cast<uint16_t>(kOrderListField + k),
        static_cast<uint8_t>(ImageByte(static_cast<uint16_t>(kOrderListField + k)) + 1));
  }

  patternCount = 0;
  for (uint16_t k = 1; k <= 128; ++k) {
    const uint8_t entry = SampleTable.Read(static_cast<uint16_t>(kOrderListField + k));
    if (entry > patternCount) patternCount = entry;
  }
  lastSample = 0;
  for (uint8_t k = 1; k <= 31; ++k) {
    if (SampleLength(k) > 0) lastSample = k;
  }

  // Card addresses: the samples back to back from address 0.
  uint32_t base = 0;
  for (uint8_t k = 1; k <= lastSample; ++k) {
    SampleAddresses[k].cardStart = base + 35;
    SampleAddresses[k].cardEnd = base + SampleLength(k);
    base += SampleLength(k);
  }

  uint16_t read = 1084;  // the patterns, after the header
  for (uint8_t p = 0; p < patternCount; ++p) {
    for (uint8_t row = 0; row < 64; ++row) {
      for (uint8_t channel = 0; channel < 8; ++channel) {
        const uint8_t b0 = ImageByte(read);
        const uint8_t b1 = ImageByte(static_cast<uint16_t>(read + 1));
        const uint8_t b2 = ImageByte(static_cast<uint16_t>(read + 2));
        const uint8_t b3 = ImageByte(static_cast<uint16_t>(read + 3));
        read = static_cast<uint16_t>(read + 4);
        const uint16_t cell = EventCellIndex(static_cast<uint8_t>(p & 31), row, channel);
        const uint16_t period = static_cast<uint16_t>(((b0 & 0x0F) << 8) | b1);
        // Every entry is compared; a period that matches none gives note 0.
        uint8_t note = 0;
        for (uint8_t n = 1; n <= 36; ++n) {
          if (PeriodTable[n - 1] == period) note = n;
        }
        EventBuffer.Write(static_cast<uint16_t>(cell + kCellNote), note);
        const uint8_t effect = b2 & 0x0F;
        EventBuffer.Write(static_cast<uint16_t>(cell + kCellSample), static_cast<uint8_t>(b2 >> 4));
        EventBuffer.Write(static_cast<uint16_t>(cell + kCellVolume), effect == 0x0C ? b3 : 0);
        EventBuffer.Write(static_cast<uint16_t>(cell + kCellOffset), effect == 0x09 ? b3 : 0);
      }
    }
  }

  // Upload: every sample byte, then the one image byte after them, which
  // lands just past the last sample. An image without samples uploads nothing.
  if (lastSample != 0) {
    const uint16_t data = read;
    const uint32_t end = SampleAddresses[lastSample].cardEnd;
    for (uint32_t a = 0; a <= end; ++a) Gf1Poke(a, ImageByte(static_cast<uint16_t>(data + a)));
  }

  orderPosition = 1;
  currentPattern = OrderListAt(1);
  currentRow = 1;
}

void StopMusic() {
  ResetVoices();
  FreeBlock(EventBuffer, kEventBufferSize);
  FreeBlock(SampleTable, kSampleTableSize);
  EventBuffer = FarArray<uint8_t>();
  SampleTable = FarArray<uint8_t>();
}
