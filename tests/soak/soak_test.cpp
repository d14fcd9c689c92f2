// Fifty whole shows, one after another in one process, on the real schedule:
// the program's blocks all come back, the process's heap does not grow, and
// the same seed gives the same pictures and sound every time.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <map>

#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVAKIRULO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVAKIRULO_SANITIZED 1
#endif
#endif
#ifdef TAVAKIRULO_SANITIZED
// The sanitizers' allocator statistics (their public interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes the process has allocated and not freed.
size_t HeapBytesInUse() {
#ifdef TAVAKIRULO_SANITIZED
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// FNV-1a over 64-bit words.
struct Digest {
  uint64_t value = 0xCBF29CE484222325ull;
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i + 8 <= size; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      value = (value ^ word) * 0x100000001B3ull;
    }
    for (size_t i = size - size % 8; i < size; ++i) value = (value ^ bytes[i]) * 0x100000001B3ull;
  }
};

struct ShowResult {
  int exitCode = -1;
  uint64_t frames = 0;
  uint64_t pictures = 0;
  uint64_t sound = 0;
  uint64_t programHeapAtExit = 0;
};

ShowResult RunWholeShow(uint32_t seed) {
  pc::MachineOptions options;
  options.cardBase = 0x220;
  options.timeOfDaySeed = seed;
  host::VirtualPc pc(options);
  pc::Machine& machine = pc.machine();
  ShowResult result;
  Digest pictures, sound;
  pc::Vga& vga = machine.vga();
  vga.onRetrace = [&](int64_t) {
    ++result.frames;
    pictures.Add(vga.Graphics(), 64000);
    for (int i = 0; i < 64; ++i) {
      const pc::Rgb6 colour = vga.Dac(i);
      pictures.Add(&colour, sizeof colour);
    }
  };
  pc.onProgramTick = [&](uint64_t) {
    const std::vector<int16_t> out = machine.card()->TakeOutput();
    sound.Add(out.data(), out.size() * sizeof(int16_t));
  };
  result.exitCode = pc.RunProgram();
  machine.card()->RenderUntil(pc.Now());
  const std::vector<int16_t> out = machine.card()->TakeOutput();
  sound.Add(out.data(), out.size() * sizeof(int16_t));
  result.pictures = pictures.value;
  result.sound = sound.value;
  result.programHeapAtExit = machine.dos().HeapInUse();
  return result;
}

TEST(Soak, FiftyWholeShowsGiveBackEverythingAndRepeatExactly) {
  constexpr int kShows = 50;
  constexpr uint32_t kSeeds[] = {1, 0x1234567, 0xBADC0DE, 86399, 7};
  std::map<uint32_t, ShowResult> first;
  size_t heapAfterWarmUp = 0;
  for (int show = 0; show < kShows; ++show) {
    const uint32_t seed = kSeeds[show % std::size(kSeeds)];
    const ShowResult result = RunWholeShow(seed);
    ASSERT_EQ(result.exitCode, 0) << "show " << show;
    ASSERT_EQ(result.programHeapAtExit, 0u) << "show " << show;
    // The whole schedule: 1,536 ticks of 19.99 ms at 70.086 frames a second.
    ASSERT_GT(result.frames, 2100u) << "show " << show;
    const auto [it, isFirst] = first.emplace(seed, result);
    if (!isFirst) {
      ASSERT_EQ(result.frames, it->second.frames) << "show " << show;
      ASSERT_EQ(result.pictures, it->second.pictures) << "show " << show;
      ASSERT_EQ(result.sound, it->second.sound) << "show " << show;
    }
    // Every seed has run once by now; what the process holds from here on
    // must stay put.
    if (show == static_cast<int>(std::size(kSeeds)) - 1) heapAfterWarmUp = HeapBytesInUse();
  }
  // Distinct seeds give distinct shows.
  EXPECT_NE(first.at(1).pictures, first.at(7).pictures);
  const size_t heapAtEnd = HeapBytesInUse();
  EXPECT_LE(heapAtEnd, heapAfterWarmUp + 64 * 1024)
      << "the heap grew by " << (heapAtEnd - heapAfterWarmUp) << " bytes over "
      << kShows - std::size(kSeeds) << " shows";
}

}  // namespace
