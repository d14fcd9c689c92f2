// Cost of the effects: one frame of each type and the table building, and in
// the same run the two floors that any frame pays, with every type reported as
// a ratio to both:
// - the lookup floor: the renderer's own frame loop with every cell in the
//   colour of TextureMap[p], that is per cell one PolarMap read, one texel
//   read and the cell's four bytes stored, nothing else;
// - the bulk floor: the 64,000 bytes of the screen written and the 32,000
//   bytes of PolarMap read, each as the library and the compiler do it
//   fastest.
// The ratios come from the medians of the repetitions and from the fastest.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effects/effects.h"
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
    DrawCellsInColours(PolarMap, TextureMap);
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
// two floors, from the median of each case's repetitions and from the fastest
// (load only ever slows a run down). Run with repetitions and
// --benchmark_enable_random_interleaving, so that a change of load on the
// machine meets every case alike.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      times_[name].push_back(run.GetAdjustedCPUTime());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!times_.count("BM_FloorLookup") || !times_.count("BM_FloorBulk")) return;
    const Figures lookup = Summary("BM_FloorLookup");
    const Figures bulk = Summary("BM_FloorBulk");
    std::printf("\n%-18s %10s %8s %8s   %10s %8s %8s\n", "", "median ns", "/ lookup", "/ bulk",
                "fastest ns", "/ lookup", "/ bulk");
    for (const auto& [name, list] : times_) {
      if (name.rfind("BM_Frame", 0) != 0) continue;
      const Figures f = Summary(name);
      std::printf("%-18s %10.0f %8.2f %8.2f   %10.0f %8.2f %8.2f\n", name.c_str(), f.median,
                  f.median / lookup.median, f.median / bulk.median, f.fastest,
                  f.fastest / lookup.fastest, f.fastest / bulk.fastest);
    }
    std::printf("%-18s %10.0f %8s %8s   %10.0f\n%-18s %10.0f %8s %8s   %10.0f\n", "lookup floor",
                lookup.median, "", "", lookup.fastest, "bulk floor", bulk.median, "", "",
                bulk.fastest);
  }

 private:
  struct Figures {
    double median, fastest;
  };
  Figures Summary(const std::string& name) {
    std::vector<double> list = times_.at(name);
    std::sort(list.begin(), list.end());
    const size_t n = list.size();
    const double median = n % 2 ? list[n / 2] : (list[n / 2 - 1] + list[n / 2]) / 2;
    return {median, list.front()};
  }

  std::map<std::string, std::vector<double>> times_;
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
