// PNG pictures of the host tools, written with libpng: no time or text
// chunks, so that equal pictures give equal files, and whole or not at all
// (see output_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct PngPicture {
  int width = 0, height = 0;
  // Palette indices (one byte a pixel, palette of RGB triples, up to 256
  // entries) or RGB triples (three bytes a pixel).
  bool indexed = false;
  const uint8_t* pixels = nullptr;
  std::vector<uint8_t> palette;
  // The pixel aspect as pHYs gives it (pixels per unit across and down);
  // 0 writes no pHYs chunk.
  uint32_t pixelsPerUnitX = 0, pixelsPerUnitY = 0;
  int compressionLevel = 6;  // zlib's 0 to 9
  bool filtered = true;      // false: no row filter (faster, larger)
};

// False with the reason (the system's, such as a full disk) in error.
bool WritePng(const std::string& path, const PngPicture& picture, std::string& error);

}  // namespace tools
