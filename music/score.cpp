#include "music/score.h"

#include <cctype>
#include <sstream>

namespace music {

namespace {

constexpr uint16_t kPeriods[36] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

constexpr const char* kNoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                        "F#", "G-", "G#", "A-", "A#", "B-"};

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::toupper(static_cast<unsigned char>(c)));
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cell: "NOTE S EFF", e.g. "D-2 4 v40", "... . F02", "... . ...".
// NOTE is a note name with octave 1 to 3 or "..."; S a hex sample number or
// "."; EFF "..." for none, "vNN" for a volume command with a decimal volume,
// or an effect letter and two hex digits ("F02" sets the speed).
bool ParseCell(const std::string& field, Cell& cell, std::string& error) {
  std::istringstream in(field);
  std::string note, sample, effect;
  if (!(in >> note >> sample >> effect) || note.size() != 3 || sample.size() != 1 ||
      effect.size() != 3) {
    error = "a cell is \"NOTE S EFF\"";
    return false;
  }
  cell = Cell{};
  if (note != "...") {
    int pitch = -1;
    for (int i = 0; i < 12; ++i)
      if (note.compare(0, 2, kNoteNames[i]) == 0) pitch = i;
    int octave = note[2] - '0';
    if (pitch < 0 || octave < 1 || octave > 3) {
      error = "unknown note " + note;
      return false;
    }
    cell.note = uint8_t(12 * (octave - 1) + pitch + 1);
  }
  if (sample != ".") {
    int s = HexDigit(sample[0]);
    if (s <= 0) {
      error = "bad sample " + sample;
      return false;
    }
    cell.sample = uint8_t(s);
  }
  if (effect != "...") {
    if (effect[0] == 'v') {
      if (!std::isdigit(static_cast<unsigned char>(effect[1])) ||
          !std::isdigit(static_cast<unsigned char>(effect[2]))) {
        error = "bad volume " + effect;
        return false;
      }
      cell.effect = 0xC;
      cell.param = uint8_t((effect[1] - '0') * 10 + (effect[2] - '0'));
      if (cell.param > 64) {
        error = "volume above 64: " + effect;
        return false;
      }
    } else {
      int e = HexDigit(effect[0]), h = HexDigit(effect[1]), l = HexDigit(effect[2]);
      if (e < 0 || h < 0 || l < 0) {
        error = "bad effect " + effect;
        return false;
      }
      cell.effect = uint8_t(e);
      cell.param = uint8_t(h * 16 + l);
    }
  }
  return true;
}

}  // namespace

uint16_t NotePeriod(int note) {
  return note >= 1 && note <= 36 ? kPeriods[note - 1] : 0;
}

bool ParseScore(const std::string& text, Score& score, std::string& error) {
  score = Score{};
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  Pattern* pattern = nullptr;
  int nextRow = 0;
  auto fail = [&](const std::string& message) {
    error = "score line " + std::to_string(lineNumber) + ": " + message;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;  // comments take whole lines
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "order") {
      int p;
      while (words >> p) score.order.push_back(uint8_t(p));
      continue;
    }
    if (first == "pattern") {
      if (pattern && nextRow != kRows) return fail("the previous pattern has not 64 rows");
      int number = -1;
      words >> number;
      if (number != int(score.patterns.size())) return fail("patterns must come in order");
      std::string name;
      std::getline(words, name);
      score.patterns.push_back(Pattern{Trim(name), {}});
      pattern = &score.patterns.back();
      nextRow = 0;
      continue;
    }
    if (!pattern) return fail("a row outside a pattern");
    // A row: "NN | cell | cell | cell | cell".
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t bar = line.find('|', start);
      fields.push_back(Trim(line.substr(start, bar - start)));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (fields.size() != 1 + kScoreChannels) return fail("a row has a number and 4 cells");
    if (fields[0] != (nextRow < 10 ? "0" : "") + std::to_string(nextRow))
      return fail("expected row " + std::to_string(nextRow));
    if (nextRow >= kRows) return fail("more than 64 rows");
    for (int c = 0; c < kScoreChannels; ++c) {
      if (!ParseCell(fields[1 + c], pattern->rows[nextRow][c], error)) return fail(error);
    }
    ++nextRow;
  }
  if (pattern && nextRow != kRows) return fail("the last pattern has not 64 rows");
  return true;
}

}  // namespace music
