// tavakirulo-capture: runs the show on the virtual PC and writes what a viewer
// would have seen and heard, the same bytes for the same settings.
//
//   DIR/timeline.csv      every refresh, every row of music, the exit
//   DIR/show.wav          the card's output, 44,100 Hz 16-bit stereo, from
//                         the start to the exit (silence without a card)
//   DIR/frames/NNNNNN.png one picture per display refresh (70.086 Hz)
//   DIR/show.mp4          for browsers and phones: 1440 x 1080 H.264 and AAC
//   DIR/show-lossless.mp4 the frames and the sound exactly (--video-lossless)
//
// Exit codes: 0 done, 1 a file could not be written, ffmpeg failed or another
// capture writes into the directory, 2 bad arguments or an output directory
// that cannot be written. Files are written under DIR/.capture-partial and
// moved into place once all are complete.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "tavakirulo_version.h"
#include "tools/capture/image.h"
#include "tools/capture/outputs.h"
#include "tools/capture/recorder.h"
#include "tools/common/command_line.h"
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

// The partial directory under the output directory, and the lock file.
constexpr char kPartialName[] = ".capture-partial";
constexpr char kLockName[] = ".capture-lock";

// Holds an exclusive lock on DIR/.capture-lock while the capture writes;
// the lock goes with the process, however it ends. -1 when another capture
// holds it or the file cannot be made.
int LockDirectory(const std::filesystem::path& directory, std::string& error) {
  const std::filesystem::path path = directory / kLockName;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    close(fd);
    error = code == EWOULDBLOCK ? "another capture is writing into " + directory.string() +
                                      "; wait for it to end or choose another --out"
                                : "cannot lock " + path.string() + ": " + std::strerror(code);
    return -1;
  }
  return fd;
}

// An interrupt, termination or hang-up signal asks the capture to stop: it
// takes its partial files away and ends as that signal would have ended it.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    action.sa_handler = [](int signal) { received = signal; };
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  }
  bool Requested() const { return received != 0; }
  int Signal() const { return received; }
  void Reraise() const {
    if (!received) return;
    signal(received, SIG_DFL);
    raise(received);
  }

 private:
  static inline volatile sig_atomic_t received = 0;
};

