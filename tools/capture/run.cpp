/*
 * Carries one capture from its settings to an exit code. The output directory is made and locked
 * and an empty partial directory set up; the first run of the show yields the sound, the timeline
 * and, without a video, the pictures. When videos are wanted, a second run sends each refresh to
 * the encoders, which need the WAV finished by the first. A step returns false on failure, with
 * the reason in error_, or on a stop signal, and one of two clean-up paths follows. Files leave
 * the partial directory only after the steps before have succeeded.
 */
#include "tools/capture/run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/vga.h"
#include "tools/capture/outputs.h"
#include "tools/capture/place.h"
#include "tools/common/wav_file.h"

namespace capture {

namespace {

namespace fs = std::filesystem;

constexpr char kProgram[] = "tavakirulo-capture";
constexpr char kPartialName[] = ".capture-partial";
// A show that runs to its end: 128 + 44 x 32 ticks.
constexpr uint64_t kShowTicks = 1536;
// One display refresh in seconds.
constexpr double kRefreshSeconds =
    static_cast<double>(pc::Vga::kClocksPerFrame) / pc::Vga::kDotClockHz;

// A bar on the terminal, only when standard error is one.
class Progress {
 public:
  Progress() : enabled_(isatty(STDERR_FILENO) == 1) {}
  void Show(const char* label, double fraction) {
    if (!enabled_) return;
    const int percent = static_cast<int>(std::min(1.0, std::max(0.0, fraction)) * 100);
    // A tick that leaves the percentage as it was prints nothing. The labels are compared and kept
    // as pointers, which works because the callers pass string literals.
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

// An interrupt, termination or hang-up signal asks the capture to stop: it
// takes its partial files away and ends as that signal would have ended it.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction action {};
    // The handler only stores the signal's number in a volatile sig_atomic_t, since little else is
    // allowed inside a handler; the capture looks at it between frames and steps.
    action.sa_handler = [](int signal) { received = signal; };
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  }
  static bool Requested() { return received != 0; }
  static int Signal() { return received; }
  static void Reraise() {
    if (!received) return;
    // The default action is put back first, or raise would only run the handler again and the
    // process would not end by the signal.
    signal(received, SIG_DFL);
    raise(received);
  }

 private:
  static inline volatile sig_atomic_t received = 0;
};

// A video being made: ffmpeg takes the frames at its own size.
struct VideoOut {
  std::string name;
  Geometry geometry;
  bool web;
  std::unique_ptr<VideoEncoder> encoder;
  std::vector<uint8_t> rgb;
  bool pipeFailed = false;
};

class Capture {
 public:
  explicit Capture(const CaptureSettings& settings) : s_(settings) {}
  int Run();

 private:
  bool Prepare();
  bool FirstRun();
  bool WriteSoundAndTimeline();
  bool StartEncoders();
  bool VideoRun();
  bool FinishEncoders();
  bool CheckVideos();
  bool PlaceFiles();
  bool TakeFrame(const FrameLine& line, const Screen& screen);
  void MakePngWriter();
  void KillEncoders();
  int Failed();
  int Stopped();

