// Cost of the effects: one frame of each type and the table building, and in
// the same run the two floors that any frame pays, with every type reported as
// a ratio to both:
// - the lookup floor: the renderer's own frame loop with every cell in the
//   colour of TextureMap[p], that is per cell one PolarMap read, one texel
//   read and the cell's four bytes stored, nothing else;
// - the bulk floor: the 64,000 bytes of the screen written and the 32,000
//   bytes of PolarMap read, each as the library and the compiler do it
//   fastest.

#include "effects/effects.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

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

// PolarMap values stay below 12,800, so TextureMap[p] needs no wrap.
void BM_FloorLookup(benchmark::State& state) {
  Pc();
  for (auto _ : state) {
    DrawCellsInColours(TextureMap);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64000);
}
BENCHMARK(BM_FloorLookup);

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

// The console report, and after it every frame's CPU time as a ratio to the
// two floors. With repetitions (and --benchmark_enable_random_interleaving,
// so that a change of load on the machine meets every case alike) the ratios
// take each case's fastest repetition: load only ever slows a run down.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const double time = run.GetAdjustedCPUTime();
      const auto [entry, added] = fastest_.emplace(name, time);
      if (!added && time < entry->second) entry->second = time;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto lookup = fastest_.find("BM_FloorLookup");
    const auto bulk = fastest_.find("BM_FloorBulk");
    if (lookup == fastest_.end() || bulk == fastest_.end()) return;
    std::printf("\n%-22s %12s %14s %12s\n", "fastest run", "CPU ns", "/ lookup floor",
                "/ bulk floor");
    for (const auto& [name, time] : fastest_) {
      if (name.rfind("BM_Frame", 0) != 0) continue;
      std::printf("%-22s %12.0f %14.2f %12.2f\n", name.c_str(), time, time / lookup->second,
                  time / bulk->second);
    }
    std::printf("%-22s %12.0f\n%-22s %12.0f\n", "lookup floor", lookup->second, "bulk floor",
                bulk->second);
  }

 private:
  std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
