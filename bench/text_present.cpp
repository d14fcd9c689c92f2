// Presenting the text screen in the live window, which it does every 14 ms
// while a text mode is up: an unchanged screen (the VGA's key tells it, no
// rendering), against rendering the screen and comparing it with the last
// picture as every present once did; and a screen whose cursor blinks at
// each present, rendered, compared, converted and drawn (SDL's software
// renderer into a 960 x 720 surface).

#include <benchmark/benchmark.h>

#include <vector>

#include "apps/live/presenter.h"
#include "pc/clock.h"
#include "pc/vga.h"

namespace {

void FillScreen(pc::Vga& vga) {
  vga.SetMode(3);
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 80; ++column)
      vga.PutCell(column, row, static_cast<uint8_t>(' ' + (row * 80 + column) % 95),
                  static_cast<uint8_t>(1 + (row + column) % 15));
  vga.cursorColumn = 10;
  vga.cursorRow = 12;
}

// What every present of the text screen did before the key: rendering the
// screen, then comparing it with the kept copy.
void BM_RenderAndCompareText(benchmark::State& state) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  FillScreen(vga);
  pc::Picture picture;
  vga.RenderInto(picture, 0);
  const std::vector<uint32_t> kept = picture.pixels;
  for (auto _ : state) {
    vga.RenderInto(picture, 0);
    benchmark::DoNotOptimize(kept == picture.pixels);
  }
}
BENCHMARK(BM_RenderAndCompareText)->Unit(benchmark::kMicrosecond);

class Window {
 public:
  Window() {
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, 960, 720, 32, SDL_PIXELFORMAT_RGB888);
    renderer_ = surface_ ? SDL_CreateSoftwareRenderer(surface_) : nullptr;
  }
  ~Window() {
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (surface_) SDL_FreeSurface(surface_);
  }
  SDL_Renderer* renderer() const { return renderer_; }

 private:
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

// range(0): 0 an unchanged screen, 1 one whose cursor blinks at every present.
void BM_PresentText(benchmark::State& state) {
  Window window;
  if (!window.renderer()) {
    state.SkipWithError("no software renderer");
    return;
  }
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  FillScreen(vga);
  live::Presenter presenter(window.renderer());
  const bool blinking = state.range(0) != 0;
  int64_t frame = 0;
  presenter.Present(vga, 0);
  for (auto _ : state) {
    if (blinking) frame += 8;
    presenter.Present(vga, pc::Vga::RetraceStart(frame));
  }
  state.counters["renders"] = benchmark::Counter(static_cast<double>(presenter.TextRenders()),
                                                 benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PresentText)->ArgName("blinking")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
