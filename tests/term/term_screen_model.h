// A small model of a terminal's screen for the tests: it reads what the
// terminal program writes (or what tmux's capture-pane -e gives back) and
// keeps each cell's character and colours. It knows the sequences the
// program and tmux use: cursor position and forward, clearing the screen,
// colours (24-bit, 256, 16, defaults), UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/term/cells.h"

namespace term_test {

struct ScreenModel {
  int columns = 0, rows = 0;
  std::vector<term::Cell> cells;
  int column = 0, row = 0;
  uint32_t fg = term::kDefaultColor, bg = term::kDefaultColor;

  ScreenModel(int c, int r) : columns(c), rows(r), cells(size_t(c) * size_t(r)) {}
  term::Cell& At(int c, int r) { return cells[size_t(r) * size_t(columns) + size_t(c)]; }
  const term::Cell& At(int c, int r) const {
    return cells[size_t(r) * size_t(columns) + size_t(c)];
  }

  // Feeds bytes. newlineIsRow: '\n' moves to the start of the next row (as
  // in capture-pane's output).
  void Feed(const std::string& bytes, bool newlineIsRow = false) {
    size_t i = 0;
    while (i < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        std::string params;
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7e)) params += bytes[j++];
        if (j >= bytes.size()) break;
        Control(params, bytes[j]);
        i = j + 1;
      } else if (c == 0x1b) {
        i += 2;  // two-byte sequences (tmux: ESC ( B and the like)
        if (i <= bytes.size() && bytes[i - 1] == '(') ++i;
      } else if (c == '\n' && newlineIsRow) {
        ++row;
        column = 0;
        ++i;
      } else if (c == '\r') {
        column = 0;
        ++i;
      } else if (c < 0x20) {
        ++i;
      } else {
        char32_t ch = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) ch = c & (0x3F >> extra);
        ++i;
        while (extra-- > 0 && i < bytes.size()) ch = ch << 6 | (bytes[i++] & 0x3F);
        Put(ch);
      }
    }
  }

 private:
  static std::vector<int> Numbers(const std::string& params) {
    std::vector<int> numbers;
    int value = -1;
    for (char ch : params) {
      if (ch >= '0' && ch <= '9') {
        value = (value < 0 ? 0 : value * 10) + (ch - '0');
      } else if (ch == ';' || ch == ':') {
        numbers.push_back(value < 0 ? 0 : value);
        value = -1;
      }
    }
    numbers.push_back(value < 0 ? 0 : value);
    return numbers;
  }

  void Put(char32_t ch) {
    if (row >= 0 && row < rows && column >= 0 && column < columns) {
      term::Cell& cell = At(column, row);
      cell.ch = ch;
      cell.fg = fg;
      cell.bg = bg;
    }
    ++column;
  }

  void Control(const std::string& params, char final) {
    if (!params.empty() && params[0] == '?') return;
    const std::vector<int> n = Numbers(params);
    switch (final) {
      case 'H':
        row = std::max(1, n[0]) - 1;
        column = n.size() > 1 ? std::max(1, n[1]) - 1 : 0;
        break;
      case 'C':
        column += std::max(1, n[0]);
        break;
      case 'J':
        if (n[0] == 2)
          for (term::Cell& cell : cells) cell = term::Cell{' ', term::kDefaultColor, bg};
        break;
      case 'm':
        for (size_t k = 0; k < n.size(); ++k) {
          const int v = n[k];
          if (v == 0) {
            fg = bg = term::kDefaultColor;
          } else if ((v == 38 || v == 48) && k + 1 < n.size()) {
            uint32_t color = term::kDefaultColor;
            if (n[k + 1] == 2 && k + 4 < n.size()) {
              color = uint32_t(n[k + 2]) << 16 | uint32_t(n[k + 3]) << 8 | uint32_t(n[k + 4]);
              k += 4;
            } else if (n[k + 1] == 5 && k + 2 < n.size()) {
              color = uint32_t(n[k + 2]);
              k += 2;
            }
            (v == 38 ? fg : bg) = color;
          } else if (v == 39) {
            fg = term::kDefaultColor;
          } else if (v == 49) {
            bg = term::kDefaultColor;
          } else if (v >= 30 && v <= 37) {
            fg = uint32_t(v - 30);
          } else if (v >= 40 && v <= 47) {
            bg = uint32_t(v - 40);
          } else if (v >= 90 && v <= 97) {
            fg = uint32_t(v - 90 + 8);
          } else if (v >= 100 && v <= 107) {
            bg = uint32_t(v - 100 + 8);
          }
        }
        break;
      default:
        break;
    }
  }
};

}  // namespace term_test
