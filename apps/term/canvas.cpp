#include "apps/term/canvas.h"

#include <chafa.h>

#include <algorithm>
#include <cstring>

namespace term {

namespace {

constexpr int kPictureCellsX = 160, kPictureCellsY = 50;

const char* Env(char** environment, const char* name) {
  const size_t length = std::strlen(name);
  for (char** e = environment; e && *e; ++e)
    if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
  return nullptr;
}

ChafaTermInfo* Detect(char** environment) {
  ChafaTermDb* db = chafa_term_db_get_default();
  ChafaTermInfo* info = chafa_term_db_detect(db, environment);
  return info;
}

}  // namespace

Area PictureArea(int columns, int rows) {
  Area area;
  if (columns <= 0 || rows <= 0) return area;
  if (columns >= kPictureCellsX && rows >= kPictureCellsY) {
    const int scale = std::min(columns / kPictureCellsX, rows / kPictureCellsY);
    area.columns = kPictureCellsX * scale;
    area.rows = kPictureCellsY * scale;
  } else {
    // 4:3 with characters of 1:2: columns = rows * 8 / 3.
    area.rows = std::min(rows, std::max(1, columns * 3 / 8));
    area.columns = std::min(columns, std::max(1, (area.rows * 8 + 1) / 3));
  }
  area.left = (columns - area.columns) / 2;
  area.top = (rows - area.rows) / 2;
  return area;
}

Area CentredArea(int columns, int rows, int w, int h) {
  Area area;
  area.columns = w;
  area.rows = h;
  area.left = std::max(0, (columns - w) / 2);
  area.top = std::max(0, (rows - h) / 2);
  return area;
}

bool CellForCell(const Area& area) {
  return area.columns > 0 && area.columns % kPictureCellsX == 0 &&
         area.rows * kPictureCellsX == area.columns * kPictureCellsY;
}

ColorMode DetectColorMode(char** environment) {
  const char* colorterm = Env(environment, "COLORTERM");
  if (colorterm &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
    return ColorMode::kTrue;
  const char* name = Env(environment, "TERM");
  if (!name || !*name || std::strcmp(name, "dumb") == 0) return ColorMode::kNone;
  ChafaTermInfo* info = Detect(environment);
  ColorMode mode = ColorMode::kNone;
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
    mode = ColorMode::kTrue;
  else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    mode = ColorMode::k256;
  else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16))
    mode = ColorMode::k16;
  chafa_term_info_unref(info);
  // chafa takes a 256-colour xterm for one with 24-bit colour; without
  // COLORTERM or a terminal of its own saying so, 256 colours are what
  // such a name promises.
  const bool ownName = Env(environment, "VTE_VERSION") || Env(environment, "KITTY_WINDOW_ID") ||
                       Env(environment, "KONSOLE_VERSION") || Env(environment, "WT_SESSION") ||
                       Env(environment, "TERM_PROGRAM");
  if (mode == ColorMode::kTrue && std::strstr(name, "256color") && !ownName) mode = ColorMode::k256;
  return mode;
}

bool DetectKitty(char** environment) {
  ChafaTermInfo* info = Detect(environment);
  const bool kitty = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
  chafa_term_info_unref(info);
  return kitty;
}

std::string DefaultSymbols(const Area& area, ColorMode mode) {
  if (mode == ColorMode::kNone) return "block+border+space-wide";
  if (CellForCell(area)) return "vhalf+space+solid";
  return "block+border+space-wide-inverted";
}

PictureCanvas::PictureCanvas() = default;

PictureCanvas::~PictureCanvas() {
  if (canvas_) chafa_canvas_unref(canvas_);
  if (termInfo_) chafa_term_info_unref(termInfo_);
}

