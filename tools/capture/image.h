// Pictures of the display for the capture tool: one refresh as an output
// frame of a chosen size, its PNG file and its RGB form for the video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/vga.h"

namespace capture {

// The size of the output frames. The VGA shows every mode used by the show
// on a 4:3 monitor: mode 13h's 320 x 200 pixels are 5 wide by 6 tall there.
struct Geometry {
  int scale = 1;           // 1 to 8: width 320 x scale
  bool fourThree = false;  // true: 240 x scale lines of square pixels
  int Width() const { return 320 * scale; }
  int Height() const { return (fourThree ? 240 : 200) * scale; }
  // Pixel aspect as PNG's pHYs gives it: pixels per unit across and down.
  uint32_t PixelsPerUnitX() const { return fourThree ? 1 : 6; }
  uint32_t PixelsPerUnitY() const { return fourThree ? 1 : 5; }
};

// One output frame: palette indices with up to 256 colours, or RGB triples
// when a picture holds more colours than that.
struct Frame {
  int width = 0, height = 0;
  bool indexed = true;
  std::vector<uint8_t> pixels;   // width x height indices, or 3 bytes a pixel
  std::vector<uint8_t> palette;  // RGB triples (indexed frames)
};

// A mode 13h screen: each frame pixel takes the nearest screen pixel (a
// block of scale x scale, or of scale x 1.2 scale lines for 4:3), and the
// palette is the DAC with six bits expanded to eight as v * 255 / 63.
void FromGraphics(const uint8_t* screen, const pc::Rgb6* dac, const Geometry& geometry,
                  Frame& frame);

// A rendered text screen (8 x 16 cells, 320 or 640 x 400): averaged over the
// area each frame pixel covers, so that 400 text lines fit 200 x scale frame
// lines; with scale 2 (640 x 400) the text comes out pixel for pixel. The
// frame is indexed with the colours that occur, in order of appearance.
void FromPicture(const pc::Picture& picture, const Geometry& geometry, Frame& frame);

// RGB triples of the frame, width x height x 3 bytes.
void ToRgb(const Frame& frame, std::vector<uint8_t>& rgb);

// Writes the frame as a PNG with the geometry's pixel aspect; no time or
// text chunks, so equal frames give equal files. False on failure, with the
// reason (the system's, such as a full disk) in error.
bool WritePng(const std::string& path, const Frame& frame, const Geometry& geometry,
              int compressionLevel, std::string& error);

}  // namespace capture
