// Scaling the emulated screen to the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "apps/live/sharp_scale.h"
#include "tests/support/noise_picture.h"

namespace {

pc::Picture Stripes(int width, int height) {
  pc::Picture p;
  p.width = width;
  p.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.pixels.push_back(((x + y) % 2) ? 0xFFFFFFu : 0x000000u);
  return p;
}

TEST(SharpScale, IntegerFactorsCopyEveryPixelIntoASolidBlock) {
  const pc::Picture picture = Stripes(4, 3);
  live::SharpScaler scaler;
  std::vector<uint32_t> out(12 * 6);
  scaler.Scale(picture, out.data(), 12, 12, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(out[static_cast<size_t>(y * 12 + x)],
                picture.pixels[static_cast<size_t>(y / 2 * 4 + x / 3)])
          << x << "," << y;
}

TEST(SharpScale, OtherFactorsMixOnlyThePixelAnEdgeFallsIn) {
  // 200 lines onto 720: 3.6 display lines per source line.
  pc::Picture picture;
  picture.width = 1;
  picture.height = 200;
  for (int y = 0; y < 200; ++y) picture.pixels.push_back(y % 2 ? 0xFFFFFFu : 0x000000u);
  live::SharpScaler scaler;
  std::vector<uint32_t> out(720);
  scaler.Scale(picture, out.data(), 1, 1, 720);
  int mixed = 0;
  for (int y = 0; y < 720; ++y) {
    const uint32_t v = out[static_cast<size_t>(y)];
    if (v != 0 && v != 0xFFFFFF) ++mixed;
  }
  // An edge inside a display line at 160 of the 199 edges (the other 39 fall
  // exactly between lines, every fifth one).
  EXPECT_EQ(mixed, 160);
  // Display line 3 spans source lines 0.833 to 1.111: 40 % white.
  EXPECT_EQ(out[3], 0x656565u);
  EXPECT_EQ(out[0], 0x000000u);
  EXPECT_EQ(out[4], 0xFFFFFFu);
}

TEST(SharpScale, AFlatPictureStaysFlatAtAnySize) {
  pc::Picture picture;
  picture.width = 320;
  picture.height = 200;
  picture.pixels.assign(320 * 200, 0x123456u);
  live::SharpScaler scaler;
  for (const auto& [w, h] : {std::pair{960, 720}, std::pair{1000, 750}, std::pair{200, 150}}) {
    std::vector<uint32_t> out(static_cast<size_t>(w * h), 0);
    scaler.Scale(picture, out.data(), w, w, h);
    for (uint32_t v : out) ASSERT_EQ(v, 0x123456u) << w << "x" << h;
  }
}

TEST(SharpScale, WideLinesMixExactlyAsSinglePixelsDo) {
  // The same 3 x 2 picture scaled to a width that takes the wide path and to
  // one pixel column at a time must agree pixel for pixel.
  pc::Picture picture;
  picture.width = 3;
  picture.height = 2;
  picture.pixels = {0x10E0F0u, 0xFF0080u, 0x00FF7Fu, 0x808080u, 0x0000FFu, 0xFEDCBAu};
  live::SharpScaler scaler;
  const int width = 37, height = 5;
  std::vector<uint32_t> wide(static_cast<size_t>(width * height));
  scaler.Scale(picture, wide.data(), width, width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t got = wide[static_cast<size_t>(y * width + x)];
      // Column x by itself: a picture of the horizontally mixed column.
      std::vector<uint32_t> across(static_cast<size_t>(width * 2));
      for (int sy = 0; sy < 2; ++sy) {
        pc::Picture one;
        one.width = 3;
        one.height = 1;
        one.pixels.assign(picture.pixels.begin() + sy * 3, picture.pixels.begin() + sy * 3 + 3);
        scaler.Scale(one, &across[static_cast<size_t>(sy * width)], width, width, 1);
      }
      pc::Picture column;
      column.width = 1;
      column.height = 2;
      column.pixels = {across[static_cast<size_t>(x)], across[static_cast<size_t>(width + x)]};
      std::vector<uint32_t> single(static_cast<size_t>(height));
      scaler.Scale(column, single.data(), 1, 1, height);
      EXPECT_EQ(got, single[static_cast<size_t>(y)]) << x << "," << y;
    }
  }
}

TEST(SharpScale, StreamingStoresGiveTheSamePixelsAndTouchNothingElse) {
  // Sizes with whole and broken factors, narrow ones, and rows that start
  // off a 16-byte boundary (the lead offset) with pitches that move that
  // boundary from row to row.
  struct Case {
    int sourceWidth, sourceHeight, width, height, lead, extra;
  };
  const Case cases[] = {{320, 200, 960, 720, 0, 0}, {320, 200, 1000, 750, 1, 3},
                        {320, 200, 641, 481, 3, 1}, {720, 400, 960, 720, 2, 2},
                        {3, 2, 37, 5, 1, 0},        {320, 200, 3, 2, 0, 1},
                        {1, 200, 1, 720, 3, 0}};
  live::SharpScaler plain, streaming;
  for (const Case& c : cases) {
    const pc::Picture picture = test_support::NoisePicture(c.sourceWidth, c.sourceHeight, 7);
    const int pitch = c.width + c.extra;
    const size_t size = static_cast<size_t>(pitch) * static_cast<size_t>(c.height) + 8;
    std::vector<uint32_t> want(size, 0xAB000000u), got(size, 0xAB000000u);
    plain.Scale(picture, want.data() + c.lead, pitch, c.width, c.height);
    streaming.Scale(picture, got.data() + c.lead, pitch, c.width, c.height,
                    live::SharpScaler::Stores::Streaming);
    ASSERT_EQ(got, want) << c.width << "x" << c.height << " lead " << c.lead;
    // Only the width x height pixels were written.
    size_t written = 0;
    for (uint32_t v : got) written += v != 0xAB000000u;
    EXPECT_EQ(written, static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
  }
}

// A palette of random colours and a 320 x 200 frame of random colour numbers.
void RandomColourNumbers(uint32_t seed, uint32_t (&colours)[256], std::vector<uint8_t>& numbers) {
  std::mt19937 random(seed);
  for (uint32_t& c : colours) c = random() & 0xFFFFFFu;
  for (uint8_t& n : numbers) n = static_cast<uint8_t>(random());
}

TEST(SharpScale, ColourNumbersScaleAsThePictureOfTheirColours) {
  uint32_t colours[256];
  std::vector<uint8_t> numbers(320 * 200);
  RandomColourNumbers(11, colours, numbers);
  pc::Picture picture;
  picture.width = 320;
  picture.height = 200;
  for (uint8_t n : numbers) picture.pixels.push_back(colours[n]);
  live::SharpScaler fromPicture, fromNumbers;
  // The same scaler again at another size, and back: what it keeps per size
  // follows the size.
  // (At the picture's own width each line's colours are looked up in bulk.)
  for (const auto& [w, h] : {std::pair{960, 720}, std::pair{1000, 750}, std::pair{320, 240},
                             std::pair{960, 720}, std::pair{320, 720}}) {
    std::vector<uint32_t> want(static_cast<size_t>(w * h)), got(static_cast<size_t>(w * h));
    fromPicture.Scale(picture, want.data(), w, w, h);
    fromNumbers.Scale(numbers.data(), colours, 320, 200, got.data(), w, w, h,
                      live::SharpScaler::Stores::Streaming);
    ASSERT_EQ(got, want) << w << "x" << h;
  }
  // A width that is no multiple of the bulk lookup's eight pixels.
  pc::Picture narrow;
  narrow.width = 13;
  narrow.height = 5;
  for (int i = 0; i < 13 * 5; ++i)
    narrow.pixels.push_back(colours[numbers[static_cast<size_t>(i)]]);
  std::vector<uint32_t> want(13 * 6), got(13 * 6);
  fromPicture.Scale(narrow, want.data(), 13, 13, 6);
  fromNumbers.Scale(numbers.data(), colours, 13, 5, got.data(), 13, 13, 6);
  EXPECT_EQ(got, want);
}

TEST(SharpScale, ScaledOnlyDownEachColumnIsWhatAWholeFactorAcrossRepeats) {
  // The picture at its own width, for the display server to repeat across:
  // column x must be what scaling to k times the width gives in columns
  // k·x to k·x + k − 1. One scaler for all sizes, alternating with sizes
  // that scale across, as the presenter's does when the window changes.
  uint32_t colours[256];
  std::vector<uint8_t> numbers(320 * 200);
  RandomColourNumbers(5, colours, numbers);
  live::SharpScaler scaler;
  for (const auto& [k, h] : {std::pair{2, 480}, std::pair{3, 720}, std::pair{6, 1440},
                             std::pair{3, 750}, std::pair{1, 200}, std::pair{2, 100}}) {
    const int wide = 320 * k;
    std::vector<uint32_t> across(static_cast<size_t>(wide * h));
    scaler.Scale(numbers.data(), colours, 320, 200, across.data(), wide, wide, h);
    const int pitch = 324;  // rows further apart than the width, as in shared memory
    std::vector<uint32_t> down(static_cast<size_t>(pitch * h), 0xAB000000u);
    scaler.Scale(numbers.data(), colours, 320, 200, down.data(), pitch, 320, h,
                 live::SharpScaler::Stores::Streaming);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < pitch; ++x) {
        const uint32_t got = down[static_cast<size_t>(y * pitch + x)];
        if (x >= 320) {
          ASSERT_EQ(got, 0xAB000000u) << "past the width at " << x << "," << y;
          continue;
        }
        for (int i = 0; i < k; ++i)
          ASSERT_EQ(got, across[static_cast<size_t>(y * wide + k * x + i)])
              << "k " << k << " height " << h << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace

TEST(SharpScale, ScalingChangedLinesWritesJustTheRowsThatShowThem) {
  // A picture scaled whole, then some of its lines changed: scaling only
  // those lines over the old output must give what scaling the changed
  // picture whole gives, having written only the rows that differ or show
  // the lines.
  struct Case {
    int sourceWidth, sourceHeight, width, height, first, last;
  };
  const Case cases[] = {{640, 400, 960, 720, 0, 15},    {640, 400, 960, 720, 384, 399},
                        {640, 400, 960, 720, 200, 200}, {640, 400, 1000, 750, 17, 90},
                        {640, 400, 320, 240, 31, 47},   {640, 400, 640, 400, 5, 5},
                        {320, 200, 960, 720, 0, 199}};
  live::SharpScaler scaler;
  for (const Case& c : cases) {
    pc::Picture picture = test_support::NoisePicture(c.sourceWidth, c.sourceHeight, 3);
    const size_t size = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    std::vector<uint32_t> before(size), want(size);
    scaler.Scale(picture, before.data(), c.width, c.width, c.height);
    const pc::Picture other = test_support::NoisePicture(c.sourceWidth, c.sourceHeight, 4);
    for (int y = c.first; y <= c.last; ++y)
      for (int x = 0; x < c.sourceWidth; ++x)
        picture.pixels[static_cast<size_t>(y * c.sourceWidth + x)] =
            other.pixels[static_cast<size_t>(y * c.sourceWidth + x)];
    scaler.Scale(picture, want.data(), c.width, c.width, c.height);
    std::vector<uint32_t> got = before;
    const live::SharpScaler::Rows rows =
        scaler.ScaleLines(picture, got.data(), c.width, c.width, c.height, c.first, c.last,
                          live::SharpScaler::Stores::Streaming);
    ASSERT_EQ(got, want) << c.width << "x" << c.height << " lines " << c.first << "-" << c.last;
    // Every row that changed was written, and no more rows than show the
    // lines: their share of the frame, give or take a mixed row each side.
    for (int y = 0; y < c.height; ++y) {
      const bool differs =
          !std::equal(before.begin() + y * c.width, before.begin() + (y + 1) * c.width,
                      want.begin() + y * c.width);
      if (differs) {
        EXPECT_TRUE(y >= rows.from && y < rows.to) << "row " << y;
      }
    }
    const double share = double(c.last - c.first + 1) * c.height / c.sourceHeight;
    EXPECT_LE(rows.to - rows.from, share + 2) << c.width << "x" << c.height;
  }
}
