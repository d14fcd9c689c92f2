/*
 * Turns an emulated text screen into terminal cells and writes a grid of cells to a terminal as
 * escape sequences, sending only what changed. TextScreenCells samples the drawn picture and
 * passes its colours through ToMode, so a cell holds either RGB or a palette index, and the writer
 * must be given the same mode. CellWriter::Write compares the next grid with sent_, its record of
 * what the terminal shows, and for each differing cell calls MoveTo, SetColors and AppendUtf8 in
 * that order. Cursor position and current colours are tracked between calls, so the output has to
 * reach the terminal complete and in order.
 */
#include "apps/term/cells.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "pc/code_page_437.h"

namespace term {

namespace {

// The 16 ANSI colours as the VGA's text colours (ANSI order: black, red,
// green, yellow, blue, magenta, cyan, white, then the bright ones).
constexpr uint32_t kAnsi16[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                  0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                  0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

int Distance(uint32_t a, uint32_t b) {
  const int dr = int(a >> 16 & 255) - int(b >> 16 & 255);
  const int dg = int(a >> 8 & 255) - int(b >> 8 & 255);
  const int db = int(a & 255) - int(b & 255);
  return dr * dr + dg * dg + db * db;
}

// Returns an index from 0 to 5, not the level. The strict comparison keeps the lower level on a
// tie: 115 is 20 away from both 95 and 135 and gives 1.
int NearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  return best;
}

void AppendNumber(std::string& out, unsigned value) {
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%u", value);
  out.append(digits, size_t(n));
}

}  // namespace

// Compares what is visible, not what is stored: a blank's foreground and a full block's background
// are ignored, and an upper half equals a lower half with the colours exchanged. Write relies on
// this last case, since it may have sent the swapped form.
bool LooksTheSame(const Cell& a, const Cell& b) {
  if (a == b) return true;
  if (a.ch == U' ' && b.ch == U' ') return a.bg == b.bg;
  if (a.ch == kFullBlock && b.ch == kFullBlock) return a.fg == b.fg;
  const bool halves =
      (a.ch == kUpperHalf && b.ch == kLowerHalf) || (a.ch == kLowerHalf && b.ch == kUpperHalf);
  return halves && a.fg == b.bg && a.bg == b.fg;
}

char32_t Cp437ToUnicode(uint8_t code) {
  // The null character and the no-break space show as plain blanks.
  return code == 0 || code == 0xFF ? U' ' : pc::kCodePage437[code];
}

// U+2580, for example, takes the three-byte branch and becomes E2 96 80.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The result's meaning depends on the mode: 0xRRGGBB, an index from 16 to 255, an index from 0 to
// 15, or kDefaultColor.
uint32_t ToMode(uint32_t rgb, ColorMode mode) {
  switch (mode) {
    case ColorMode::kTrue:
      return rgb & 0xFFFFFF;
    case ColorMode::k256: {
      const int r = NearestCubeLevel(int(rgb >> 16 & 255));
      const int g = NearestCubeLevel(int(rgb >> 8 & 255));
      const int b = NearestCubeLevel(int(rgb & 255));
      const uint32_t cube =
          uint32_t(kCubeLevels[r]) << 16 | uint32_t(kCubeLevels[g]) << 8 | uint32_t(kCubeLevels[b]);
      const int average = (int(rgb >> 16 & 255) + int(rgb >> 8 & 255) + int(rgb & 255)) / 3;
      // Grey levels run from 8 to 238 in steps of 10. An average of 128 gives step 12, level 128
      // and index 244; the clamp keeps white's 25 at 23.
      const int step = std::min(23, std::max(0, (average - 3) / 10));
      const uint32_t greyLevel = uint32_t(8 + 10 * step);
      const uint32_t grey = greyLevel << 16 | greyLevel << 8 | greyLevel;
      // A tie goes to the cube. 0xAA5500 has cube indices 3, 1, 0, closer than grey 88, so it
      // returns 16 + 108 + 6 + 0 = 130.
      if (Distance(rgb, grey) < Distance(rgb, cube)) return uint32_t(232 + step);
      return uint32_t(16 + 36 * r + 6 * g + b);
    }
    case ColorMode::k16: {
      int best = 0;
      for (int i = 1; i < 16; ++i)
        if (Distance(rgb, kAnsi16[i]) < Distance(rgb, kAnsi16[best])) best = i;
      return uint32_t(best);
    }
    case ColorMode::kNone:
      break;
  }
  return kDefaultColor;
}

void TextScreenCells(const pc::Vga& vga, const pc::Picture& picture, ColorMode mode, Grid& out,
                     int left, int top) {
  const int columns = vga.Columns(), rows = vga.Rows();
  if (picture.width <= 0 || picture.height <= 0) return;
  const int cellWidth = picture.width / columns, cellHeight = picture.height / rows;
  if (cellWidth <= 0 || cellHeight <= 0) return;
  for (int row = 0; row < rows; ++row) {
    const int y = top + row;
    // Cells outside the grid are skipped, so a screen larger than the terminal is cut off rather
    // than written out of bounds.
    if (y < 0 || y >= out.rows) continue;
    for (int column = 0; column < columns; ++column) {
      const int x = left + column;
      if (x < 0 || x >= out.columns) continue;
      const uint8_t code = vga.CharAt(column, row);
      const uint8_t* glyph = pc::kVgaFont8x16[code];
      // The colours as drawn: a pixel of the glyph and one of its ground.
      bool haveFg = false, haveBg = false;
      uint32_t fg = 0, bg = 0;
      for (int gy = 0; gy < 16 && !(haveFg && haveBg); ++gy) {
        // Scales the 8 x 16 glyph position to the cell's real size: in a cell 8 pixels high, glyph
        // row 10 is read from pixel row 5.
        const int py = row * cellHeight + gy * cellHeight / 16;
        for (int gx = 0; gx < 8; ++gx) {
          const int px = column * cellWidth + gx * cellWidth / 8;
          const uint32_t pixel = picture.pixels[size_t(py) * size_t(picture.width) + size_t(px)];
          const bool set = glyph[gy] & (0x80 >> gx);
          if (set && !haveFg) {
            fg = pixel;
            haveFg = true;
          } else if (!set && !haveBg) {
            bg = pixel;
            haveBg = true;
          }
        }
      }
      // A glyph with no set pixels, or none clear, yields just one colour; using it for both
      // leaves no stale zero in the cell.
      if (!haveFg) fg = bg;
      if (!haveBg) bg = fg;
      Cell& cell = out.At(x, y);
      cell.ch = Cp437ToUnicode(code);
      cell.fg = ToMode(fg, mode);
      cell.bg = ToMode(bg, mode);
    }
  }
}

void CellWriter::MoveTo(int column, int row, std::string& out) {
  if (cursorRow_ == row && cursorColumn_ == column) return;
  // Moving right in the same row needs only a relative move; anything else, including the unknown
  // position -1, falls through to the absolute one.
  if (cursorRow_ == row && cursorColumn_ >= 0 && column > cursorColumn_) {
    const int gap = column - cursorColumn_;
    // A short gap of unchanged cells in the current colours is written
    // again: fewer bytes than a cursor move.
    bool rewrite = gap <= 3 && colorsKnown_;
    for (int c = cursorColumn_; rewrite && c < column; ++c) {
      const Cell& cell = sent_.At(c, row);
      rewrite = cell.ch < 0x80 && (cell.ch == U' ' || cell.fg == fg_) && cell.bg == bg_;
    }
    if (rewrite) {
      // The cast to char is sound because the loop above let only characters below 0x80 through.
      for (int c = cursorColumn_; c < column; ++c) out += char(sent_.At(c, row).ch);
    } else {
      out += "\x1b[";
      if (gap > 1) AppendNumber(out, unsigned(gap));
      out += 'C';
    }
  } else {
    out += "\x1b[";
    // Terminal positions count from 1; an omitted column means the first.
    AppendNumber(out, unsigned(row + 1));
    if (column > 0) {
      out += ';';
      AppendNumber(out, unsigned(column + 1));
    }
    out += 'H';
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

void CellWriter::SetColors(const Cell& cell, ColorMode mode, std::string& out) {
  if (mode == ColorMode::kNone) return;
  // A blank shows only its background, a full block only its foreground.
  const bool needFg = cell.ch != U' ';
  const bool needBg = cell.ch != kFullBlock;
  // Only a colour that is both visible and different is sent. The tracked one stays untouched
  // otherwise, so it still matches the terminal after a blank with another foreground.
  const bool fgChange = needFg && (!colorsKnown_ || cell.fg != fg_);
  const bool bgChange = needBg && (!colorsKnown_ || cell.bg != bg_);
  if (!fgChange && !bgChange) return;
  out += "\x1b[";
  auto put = [&](uint32_t color, bool background) {
    if (color == kDefaultColor) {
      out += background ? "49" : "39";
    } else if (mode == ColorMode::kTrue) {
      out += background ? "48;2;" : "38;2;";
      AppendNumber(out, color >> 16 & 255);
      out += ';';
      AppendNumber(out, color >> 8 & 255);
      out += ';';
      AppendNumber(out, color & 255);
    } else if (mode == ColorMode::k256) {
      out += background ? "48;5;" : "38;5;";
      AppendNumber(out, color);
    } else {
      // Indices 0 to 7 map to 30–37 and 40–47, the bright ones to 90–97 and 100–107: index 8 gives
      // 82 + 8 = 90.
      AppendNumber(out, (color < 8 ? (background ? 40u : 30u) : (background ? 92u : 82u)) + color);
    }
  };
  if (fgChange) put(cell.fg, false);
  if (fgChange && bgChange) out += ';';
  if (bgChange) put(cell.bg, true);
  out += 'm';
  if (fgChange) fg_ = cell.fg;
  if (bgChange) bg_ = cell.bg;
  colorsKnown_ = true;
}

void CellWriter::Write(const Grid& next, ColorMode mode, std::string& out) {
  if (!valid_ || sent_.columns != next.columns || sent_.rows != next.rows) {
    // From a cleared screen: blank cells in the terminal's colours.
    out += "\x1b[0m\x1b[H\x1b[2J";
    sent_.Resize(next.columns, next.rows);
    cursorColumn_ = cursorRow_ = 0;
    fg_ = bg_ = kDefaultColor;
    colorsKnown_ = true;
    valid_ = true;
  }
  for (int row = 0; row < next.rows; ++row) {
    for (int column = 0; column < next.columns; ++column) {
      Cell cell = next.At(column, row);
      Cell& sent = sent_.At(column, row);
      if (LooksTheSame(cell, sent)) continue;
      // A half block is the other half block with its colours swapped:
      // the one that changes fewer of the current colours is sent.
      if (cell.ch == kUpperHalf || cell.ch == kLowerHalf) {
        // With current colours A on B, an upper half of B on A would need two changes as it is and
        // none swapped, so a lower half of A on B goes out.
        const int asIs = (cell.fg != fg_) + (cell.bg != bg_);
        const int swapped = (cell.bg != fg_) + (cell.fg != bg_);
        if (swapped < asIs)
          cell = Cell{cell.ch == kUpperHalf ? kLowerHalf : kUpperHalf, cell.bg, cell.fg};
      }
      MoveTo(column, row, out);
      SetColors(cell, mode, out);
      AppendUtf8(out, cell.ch);
      // Records the form actually sent, possibly swapped, because MoveTo may repeat cells from
      // this record.
      sent = cell;
      ++cursorColumn_;
      // After the last column the terminal waits to wrap: where the
      // cursor is then depends on the terminal.
      if (cursorColumn_ >= next.columns) cursorColumn_ = cursorRow_ = -1;
    }
  }
}

}  // namespace term
