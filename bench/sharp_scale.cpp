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
      state.range(1) ? live::SharpScaler::Stores::Streaming : live::SharpScaler::Stores::Cached;
  pc::Picture picture;
  picture.width = 320;
  picture.height = 200;
  for (int i = 0; i < 320 * 200; ++i)
    picture.pixels.push_back(static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF);
  std::vector<uint32_t> out(static_cast<size_t>(width * height));
  live::SharpScaler scaler;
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

// What the live program does for each frame where the X server enlarges
// across: the frame memory's colour numbers through the palette, scaled down
// a 4:3 frame of the given width at 320 pixels wide, with streaming stores.
void BM_SharpScaleDown(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)) * 3 / 4;
  std::vector<uint8_t> numbers(320 * 200);
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) colours[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<uint8_t>(i * 7 + i / 320);
  std::vector<uint32_t> out(static_cast<size_t>(320 * height));
  live::SharpScaler scaler;
  for (auto _ : state) {
    scaler.Scale(numbers.data(), colours, 320, 200, out.data(), 320, 320, height,
                 live::SharpScaler::Stores::Streaming);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SharpScaleDown)
    ->ArgName("width")
    ->Arg(640)
    ->Arg(960)
    ->Arg(1920)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
