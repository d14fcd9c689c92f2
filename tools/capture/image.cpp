#include "tools/capture/image.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The source pixels a frame pixel covers along one axis, with their overlap
// in units of 1 / target of a source pixel; the weights of a span add up to
// source.
struct Span {
  int first = 0;
  std::vector<int64_t> weights;
};

std::vector<Span> AreaSpans(int source, int target) {
  std::vector<Span> spans(static_cast<size_t>(target));
  for (int out = 0; out < target; ++out) {
    const int64_t from = int64_t{out} * source, to = int64_t{out + 1} * source;
    Span& span = spans[static_cast<size_t>(out)];
    span.first = static_cast<int>(from / target);
    for (int64_t i = span.first; i < source && i * target < to; ++i) {
      const int64_t overlap = std::min(to, (i + 1) * target) - std::max(from, i * target);
      if (overlap > 0) span.weights.push_back(overlap);
    }
  }
  return spans;
}

void PutRgb(uint8_t* out, uint32_t rgb) {
  out[0] = static_cast<uint8_t>(rgb >> 16);
  out[1] = static_cast<uint8_t>(rgb >> 8);
  out[2] = static_cast<uint8_t>(rgb);
}

}  // namespace

void FromGraphics(const uint8_t* screen, const host::Rgb6* dac, const Geometry& geometry,
                  Frame& frame) {
  frame.width = geometry.Width();
  frame.height = geometry.Height();
  frame.indexed = true;
  frame.palette.resize(256 * 3);
  for (int i = 0; i < 256; ++i) {
    frame.palette[static_cast<size_t>(i) * 3 + 0] = host::Vga::Expand6(dac[i].r);
    frame.palette[static_cast<size_t>(i) * 3 + 1] = host::Vga::Expand6(dac[i].g);
    frame.palette[static_cast<size_t>(i) * 3 + 2] = host::Vga::Expand6(dac[i].b);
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

void FromPicture(const host::Picture& picture, const Geometry& geometry, Frame& frame) {
  frame.width = geometry.Width();
  frame.height = geometry.Height();
  const std::vector<Span> columns = AreaSpans(picture.width, frame.width);
  const std::vector<Span> rows = AreaSpans(picture.height, frame.height);
  const int64_t total = int64_t{picture.width} * picture.height;

  std::vector<uint32_t> rgb(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    const Span& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < frame.width; ++x) {
      const Span& column = columns[static_cast<size_t>(x)];
      int64_t sum[3] = {0, 0, 0};
      for (size_t j = 0; j < row.weights.size(); ++j) {
        const uint32_t* line =
            &picture.pixels[static_cast<size_t>(row.first + static_cast<int>(j)) *
                                static_cast<size_t>(picture.width) +
                            static_cast<size_t>(column.first)];
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const int64_t w = row.weights[j] * column.weights[i];
          sum[0] += w * ((line[i] >> 16) & 0xFF);
          sum[1] += w * ((line[i] >> 8) & 0xFF);
          sum[2] += w * (line[i] & 0xFF);
        }
      }
      uint32_t p = 0;
      for (int64_t s : sum) p = (p << 8) | static_cast<uint32_t>((s + total / 2) / total);
      rgb[static_cast<size_t>(y) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)] = p;
    }
  }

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

namespace {

// The libpng calls, apart from anything with a destructor, since libpng's
// errors return to the setjmp.
struct PngImage {
  int width, height;
  bool indexed;
  const png_color* palette;
  int paletteSize;
  const uint8_t* pixels;
  uint32_t pixelsPerUnitX, pixelsPerUnitY;
  int compressionLevel;
};

// Where libpng's output goes and what went wrong: the write callbacks keep
// the first error's errno, the error callback libpng's message.
struct PngSink {
  FILE* file;
  int error = 0;
  const char* message = nullptr;
};

void WriteData(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, sink->file) != length) {
    sink->error = errno;
    png_error(png, "write failed");
  }
}

void FlushData(png_structp png) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fflush(sink->file) != 0) {
    sink->error = errno;
    png_error(png, "flush failed");
  }
}

// libpng's errors end in a longjmp back to the setjmp; nothing is printed.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink && !sink->message) sink->message = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

[[gnu::noinline]] bool WritePngFile(PngSink& sink, const PngImage& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, WriteData, FlushData);
  png_set_compression_level(png, image.compressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               image.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.indexed) png_set_PLTE(png, info, image.palette, image.paletteSize);
  png_set_pHYs(png, info, image.pixelsPerUnitX, image.pixelsPerUnitY, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  const ptrdiff_t stride = ptrdiff_t{image.width} * (image.indexed ? 1 : 3);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels + y * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const Frame& frame, const Geometry& geometry,
              int compressionLevel, std::string* error) {
  std::vector<png_color> palette(frame.indexed ? frame.palette.size() / 3 : 0);
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {frame.palette[i * 3], frame.palette[i * 3 + 1], frame.palette[i * 3 + 2]};
  }
  const PngImage image{frame.width,
                       frame.height,
                       frame.indexed,
                       palette.data(),
                       static_cast<int>(palette.size()),
                       frame.pixels.data(),
                       geometry.PixelsPerUnitX(),
                       geometry.PixelsPerUnitY(),
                       compressionLevel};
  auto fail = [&](const std::string& reason) {
    if (error) *error = reason;
    return false;
  };
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(std::strerror(errno));
  PngSink sink{file};
  const bool written = WritePngFile(sink, image);
  const int closeError = std::fclose(file) == 0 ? 0 : errno;
  if (!written) {
    return fail(sink.error ? std::strerror(sink.error)
                           : std::string("libpng: ") + (sink.message ? sink.message : "failed"));
  }
  if (closeError) return fail(std::strerror(closeError));
  return true;
}

}  // namespace capture