bool PictureCanvas::Configure(const Area& area, ColorMode mode, PixelMode pixels,
                              const std::string& symbols, int cellWidth, int cellHeight,
                              char** environment, std::string& error) {
  ChafaSymbolMap* map = chafa_symbol_map_new();
  GError* failure = nullptr;
  const std::string selectors = symbols.empty() ? DefaultSymbols(area, mode) : symbols;
  if (!chafa_symbol_map_apply_selectors(map, selectors.c_str(), &failure)) {
    error = failure ? failure->message : "chafa does not take these symbols";
    if (failure) g_error_free(failure);
    chafa_symbol_map_unref(map);
    return false;
  }
  // One character per cell: the writer places characters by columns.
  chafa_symbol_map_remove_by_tags(map, CHAFA_SYMBOL_TAG_WIDE);

  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, std::max(1, area.columns), std::max(1, area.rows));
  chafa_canvas_config_set_symbol_map(config, map);
  chafa_symbol_map_unref(map);
  ChafaCanvasMode canvasMode = CHAFA_CANVAS_MODE_TRUECOLOR;
  switch (mode) {
    case ColorMode::kTrue:
      canvasMode = CHAFA_CANVAS_MODE_TRUECOLOR;
      break;
    case ColorMode::k256:
      canvasMode = CHAFA_CANVAS_MODE_INDEXED_240;
      break;
    case ColorMode::k16:
      canvasMode = CHAFA_CANVAS_MODE_INDEXED_16;
      break;
    case ColorMode::kNone:
      canvasMode = CHAFA_CANVAS_MODE_FGBG;
      break;
  }
  chafa_canvas_config_set_canvas_mode(config, canvasMode);
  chafa_canvas_config_set_pixel_mode(config, pixels == PixelMode::kSixel ? CHAFA_PIXEL_MODE_SIXELS
                                             : pixels == PixelMode::kKitty
                                                 ? CHAFA_PIXEL_MODE_KITTY
                                                 : CHAFA_PIXEL_MODE_SYMBOLS);
  if (pixels == PixelMode::kKitty) {
    // A kitty image names the cells it fills, and the terminal scales it
    // to them: it is sent at about the picture's own 320 x 200 pixels, not
    // at the terminal's, which would be several times the bytes.
    const int columns = std::max(1, area.columns), rows = std::max(1, area.rows);
    cellWidth = std::max(1, (320 + columns / 2) / columns);
    cellHeight = std::max(1, (200 + rows / 2) / rows);
  }
  if (pixels != PixelMode::kSymbols)
    chafa_canvas_config_set_cell_geometry(config, std::max(1, cellWidth), std::max(1, cellHeight));
  // The picture's colours as they are: no dithering, no contrast boost,
  // averages in RGB, and the cheapest search (the cells are flat colours).
  chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  chafa_canvas_config_set_color_space(config, CHAFA_COLOR_SPACE_RGB);
  chafa_canvas_config_set_color_extractor(config, CHAFA_COLOR_EXTRACTOR_AVERAGE);
  chafa_canvas_config_set_work_factor(config, 0.0f);

  if (canvas_) chafa_canvas_unref(canvas_);
  canvas_ = chafa_canvas_new(config);
  chafa_canvas_config_unref(config);
  if (!termInfo_) {
    termInfo_ = Detect(environment);
    // Images asked for where the database knows of none: the sequences of
    // chafa's fallback terminal (the common xterm-like ones) fill the gaps.
    ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
    chafa_term_info_supplement(termInfo_, fallback);
    chafa_term_info_unref(fallback);
  }
  area_ = area;
  mode_ = mode;
  pixels_ = pixels;
  exact_ = pixels == PixelMode::kSymbols && CellForCell(area);
  return canvas_ != nullptr;
}

void PictureCanvas::Feed(const pc::Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return;
  // chafa looks at 8 x 8 pixels per character. Where a picture cell falls
  // on exactly one half of a character, the picture is given to it at that
  // size (whole blocks, nearest neighbour), so that its own scaling blends
  // no cell into the next; otherwise at its own size.
  int width = picture.width, height = picture.height;
  if (exact_) {
    width = area_.columns * 8;
    height = area_.rows * 8;
  }
  source_.resize(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const int sy = exact_ ? y * picture.height / height : y;
    const uint32_t* in = &picture.pixels[size_t(sy) * size_t(picture.width)];
    uint32_t* out = &source_[size_t(y) * size_t(width)];
    for (int x = 0; x < width; ++x) {
      const uint32_t p = in[exact_ ? x * picture.width / width : x];
      // 0xRRGGBB to R, G, B, A bytes in memory.
      const uint32_t r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
      out[x] = r | g << 8 | b << 16 | 0xFF000000u;
    }
  }
  chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                               reinterpret_cast<const guint8*>(source_.data()), width, height,
                               width * 4);
}

void PictureCanvas::Draw(const pc::Picture& picture, Grid& out) {
  if (!canvas_ || area_.columns <= 0 || area_.rows <= 0) return;
  Feed(picture);
  for (int row = 0; row < area_.rows; ++row) {
    const int y = area_.top + row;
    if (y < 0 || y >= out.rows) continue;
    for (int column = 0; column < area_.columns; ++column) {
      const int x = area_.left + column;
      if (x < 0 || x >= out.columns) continue;
      Cell& cell = out.At(x, y);
      cell.ch = chafa_canvas_get_char_at(canvas_, column, row);
      gint fg = -1, bg = -1;
      if (mode_ == ColorMode::kTrue)
        chafa_canvas_get_colors_at(canvas_, column, row, &fg, &bg);
      else
        chafa_canvas_get_raw_colors_at(canvas_, column, row, &fg, &bg);
      const bool indexed = mode_ == ColorMode::k256 || mode_ == ColorMode::k16;
      auto color = [&](gint c) {
        if (mode_ == ColorMode::kNone || c < 0 || (indexed && c > 255)) return kDefaultColor;
        return uint32_t(c);
      };
      cell.fg = color(fg);
      cell.bg = color(bg);
      if (cell.ch == 0) cell.ch = U' ';
    }
  }
}

void PictureCanvas::DrawImage(const pc::Picture& picture, std::string& out) {
  if (!canvas_) return;
  Feed(picture);
  GString* printed = chafa_canvas_print(canvas_, termInfo_);
  out.append(printed->str, printed->len);
  g_string_free(printed, TRUE);
}

}  // namespace term
