#include "fuzz/module_harness.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "gf1/gf1.h"
#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"
#include "player/player.h"

namespace fuzz {

namespace {

constexpr uint16_t kCardBase = 0x220;
// The tick service plays a row every second tick of its 50 Hz timer.
constexpr host::Nanoseconds kRowTime = 40 * host::kMillisecond;
// Output is handed over this often, so that a run keeps little of it.
constexpr int kRowsBetweenTakes = 25;

}  // namespace

ModuleRun RunModuleImage(const uint8_t* data, size_t size) {
  ModuleRun run;
  // The loader gets bytes of its own: it may read any of them, and no more.
  const std::vector<uint8_t> image(data, data + std::min(size, kMaxModuleImage));

  host::MachineOptions options;
  options.cardBase = kCardBase;
  host::VirtualPc pc(options);
  host::Gf1Chip& card = *pc.machine().card();
  auto takeOutput = [&] {
    card.RenderUntil(pc.Now());
    for (int16_t s : card.TakeOutput()) run.peak = std::max(run.peak, std::abs(int32_t(s)));
  };

  try {
    Gf1StartUp();
    InitPlayer();
    run.cardFound = soundPresent;
    if (soundPresent) {
      ModuleImage = image.data();
      ModuleImageSize = uint32_t(image.size());
      LoadModule();
      transpose = 12;
      for (int row = 0; row < kRowsPlayed; ++row) {
        pc.Advance(kRowTime);
        PlayRow();
        ++run.rowsPlayed;
        if (row % kRowsBetweenTakes == kRowsBetweenTakes - 1) takeOutput();
      }
      pc.Advance(kRowTime);
      takeOutput();
      StopMusic();
    }
    run.returned = true;
  } catch (const host::ProgramExit& exit) {
    run.exitCode = exit.code;
  }
  ModuleImage = nullptr;
  ModuleImageSize = 0;
  run.framesRendered = card.FramesRendered();
  run.heapLeft = pc.machine().HeapInUse();
  return run;
}

}  // namespace fuzz