// Moves the complete files from the partial directory into the output
// directory. Frames of an earlier capture (the tool's naming, nothing else)
// go first, so that a shorter capture does not keep some of them.
bool MoveIntoPlace(const std::filesystem::path& partial, const std::filesystem::path& directory,
                   bool frames, const std::vector<std::string>& files, std::string& error) {
  std::error_code code;
  auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::rename(from, to, code);
    if (code) error = "cannot move " + from.string() + " to " + to.string() + ": " + code.message();
    return !code;
  };
  if (frames) {
    static const std::regex kName("[0-9]{6}\\.png");
    const std::filesystem::path target = directory / "frames";
    std::filesystem::create_directories(target, code);
    if (!std::filesystem::is_directory(target)) {
      error = "cannot create " + target.string() + (code ? ": " + code.message() : "");
      return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(target, code)) {
      if (std::regex_match(entry.path().filename().string(), kName)) {
        std::filesystem::remove(entry.path(), code);
      }
    }
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(partial / "frames", code)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (!move(partial / "frames" / name, target / name)) return false;
    }
  }
  for (const std::string& name : files) {
    if (!move(partial / name, directory / name)) return false;
  }
  return true;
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
      "timeline.csv always; show.wav, frames/NNNNNN.png, show.mp4 and show-lossless.mp4 as\n"
      "chosen (the first three when none is given; the video only when ffmpeg is found).\n"
      "The same settings give the same bytes in every file.",
      kProgram};
  app.set_version_flag("--version", std::string(kProgram) + " " + TAVAKIRULO_VERSION);
  std::string out;
  int64_t seed = 0x1234567;
  bool noCard = false;
  bool fastStart = false;
  int64_t keyAtTick = 0;
  bool wav = false, frames = false, video = false, lossless = false;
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
  app.add_flag("--video", video,
               "write show.mp4 with ffmpeg for browsers and phones: H.264 High 4:2:0 at 1440 x "
               "1080 (4:3; pixels repeated to 1920 x 1200, then area-filtered), AAC at 192 kb/s "
               "(also writes show.wav)");
  app.add_flag("--video-lossless", lossless,
               "write show-lossless.mp4 with ffmpeg: the frames exactly (RGB H.264 at qp 0, the "
               "--scale and --aspect size) and the sound exactly (ALAC); also writes show.wav");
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

  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) return *end;

  const bool chosen = wav || frames || video || lossless;
  if (!chosen) wav = frames = video = true;
  const std::filesystem::path directory(out);
  std::string error;
  if (!WritableDirectory(directory, error)) return Fail(2, error);
  std::string ffmpegPath;
  if (video || lossless) {
    ffmpegPath = capture::FindProgram(ffmpeg);
    if (ffmpegPath.empty()) {
      if (chosen) return Fail(1, "cannot find ffmpeg (" + ffmpeg + ") for the video");
      std::fprintf(stderr, "%s: ffmpeg not found, no show.mp4\n", kProgram);
      video = false;
    }
  }
  const bool anyVideo = video || lossless;
  const bool needWav = wav || anyVideo;
  // A reader that went away must not end the tool: a failed write is reported.
  signal(SIGPIPE, SIG_IGN);

  // One capture at a time writes into a directory.
  std::string lockError;
  const int lock = LockDirectory(directory, lockError);
  if (lock < 0) return Fail(1, lockError);

  // Everything is written under a partial directory and moved into place
  // once every file is complete: a capture that fails or is stopped leaves
  // the directory as it was (a partial one left by a killed capture is taken
  // away by the next).
  const std::filesystem::path partial = directory / kPartialName;
  std::error_code code;
  std::filesystem::remove_all(partial, code);
  const std::filesystem::path framesPartial = partial / "frames";
  if (!std::filesystem::create_directories(frames ? framesPartial : partial, code) || code) {
    return Fail(1, "cannot create " + (frames ? framesPartial : partial).string() +
                       (code ? ": " + code.message() : ""));
  }
  StopSignals stop;
  auto failed = [&](const std::string& message) {
    std::filesystem::remove_all(partial, code);
    return Fail(1, message);
  };

  capture::Settings settings;
  settings.machine.cardBase = noCard ? 0 : 0x220;
  settings.machine.fastStart = fastStart;
  settings.machine.timeOfDaySeed = static_cast<uint32_t>(seed);
  settings.machine.frameDrawTime = drawTimeUs * 1000;
  if (keyOption->count() > 0) settings.keyAtTick = static_cast<uint64_t>(keyAtTick);
  capture::Geometry geometry;
  geometry.scale = scale;
  geometry.fourThree = aspect == "4:3";

  const std::string wavPath = (partial / "show.wav").string();
  const std::string timelinePath = (partial / "timeline.csv").string();
  Progress progress;

  // The pictures are made in a run of their own when they go to the video,
  // which needs the finished WAV first; the show is deterministic, so the
  // second run repeats the first, which is checked.
  const bool picturesInFirstRun = frames && !anyVideo;
  std::unique_ptr<capture::PngWriter> pngs;
  auto makePngWriter = [&] {
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    pngs = std::make_unique<capture::PngWriter>(framesPartial.string(), geometry, compression,
                                                threads);
  };
  // The videos: each takes the frames at its own size.
  struct VideoOut {
    std::string name;
    capture::Geometry geometry;
    bool web;
    std::unique_ptr<capture::VideoEncoder> encoder;
    std::vector<uint8_t> rgb;
    bool pipeFailed = false;
  };
  std::vector<VideoOut> videos;
  if (video) videos.push_back({"show.mp4", capture::kWebSourceGeometry, true, nullptr, {}});
  if (lossless) videos.push_back({"show-lossless.mp4", geometry, false, nullptr, {}});
  bool encoding = false;
  const capture::FrameSink sink = [&](const capture::FrameLine& line,
                                      const capture::Screen& screen) {
    if (stop.Requested() || (pngs && pngs->Failed())) return false;
    auto picture = [&](const capture::Geometry& size, capture::Frame& frame) {
      if (screen.text) {
        capture::FromPicture(*screen.text, size, frame);
      } else {
        capture::FromGraphics(screen.graphics, screen.dac, size, frame);
      }
    };
    if (encoding) {
      for (VideoOut& v : videos) {
        capture::Frame frame;
        picture(v.geometry, frame);
        capture::ToRgb(frame, v.rgb);
        if (!v.encoder->WriteFrame(v.rgb)) {
          v.pipeFailed = true;
          return false;
        }
      }
    }
    if (pngs) {
      capture::Frame frame;
      picture(geometry, frame);
      pngs->Write(line.index, std::move(frame));
    }
    return true;
  };
  const capture::FrameSink noSink;

  const char* label = picturesInFirstRun ? "frames" : "show";
  const capture::TickObserver onTick = [&](uint64_t ticks) {
    progress.Show(label, static_cast<double>(ticks) / kShowTicks);
  };
  auto stopped = [&] {
    progress.Done();
    for (VideoOut& v : videos) {
      if (v.encoder) v.encoder->Kill();
    }
    if (pngs) pngs->Finish();
    std::filesystem::remove_all(partial, code);
    stop.Reraise();
    return 128 + stop.Signal();
  };

  if (picturesInFirstRun) makePngWriter();
  capture::Recording recording;
  capture::Record(settings, picturesInFirstRun ? sink : noSink, onTick, recording);
  const bool pngsWritten = !pngs || pngs->Finish();
  if (stop.Requested()) return stopped();
  progress.Show(label, 1.0);
  progress.Done();
  if (!pngsWritten) return failed("cannot write " + pngs->failedPath + ": " + pngs->failedReason);
  if (needWav && !host::WriteWav(wavPath, recording.audio, recording.audioRate, error)) {
    return failed("cannot write " + wavPath + ": " + error);
  }
  if (!capture::WriteTimeline(timelinePath, recording, &error)) {
    return failed("cannot write " + timelinePath + ": " + error);
  }

  if (anyVideo) {
    for (VideoOut& v : videos) {
      v.encoder = std::make_unique<capture::VideoEncoder>();
      const std::string path = (partial / v.name).string();
      const std::vector<std::string> arguments =
          v.web ? capture::VideoEncoder::WebArguments(ffmpegPath, wavPath, path)
                : capture::VideoEncoder::Arguments(ffmpegPath, v.geometry, wavPath, path);
      if (!v.encoder->Start(arguments, error)) {
        for (VideoOut& other : videos) {
          if (other.encoder) other.encoder->Kill();
        }
        return failed(error);
      }
    }
    encoding = true;
    if (frames) makePngWriter();
    label = "video";
    capture::Recording again;
    capture::Record(settings, sink, onTick, again);
    if (stop.Requested()) return stopped();
    auto killAll = [&] {
      for (VideoOut& v : videos) v.encoder->Kill();
    };
    const bool pngsDone = !pngs || pngs->Finish();
    if (!pngsDone) {
      killAll();
      return failed("cannot write " + pngs->failedPath + ": " + pngs->failedReason);
    }
    for (VideoOut& v : videos) {
      const std::string path = (partial / v.name).string();
      if (v.pipeFailed) {
        // ffmpeg stopped reading: its own message is on standard error.
        std::string reason;
        v.encoder->Finish(reason);
        killAll();
        return failed("cannot write " + path + (reason.empty() ? "" : ": " + reason));
      }
    }
    for (VideoOut& v : videos) {
      const std::string path = (partial / v.name).string();
      const bool encoded = v.encoder->Finish(error);
      if (stop.Requested()) return stopped();
      if (!encoded) {
        killAll();
        return failed("cannot write " + path + ": " + error);
      }
    }
    progress.Show(label, 1.0);
    progress.Done();
    if (again.frames != recording.frames || again.rows != recording.rows ||
        again.audio != recording.audio) {
      return failed("the second run of the show differed from the first");
    }
    // ffmpeg's exit code is not enough: the file must be there and whole.
    const double videoSeconds = static_cast<double>(recording.frames.size()) * 1796 / 125875;
    const double audioSeconds =
        static_cast<double>(recording.audio.size() / 2) / recording.audioRate;
    for (VideoOut& v : videos) {
      const std::string path = (partial / v.name).string();
      if (!capture::CheckMp4(
              path, {{"vide", videoSeconds, 0.5 * 1796 / 125875}, {"soun", audioSeconds, 0.05}},
              error)) {
        return failed(error);
      }
    }
  }

  // Every file is complete: into place.
  std::vector<std::string> files;
  if (needWav) files.push_back("show.wav");
  for (const VideoOut& v : videos) files.push_back(v.name);
  files.push_back("timeline.csv");
  if (!MoveIntoPlace(partial, directory, frames, files, error)) return failed(error);
  std::filesystem::remove_all(partial, code);
  close(lock);
  if (recording.exitCode != 0) {
    std::fprintf(stderr, "%s: the show ended with exit code %d\n", kProgram, recording.exitCode);
  }
  return 0;
}
