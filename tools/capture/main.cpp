// tavakirulo-capture: runs the show on the virtual PC and writes what a viewer
// would have seen and heard, the same bytes for the same settings.
//
//   DIR/timeline.csv      every refresh, every row of music, the exit
//   DIR/show.wav          the card's output, 44,100 Hz 16-bit stereo, from
//                         the start to the exit (silence without a card)
//   DIR/frames/NNNNNN.png one picture per display refresh (70.086 Hz)
//   DIR/show.mp4          the frames at 125875/1796 fps with the sound
//
// Exit codes: 0 done, 1 a file could not be written or ffmpeg failed, 2 bad
// arguments or an output directory that cannot be written.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "tools/capture/image.h"
#include "tools/capture/outputs.h"
#include "tools/capture/recorder.h"
#include "tools/common/std_streams.h"
#include "tools/common/wav_file.h"

namespace {

constexpr char kProgram[] = "tavakirulo-capture";
// A show that runs to its end: 128 + 44 x 32 ticks.
constexpr uint64_t kShowTicks = 1536;

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return code;
}

// A bar on the terminal, only when standard error is one.
class Progress {
 public:
  Progress() : enabled_(isatty(STDERR_FILENO) == 1) {}
  void Show(const char* label, double fraction) {
    if (!enabled_) return;
    const int percent = static_cast<int>(std::min(1.0, std::max(0.0, fraction)) * 100);
    if (percent == percent_ && label == label_) return;
    percent_ = percent;
    label_ = label;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%-8s [%s%s] %3d%%", label, std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }
  void Done() {
    if (enabled_ && percent_ >= 0) std::fputc('\n', stderr);
    percent_ = -1;
    label_ = nullptr;
  }

 private:
  bool enabled_;
  int percent_ = -1;
  const char* label_ = nullptr;
};

// Frames written earlier into the same directory would outlast a shorter
// capture: take away the files of this tool's naming, nothing else.
void RemoveOldFrames(const std::filesystem::path& directory) {
  static const std::regex kName("[0-9]{6}\\.png");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (std::regex_match(entry.path().filename().string(), kName)) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

// Whole numbers in decimal (leading zeros do not make them octal) or in hex
// with 0x, given on to CLI11 in decimal.
const CLI::Validator kWholeNumber(
    [](std::string& text) -> std::string {
      const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      const std::string digits = hex ? text.substr(2) : text;
      const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
      if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) {
        return text + " is not a whole number";
      }
      if (digits.size() > 15) return text + " is too large";
      text = std::to_string(std::stoll(digits, nullptr, hex ? 16 : 10));
      return {};
    },
    "", "WHOLE NUMBER");

bool WritableDirectory(const std::filesystem::path& directory, std::string& error) {
  std::error_code code;
  std::filesystem::create_directories(directory, code);
  if (code || !std::filesystem::is_directory(directory)) {
    error = "cannot create the output directory " + directory.string() +
            (code ? ": " + code.message() : "");
    return false;
  }
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write into the output directory " + directory.string();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  CLI::App app{
      "Runs the show on the virtual PC and writes what a viewer would have seen and heard:\n"
      "timeline.csv always; show.wav, frames/NNNNNN.png and show.mp4 as chosen (all three when\n"
      "none of --wav, --frames, --video is given; the video only when ffmpeg is found).\n"
      "The same settings give the same bytes in every file.",
      kProgram};
  std::string out;
  int64_t seed = 0x1234567;
  bool noCard = false;
  bool fastStart = false;
  int64_t keyAtTick = 0;
  bool wav = false, frames = false, video = false;
  int scale = 1;
  std::string aspect = "square";
  int64_t drawTimeUs = 0;
  int compression = 6;
  std::string ffmpeg = "ffmpeg";
  app.add_option("--out", out, "output directory (made if missing)")->required();
  app.add_option("--seed", seed, "DOS time of day that seeds the random source (0 to 4294967295)")
      ->transform(kWholeNumber)
      ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFF}))
      ->capture_default_str();
  app.add_flag("--no-card", noCard, "run without the sound card (silence)");
  app.add_flag("--fast-start", fastStart,
               "skip the emulated time that the text phase's work takes on a 486DX2-66 (the banner "
               "then stands only as long as the no-card wait)");
  CLI::Option* keyOption =
      app.add_option("--key-at-tick", keyAtTick,
                     "press a key right after the show's T-th timer tick (0: before the start)")
          ->transform(kWholeNumber)
          ->check(CLI::Range(int64_t{0}, int64_t{1} << 40));
  app.add_flag("--wav", wav, "write show.wav");
  app.add_flag("--frames", frames, "write frames/NNNNNN.png");
  app.add_flag("--video", video, "write show.mp4 with ffmpeg (also writes show.wav)");
  app.add_option("--scale", scale, "frame size: 320 x 200 pixels times N, nearest neighbour")
      ->transform(kWholeNumber)
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  app.add_option("--aspect", aspect,
                 "square: the VGA's pixels as they are (PNG pHYs and video SAR 5:6, shown at "
                 "4:3 by viewers that honour them); 4:3: 320 x 240 per scale step with square "
                 "pixels, lines repeated by nearest neighbour")
      ->check(CLI::IsMember({"square", "4:3"}))
      ->capture_default_str();
  app.add_option("--draw-time-us", drawTimeUs,
                 "emulated time that drawing one frame takes, in microseconds, up to a second "
                 "(0: every frame drawn within one refresh)")
      ->transform(kWholeNumber)
      ->check(CLI::Range(int64_t{0}, int64_t{1'000'000}))
      ->capture_default_str();
  app.add_option("--png-level", compression, "zlib compression level of the PNG frames")
      ->transform(kWholeNumber)
      ->check(CLI::Range(0, 9))
      ->capture_default_str();
  app.add_option("--ffmpeg", ffmpeg, "the ffmpeg program to run")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    return Fail(2, message + " (see --help)");
  }

  const bool chosen = wav || frames || video;
  if (!chosen) wav = frames = video = true;
  const std::filesystem::path directory(out);
  std::string error;
  if (!WritableDirectory(directory, error)) return Fail(2, error);
  const std::filesystem::path framesDirectory = directory / "frames";
  if (frames) {
    if (!WritableDirectory(framesDirectory, error)) return Fail(2, error);
    RemoveOldFrames(framesDirectory);
  }
  std::string ffmpegPath;
  if (video) {
    ffmpegPath = capture::FindProgram(ffmpeg);
    if (ffmpegPath.empty()) {
      if (chosen) return Fail(1, "cannot find ffmpeg (" + ffmpeg + ") for the video");
      std::fprintf(stderr, "%s: ffmpeg not found, no show.mp4\n", kProgram);
      video = false;
    }
  }
  const bool needWav = wav || video;
  // A reader that went away must not end the tool: a failed write is reported.
  signal(SIGPIPE, SIG_IGN);

  capture::Settings settings;
  settings.machine.cardBase = noCard ? 0 : 0x220;
  settings.machine.fastStart = fastStart;
  settings.machine.timeOfDaySeed = static_cast<uint32_t>(seed);
  settings.machine.frameDrawTime = drawTimeUs * 1000;
  if (keyOption->count() > 0) settings.keyAtTick = static_cast<uint64_t>(keyAtTick);
  capture::Geometry geometry;
  geometry.scale = scale;
  geometry.fourThree = aspect == "4:3";

  const std::string wavPath = (directory / "show.wav").string();
  const std::string mp4Path = (directory / "show.mp4").string();
  const std::string timelinePath = (directory / "timeline.csv").string();
  Progress progress;

  // The pictures are made in a run of their own when they go to the video,
  // which needs the finished WAV first; the show is deterministic, so the
  // second run repeats the first, which is checked.
  const bool picturesInFirstRun = frames && !video;
  std::unique_ptr<capture::PngWriter> pngs;
  auto makePngWriter = [&] {
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    pngs = std::make_unique<capture::PngWriter>(framesDirectory.string(), geometry, compression,
                                                threads);
  };
  std::unique_ptr<capture::VideoEncoder> encoder;
  std::vector<uint8_t> rgb;
  const capture::FrameSink sink = [&](const capture::FrameLine& line,
                                      const capture::Screen& screen) {
    capture::Frame frame;
    if (screen.text) {
      capture::FromPicture(*screen.text, geometry, frame);
    } else {
      capture::FromGraphics(screen.graphics, screen.dac, geometry, frame);
    }
    if (encoder) {
      capture::ToRgb(frame, rgb);
      if (!encoder->WriteFrame(rgb)) return false;
    }
    if (pngs) pngs->Write(line.index, std::move(frame));
    return true;
  };
  const capture::FrameSink noSink;

  const char* label = picturesInFirstRun ? "frames" : "show";
  const capture::TickObserver onTick = [&](uint64_t ticks) {
    progress.Show(label, static_cast<double>(ticks) / kShowTicks);
  };

  if (picturesInFirstRun) makePngWriter();
  capture::Recording recording;
  const bool sinkOk =
      capture::Record(settings, picturesInFirstRun ? sink : noSink, onTick, recording);
  if (pngs && !pngs->Finish()) {
    progress.Done();
    return Fail(1, "cannot write " + pngs->failedPath);
  }
  progress.Show(label, 1.0);
  progress.Done();
  if (!sinkOk) return Fail(1, "cannot write the frames");
  if (needWav && !host::WriteWav(wavPath, recording.audio, recording.audioRate)) {
    return Fail(1, "cannot write " + wavPath);
  }
  if (!capture::WriteTimeline(timelinePath, recording)) {
    return Fail(1, "cannot write " + timelinePath);
  }

  if (video) {
    encoder = std::make_unique<capture::VideoEncoder>();
    if (!encoder->Start(capture::VideoEncoder::Arguments(ffmpegPath, geometry, wavPath, mp4Path),
                        error)) {
      return Fail(1, error);
    }
    if (frames) makePngWriter();
    label = "video";
    capture::Recording again;
    const bool written = capture::Record(settings, sink, onTick, again);
    const bool pngsWritten = !pngs || pngs->Finish();
    const bool encoded = encoder->Finish(error);
    progress.Show(label, 1.0);
    progress.Done();
    if (!pngsWritten) return Fail(1, "cannot write " + pngs->failedPath);
    if (!written || !encoded) {
      return Fail(1, "cannot write " + mp4Path + (error.empty() ? "" : ": " + error));
    }
    if (again.frames != recording.frames || again.rows != recording.rows ||
        again.audio != recording.audio) {
      return Fail(1, "the second run of the show differed from the first");
    }
  }
  if (recording.exitCode != 0) {
    std::fprintf(stderr, "%s: the show ended with exit code %d\n", kProgram, recording.exitCode);
  }
  return 0;
}
