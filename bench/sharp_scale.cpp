// Presenting a frame in the live window: mode 13h's 320 x 200 scaled sharply
// to common window sizes (the figure to compare with the 14.3 ms refresh),
// with ordinary stores and with the streaming stores the live program uses
// for its window surface.

#include "apps/live/sharp_scale.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_SharpScale(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
  const auto stores =
      state.range(1) ? host::SharpScaler::Stores::Streaming : host::SharpScaler::Stores::Cached;
  host::Picture picture;
  picture.width = 320;
  picture.height = 200;
  for (int i = 0; i < 320 * 200; ++i)
    picture.pixels.push_back(static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF);
  std::vector<uint32_t> out(static_cast<size_t>(width * height));
  host::SharpScaler scaler;
  for (auto _ : state) {
    scaler.Scale(picture, out.data(), width, width, height, stores);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SharpScale)
    ->ArgNames({"width", "streaming"})
    ->ArgsProduct({{640, 960, 1440, 1920}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
