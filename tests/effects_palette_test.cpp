// The palette schemes: what reaches the DAC ports, in which order, and what
// the DAC then shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "effects/effects.h"
#include "platform/common/random.h"
#include "platform/host/virtual_pc.h"

namespace {

// One SetDacColor call as it went over the bus: the index, then the three
// component bytes as written (before the DAC drops the top two bits).
struct DacCall {
  uint8_t index;
  std::array<uint8_t, 3> rgb;
};

class PaletteSchemes : public ::testing::Test {
 protected:
  PaletteSchemes() { recorder_.Attach(pc_.machine().bus(), &pc_.clock()); }

  // Applies the scheme and returns the calls, each checked to be an index
  // write followed by exactly three data writes.
  std::vector<DacCall> Apply(uint8_t scheme) {
    recorder_.Clear();
    ApplyPaletteScheme(scheme);
    std::vector<DacCall> calls;
    const std::vector<pc::PortAccess> writes = recorder_.Writes();
    EXPECT_EQ(writes.size() % 4, 0u);
    for (size_t at = 0; at + 3 < writes.size(); at += 4) {
      EXPECT_EQ(writes[at].port, 0x3C8);
      DacCall call{static_cast<uint8_t>(writes[at].value), {}};
      for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(writes[at + 1 + c].port, 0x3C9);
        EXPECT_EQ(writes[at + 1 + c].kind, pc::PortAccess::kWrite8);
        call.rgb[c] = static_cast<uint8_t>(writes[at + 1 + c].value);
      }
      calls.push_back(call);
    }
    return calls;
  }

  host::VirtualPc pc_;
  pc::PortRecorder recorder_;
};

// A component as the scheme computed it, read back from its low byte.
int Signed(uint8_t byte) {
  return static_cast<int8_t>(byte);
}

TEST_F(PaletteSchemes, EachSchemeWritesEntries0To63OnceInAscendingOrder) {
  for (uint8_t scheme = 0; scheme < 6; ++scheme) {
    SCOPED_TRACE(static_cast<int>(scheme));
    const std::vector<DacCall> calls = Apply(scheme);
    ASSERT_EQ(calls.size(), 64u);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].index, i);
    EXPECT_EQ(recorder_.Count(pc::PortAccess::kRead8, 0x3DA), 0u) << "waits for no retrace";
  }
}

TEST_F(PaletteSchemes, SchemeZeroHasAFixedHighHalfWithRoundHalfUp) {
  const std::vector<DacCall> calls = Apply(0);
  using Rgb = std::array<uint8_t, 3>;
  EXPECT_EQ(calls[32].rgb, (Rgb{8, 4, 31}));
  EXPECT_EQ(calls[33].rgb, (Rgb{10, 6, 32}));
  EXPECT_EQ(calls[63].rgb, (Rgb{55, 58, 62}));
  EXPECT_EQ(calls[35].rgb[0], 13);  // Round(1.5 * 3) = 5
  EXPECT_EQ(calls[38].rgb[1], 15);  // Round(1.75 * 6) = 11
  EXPECT_EQ(calls[0].rgb[2], 0);
  EXPECT_LE(calls[0].rgb[0], 9);
  EXPECT_LE(calls[0].rgb[1], 9);

  // No random term: other seeds give the same high half.
  for (uint32_t seed : {1u, 99u, 123456u}) {
    SeedRandom(seed);
    const std::vector<DacCall> again = Apply(0);
    for (size_t i = 32; i < 64; ++i) EXPECT_EQ(again[i].rgb, calls[i].rgb) << "entry " << i;
  }
}

