// Renders one frame of each effect type on a virtual PC with a fixed seed and
// writes it as PNG pictures: the mode 13h screen at its native 320 x 200 and
// as a 4:3 picture of 640 x 480, as a monitor shows the 200 lines.
//
//   effect_pictures [--out DIR] [--seed N]
//
// Exit codes: 0 done, 1 a picture could not be written, 2 bad arguments or an
// output directory that cannot be made.

#include <png.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "effects/effects_internal.h"
#include "platform/host/virtual_pc.h"
#include "show/show.h"
#include "tools/common/command_line.h"
#include "tools/common/std_streams.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
};

// libpng's errors return to the setjmp by longjmp: the function that holds
// it has no object with a destructor, and the row buffer is the caller's.
struct PngOut {
  FILE* file;
  int error = 0;
};

void WriteData(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  if (std::fwrite(data, 1, length, out->file) != length) {
    out->error = errno;
    png_error(png, "write failed");
  }
}
void FlushData(png_structp png) {
  auto* out = static_cast<PngOut*>(png_get_io_ptr(png));
  if (std::fflush(out->file) != 0) {
    out->error = errno;
    png_error(png, "flush failed");
  }
}
[[noreturn]] void OnPngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

[[gnu::noinline]] bool WritePngRows(PngOut& out, const Image& image, png_bytep row) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, WriteData, FlushData);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = image.pixels[static_cast<size_t>(y * image.width + x)];
      row[x * 3 + 0] = static_cast<png_byte>(p >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// False with the system's reason when the file cannot be written.
bool WritePng(const std::filesystem::path& path, const Image& image, std::string& reason) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(image.width) * 3);
  PngOut out{file};
  const bool written = WritePngRows(out, image, row.data());
  const int closeError = std::fclose(file) == 0 ? 0 : errno;
  if (!written) {
    reason = out.error ? std::strerror(out.error) : "libpng failed";
    return false;
  }
  if (closeError) {
    reason = std::strerror(closeError);
    return false;
  }
  return true;
}

// Area sampling: each output pixel averages the source pixels it covers,
// weighted by the overlap. Integer factors come out as plain nearest
// neighbour; elsewhere only the pixels on a source edge are blended, so the
// blocks stay sharp.
struct Span {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Span> Spans(int source, int target) {
  std::vector<Span> spans(static_cast<size_t>(target));
  const double scale = static_cast<double>(source) / target;
  for (int out = 0; out < target; ++out) {
    const double from = out * scale, to = (out + 1) * scale;
    Span& span = spans[static_cast<size_t>(out)];
    span.first = static_cast<int>(std::floor(from));
    for (int s = span.first; s < source && s < to; ++s) {
      const double overlap = std::min(to, s + 1.0) - std::max(from, static_cast<double>(s));
      if (overlap > 1e-9) span.weights.push_back(overlap / scale);
    }
  }
  return spans;
}

Image Resample(const Image& in, int width, int height) {
  Image out{width, height, std::vector<uint32_t>(static_cast<size_t>(width * height))};
  const std::vector<Span> columns = Spans(in.width, width), rows = Spans(in.height, height);
  for (int y = 0; y < height; ++y) {
    const Span& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const Span& column = columns[static_cast<size_t>(x)];
      double sum[3] = {0, 0, 0};
      for (size_t j = 0; j < row.weights.size(); ++j) {
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const double w = row.weights[j] * column.weights[i];
          const uint32_t p = in.pixels[static_cast<size_t>(
              (row.first + static_cast<int>(j)) * in.width + column.first + static_cast<int>(i))];
          sum[0] += w * ((p >> 16) & 0xFF);
          sum[1] += w * ((p >> 8) & 0xFF);
          sum[2] += w * (p & 0xFF);
        }
      }
      uint32_t p = 0;
      for (double s : sum) p = (p << 8) | static_cast<uint32_t>(std::lround(std::min(255.0, s)));
      out.pixels[static_cast<size_t>(y * width + x)] = p;
    }
  }
  return out;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "effect_pictures: %s\n", message.c_str());
  return code;
}

struct Effect {
  uint8_t type;
  const char* name;
};

constexpr Effect kEffects[] = {{Rays, "rays"},
                               {AngleWave, "angle_wave"},
                               {RadiusWave, "radius_wave"},
                               {HalfRadiusWave, "half_radius_wave"},
                               {RadiusWaveAngleShift, "radius_wave_angle_shift"},
                               {RadiusWaveTwist, "radius_wave_twist"}};

}  // namespace

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  CLI::App app{
      "Writes one frame of each effect type as PNG pictures: N_TYPE.png at 320 x 200 and "
      "N_TYPE_640x480.png at 4:3.",
      "effect_pictures"};
  std::string out = "docs/effects";
  uint32_t seed = 0x1234567u;
  app.add_option("--out", out, "directory for the pictures (made if missing)")
      ->capture_default_str();
  app.add_option("--seed", seed, "DOS time of day that seeds the random source")
      ->capture_default_str();
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) return *end;
  std::error_code code;
  std::filesystem::create_directories(out, code);
  if (code || !std::filesystem::is_directory(out)) {
    return Fail(2, "cannot create the output directory " + out +
                       (code ? ": " + code.message() : ": a file of that name is in the way"));
  }

  host::MachineOptions options;
  options.timeOfDaySeed = seed;
  host::VirtualPc pc(options);
  SeedRandomFromClock();
  PrecomputeTables();
  SetVideoMode(0x13);

  for (const Effect& effect : kEffects) {
    // With the count at the limit, RunEffect applies its palette and draws
    // exactly one frame, the effect's first.
    EffectTickCount.Store(EffectTickLimit(effect.type));
    RunEffect(effect.type);
    const host::Picture screen = pc.machine().vga().Render(pc.Now());
    const Image native{screen.width, screen.height, screen.pixels};
    const std::string stem = std::to_string(effect.type) + "_" + effect.name;
    const std::filesystem::path nativePath = std::filesystem::path(out) / (stem + ".png");
    const std::filesystem::path wide = std::filesystem::path(out) / (stem + "_640x480.png");
    std::string reason;
    if (!WritePng(nativePath, native, reason)) {
      return Fail(1, "cannot write " + nativePath.string() + ": " + reason);
    }
    if (!WritePng(wide, Resample(native, 640, 480), reason)) {
      return Fail(1, "cannot write " + wide.string() + ": " + reason);
    }
    // Rays shows scheme 3, applied again over the one drawn.
    const bool rays = effect.type == Rays;
    std::printf("%s: scheme %d%s\n", stem.c_str(), effectScheme, rays ? ", then 3" : "");
  }
  return 0;
}
