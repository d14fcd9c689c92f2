// The terminal's picture as character cells, and the writer that sends only
// the cells that changed since the last picture it sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/vga.h"

namespace term {

// How colours are written: 24-bit, the 256-colour palette, the 16 ANSI
// colours, or not at all (the terminal's own foreground and background).
enum class ColorMode { kTrue, k256, k16, kNone };

// A colour as the writer sends it: 0xRRGGBB in kTrue, a palette index in the
// others; kDefault is the terminal's own colour.
constexpr uint32_t kDefaultColor = 0xFF000000u;

struct Cell {
  char32_t ch = U' ';
  uint32_t fg = kDefaultColor, bg = kDefaultColor;
  bool operator==(const Cell&) const = default;
};

struct Grid {
  int columns = 0, rows = 0;
  std::vector<Cell> cells;  // row by row
  void Resize(int c, int r) {
    columns = c;
    rows = r;
    cells.assign(size_t(c) * size_t(r), Cell{});
  }
  Cell& At(int c, int r) { return cells[size_t(r) * size_t(columns) + size_t(c)]; }
  const Cell& At(int c, int r) const { return cells[size_t(r) * size_t(columns) + size_t(c)]; }
};

constexpr char32_t kUpperHalf = U'\u2580', kLowerHalf = U'\u2584', kFullBlock = U'\u2588';

// Whether two cells show the same on a terminal: a blank's foreground and a
// full block's background do not show, an upper half block is a lower one
// with its colours swapped.
bool LooksTheSame(const Cell& a, const Cell& b);

// Code page 437 as Unicode (0 and 255, blanks on the PC, as spaces).
char32_t Cp437ToUnicode(uint8_t code);
// Appends c as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// 0xRRGGBB as the mode writes it: unchanged in kTrue, the nearest entry of
// the xterm 256-colour palette (its cube and grey ramp) or of the 16 ANSI
// colours (the VGA's text colours), kDefaultColor in kNone.
uint32_t ToMode(uint32_t rgb, ColorMode mode);

// The text screen as text: one cell per character of the VGA's text memory,
// its colours taken from the rendered picture of that screen (so that the
// DAC, the attribute palette and blinking are as the display shows them).
// The grid is placed at (left, top) in `out` and clipped to it.
void TextScreenCells(const pc::Vga& vga, const pc::Picture& picture, ColorMode mode, Grid& out,
                     int left, int top);

// Sends grids to a terminal: the first one whole, then only the cells that
// differ from the last one sent, with the fewest cursor moves and colour
// changes it finds. The terminal is assumed to be in the state the writer
// left it (cursor and colours); Invalidate forgets that state (after a
// resize or anything else written to the terminal).
class CellWriter {
 public:
  void Invalidate() { valid_ = false; }
  // Appends the bytes that turn the last grid sent into `next`.
  void Write(const Grid& next, ColorMode mode, std::string& out);
  const Grid& Sent() const { return sent_; }

 private:
  void MoveTo(int column, int row, std::string& out);
  void SetColors(const Cell& cell, ColorMode mode, std::string& out);

  Grid sent_;
  bool valid_ = false;
  int cursorColumn_ = -1, cursorRow_ = -1;  // -1: not known
  uint32_t fg_ = 0, bg_ = 0;
  bool colorsKnown_ = false;
};

}  // namespace term