// Ranges of every component over each half, before the DAC's modulo 64,
// found over many applications with fresh random terms.
TEST_F(PaletteSchemes, ComponentRangesOverManyDraws) {
  struct Range {
    int low, high;
  };
  struct Row {
    uint8_t scheme;
    bool highHalf;
    Range red, green, blue;
  };
  const Row rows[] = {
      {0, false, {0, 16}, {0, 12}, {0, 31}}, {0, true, {8, 55}, {4, 58}, {31, 62}},
      {1, false, {0, 16}, {0, 24}, {0, 16}}, {1, true, {8, 71}, {16, 72}, {-7, 17}},
      {4, false, {0, 16}, {0, 24}, {0, 16}}, {4, true, {8, 71}, {16, 72}, {-7, 17}},
      {2, false, {0, 24}, {0, 12}, {0, 40}}, {2, true, {16, 72}, {4, 75}, {16, 40}},
      {3, false, {0, 16}, {0, 12}, {0, 31}}, {3, true, {8, 43}, {8, 23}, {31, 62}},
      {5, false, {0, 40}, {0, 12}, {0, 15}}, {5, true, {31, 41}, {8, 39}, {16, 47}},
  };
  SeedRandom(7);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "scheme " << int{row.scheme} << (row.highHalf ? " high" : " low"));
    std::array<Range, 3> seen;
    seen.fill({1000, -1000});
    for (int run = 0; run < 300; ++run) {
      const std::vector<DacCall> calls = Apply(row.scheme);
      for (size_t i = row.highHalf ? 32 : 0; i < (row.highHalf ? 64u : 32u); ++i) {
        for (size_t c = 0; c < 3; ++c) {
          seen[c].low = std::min(seen[c].low, Signed(calls[i].rgb[c]));
          seen[c].high = std::max(seen[c].high, Signed(calls[i].rgb[c]));
        }
      }
    }
    const Range want[3] = {row.red, row.green, row.blue};
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(seen[c].low, want[c].low) << "component " << c;
      EXPECT_EQ(seen[c].high, want[c].high) << "component " << c;
    }
  }
}

// Values outside 0 to 63 reach the DAC as their low byte and show modulo 64.
TEST_F(PaletteSchemes, OutOfRangeComponentsWrapInTheDac) {
  struct Case {
    uint8_t scheme;
    size_t component;
    std::set<int> computed;  // all values the entry can take
  };
  const Case cases[] = {
      {1, 2, {-7, -6, -5, -4, -3, -2, -1, 0, 1, 2}},  // blue 8 - 15 + rnd10
      {4, 2, {-7, -6, -5, -4, -3, -2, -1, 0, 1, 2}},
      {2, 1, {66, 67, 68, 69, 70, 71, 72, 73, 74, 75}},  // green rnd10 + 66
  };
  SeedRandom(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scheme " << int{c.scheme});
    std::set<int> seen;
    for (int run = 0; run < 200; ++run) {
      const int value = Signed(Apply(c.scheme)[63].rgb[c.component]);
      seen.insert(value);
      const pc::Rgb6 shown = pc_.machine().vga().Dac(63);
      const uint8_t component = c.component == 1 ? shown.g : shown.b;
      ASSERT_EQ(component, ((value % 64) + 64) % 64) << "computed " << value;
    }
    EXPECT_EQ(seen, c.computed);
  }
}

TEST_F(PaletteSchemes, EntriesFrom64UpAreNeverTouched) {
  pc::Vga& vga = pc_.machine().vga();
  vga.SetMode(0x13);
  for (int i = 64; i < 256; ++i) {
    vga.SetDac(i, {static_cast<uint8_t>(i % 64), static_cast<uint8_t>((i * 7) % 64),
                   static_cast<uint8_t>((i * 13) % 64)});
  }
  std::vector<pc::Rgb6> before;
  for (int i = 0; i < 256; ++i) before.push_back(vga.Dac(i));
  for (uint8_t scheme = 0; scheme < 6; ++scheme) {
    const std::vector<DacCall> calls = Apply(scheme);
    for (const DacCall& call : calls) EXPECT_LT(call.index, 64) << "scheme " << int{scheme};
    for (int i = 64; i < 256; ++i) ASSERT_EQ(vga.Dac(i), before[static_cast<size_t>(i)]) << i;
  }
}

