/*
 * Turns the command line into the settings of a capture. File options mostly store straight into
 * the settings; the show's options and the aspect go into a Values object first and are converted
 * once parsing has succeeded. When no output is named, the sound, the frames and the video are
 * switched on, and the settings record that this was a default. A returned number comes from
 * parsing that ended early; an empty result means that the settings are complete.
 */
#include "tools/capture/settings.h"

#include <CLI/CLI.hpp>
#include <cstdint>

#include "tavakirulo_version.h"
#include "tools/common/command_line.h"

namespace capture {

namespace {

constexpr char kProgram[] = "tavakirulo-capture";

// The values as CLI11 fills them, before they become the settings.
struct Values {
  uint32_t seed = 0x1234567;
  bool noCard = false, fastStart = false;
  int64_t keyAtTick = 0;
  std::string aspect = "square";
  int64_t drawTimeUs = 0;
  // Kept to ask after parsing whether the option was given, because keyAtTick is 0 both by default
  // and for a key before the start. The app owns the option, so the pointer is good only while the
  // app lives.
  CLI::Option* keyOption = nullptr;
};

// CLI11 writes through the references it gets here, so v must outlive the parse.
// capture_default_str reads a default at the moment it is called, so the fields must hold their
// defaults by then.
void AddShowOptions(CLI::App& app, Values& v) {
  app.add_option("--seed", v.seed,
                 "DOS time of day that seeds the random source, 0 to 4294967295 in decimal or 0x "
                 "and hexadecimal")
      ->transform(tools::kSeedOption)
      ->capture_default_str();
  app.add_flag("--no-card", v.noCard, "run without the sound card (silence)");
  app.add_flag("--fast-start", v.fastStart,
               "skip the emulated time that the text phase's work takes on a 486DX2-66 (the banner "
               "then stands only as long as the no-card wait)");
  v.keyOption =
      app.add_option("--key-at-tick", v.keyAtTick,
                     "press a key right after the show's T-th timer tick (0: before the start)")
          ->transform(tools::WholeNumberIn(0, int64_t{1} << 40));
  app.add_option("--draw-time-us", v.drawTimeUs,
                 "emulated time that drawing one frame takes, in microseconds, 0 to 1000000 "
                 "(0: every frame drawn within one refresh)")
      ->transform(tools::WholeNumberIn(0, 1'000'000))
      ->capture_default_str();
}

void AddFileOptions(CLI::App& app, CaptureSettings& s, Values& v) {
  app.add_option("--out", s.out, "output directory (made if missing)")
      ->required()
      ->check(tools::kPathValue);
  app.add_flag("--wav", s.wav, "write show.wav");
  app.add_flag("--frames", s.frames, "write frames/NNNNNN.png");
  app.add_flag("--video", s.video,
               "write show.mp4 with ffmpeg for browsers and phones: H.264 High 4:2:0 at 1440 x "
               "1080 (4:3; pixels repeated to 1920 x 1200, then area-filtered), AAC at 192 kb/s "
               "(also writes show.wav)");
  app.add_flag("--video-lossless", s.lossless,
               "write show-lossless.mp4 with ffmpeg: the frames exactly (RGB H.264 at qp 0, the "
               "--scale and --aspect size) and the sound exactly (ALAC); also writes show.wav");
  app.add_option("--scale", s.geometry.scale,
                 "frame size: 320 x 200 pixels times N, 1 to 8, nearest neighbour")
      ->transform(tools::WholeNumberIn(1, 8))
      ->capture_default_str();
  app.add_option("--aspect", v.aspect,
                 "square: the VGA's pixels as they are (PNG pHYs and video SAR 5:6, shown at "
                 "4:3 by viewers that honour them); 4:3: 320 x 240 per scale step with square "
                 "pixels, lines repeated by nearest neighbour")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            // Only the two exact spellings pass, so ParseSettings can compare with "4:3" and take
            // the other case as square.
            return text == "square" || text == "4:3" ? ""
                                                     : "\"" + text + "\" is neither square nor 4:3";
          },
          "square or 4:3", "ASPECT"))
      ->capture_default_str();
  app.add_option("--png-level", s.compression, "zlib compression level of the PNG frames, 0 to 9")
      ->transform(tools::WholeNumberIn(0, 9))
      ->capture_default_str();
  app.add_option("--ffmpeg", s.ffmpeg, "the ffmpeg program to run")
      ->check(tools::kPathValue)
      ->capture_default_str();
}

}  // namespace

std::optional<int> ParseSettings(int argc, char** argv, CaptureSettings& settings) {
  CLI::App app{
      "Runs the show on the virtual PC and writes what a viewer would have seen and heard:\n"
      "timeline.csv always; show.wav, frames/NNNNNN.png, show.mp4 and show-lossless.mp4 as\n"
      "chosen (the first three when none is given; the video only when ffmpeg is found).\n"
      "The same settings give the same bytes in every file.",
      kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + TAVAKIRULO_VERSION);
  Values values;
  AddFileOptions(app, settings, values);
  AddShowOptions(app, values);
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) return end;

  // Worked out before the defaults are filled in, because Prepare treats a missing ffmpeg as an
  // error only for chosen outputs. With --wav alone, chosen is true and frames and video stay off;
  // with no output option it is false and all three go on.
  settings.chosen = settings.wav || settings.frames || settings.video || settings.lossless;
  if (!settings.chosen) settings.wav = settings.frames = settings.video = true;
  settings.run.machine.cardBase = values.noCard ? 0 : 0x220;
  settings.run.machine.fastStart = values.fastStart;
  settings.run.machine.timeOfDaySeed = values.seed;
  // Microseconds become nanoseconds: 1500 gives 1,500,000, and the largest value allowed,
  // 1,000,000, gives one second.
  settings.run.machine.frameDrawTime = values.drawTimeUs * 1000;
  // The option's range starts at 0, so the cast to unsigned cannot wrap.
  if (values.keyOption->count() > 0)
    settings.run.keyAtTick = static_cast<uint64_t>(values.keyAtTick);
  settings.geometry.fourThree = values.aspect == "4:3";
  return std::nullopt;
}

}  // namespace capture
