#include "tools/common/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/common/output_file.h"

namespace tools {

namespace {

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
    sink->error = errno ? errno : EIO;
    png_error(png, "write failed");
  }
}

void FlushData(png_structp png) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (std::fflush(sink->file) != 0) {
    sink->error = errno ? errno : EIO;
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

// The libpng calls, apart from anything with a destructor, since libpng's
// errors return to the setjmp.
[[gnu::noinline]] bool WriteRows(PngSink& sink, const PngPicture& picture, const png_color* palette,
                                 int paletteSize) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, WriteData, FlushData);
  png_set_compression_level(png, picture.compressionLevel);
  if (!picture.filtered) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8,
               picture.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (picture.indexed) png_set_PLTE(png, info, palette, paletteSize);
  if (picture.pixelsPerUnitX && picture.pixelsPerUnitY) {
    png_set_pHYs(png, info, picture.pixelsPerUnitX, picture.pixelsPerUnitY, PNG_RESOLUTION_UNKNOWN);
  }
  png_write_info(png, info);
  const ptrdiff_t stride = ptrdiff_t{picture.width} * (picture.indexed ? 1 : 3);
  for (int y = 0; y < picture.height; ++y) png_write_row(png, picture.pixels + y * stride);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const PngPicture& picture, std::string& error) {
  std::vector<png_color> palette(picture.indexed ? picture.palette.size() / 3 : 0);
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {picture.palette[i * 3], picture.palette[i * 3 + 1], picture.palette[i * 3 + 2]};
  }
  OutputFile out;
  if (!out.Open(path, error)) return false;
  PngSink sink{out.file()};
  if (!WriteRows(sink, picture, palette.data(), static_cast<int>(palette.size()))) {
    error = sink.error ? std::strerror(sink.error)
                       : std::string("libpng: ") + (sink.message ? sink.message : "failed");
    return false;
  }
  return out.Commit(error);
}

}  // namespace tools