// Every entry as the formulas give it, with the random terms drawn red,
// green, blue within an entry and entries in ascending order: replaying the
// same random sequence reproduces each scheme exactly.
TEST_F(PaletteSchemes, RandomTermsAreDrawnRedGreenBlueEntryByEntry) {
  using Formula = std::function<std::array<int, 3>(int i, const std::function<int(int)>& rnd)>;
  auto r15 = [](int i) { return (3 * i + 1) / 2; };
  auto r175 = [](int i) { return (7 * i + 2) / 4; };
  // Each lambda draws its terms in the order they are listed.
  auto draw3 = [](const std::function<int(int)>& rnd, int nr, int ng, int nb) {
    const int r = nr ? rnd(nr) : 0;
    const int g = ng ? rnd(ng) : 0;
    const int b = nb ? rnd(nb) : 0;
    return std::array<int, 3>{r, g, b};
  };
  const Formula scheme03Low = [&](int i, auto& rnd) {
    auto t = draw3(rnd, 10, 10, 0);
    return std::array<int, 3>{t[0] + i / 4, t[1] + i / 8, i};
  };
  const Formula scheme14Low = [&](int i, auto& rnd) {
    auto t = draw3(rnd, 10, 10, 10);
    return std::array<int, 3>{t[0] + i / 4, t[1] + i / 2, t[2] + i / 4};
  };
  const Formula scheme14High = [&](int i, auto& rnd) {
    auto t = draw3(rnd, 10, 10, 10);
    return std::array<int, 3>{t[0] + r175(i) + 8, t[1] + r15(i) + 16, t[2] + 8 - i / 2};
  };
  const Formula low[6] = {
      scheme03Low,
      scheme14Low,
      [&](int i, auto& rnd) {
        auto t = draw3(rnd, 10, 10, 10);
        return std::array<int, 3>{t[0] + i / 2, t[1] + i / 8, t[2] + i};
      },
      scheme03Low,
      scheme14Low,
      [&](int i, auto& rnd) {
        auto t = draw3(rnd, 10, 10, 0);
        return std::array<int, 3>{t[0] + i, t[1] + i / 8, i / 2};
      },
  };
  const Formula high[6] = {
      [&](int i, auto&) {
        return std::array<int, 3>{r15(i) + 8, r175(i) + 4, i + 31};
      },
      scheme14High,
      [&](int i, auto& rnd) {
        auto t = draw3(rnd, 10, 10, 10);
        return std::array<int, 3>{t[0] + r15(i) + 16, t[1] + 2 * i + 4, t[2] + 31 - i / 2};
      },
      [&](int i, auto& rnd) {
        auto t = draw3(rnd, 5, 0, 0);
        return std::array<int, 3>{t[0] + i + 8, i / 2 + 8, i + 31};
      },
      scheme14High,
      [&](int i, auto& rnd) {
        auto t = draw3(rnd, 4, 0, 0);
        return std::array<int, 3>{t[0] + i / 4 + 31, i + 8, i + 16};
      },
  };
  const std::function<int(int)> rnd = [](int n) { return RandomBelow(static_cast<uint16_t>(n)); };
  for (uint8_t scheme = 0; scheme < 6; ++scheme) {
    SCOPED_TRACE(static_cast<int>(scheme));
    const uint32_t seed = 1000u + scheme;
    SeedRandom(seed);
    const std::vector<DacCall> calls = Apply(scheme);
    const uint16_t after = RandomBelow(60000);
    SeedRandom(seed);
    for (int entry = 0; entry < 64; ++entry) {
      const std::array<int, 3> want =
          entry < 32 ? low[scheme](entry, rnd) : high[scheme](entry - 32, rnd);
      for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(calls[static_cast<size_t>(entry)].rgb[c], static_cast<uint8_t>(want[c]))
            << "entry " << entry << " component " << c;
      }
    }
    EXPECT_EQ(RandomBelow(60000), after) << "no other draws";
  }
}

}  // namespace
