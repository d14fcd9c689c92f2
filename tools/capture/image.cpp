#include "tools/capture/image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/area_scale.h"
#include "tools/common/png_file.h"

namespace capture {

namespace {

// Source pixel of each frame pixel along one axis, nearest to its centre.
std::vector<int> NearestMap(int source, int target) {
  std::vector<int> map(static_cast<size_t>(target));
  for (int out = 0; out < target; ++out) {
    map[static_cast<size_t>(out)] =
        static_cast<int>((int64_t{2} * out + 1) * source / (int64_t{2} * target));
  }
  return map;
}

void PutRgb(uint8_t* out, uint32_t rgb) {
  out[0] = static_cast<uint8_t>(rgb >> 16);
  out[1] = static_cast<uint8_t>(rgb >> 8);
  out[2] = static_cast<uint8_t>(rgb);
}

}  // namespace

void FromGraphics(const uint8_t* screen, const pc::Rgb6* dac, const Geometry& geometry,
                  Frame& frame) {
  frame.width = geometry.Width();
  frame.height = geometry.Height();
  frame.indexed = true;
  frame.palette.resize(256 * 3);
  for (int i = 0; i < 256; ++i) {
    frame.palette[static_cast<size_t>(i) * 3 + 0] = pc::Vga::Expand6(dac[i].r);
    frame.palette[static_cast<size_t>(i) * 3 + 1] = pc::Vga::Expand6(dac[i].g);
    frame.palette[static_cast<size_t>(i) * 3 + 2] = pc::Vga::Expand6(dac[i].b);
  }
  frame.pixels.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  if (frame.width == 320 && frame.height == 200) {
    std::copy(screen, screen + 64000, frame.pixels.begin());
    return;
  }
  const std::vector<int> columns = NearestMap(320, frame.width);
  const std::vector<int> rows = NearestMap(200, frame.height);
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* out = &frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width)];
    if (y > 0 && rows[static_cast<size_t>(y)] == rows[static_cast<size_t>(y - 1)]) {
      std::copy(out - frame.width, out, out);
      continue;
    }
    const uint8_t* line = screen + rows[static_cast<size_t>(y)] * 320;
    for (int x = 0; x < frame.width; ++x) out[x] = line[columns[static_cast<size_t>(x)]];
  }
}

void FromPicture(const pc::Picture& picture, const Geometry& geometry, Frame& frame) {
  frame.width = geometry.Width();
  frame.height = geometry.Height();
  const std::vector<uint32_t> rgb =
      tools::AreaScale(picture.pixels, picture.width, picture.height, frame.width, frame.height);

  // Text screens hold few colours: index them exactly when they fit.
  std::vector<uint32_t> colours;
  frame.pixels.resize(rgb.size());
  frame.indexed = true;
  size_t last = 0;
  for (size_t i = 0; i < rgb.size(); ++i) {
    if (last < colours.size() && colours[last] == rgb[i]) {
      frame.pixels[i] = static_cast<uint8_t>(last);
      continue;
    }
    const auto found = std::find(colours.begin(), colours.end(), rgb[i]);
    if (found == colours.end()) {
      if (colours.size() == 256) {
        frame.indexed = false;
        break;
      }
      colours.push_back(rgb[i]);
    }
    last = static_cast<size_t>(std::find(colours.begin(), colours.end(), rgb[i]) - colours.begin());
    frame.pixels[i] = static_cast<uint8_t>(last);
  }
  if (frame.indexed) {
    frame.palette.resize(colours.size() * 3);
    for (size_t i = 0; i < colours.size(); ++i) PutRgb(&frame.palette[i * 3], colours[i]);
    return;
  }
  frame.palette.clear();
  frame.pixels.resize(rgb.size() * 3);
  for (size_t i = 0; i < rgb.size(); ++i) PutRgb(&frame.pixels[i * 3], rgb[i]);
}

void ToRgb(const Frame& frame, std::vector<uint8_t>& rgb) {
  const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  rgb.resize(count * 3);
  if (!frame.indexed) {
    std::copy(frame.pixels.begin(), frame.pixels.begin() + static_cast<ptrdiff_t>(count * 3),
              rgb.begin());
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = &frame.palette[size_t{frame.pixels[i]} * 3];
    rgb[i * 3 + 0] = entry[0];
    rgb[i * 3 + 1] = entry[1];
    rgb[i * 3 + 2] = entry[2];
  }
}

bool WritePng(const std::string& path, const Frame& frame, const Geometry& geometry,
              int compressionLevel, std::string& error) {
  tools::PngPicture picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.indexed = frame.indexed;
  picture.pixels = frame.pixels.data();
  if (frame.indexed) picture.palette = frame.palette;
  picture.pixelsPerUnitX = geometry.PixelsPerUnitX();
  picture.pixelsPerUnitY = geometry.PixelsPerUnitY();
  picture.compressionLevel = compressionLevel;
  picture.filtered = false;
  return tools::WritePng(path, picture, error);
}

}  // namespace capture
