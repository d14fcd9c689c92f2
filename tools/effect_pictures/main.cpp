// Renders one frame of each effect type on a virtual PC with a fixed seed and
// writes it as PNG pictures: the mode 13h screen at its native 320 x 200 and
// as a 4:3 picture of 640 x 480, as a monitor shows the 200 lines.
//
//   effect_pictures [--out DIR] [--seed N]
//
// Exit codes: 0 done, 1 a picture or the report on standard output could not
// be written, 2 bad arguments or an
// output directory that cannot be made.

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
#include "tavakirulo_version.h"
#include "tools/common/area_scale.h"
#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/common/png_file.h"
#include "tools/common/seed.h"
#include "tools/common/std_streams.h"

namespace {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
};

// False with the system's reason when the file cannot be written.
bool WritePicture(const std::filesystem::path& path, const Image& image, std::string& reason) {
  std::vector<uint8_t> rgb(image.pixels.size() * 3);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    rgb[i * 3 + 0] = static_cast<uint8_t>(image.pixels[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(image.pixels[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(image.pixels[i]);
  }
  tools::PngPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.pixels = rgb.data();
  return tools::WritePng(path.string(), picture, reason);
}

// The 4:3 picture: each output pixel the area average of what it covers.
Image Resample(const Image& in, int width, int height) {
  return {width, height, tools::AreaScale(in.pixels, in.width, in.height, width, height)};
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
  tools::IgnoreWriteSignals();
  CLI::App app{
      "Writes one frame of each effect type as PNG pictures: N_TYPE.png at 320 x 200 and "
      "N_TYPE_640x480.png at 4:3.",
      "effect_pictures"};
  std::string out = "docs/effects";
  uint32_t seed = 0x1234567u;
  app.add_option("--out", out, "directory for the pictures (made if missing)")
      ->check(tools::kPathValue)
      ->capture_default_str();
  app.add_option("--seed", seed,
                 "DOS time of day that seeds the random source, 0 to 4294967295 in decimal or "
                 "0x and hexadecimal")
      ->transform(tools::kSeedOption)
      ->capture_default_str();
  app.set_version_flag("--version", std::string("effect_pictures") + " " + TAVAKIRULO_VERSION);
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) return *end;
  std::error_code code;
  std::filesystem::create_directories(out, code);
  if (code || !std::filesystem::is_directory(out)) {
    return Fail(2, "cannot create the output directory " + out +
                       (code ? ": " + code.message() : ": a file of that name is in the way"));
  }

  pc::MachineOptions options;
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
    const pc::Picture screen = pc.machine().vga().Render(pc.Now());
    const Image native{screen.width, screen.height, screen.pixels};
    const std::string stem = std::to_string(effect.type) + "_" + effect.name;
    const std::filesystem::path nativePath = std::filesystem::path(out) / (stem + ".png");
    const std::filesystem::path wide = std::filesystem::path(out) / (stem + "_640x480.png");
    std::string reason;
    if (!WritePicture(nativePath, native, reason)) {
      return Fail(1, "cannot write " + nativePath.string() + ": " + reason);
    }
    if (!WritePicture(wide, Resample(native, 640, 480), reason)) {
      return Fail(1, "cannot write " + wide.string() + ": " + reason);
    }
    // Rays shows scheme 3, applied again over the one drawn.
    const bool rays = effect.type == Rays;
    std::printf("%s: scheme %d%s\n", stem.c_str(), effectScheme, rays ? ", then 3" : "");
  }
  return tools::FlushStandardOutput("effect_pictures") ? 0 : 1;
}
