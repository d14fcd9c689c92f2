#include "fuzz/module_harness.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gf1/gf1.h"
#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"
#include "player/player.h"

namespace fuzz {

namespace {

constexpr uint16_t kCardBase = 0x220;
// Output is handed over about once a second of emulated time, so that a run
// keeps little of it.
constexpr pc::Nanoseconds kTimeBetweenTakes = pc::kSecond;
// The driver runs the card at 14 active voices: 44,100 frames a second.
constexpr int kDriverVoices = 14;

}  // namespace

namespace {

// Start-up, loading and the rows on the machine: the work of one run.
void Play(host::VirtualPc& pc, const std::vector<uint8_t>& image, const Playing& playing,
          ModuleRun& run) {
  pc::Gf1Chip& card = *pc.machine().card();
  const uint64_t framesBefore = card.FramesRendered();
  const uint64_t heapBefore = pc.machine().dos().HeapInUse();
  auto takeOutput = [&] {
    card.RenderUntil(pc.Now());
    for (int16_t s : card.TakeOutput()) run.peak = std::max(run.peak, std::abs(int32_t(s)));
  };
  card.RenderUntil(pc.Now());
  card.TakeOutput();

  try {
    Gf1StartUp();
    InitPlayer();
    run.cardFound = soundPresent;
    if (soundPresent) {
      ModuleImage = image.data();
      ModuleImageSize = uint32_t(image.size());
      LoadModule();
      transpose = 12;
      pc::Nanoseconds sinceTake = 0;
      for (int row = 0; row < playing.rows; ++row) {
        pc.Advance(playing.rowTime);
        PlayRow();
        ++run.rowsPlayed;
        sinceTake += playing.rowTime;
        if (sinceTake >= kTimeBetweenTakes) {
          takeOutput();
          sinceTake = 0;
        }
      }
      pc.Advance(playing.rowTime);
      takeOutput();
      StopMusic();
    }
    run.returned = true;
  } catch (const host::ProgramExit& exit) {
    run.exitCode = exit.code;
  }
  ModuleImage = nullptr;
  ModuleImageSize = 0;
  run.framesRendered = card.FramesRendered() - framesBefore;
  run.heapLeft = pc.machine().dos().HeapInUse() - heapBefore;
}

// What makes a run slow is the loader's work on a large image, not the
// rows: it copies every sample byte to the card through its ports, five port
// accesses a byte (the tune's 23,747 bytes take 27 ms under the
// sanitizers), and converts as many patterns as the largest order entry says
// (a random order list holds 254, which means 255 patterns: 20 ms), each cell
// compared with all 36 periods. The fuzzer's images are cut to what a run
// can afford: the first samples keep their lengths up to kFuzzSampleBytes in
// all, the later ones get shorter lengths or none, and order entries count
// modulo kFuzzPatterns (0xFF, which the loader turns into pattern slot 31,
// stays); the loop fields, volumes and everything else stay. A run plays at
// most 128 rows, two order positions, so two patterns hold every row it
// plays. What lies past the last byte the loader can then read
// (kFuzzImageReach) is not copied. The saved inputs in fuzz/regressions/ and
// the named seeds play the long samples, the large pattern counts and the
// wrapping order entries.
void CutImage(std::vector<uint8_t>& image) {
  for (size_t at = 952; at < std::min<size_t>(image.size(), 952 + 128); ++at) {
    if (image[at] != 0xFF) image[at] = uint8_t(image[at] % kFuzzPatterns);
  }
  uint32_t left = kFuzzSampleBytes;
  for (size_t k = 1; k <= 31; ++k) {
    const size_t at = 20 + 30 * (k - 1) + 22;  // length in words, high byte first
    if (at + 2 > image.size()) return;
    const uint32_t words = uint32_t((image[at] << 8) | image[at + 1]);
    const uint32_t kept = std::min(words, left / 2);
    image[at] = uint8_t(kept >> 8);
    image[at + 1] = uint8_t(kept & 0xFF);
    left -= 2 * kept;
  }
}

pc::MachineOptions WithCard() {
  pc::MachineOptions options;
  options.cardBase = kCardBase;
  options.singleThread = true;  // a run's machine is only ever this thread's
  return options;
}

}  // namespace

ModuleRun RunModuleImage(const uint8_t* data, size_t size, const Playing& playing) {
  ModuleRun run;
  // The loader gets bytes of its own: it may read any of them, and no more.
  const std::vector<uint8_t> image(data, data + std::min(size, kMaxModuleImage));
  host::VirtualPc pc(WithCard());
  Play(pc, image, playing, run);
  return run;
}

Playing PlayingOfFuzzInput(const uint8_t* data, size_t size) {
  const uint8_t how = size > 0 ? data[0] : 0;
  Playing playing;
  playing.rowTime = pc::Gf1Chip::TimeOfFrames(uint64_t{1} << (how & 7), kDriverVoices);
  playing.rows = 32 * (1 + ((how >> 3) & 3));
  return playing;
}

ModuleRun RunFuzzInput(const uint8_t* data, size_t size) {
  const Playing playing = PlayingOfFuzzInput(data, size);
  // The image's bytes of its own, as many as the loader may read (no spare
  // capacity for it to read unnoticed).
  const size_t imageSize = std::min(size > 0 ? size - 1 : 0, kFuzzImageReach);
  const size_t skip = size > 0 ? 1 : 0;
  std::vector<uint8_t> image(data + skip, data + skip + imageSize);
  CutImage(image);
  // Building a machine costs more than most runs (a megabyte of card memory,
  // the port map): one machine serves run after run. The core's globals
  // come back to their load-time state, the driver resets the card as it
  // starts, and the clock runs on. A run that ended without StopMusic leaves
  // blocks taken: the next run gets a new machine.
  static std::unique_ptr<host::VirtualPc> pc;
  if (!pc) {
    pc = std::make_unique<host::VirtualPc>(WithCard());
  } else {
    host::ReloadCoreImage();
    directVideoOutput = true;
  }
  ModuleRun run;
  Play(*pc, image, playing, run);
  if (!run.returned || run.heapLeft != 0) pc.reset();
  return run;
}

}  // namespace fuzz
