// The emulated card's mixer: 14 playing voices for the show's 30.7 s of
// output at 44,100 Hz. The counter "realtime" is output time over the time
// taken to render it.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "pc/clock.h"
#include "pc/gf1_chip.h"
#include "pc/gf1_registers.h"
#include "tests/support/card.h"

namespace {

using namespace pc::gf1;

constexpr uint16_t kBase = 0x220;
constexpr pc::Nanoseconds kShowLength = 1536LL * 23855 * pc::kSecond / 1193182;  // 30.7 s

struct Rig {
  pc::VirtualClock clock;
  support::Card card{clock, kBase};
  pc::Gf1Chip& chip = card.chip;

  Rig() {
    // Seven looped samples of different lengths, 16 KiB apart.
    for (uint32_t s = 0; s < 7; ++s) {
      const uint32_t length = 2000 + 1500 * s;
      for (uint32_t i = 0; i < length; ++i)
        card.Poke(s * 0x4000 + i, uint8_t(((i * (7 + s)) % 251) - 125));
    }
    card.Reg8(kActiveVoices, 0xCD);
    card.Run();
    for (uint8_t v = 0; v < 14; ++v) Note(v, uint16_t(112 + 53 * v), uint16_t(0xE000 + 0x0120 * v));
  }
  // A looped note on sample v % 7, the voice stopped first.
  void Note(uint8_t voice, uint16_t frequency, uint16_t volume) {
    const uint32_t start = (voice % 7u) * 0x4000u, end = start + 2000 + 1500 * (voice % 7u);
    card.Select(voice);
    card.Reg8(kVoiceControl, kVoiceStopped | kVoiceStop);
    card.Play(voice, kVoiceLoop, start << 9, start << 9, end << 9, frequency, volume,
              voice % 2 ? 9 : 5);
  }
};

void Report(benchmark::State& state, const Rig& rig) {
  benchmark::DoNotOptimize(rig.chip.Output().data());
  state.counters["realtime"] = benchmark::Counter(double(kShowLength) / pc::kSecond,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames"] = double(rig.chip.Output().size() / 2);
}

// The 14 voices play untouched for the whole show.
void BM_FourteenVoices(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Rig rig;
    state.ResumeTiming();
    rig.chip.RenderUntil(kShowLength);
    state.PauseTiming();
    Report(state, rig);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FourteenVoices)->Unit(benchmark::kMillisecond);

// As the show plays: every 40 ms a row restarts eight of the voices, each
// write rendering the output up to its time first.
void BM_FourteenVoicesWithRows(benchmark::State& state) {
  constexpr pc::Nanoseconds kRow = 2LL * 23855 * pc::kSecond / 1193182;
  for (auto _ : state) {
    state.PauseTiming();
    Rig rig;
    state.ResumeTiming();
    uint32_t row = 0;
    for (pc::Nanoseconds t = 0; t < kShowLength; t += kRow, ++row) {
      rig.clock.Set(t);
      for (uint8_t v = 0; v < 8; ++v)
        if ((row + v) % 3 == 0) rig.Note(v, uint16_t(112 + (row * 37 + v * 53) % 700), 0xF308);
    }
    rig.chip.RenderUntil(kShowLength);
    state.PauseTiming();
    Report(state, rig);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FourteenVoicesWithRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
