// The emulated card's mixer: 14 playing voices for the show's 30.7 s of
// output at 44,100 Hz. The counter "realtime" is output time over the time
// taken to render it.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "pc/clock.h"
#include "pc/gf1_chip.h"
#include "pc/port_bus.h"

namespace {

constexpr uint16_t kBase = 0x220;
constexpr host::Nanoseconds kShowLength = 1536LL * 23855 * host::kSecond / 1193182;  // 30.7 s

struct Rig {
  host::VirtualClock clock;
  host::PortBus bus;
  host::Gf1Chip chip{clock};

  Rig() {
    chip.Attach(bus, kBase);
    // Seven looped samples of different lengths, 16 KiB apart.
    for (uint32_t s = 0; s < 7; ++s) {
      const uint32_t length = 2000 + 1500 * s;
      for (uint32_t i = 0; i < length; ++i)
        Poke(s * 0x4000 + i, uint8_t(((i * (7 + s)) % 251) - 125));
    }
    Reg8(0x0E, 0xCD);
    Reg8(0x4C, 0x03);
    bus.Write8(kBase, 0x01);
    for (uint8_t v = 0; v < 14; ++v) Note(v, uint16_t(112 + 53 * v), uint16_t(0xE000 + 0x0120 * v));
  }
  void Reg8(uint8_t reg, uint8_t value) {
    bus.Write8(kBase + 0x103, reg);
    bus.Write8(kBase + 0x105, value);
  }
  void Reg16(uint8_t reg, uint16_t value) {
    bus.Write8(kBase + 0x103, reg);
    bus.Write16(kBase + 0x104, value);
  }
  void Poke(uint32_t address, uint8_t value) {
    Reg16(0x43, uint16_t(address));
    Reg8(0x44, uint8_t(address >> 16));
    bus.Write8(kBase + 0x107, value);
  }
  // A looped note on sample v % 7.
  void Note(uint8_t voice, uint16_t frequency, uint16_t volume) {
    const uint32_t start = (voice % 7u) * 0x4000u, end = start + 2000 + 1500 * (voice % 7u);
    bus.Write8(kBase + 0x102, voice);
    Reg8(0x00, 0x03);
    Reg16(0x01, frequency);
    Reg16(0x09, volume);
    Reg8(0x0C, voice % 2 ? 9 : 5);
    Reg16(0x0A, uint16_t(start >> 7));
    Reg16(0x0B, uint16_t((start & 0x7F) << 9));
    Reg16(0x02, uint16_t(start >> 7));
    Reg16(0x03, uint16_t((start & 0x7F) << 9));
    Reg16(0x04, uint16_t(end >> 7));
    Reg16(0x05, uint16_t((end & 0x7F) << 9));
    Reg8(0x00, 0x08);
  }
};

void Report(benchmark::State& state, const Rig& rig) {
  benchmark::DoNotOptimize(rig.chip.Output().data());
  state.counters["realtime"] = benchmark::Counter(double(kShowLength) / host::kSecond,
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
  constexpr host::Nanoseconds kRow = 2LL * 23855 * host::kSecond / 1193182;
  for (auto _ : state) {
    state.PauseTiming();
    Rig rig;
    state.ResumeTiming();
    uint32_t row = 0;
    for (host::Nanoseconds t = 0; t < kShowLength; t += kRow, ++row) {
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
