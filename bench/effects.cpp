// Cost of the effects: one frame of each type, the table building, and in the
// same run the floor that any frame pays: writing the 64,000 bytes of the
// screen and reading the 32,000 bytes of PolarMap.

#include "effects/effects.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "effects/effects_internal.h"
#include "platform/host/virtual_pc.h"

namespace {

// One virtual PC in mode 13h with the tables built, shared by all cases.
host::VirtualPc& Pc() {
  static std::unique_ptr<host::VirtualPc> pc = [] {
    auto made = std::make_unique<host::VirtualPc>();
    SeedRandomFromClock();
    PrecomputeTables();
    SetVideoMode(0x13);
    return made;
  }();
  return *pc;
}

void BM_Frame(benchmark::State& state) {
  Pc();
  const auto type = static_cast<uint8_t>(state.range(0));
  EffectState effect = {};
  for (auto _ : state) {
    UpdateEffectState(type, effect);
    DrawEffectFrame(type, effect);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64000);
}
BENCHMARK(BM_Frame)
    ->ArgName("type")
    ->Arg(Rays)
    ->Arg(AngleWave)
    ->Arg(RadiusWave)
    ->Arg(HalfRadiusWave)
    ->Arg(RadiusWaveAngleShift)
    ->Arg(RadiusWaveTwist);

// The floor cell by cell: every PolarMap word read once and its cell's four
// bytes written as two words, in the frame's own order, with no look-ups.
void BM_FloorCells(benchmark::State& state) {
  Pc();
  for (auto _ : state) {
    const FarArray<uint16_t> polar = PolarMap;
    const FarArray<uint16_t> frame = FrameMemory();
    uint16_t cell = 0, word = 0;
    for (uint16_t y = 0; y < kPolarHeight; ++y) {
      for (uint16_t x = 0; x < kPolarWidth; ++x) {
        const uint16_t p = polar.Read(cell++);
        frame.Write(word, p);
        frame.Write(static_cast<uint16_t>(word + 160), p);
        ++word;
      }
      word = static_cast<uint16_t>(word + 160);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64000);
}
BENCHMARK(BM_FloorCells);

// The floor in bulk: the screen filled and PolarMap summed, each as the
// library and the compiler do it fastest.
void BM_FloorBulk(benchmark::State& state) {
  Pc();
  for (auto _ : state) {
    const uint16_t* polar = PolarMap.Address();
    uint32_t sum = 0;
    for (uint16_t i = 0; i < kPolarSize; ++i) sum += polar[i];
    benchmark::DoNotOptimize(sum);
    std::memset(FrameMemory().Address(), static_cast<int>(sum & 0xFF), 64000);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64000);
}
BENCHMARK(BM_FloorBulk);

void BM_PrecomputeTables(benchmark::State& state) {
  Pc();
  for (auto _ : state) {
    PrecomputeTables();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PrecomputeTables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
