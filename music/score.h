// The score of the built-in tune in its text form, and the module image the
// score and the synthesised samples make.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace music {

constexpr int kRows = 64;
constexpr int kScoreChannels = 4;  // channels 4 to 7 of the image stay empty

struct Cell {
  uint8_t note = 0;    // 1 to 36, 0 for none
  uint8_t sample = 0;  // 1 to 15, 0 for none
  uint8_t effect = 0;  // effect number, with param; 0 and 0 for none
  uint8_t param = 0;
};

struct Pattern {
  std::string name;
  std::array<std::array<Cell, kScoreChannels>, kRows> rows{};
};

struct Score {
  std::vector<uint8_t> order;  // patterns played, in order
  std::vector<Pattern> patterns;
};

// Reads the score text; on a malformed line returns false with a message
// naming the line.
bool ParseScore(const std::string& text, Score& score, std::string& error);

// The MOD period of note index 1 to 36.
uint16_t NotePeriod(int note);

}  // namespace music
