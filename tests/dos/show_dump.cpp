// Shared by the DOS dump program and the host side of the DOS tests.

#include "tests/dos/show_dump.h"

#include "effects/effects_internal.h"
#include "gf1/gf1.h"
#include "platform/common/random.h"
#include "platform/platform.h"
#include "player/player.h"
#include "player/player_internal.h"

namespace {

// Buffered output of far arrays.
struct Output {
  uint8_t buffer[256];
  uint16_t used;
  void Byte(uint8_t b) {
    buffer[used++] = b;
    if (used == sizeof buffer) Flush();
  }
  void Word(uint16_t w) {
    Byte(uint8_t(w & 0xFF));
    Byte(uint8_t(w >> 8));
  }
  void Flush() {
    if (used != 0) DumpBytes(buffer, used);
    used = 0;
  }
};

Output output;

template <typename T>
void DumpTable(const char* name, const FarArray<T>& table, uint32_t count) {
  DumpOpen(name);
  for (uint32_t i = 0; i < count; ++i) {
    if constexpr (sizeof(T) == 1) {
      output.Byte(uint8_t(table.Read(uint16_t(i))));
    } else {
      output.Word(uint16_t(table.Read(uint16_t(i))));
    }
  }
  output.Flush();
  DumpClose();
}

// The fields of the SampleTable that the loader writes (the bytes between
// them keep whatever the memory block held), then the SampleAddresses.
void DumpSampleTable() {
  DumpOpen("SAMPLES.BIN");
  for (uint8_t k = 1; k <= 31; ++k) {
    output.Word(player::SampleLength(k));
    output.Byte(player::SampleVolume(k));
    output.Word(player::SampleLoopLength(k));
  }
  output.Byte(player::SongLength());
  for (uint16_t position = 1; position <= 128; ++position)
    output.Byte(player::OrderListAt(uint8_t(position)));
  for (uint8_t k = 1; k <= 31; ++k) {
    const uint32_t addresses[2] = {SampleAddresses[k].cardStart, SampleAddresses[k].cardEnd};
    for (const uint32_t a : addresses) {
      output.Word(uint16_t(a & 0xFFFF));
      output.Word(uint16_t(a >> 16));
    }
  }
  output.Flush();
  DumpClose();
}

// FNV-1a over the frame's words.
uint32_t FrameChecksum() {
  const FarArray<uint16_t> frame = FrameMemory();
  uint32_t h = 2166136261u;
  for (uint16_t i = 0; i < kFrameWords; ++i) {
    const uint16_t w = frame.Read(i);
    h = (h ^ (w & 0xFF)) * 16777619u;
    h = (h ^ (w >> 8)) * 16777619u;
  }
  return h;
}

// Frames of each type, the wave types' phases far enough along to reach
// every rounding of their sines.
constexpr uint8_t kSequence[] = {
    Rays, AngleWave, RadiusWave, HalfRadiusWave, RadiusWaveAngleShift, RadiusWaveTwist, AngleWave};
constexpr uint16_t kFramesPerEffect = 24;

}  // namespace

void DumpShowData() {
  SeedRandom(kDumpSeed);
  PrecomputeTables();
  DumpTable("TEXTURE.BIN", TextureMap, kTextureSize);
  DumpTable("POLAR.BIN", PolarMap, kPolarSize);
  DumpTable("WAVE.BIN", WaveTable, kWaveSize);

  Gf1StartUp();
  InitPlayer();
  if (soundPresent) {
    ModuleImage = BuiltInModule;
    LoadModule();
    DumpTable("EVENTS.BIN", EventBuffer, kEventBufferSize);
    DumpSampleTable();
    StopMusic();
  }

  BiosSetVideoMode(0x13);
  DumpOpen("FRAMES.BIN");
  for (const uint8_t type : kSequence) {
    EffectState state = {};
    for (uint16_t f = 0; f < kFramesPerEffect; ++f) {
      UpdateEffectState(type, state);
      DrawEffectFrame(type, state);
      const uint32_t sum = FrameChecksum();
      output.Word(uint16_t(sum & 0xFFFF));
      output.Word(uint16_t(sum >> 16));
    }
  }
  output.Flush();
  DumpClose();
  BiosSetVideoMode(3);
}
