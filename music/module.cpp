#include "music/module.h"

#include <fstream>
#include <sstream>

#include "music/synth.h"

namespace music {

namespace {

constexpr int kSampleRecords = 31;
constexpr int kOrderEntries = 128;
constexpr int kChannels = 8;

void PutWord(std::vector<uint8_t>& image, size_t at, uint16_t value) {
  image[at] = uint8_t(value >> 8);
  image[at + 1] = uint8_t(value & 0xFF);
}

void PutText(std::vector<uint8_t>& image, size_t at, const std::string& text, size_t size) {
  for (size_t i = 0; i < size && i < text.size(); ++i) image[at + i] = uint8_t(text[i]);
}

}  // namespace

std::vector<uint8_t> BuildModule(const Score& score) {
  const size_t patternBytes = 64 * kChannels * 4;
  std::vector<uint8_t> image(1084 + patternBytes * score.patterns.size(), 0);
  PutText(image, 0, "tavakirulo", 20);

  const auto& samples = Samples();
  for (int k = 1; k <= kSampleRecords; ++k) {
    const size_t record = 20 + 30 * size_t(k - 1);
    if (k <= int(samples.size())) {
      PutText(image, record, samples[k - 1].name, 22);
      PutWord(image, record + 22, uint16_t(samples[k - 1].lengthBytes / 2));
      image[record + 25] = 64;  // default volume
    }
    PutWord(image, record + 28, 1);  // loop length 1 word: no loop
  }

  image[950] = uint8_t(score.order.size());
  for (size_t i = 0; i < score.order.size() && i < kOrderEntries; ++i)
    image[952 + i] = score.order[i];
  PutText(image, 1080, "8CHN", 4);

  for (size_t p = 0; p < score.patterns.size(); ++p) {
    for (int row = 0; row < kRows; ++row) {
      for (int c = 0; c < kScoreChannels; ++c) {
        const Cell& cell = score.patterns[p].rows[row][c];
        const size_t at = 1084 + patternBytes * p + size_t(row) * kChannels * 4 + size_t(c) * 4;
        const uint16_t period = NotePeriod(cell.note);
        image[at] = uint8_t((cell.sample & 0xF0) | (period >> 8));
        image[at + 1] = uint8_t(period & 0xFF);
        image[at + 2] = uint8_t(((cell.sample & 0x0F) << 4) | (cell.effect & 0x0F));
        image[at + 3] = cell.param;
      }
    }
  }

  for (size_t k = 1; k <= samples.size(); ++k) {
    for (int8_t v : SynthesiseSample(int(k), score)) image.push_back(uint8_t(v));
  }
  return image;
}

bool BuildModuleFromFile(const std::string& scorePath, std::vector<uint8_t>& image,
                         std::string& error) {
  std::ifstream in(scorePath);
  if (!in) {
    error = "cannot read " + scorePath;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  Score score;
  if (!ParseScore(text.str(), score, error)) return false;
  image = BuildModule(score);
  return true;
}

}  // namespace music
