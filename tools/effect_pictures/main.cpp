// Renders one frame of each effect type on a virtual PC with a fixed seed and
// writes it as PNG pictures: the mode 13h screen at its native 320 x 200 and
// as a 4:3 picture of 640 x 480, as a monitor shows the 200 lines.
//
//   effect_pictures [--out DIR] [--seed N]

#include <png.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "effects/effects_internal.h"
#include "platform/host/virtual_pc.h"
#include "show/show.h"
#include "tools/common/std_streams.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
};

bool WritePng(const std::filesystem::path& path, const Image& image) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint32_t p = image.pixels[static_cast<size_t>(y * image.width + x)];
      row[static_cast<size_t>(x) * 3 + 0] = static_cast<png_byte>(p >> 16);
      row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
      row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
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
  CLI::App app{"Writes one frame of each effect type as PNG pictures."};
  std::string out = "docs/effects";
  uint32_t seed = 0x1234567u;
  app.add_option("--out", out, "directory for the pictures")->capture_default_str();
  app.add_option("--seed", seed, "DOS time of day that seeds the random source")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  host::MachineOptions options;
  options.timeOfDaySeed = seed;
  host::VirtualPc pc(options);
  SeedRandomFromClock();
  PrecomputeTables();
  SetVideoMode(0x13);
  std::filesystem::create_directories(out);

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
    if (!WritePng(nativePath, native) || !WritePng(wide, Resample(native, 640, 480))) {
      std::fprintf(stderr, "effect_pictures: cannot write %s\n", nativePath.c_str());
      return 1;
    }
    // Rays shows scheme 3, applied again over the one drawn.
    const bool rays = effect.type == Rays;
    std::printf("%s: scheme %d%s\n", stem.c_str(), effectScheme, rays ? ", then 3" : "");
  }
  return 0;
}
