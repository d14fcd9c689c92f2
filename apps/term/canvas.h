// Mode 13h pictures as terminal cells (or sixel and kitty images) through
// chafa, and the choices that depend on the terminal.
#pragma once

#include <string>
#include <vector>

#include "apps/term/cells.h"
#include "pc/vga.h"

typedef struct ChafaCanvas ChafaCanvas;
typedef struct ChafaTermInfo ChafaTermInfo;

namespace term {

enum class PixelMode { kSymbols, kSixel, kKitty };

// Where the picture goes in a terminal of columns x rows: the show's
// picture is 160 x 100 cells of 2 x 2 pixels, so 160 x 50 character cells
// (or a whole multiple) of half blocks show each of them in one half of a
// character; a smaller terminal gets the largest area of about 4:3 (for
// characters twice as tall as wide) that fits.
struct Area {
  int left = 0, top = 0, columns = 0, rows = 0;
  bool operator==(const Area&) const = default;
};
Area PictureArea(int columns, int rows);
// A w x h grid (the text screen) centred in the terminal (left or top 0
// when it does not fit; it is then cut off right and below).
Area CentredArea(int columns, int rows, int w, int h);
// Whether the area shows every cell of the picture in exactly one half of
// a character (160 x 50 or a whole multiple).
bool CellForCell(const Area& area);

// The colour mode of the terminal: COLORTERM (truecolor, 24bit) first, then
// what chafa's terminal database knows of TERM.
ColorMode DetectColorMode(char** environment);
// Whether chafa's database knows the terminal to show kitty images.
bool DetectKitty(char** environment);
// chafa's symbol selectors for an area when the user chose none: half
// blocks where they show every cell, blocks and borders otherwise.
std::string DefaultSymbols(const Area& area, ColorMode mode);

class PictureCanvas {
 public:
  PictureCanvas();
  ~PictureCanvas();
  PictureCanvas(const PictureCanvas&) = delete;
  PictureCanvas& operator=(const PictureCanvas&) = delete;

  // A canvas for the area. `symbols`: chafa's selectors ("vhalf",
  // "block+border", ...); empty for DefaultSymbols. cellWidth/cellHeight:
  // a character's size in pixels, for the pixel modes. False with a reason
  // for selectors chafa does not take.
  bool Configure(const Area& area, ColorMode mode, PixelMode pixels, const std::string& symbols,
                 int cellWidth, int cellHeight, char** environment, std::string& error);

  // Symbols: the picture's cells into `out` at the area's place.
  void Draw(const pc::Picture& picture, Grid& out);
  // Pixel modes: the image's bytes, to be written at the area's top left.
  void DrawImage(const pc::Picture& picture, std::string& out);

  const Area& area() const { return area_; }
  PixelMode pixels() const { return pixels_; }

 private:
  void Feed(const pc::Picture& picture);

  ChafaCanvas* canvas_ = nullptr;
  ChafaTermInfo* termInfo_ = nullptr;
  Area area_;
  ColorMode mode_ = ColorMode::kTrue;
  PixelMode pixels_ = PixelMode::kSymbols;
  bool exact_ = false;
  std::vector<uint32_t> source_;  // RGBA in memory order
};

}  // namespace term