  const CaptureSettings& s_;
  bool video_ = false;  // show.mp4, when ffmpeg was found
  std::string ffmpegPath_;
  // partial_ stays empty until the lock is held; Failed relies on that to leave another capture's
  // partial directory alone.
  fs::path directory_, partial_;
  OutputDirectory made_;
  DirectoryLock lock_;
  Progress progress_;
  const char* label_ = "show";
  std::unique_ptr<PngWriter> pngs_;
  std::vector<VideoOut> videos_;
  bool encoding_ = false;
  Recording recording_;
  int failCode_ = 1;
  std::string error_;
};

// ffmpeg found (or not needed), the directory made and locked, an empty
// partial directory under it.
bool Capture::Prepare() {
  video_ = s_.video;
  if (s_.video || s_.lossless) {
    ffmpegPath_ = FindProgram(s_.ffmpeg);
    // A missing ffmpeg is an error only when the outputs were chosen by option; with the default
    // set the video is dropped and the rest goes on.
    if (ffmpegPath_.empty() && s_.chosen) {
      error_ = "cannot find ffmpeg (" + s_.ffmpeg + ") for the video";
      return false;
    }
    if (ffmpegPath_.empty()) {
      std::fprintf(stderr, "%s: ffmpeg not found, no show.mp4\n", kProgram);
      video_ = false;
    }
  }
  if (video_) videos_.push_back({"show.mp4", kWebSourceGeometry, true, nullptr, {}});
  if (s_.lossless) videos_.push_back({"show-lossless.mp4", s_.geometry, false, nullptr, {}});
  directory_ = s_.out;
  if (!made_.Make(directory_, error_)) {
    failCode_ = 2;
    return false;
  }
  // The lock comes before the partial directory is touched: without it the removal below could
  // delete the files of a capture still at work.
  if (!lock_.Acquire(directory_, error_)) return false;
  // A partial directory left by a killed capture is taken away.
  partial_ = directory_ / kPartialName;
  std::error_code code;
  fs::remove_all(partial_, code);
  const fs::path first = s_.frames ? partial_ / "frames" : partial_;
  // create_directories also returns false, without an error code, when the directory is already
  // there, so a leftover that could not be removed counts as a failure.
  if (!fs::create_directories(first, code) || code) {
    error_ = "cannot create " + first.string() + (code ? ": " + code.message() : "");
    return false;
  }
  return true;
}

void Capture::MakePngWriter() {
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  pngs_ = std::make_unique<PngWriter>((partial_ / "frames").string(), s_.geometry, s_.compression,
                                      threads);
}

bool Capture::TakeFrame(const FrameLine& line, const Screen& screen) {
  if (StopSignals::Requested() || (pngs_ && pngs_->Failed())) return false;
  auto picture = [&](const Geometry& size, Frame& frame) {
    if (screen.text) {
      FromPicture(*screen.text, size, frame);
    } else {
      FromGraphics(screen.graphics, screen.dac, size, frame);
    }
  };
  if (encoding_) {
    for (VideoOut& v : videos_) {
      Frame frame;
      picture(v.geometry, frame);
      ToRgb(frame, v.rgb);
      if (!v.encoder->WriteFrame(v.rgb, StopSignals::Requested)) {
        // A write cut short by a stop signal is not a failure of ffmpeg, so the encoder is marked
        // only when no stop was asked for.
        v.pipeFailed = !StopSignals::Requested();
        return false;
      }
    }
  }
  if (pngs_) {
    Frame frame;
    picture(s_.geometry, frame);
    pngs_->Write(line.index, std::move(frame));
  }
  return true;
}

// The show's first run: the timeline and the sound, and the pictures when
// no video needs them later.
bool Capture::FirstRun() {
  const bool pictures = s_.frames && videos_.empty();
  if (pictures) {
    MakePngWriter();
    label_ = "frames";
  }
  const FrameSink sink = [this](const FrameLine& line, const Screen& screen) {
    return TakeFrame(line, screen);
  };
  const TickObserver onTick = [this](uint64_t ticks) {
    progress_.Show(label_, static_cast<double>(ticks) / kShowTicks);
  };
  // An empty sink spares this run the picture work when a second run will follow for the video.
  // The result is not needed: the sink refuses only on a stop signal or a failed PNG writer, and
  // both are checked below.
  Record(s_.run, pictures ? sink : FrameSink(), onTick, recording_);
  const bool written = !pngs_ || pngs_->Finish();
  if (StopSignals::Requested()) return false;
  progress_.Show(label_, 1.0);
  progress_.Done();
  if (!written) error_ = "cannot write " + pngs_->failedPath + ": " + pngs_->failedReason;
  return written && WriteSoundAndTimeline();
}

bool Capture::WriteSoundAndTimeline() {
  const std::string wavPath = (partial_ / "show.wav").string();
  const std::string timelinePath = (partial_ / "timeline.csv").string();
  const bool needWav = s_.wav || !videos_.empty();
  std::string reason;
  if (needWav && !tools::WriteWav(wavPath, recording_.audio, recording_.audioRate, reason)) {
    error_ = "cannot write " + wavPath + ": " + reason;
    return false;
  }
  if (!WriteTimeline(timelinePath, recording_, reason)) {
    error_ = "cannot write " + timelinePath + ": " + reason;
    return false;
  }
  return true;
}

bool Capture::StartEncoders() {
  const std::string wavPath = (partial_ / "show.wav").string();
  for (VideoOut& v : videos_) {
    v.encoder = std::make_unique<VideoEncoder>();
    const std::string path = (partial_ / v.name).string();
    const std::vector<std::string> arguments =
        v.web ? VideoEncoder::WebArguments(ffmpegPath_, wavPath, path)
              : VideoEncoder::Arguments(ffmpegPath_, v.geometry, wavPath, path);
    if (!v.encoder->Start(arguments, error_)) return false;
  }
  return true;
}

// The second run: the pictures to ffmpeg (and to the PNG files); the show
// is deterministic, so it repeats the first, which is checked.
bool Capture::VideoRun() {
  if (!StartEncoders()) return false;
  // Set only once every encoder has started, because TakeFrame then writes to each of them without
  // a null check.
  encoding_ = true;
  if (s_.frames) MakePngWriter();
  label_ = "video";
  const FrameSink sink = [this](const FrameLine& line, const Screen& screen) {
    return TakeFrame(line, screen);
  };
  const TickObserver onTick = [this](uint64_t ticks) {
    progress_.Show(label_, static_cast<double>(ticks) / kShowTicks);
  };
  Recording again;
  Record(s_.run, sink, onTick, again);
  if (StopSignals::Requested()) return false;
  if (pngs_ && !pngs_->Finish()) {
    error_ = "cannot write " + pngs_->failedPath + ": " + pngs_->failedReason;
    return false;
  }
  if (!FinishEncoders()) return false;
  progress_.Show(label_, 1.0);
  progress_.Done();
  // The sound and the timeline come from the first run and the pictures from this one, so a
  // difference would mean that they do not belong together.
  if (again.frames != recording_.frames || again.rows != recording_.rows ||
      again.audio != recording_.audio) {
    error_ = "the second run of the show differed from the first";
    return false;
  }
  return CheckVideos();
}

bool Capture::FinishEncoders() {
  // The encoder whose write failed is looked for first: the sink stopped at that frame, so other
  // encoders may lack frames too, and their results would hide the cause.
  for (VideoOut& v : videos_) {
    if (!v.pipeFailed) continue;
    // ffmpeg stopped reading: its own message is on standard error.
    std::string reason;
    v.encoder->Finish(reason, StopSignals::Requested);
    error_ = "cannot write " + (partial_ / v.name).string() + (reason.empty() ? "" : ": " + reason);
    return false;
  }
  for (VideoOut& v : videos_) {
    std::string reason;
    if (!v.encoder->Finish(reason, StopSignals::Requested)) {
      error_ = "cannot write " + (partial_ / v.name).string() + ": " + reason;
      return false;
    }
  }
  return true;
}

// ffmpeg's exit code is not enough: each file must be there and whole.
bool Capture::CheckVideos() {
  // The expected lengths come from the first run: one refresh per recorded frame, and two samples
  // per sound frame, so 88,200 samples at 44,100 Hz make 1 s.
  const double videoSeconds = static_cast<double>(recording_.frames.size()) * kRefreshSeconds;
  const double audioSeconds =
      static_cast<double>(recording_.audio.size() / 2) / recording_.audioRate;
  for (VideoOut& v : videos_) {
    const std::string path = (partial_ / v.name).string();
    if (!CheckMp4(path,
                  {{"vide", videoSeconds, 0.5 * kRefreshSeconds}, {"soun", audioSeconds, 0.05}},
                  error_)) {
      return false;
    }
  }
  return true;
}

bool Capture::PlaceFiles() {
  std::vector<std::string> files;
  // This must stay the same condition as needWav in WriteSoundAndTimeline, or the list names a
  // file that was not written or leaves one behind.
  if (s_.wav || !videos_.empty()) files.push_back("show.wav");
  for (const VideoOut& v : videos_) files.push_back(v.name);
  files.push_back("timeline.csv");
  return MoveIntoPlace(partial_, directory_, s_.frames, files, error_);
}

void Capture::KillEncoders() {
  for (VideoOut& v : videos_) {
    if (v.encoder) v.encoder->Kill();
  }
}

// The order matters. The encoders and the PNG writer are ended before the partial directory is
// removed, so that they do not write into it meanwhile; the lock file goes before Unmake, which
// takes away only empty directories.
int Capture::Failed() {
  progress_.Done();
  KillEncoders();
  if (pngs_) pngs_->Finish();
  std::error_code code;
  if (!partial_.empty()) fs::remove_all(partial_, code);
  lock_.Release();
  made_.Unmake();
  std::fprintf(stderr, "%s: %s\n", kProgram, error_.c_str());
  return failCode_;
}

int Capture::Stopped() {
  progress_.Done();
  KillEncoders();
  if (pngs_) pngs_->Finish();
  std::error_code code;
  fs::remove_all(partial_, code);
  lock_.Release();
  made_.Unmake();
  // This comes last because the process normally ends here; the return value, 130 for SIGINT (2),
  // matters only if the signal did not end it.
  StopSignals::Reraise();
  return 128 + StopSignals::Signal();
}

int Capture::Run() {
  const StopSignals stop;
  if (!Prepare()) return Failed();
  if (!FirstRun()) return StopSignals::Requested() ? Stopped() : Failed();
  if (!videos_.empty() && !VideoRun()) return StopSignals::Requested() ? Stopped() : Failed();
  if (!PlaceFiles()) return Failed();
  std::error_code code;
  fs::remove_all(partial_, code);
  lock_.Release();
  // The show's own exit code is reported but does not fail the capture, since the files are
  // already in place.
  if (recording_.exitCode != 0) {
    std::fprintf(stderr, "%s: the show ended with exit code %d\n", kProgram, recording_.exitCode);
  }
  return 0;
}

}  // namespace

int RunCapture(const CaptureSettings& settings) {
  Capture capture(settings);
  return capture.Run();
}

}  // namespace capture
