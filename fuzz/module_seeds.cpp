#include "fuzz/module_seeds.h"

#include <algorithm>
#include <initializer_list>

#include "fuzz/module_harness.h"
#include "player/player.h"

namespace fuzz {

namespace {

// The image's layout: 31 sample records of 30 bytes after a 20-byte title,
// the song length, one unused byte, 128 order entries, the signature, then
// patterns of 64 rows of 8 cells of 4 bytes, then the sample data. Words are
// stored high byte first.
constexpr size_t kSongLength = 950;
constexpr size_t kOrderList = 952;
constexpr size_t kOrderEntries = 128;
constexpr size_t kPatterns = 1084;
constexpr size_t kPatternSize = 64 * 8 * 4;
constexpr int kSamples = 31;

size_t Record(int k) {
  return 20 + 30 * size_t(k - 1);
}
constexpr size_t kLength = 22;
constexpr size_t kVolume = 25;
constexpr size_t kLoopStart = 26;
constexpr size_t kLoopLength = 28;

using Image = std::vector<uint8_t>;

Image Tune() {
  return Image(BuiltInModule, BuiltInModule + BuiltInModuleSize);
}

void PutWord(Image& image, size_t at, uint16_t value) {
  image[at] = uint8_t(value >> 8);
  image[at + 1] = uint8_t(value & 0xFF);
}

uint16_t Word(const Image& image, size_t at) {
  return uint16_t((image[at] << 8) | image[at + 1]);
}

// Patterns the tune's song plays: every order entry counts, as in the loader.
size_t TunePatterns(const Image& image) {
  uint8_t highest = 0;
  for (size_t k = 0; k < kOrderEntries; ++k) highest = std::max(highest, image[kOrderList + k]);
  return size_t(highest) + 1;
}

// Calls f(image, at) for every cell of the tune's patterns.
template <typename F>
void ForEachCell(Image& image, F f) {
  const size_t end = kPatterns + TunePatterns(image) * kPatternSize;
  for (size_t at = kPatterns; at + 4 <= end; at += 4) f(image, at);
}

// The sample number of a cell as the player reads it (the low four bits).
uint8_t CellSample(const Image& image, size_t at) {
  return uint8_t(image[at + 2] >> 4);
}

void SetEffect(Image& image, size_t at, uint8_t effect, uint8_t param) {
  image[at + 2] = uint8_t((image[at + 2] & 0xF0) | effect);
  image[at + 3] = param;
}

Image Truncated(size_t size) {
  Image image = Tune();
  image.resize(std::min(size, image.size()));
  return image;
}

// The song plays the given patterns; the rest of the order list stays.
Image WithOrders(std::initializer_list<uint8_t> orders, bool fillList) {
  Image image = Tune();
  size_t k = 0;
  for (uint8_t p : orders) image[kOrderList + k++] = p;
  if (fillList) {
    for (; k < kOrderEntries; ++k) image[kOrderList + k] = *orders.begin();
  }
  return image;
}

}  // namespace

std::vector<ModuleSeed> ModuleSeeds() {
  std::vector<ModuleSeed> seeds;
  auto add = [&](const char* name, Image image) { seeds.push_back({name, std::move(image)}); };

  add("built_in", Tune());
  add("empty", {});
  add("tiny", Truncated(20));
  add("header_only", Truncated(kPatterns));
  add("cut_in_patterns", Truncated(kPatterns + 3 * kPatternSize + 100));
  add("cut_in_samples", Truncated(BuiltInModuleSize - 10000));

  // Pattern numbers up to 63: slots are reused, and most patterns' data lies
  // past the end of the image, where the 16-bit window wraps.
  add("orders_above_31", WithOrders({32, 0, 33, 47, 63, 1, 40, 2, 3, 62, 5, 6}, false));
  // Entries up to 255, in the song and in the unplayed rest of the list:
  // 255 counts as no pattern, 254 as 255 patterns to convert.
  add("orders_above_127", WithOrders({128, 200, 254, 255, 129, 0, 1, 2, 130, 3, 4, 5}, false));
  add("orders_254_everywhere", WithOrders({254}, true));

  // The song refers to patterns whose data is not in the image.
  {
    Image image = Tune();
    image.resize(kPatterns + TunePatterns(image) * kPatternSize);
    const uint8_t orders[] = {7, 10, 20, 0, 31, 9};
    for (size_t k = 0; k < sizeof orders; ++k) image[kOrderList + k] = orders[k];
    add("patterns_past_end", std::move(image));
  }

  for (uint8_t length : {uint8_t(0), uint8_t(1), uint8_t(128), uint8_t(255)}) {
    Image image = Tune();
    image[kSongLength] = length;
    add(("song_length_" + std::to_string(length)).c_str(), std::move(image));
  }

  // Every sample as long as a record can make it, looped: the samples reach
  // far past card memory and the image.
  {
    Image image = Tune();
    for (int k = 1; k <= kSamples; ++k) {
      PutWord(image, Record(k) + kLength, 0xFFFF);
      image[Record(k) + kVolume] = 64;
      PutWord(image, Record(k) + kLoopLength, 0);
    }
    add("full_length_samples", std::move(image));
  }

  // Default volumes and volume commands above 64.
  {
    Image image = Tune();
    for (int k = 1; k <= kSamples; ++k) image[Record(k) + kVolume] = uint8_t(65 + 6 * k);
    uint8_t param = 65;
    ForEachCell(image, [&](Image& im, size_t at) {
      if ((at / 4) % 3 != 0) return;
      SetEffect(im, at, 0xC, param);
      param = param == 255 ? 65 : uint8_t(param + 1);
    });
    add("volumes_above_64", std::move(image));
  }

  // Loops that start or end past their sample: the loop fields' largest
  // values and a loop length of 0 words.
  {
    Image image = Tune();
    for (int k = 1; k <= kSamples; ++k) {
      PutWord(image, Record(k) + kLoopStart, k % 2 ? 0xFFFF : Word(image, Record(k) + kLength));
      PutWord(image, Record(k) + kLoopLength, k % 3 ? 0xFFFF : 0);
    }
    add("loops_past_end", std::move(image));
  }

  // Sample offsets past the end of every sample, and past card memory's end
  // for the last one.
  {
    Image image = Tune();
    ForEachCell(image, [](Image& im, size_t at) {
      if (CellSample(im, at) != 0) SetEffect(im, at, 0x9, 0xFF);
    });
    add("offsets_past_end", std::move(image));
  }

  // Cells that play samples without data (8 to 15) and periods that are no
  // note of the table.
  {
    Image image = Tune();
    uint8_t n = 0;
    ForEachCell(image, [&](Image& im, size_t at) {
      if (CellSample(im, at) == 0) return;
      im[at + 2] = uint8_t(((8 + n % 8) << 4) | (im[at + 2] & 0x0F));
      if (n % 5 == 0) {
        im[at] = uint8_t(im[at] | 0x0F);
        im[at + 1] = 0xFF;
      }
      ++n;
    });
    add("samples_without_data", std::move(image));
  }

  // The largest image: the tune, a long sample that takes its data from past
  // the loader's 64 KiB window, and filler to the limit.
  {
    Image image = Tune();
    PutWord(image, Record(8) + kLength, 0x7FFF);
    image[Record(8) + kVolume] = 64;
    PutWord(image, Record(8) + kLoopLength, 0);
    for (size_t i = image.size(); i < kMaxModuleImage; ++i) image.push_back(uint8_t(i * 37));
    add("largest_image", std::move(image));
  }
  return seeds;
}

}  // namespace fuzz
