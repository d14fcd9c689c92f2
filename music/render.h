// Plays the built-in tune on the emulated card of a virtual PC, the way the
// show does: the module loaded at transpose 12, one row every two ticks of
// the show's timer, and returns the card's output.
#pragma once

#include <cstdint>
#include <vector>

#include "gf1/gf1.h"
#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"
#include "player/player.h"

namespace music {

// Two ticks of the timer at divisor 23,855 of the 1,193,182 Hz input clock.
constexpr pc::Nanoseconds kRowPeriod = 2 * 23855LL * pc::kSecond / 1193182;

struct Rendering {
  std::vector<int16_t> stereo;  // interleaved left, right; frame 0 at row 0
  uint32_t rate = 0;            // frames a second
};

// Renders the given number of rows of an image (the built-in one unless
// given, with its size in bytes) and then a tail of silence.
inline Rendering RenderTune(int rows = 768, pc::Nanoseconds tail = 500 * pc::kMillisecond,
                            const uint8_t* image = BuiltInModule, uint32_t imageSize = 0) {
  pc::MachineOptions options;
  options.cardBase = 0x220;
  host::VirtualPc pc(options);
  gf1Base = options.cardBase;  // the card is known; no need to scan for it
  InitPlayer();
  ModuleImage = image;
  ModuleImageSize = imageSize;
  LoadModule();
  transpose = 12;
  pc::Gf1Chip& card = *pc.machine().card();
  const pc::Nanoseconds start = pc.Now() + pc::kMillisecond;
  pc.AdvanceTo(start);
  card.RenderUntil(start);
  card.TakeOutput();
  for (int r = 0; r < rows; ++r) {
    pc.AdvanceTo(start + r * kRowPeriod);
    PlayRow();
  }
  pc.AdvanceTo(start + rows * kRowPeriod + tail);
  card.RenderUntil(pc.Now());
  Rendering out;
  out.rate = card.OutputRate();
  out.stereo = card.TakeOutput();
  StopMusic();
  return out;
}

}  // namespace music
