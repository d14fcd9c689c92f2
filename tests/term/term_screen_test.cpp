// The terminal program's pieces without a terminal: the cell writer against
// a model of the screen, code page 437, colour modes, the picture's place
// and its cells through chafa, the text screen as text, keys, the output
// budget and the command line.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "apps/term/canvas.h"
#include "apps/term/cells.h"
#include "apps/term/front_end.h"
#include "apps/term/options.h"
#include "apps/term/terminal.h"
#include "pc/clock.h"
#include "pc/vga.h"
#include "tests/term/term_screen_model.h"

extern char** environ;

namespace {

using term::Cell;
using term::ColorMode;
using term::Grid;

// Every cell of the model shows what the grid holds.
void ExpectShows(const term_test::ScreenModel& model, const Grid& grid, const char* what) {
  int wrong = 0;
  for (int r = 0; r < grid.rows; ++r) {
    for (int c = 0; c < grid.columns; ++c) {
      if (!term::LooksTheSame(model.At(c, r), grid.At(c, r))) {
        if (++wrong <= 3) {
          ADD_FAILURE() << what << ": cell " << c << "," << r << " shows U+" << std::hex
                        << uint32_t(model.At(c, r).ch) << " " << model.At(c, r).fg << "/"
                        << model.At(c, r).bg << ", wanted U+" << uint32_t(grid.At(c, r).ch) << " "
                        << grid.At(c, r).fg << "/" << grid.At(c, r).bg;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

// A grid like a picture's: half blocks, blanks and full blocks in a few
// colours, with some text.
void RandomGrid(Grid& grid, std::mt19937& random, ColorMode mode, int changes) {
  const char32_t symbols[] = {term::kUpperHalf, term::kLowerHalf, U' ', term::kFullBlock, U'A',
                              U'\u00e9'};
  std::uniform_int_distribution<int> symbol(0, 5), colour(0, 5), column(0, grid.columns - 1),
      row(0, grid.rows - 1);
  auto pick = [&]() -> uint32_t {
    const int k = colour(random);
    if (mode == ColorMode::kTrue) return 0x102030u * uint32_t(k + 1);
    if (mode == ColorMode::k256) return uint32_t(16 + 37 * k);
    return uint32_t(k * 3);
  };
  for (int i = 0; i < changes; ++i) {
    Cell& cell = grid.At(column(random), row(random));
    cell.ch = symbols[symbol(random)];
    cell.fg = pick();
    cell.bg = random() % 8 == 0 ? term::kDefaultColor : pick();
  }
}

TEST(TermCellWriter, WhatItSendsMakesTheScreenShowEveryGridInEachColourMode) {
  for (ColorMode mode : {ColorMode::kTrue, ColorMode::k256, ColorMode::k16}) {
    std::mt19937 random(7);
    Grid grid;
    grid.Resize(37, 11);
    term_test::ScreenModel model(37, 11);
    term::CellWriter writer;
    for (int step = 0; step < 60; ++step) {
      RandomGrid(grid, random, mode, step == 0 ? 37 * 11 * 2 : step % 7 * 9);
      std::string bytes;
      writer.Write(grid, mode, bytes);
      model.Feed(bytes);
      ExpectShows(model, grid, "after a grid");
      if (HasFailure()) return;
    }
    // Forgotten state (a resize, something else written): drawn whole again.
    writer.Invalidate();
    for (Cell& cell : model.cells) cell = Cell{U'x', 1, 2};
    model.column = model.row = 5;
    std::string bytes;
    writer.Write(grid, mode, bytes);
    model.Feed(bytes);
    ExpectShows(model, grid, "after Invalidate");
  }
}

TEST(TermCellWriter, SendsNothingForAnUnchangedGridAndLittleForOneCell) {
  Grid grid;
  grid.Resize(160, 50);
  std::mt19937 random(3);
  RandomGrid(grid, random, ColorMode::kTrue, 160 * 50 * 2);
  term::CellWriter writer;
  std::string first;
  writer.Write(grid, ColorMode::kTrue, first);
  std::string again;
  writer.Write(grid, ColorMode::kTrue, again);
  EXPECT_EQ(again, "");
  // One cell: a cursor move, at most both colours, one character.
  grid.At(100, 30) = Cell{term::kUpperHalf, 0x123456, 0x654321};
  std::string one;
  writer.Write(grid, ColorMode::kTrue, one);
  EXPECT_LE(one.size(), 8u + 36u + 3u) << one;
  // A swapped half block with swapped colours looks the same: nothing.
  grid.At(100, 30) = Cell{term::kLowerHalf, 0x654321, 0x123456};
  std::string same;
  writer.Write(grid, ColorMode::kTrue, same);
  EXPECT_EQ(same, "");
  // A run of cells in one colour pair: the colours once.
  for (int c = 0; c < 40; ++c) grid.At(c, 3) = Cell{term::kUpperHalf, 0xABCDEF, 0x010203};
  std::string run;
  writer.Write(grid, ColorMode::kTrue, run);
  EXPECT_LE(run.size(), 8u + 36u + 40u * 3u) << run;
}

TEST(TermCp437, MapsToUnicodeAndWritesUtf8) {
  const struct {
    uint8_t code;
    char32_t unicode;
  } cases[] = {{0x00, U' '},      {0x01, U'\u263A'}, {'A', U'A'},       {0x7F, U'\u2302'},
               {0x82, U'\u00E9'}, {0xB0, U'\u2591'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'},
               {0xDC, U'\u2584'}, {0xDF, U'\u2580'}, {0xE1, U'\u00DF'}, {0xFF, U' '}};
  for (const auto& c : cases) EXPECT_EQ(term::Cp437ToUnicode(c.code), c.unicode) << int(c.code);
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u2580', U'\U0001FB00'}) term::AppendUtf8(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x96\x80\xF0\x9F\xAC\x80");
}

TEST(TermColorModes, NearestPaletteEntries) {
  const struct {
    uint32_t rgb;
    ColorMode mode;
    uint32_t want;
  } cases[] = {
      {0x123456, ColorMode::kTrue, 0x123456},
      {0x5F87AF, ColorMode::k256, 67},
      {0x000000, ColorMode::k256, 16},
      {0xFFFFFF, ColorMode::k256, 231},
      {0x080808, ColorMode::k256, 232},
      {0x767676, ColorMode::k256, 243},
      {0xAA0000, ColorMode::k16, 1},
      {0x0000AA, ColorMode::k16, 4},
      {0xFFFF55, ColorMode::k16, 11},
      {0xF0F0F0, ColorMode::k16, 15},
      {0x123456, ColorMode::kNone, term::kDefaultColor},
  };
  for (const auto& c : cases)
    EXPECT_EQ(term::ToMode(c.rgb, c.mode), c.want) << std::hex << c.rgb << " " << int(c.mode);
}

TEST(TermPictureArea, CellForCellAtWholeMultiplesAndAboutFourToThreeBelow) {
  const struct {
    int columns, rows;
    term::Area want;
    bool exact;
  } cases[] = {
      {160, 50, {0, 0, 160, 50}, true},   {200, 60, {20, 5, 160, 50}, true},
      {320, 100, {0, 0, 320, 100}, true}, {330, 120, {5, 10, 320, 100}, true},
      {80, 24, {8, 0, 64, 24}, false},    {159, 50, {13, 0, 133, 50}, false},
      {10, 5, {1, 1, 8, 3}, false},       {1, 1, {0, 0, 1, 1}, false},
  };
  for (const auto& c : cases) {
    const term::Area area = term::PictureArea(c.columns, c.rows);
    EXPECT_EQ(area, c.want) << c.columns << "x" << c.rows << ": " << area.left << "," << area.top
                            << " " << area.columns << "x" << area.rows;
    EXPECT_EQ(term::CellForCell(area), c.exact) << c.columns << "x" << c.rows;
    EXPECT_LE(area.left + area.columns, c.columns);
    EXPECT_LE(area.top + area.rows, c.rows);
  }
}

// A mode 13h picture of 2 x 2 blocks in random colours.
pc::Picture BlockPicture(std::mt19937& random, std::vector<uint32_t>& blocks) {
  blocks.resize(160 * 100);
  for (uint32_t& b : blocks) b = random() & 0xFFFFFF;
  pc::Picture picture;
  picture.width = 320;
  picture.height = 200;
  picture.pixels.resize(320 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      picture.pixels[size_t(y * 320 + x)] = blocks[size_t(y / 2 * 160 + x / 2)];
  return picture;
}

// The colours of a cell's upper and lower half as the terminal shows them.
bool Halves(const Cell& cell, uint32_t& top, uint32_t& bottom) {
  if (cell.ch == term::kUpperHalf) {
    top = cell.fg;
    bottom = cell.bg;
  } else if (cell.ch == term::kLowerHalf) {
    top = cell.bg;
    bottom = cell.fg;
  } else if (cell.ch == U' ') {
    top = bottom = cell.bg;
  } else if (cell.ch == term::kFullBlock) {
    top = bottom = cell.fg;
  } else {
    return false;
  }
  return true;
}

TEST(TermPictureCanvas, HalfBlocksShowEveryCellExactlyAtOneAndTwoTimes) {
  std::mt19937 random(11);
  std::vector<uint32_t> blocks;
  const pc::Picture picture = BlockPicture(random, blocks);
  for (int scale : {1, 2}) {
    const term::Area area = term::PictureArea(160 * scale, 50 * scale);
    term::PictureCanvas canvas;
    std::string error;
    ASSERT_TRUE(canvas.Configure(area, ColorMode::kTrue, term::PixelMode::kSymbols, "", 10, 20,
                                 environ, error))
        << error;
    Grid grid;
    grid.Resize(area.columns, area.rows);
    canvas.Draw(picture, grid);
    int wrong = 0;
    for (int r = 0; r < area.rows; ++r) {
      for (int c = 0; c < area.columns; ++c) {
        uint32_t top = 0, bottom = 0;
        const bool known = Halves(grid.At(c, r), top, bottom);
        // A picture cell covers scale columns and scale halves of rows.
        const uint32_t wantTop = blocks[size_t((2 * r / scale) * 160 + c / scale)];
        const uint32_t wantBottom = blocks[size_t(((2 * r + 1) / scale) * 160 + c / scale)];
        if (!known || top != wantTop || bottom != wantBottom) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "scale " << scale;
  }
}

TEST(TermPictureCanvas, OtherModesAndSizesGivePaletteIndicesAndFillTheArea) {
  std::mt19937 random(5);
  std::vector<uint32_t> blocks;
  const pc::Picture picture = BlockPicture(random, blocks);
  for (ColorMode mode : {ColorMode::k256, ColorMode::k16}) {
    const term::Area area = term::PictureArea(80, 24);
    term::PictureCanvas canvas;
    std::string error;
    ASSERT_TRUE(
        canvas.Configure(area, mode, term::PixelMode::kSymbols, "", 10, 20, environ, error));
    Grid grid;
    grid.Resize(80, 24);
    canvas.Draw(picture, grid);
    for (int r = 0; r < 24; ++r) {
      for (int c = 0; c < 80; ++c) {
        const Cell& cell = grid.At(c, r);
        const bool inside = c >= area.left && c < area.left + area.columns;
        if (!inside) {
          EXPECT_EQ(cell, Cell{}) << c << "," << r;
          continue;
        }
        // The colours that show are palette entries.
        const uint32_t most = mode == ColorMode::k256 ? 255u : 15u;
        if (cell.ch != U' ') {
          EXPECT_LE(cell.fg, most) << c << "," << r;
        }
        if (cell.ch != term::kFullBlock) {
          EXPECT_LE(cell.bg, most) << c << "," << r;
        }
      }
    }
  }
  term::PictureCanvas canvas;
  std::string error;
  EXPECT_FALSE(canvas.Configure(term::PictureArea(80, 24), ColorMode::kTrue,
                                term::PixelMode::kSymbols, "nonsense", 10, 20, environ, error));
  EXPECT_NE(error, "");
}

TEST(TermTextScreen, CharactersAndTheirColoursAsTheDisplayShowsThem) {
  pc::VirtualClock clock;
  pc::Vga vga(clock);
  vga.SetMode(3);
  vga.PutCell(0, 0, 'A', 0x1E);   // yellow on blue
  vga.PutCell(1, 0, 0xDB, 0x04);  // a full block in red
  vga.PutCell(79, 24, 0xB0, 0x70);
  vga.cursorColumn = 40;
  vga.cursorRow = 10;
  pc::Picture picture;
  vga.RenderInto(picture, 0);
  Grid grid;
  grid.Resize(82, 27);
  term::TextScreenCells(vga, picture, ColorMode::kTrue, grid, 1, 1);
  EXPECT_EQ(grid.At(1, 1), (Cell{U'A', 0xFFFF55, 0x0000AA}));
  EXPECT_EQ(grid.At(2, 1).ch, term::kFullBlock);
  EXPECT_EQ(grid.At(2, 1).fg, 0xAA0000u);
  EXPECT_EQ(grid.At(80, 25), (Cell{U'\u2591', 0x000000, 0xAAAAAA}));
  EXPECT_EQ(grid.At(3, 1), (Cell{U' ', 0x000000, 0x000000}));
  EXPECT_EQ(grid.At(0, 0), Cell{});  // outside the text screen
  // In 16 colours the VGA's own text colours.
  term::TextScreenCells(vga, picture, ColorMode::k16, grid, 1, 1);
  EXPECT_EQ(grid.At(1, 1), (Cell{U'A', 11, 4}));
  // Cut off in a small terminal.
  Grid small;
  small.Resize(10, 5);
  term::TextScreenCells(vga, picture, ColorMode::kTrue, small, 0, 0);
  EXPECT_EQ(small.At(0, 0).ch, U'A');
}

TEST(TermKeys, TerminalBytesAsThePcKeyboardGivesThem) {
  const struct {
    std::string key;
    uint16_t want;
  } cases[] = {{"a", 0x1E61},        {"Z", 0x2C5A},    {"1", 0x0231},       {"0", 0x0B30},
               {"\r", 0x1C0D},       {"\x1b", 0x011B}, {"\x1b[A", 0x4800},  {"\x1bOD", 0x4B00},
               {"\x1b[15~", 0x011B}, {"!", 0x0021},    {"\xc3\xa9", 0x011B}};
  for (const auto& c : cases) EXPECT_EQ(term::KeyToScanAscii(c.key), c.want) << c.key;
}

TEST(TermOutputBudget, RefreshesGoOutWhileTheRateAllows) {
  term::OutputBudget budget(1000, 250);
  EXPECT_TRUE(budget.Allows(10.0));
  budget.Spend(600);                  // 250 - 600 = -350
  EXPECT_FALSE(budget.Allows(10.2));  // -150
  EXPECT_TRUE(budget.Allows(10.4));   // 50
  EXPECT_TRUE(budget.Allows(20.0));   // filled up to the burst only
  budget.Spend(251);
  EXPECT_FALSE(budget.Allows(20.0));
  term::OutputBudget unlimited(0, 0);
  unlimited.Spend(1'000'000);
  EXPECT_TRUE(unlimited.Allows(0));
}

std::optional<term::Options> Parse(std::vector<std::string> words, int& code) {
  words.insert(words.begin(), "tavakirulo-term");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  code = -1;
  return term::ParseOptions(int(argv.size()), argv.data(), code);
}

TEST(TermOptions, TheSharedSeedCasesAndTheLookOptions) {
  std::ifstream cases(std::string(TAVAKIRULO_SOURCE_DIR) + "/tests/data/seed_cases.tsv");
  ASSERT_TRUE(cases) << "seed_cases.tsv";
  std::string line;
  int count = 0;
  while (std::getline(cases, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string text = line.substr(0, tab), want = line.substr(tab + 1);
    int code = 0;
    const auto options = Parse({"--seed", text}, code);
    if (want == "refused") {
      EXPECT_FALSE(options) << "'" << text << "'";
      EXPECT_EQ(code, 2) << "'" << text << "'";
    } else {
      ASSERT_TRUE(options) << "'" << text << "'";
      ASSERT_TRUE(options->seed) << text;
      EXPECT_EQ(*options->seed, uint32_t(std::stoull(want))) << text;
    }
    ++count;
  }
  EXPECT_GT(count, 10);
  int code = 0;
  auto options = Parse({"--colors", "256", "--pixels", "sixel", "--symbols", "quad"}, code);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->colors, ColorMode::k256);
  EXPECT_EQ(options->pixels, term::PixelMode::kSixel);
  EXPECT_EQ(options->symbols, "quad");
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--colors", "many"},
                                              {"--pixels", "ascii"},
                                              {"--volume", "101"},
                                              {"--frobnicate"},
                                              {"--rate", "-1"}}) {
    EXPECT_FALSE(Parse(bad, code)) << bad[0];
    EXPECT_EQ(code, 2) << bad[0];
  }
}

TEST(TermColorDetection, ColortermFirstThenTheTerminalsDatabase) {
  const struct {
    std::vector<std::string> env;
    ColorMode want;
  } cases[] = {
      {{"TERM=xterm-256color", "COLORTERM=truecolor"}, ColorMode::kTrue},
      {{"TERM=xterm", "COLORTERM=24bit"}, ColorMode::kTrue},
      {{"TERM=xterm-256color"}, ColorMode::k256},
      {{"TERM=xterm-256color", "VTE_VERSION=7000"}, ColorMode::kTrue},
      {{"TERM=xterm-kitty"}, ColorMode::kTrue},
      {{"TERM=linux"}, ColorMode::k16},
      {{"TERM=dumb"}, ColorMode::kNone},
      {{}, ColorMode::kNone},
  };
  for (const auto& c : cases) {
    std::vector<std::string> strings = c.env;
    std::vector<char*> env;
    for (std::string& s : strings) env.push_back(s.data());
    env.push_back(nullptr);
    EXPECT_EQ(term::DetectColorMode(env.data()), c.want) << (c.env.empty() ? "" : c.env[0]);
  }
}

}  // namespace
