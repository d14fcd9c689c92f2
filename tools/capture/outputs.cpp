#include "tools/capture/outputs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>

#include "pc/vga.h"

namespace capture {

const char kTimelineHeader[] =
    "kind,index,time_ns,sample,program_tick,effect_tick_count,mode,drawn,effect,effect_type,"
    "scheme,order_position,row,pattern,exit_code";

namespace {

std::string FrameText(const FrameLine& f, uint32_t rate) {
  char text[160];
  if (f.ofEffect) {
    std::snprintf(text, sizeof text, "frame,%lld,%lld,%llu,%llu,%u,0x%02X,%d,%u,%u,%u,,,,",
                  static_cast<long long>(f.index), static_cast<long long>(f.time),
                  static_cast<unsigned long long>(AudioFramesBefore(f.time, rate)),
                  static_cast<unsigned long long>(f.programTick), f.effectTickCount, f.mode,
                  f.drawn ? 1 : 0, f.effect, f.effectType, f.scheme);
  } else {
    std::snprintf(text, sizeof text, "frame,%lld,%lld,%llu,%llu,%u,0x%02X,%d,,,,,,,",
                  static_cast<long long>(f.index), static_cast<long long>(f.time),
                  static_cast<unsigned long long>(AudioFramesBefore(f.time, rate)),
                  static_cast<unsigned long long>(f.programTick), f.effectTickCount, f.mode,
                  f.drawn ? 1 : 0);
  }
  return text;
}

std::string RowText(const RowLine& r, uint32_t rate) {
  char text[160];
  std::snprintf(text, sizeof text, "row,%llu,%lld,%llu,%llu,%u,,,,,,%u,%u,%u,",
                static_cast<unsigned long long>(r.index), static_cast<long long>(r.time),
                static_cast<unsigned long long>(AudioFramesBefore(r.time, rate)),
                static_cast<unsigned long long>(r.programTick), r.effectTickCount, r.orderPosition,
                r.row, r.pattern);
  return text;
}

}  // namespace

bool WriteTimeline(const std::string& path, const Recording& recording, std::string& error) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  int failure = 0;
  auto line = [&](const std::string& text) {
    if (failure) return;
    if (std::fputs(text.c_str(), out) < 0 || std::fputc('\n', out) == EOF) failure = errno;
  };
  line(kTimelineHeader);
  const uint32_t rate = recording.audioRate;
  size_t f = 0, r = 0;
  // A tick and a retrace at the same instant: the tick comes first.
  while (f < recording.frames.size() || r < recording.rows.size()) {
    const bool row =
        r < recording.rows.size() &&
        (f == recording.frames.size() || recording.rows[r].time <= recording.frames[f].time);
    line(row ? RowText(recording.rows[r++], rate) : FrameText(recording.frames[f++], rate));
  }
  char end[160];
  std::snprintf(end, sizeof end, "end,%zu,%lld,%zu,%llu,,,,,,,,,,%d", recording.frames.size(),
                static_cast<long long>(recording.endTime), recording.audio.size() / 2,
                static_cast<unsigned long long>(recording.programTicks), recording.exitCode);
  line(end);
  if (std::fflush(out) != 0 && !failure) failure = errno;
  if (std::fclose(out) != 0 && !failure) failure = errno;
  if (failure) error = std::strerror(failure);
  return failure == 0;
}

std::string FrameFileName(int64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(index));
  return name;
}

// ---- PNG frames ------------------------------------------------------------

PngWriter::PngWriter(std::string directory, Geometry geometry, int compressionLevel,
                     unsigned threads)
    : directory_(std::move(directory)), geometry_(geometry), compressionLevel_(compressionLevel) {
  for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { Work(); });
}

PngWriter::~PngWriter() {
  Finish();
}

void PngWriter::Write(int64_t index, Frame frame) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return queue_.size() < 4 * workers_.size(); });
  queue_.push_back({index, std::move(frame)});
  ready_.notify_one();
}

void PngWriter::Work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      room_.notify_all();
    }
    const std::string path = directory_ + "/" + FrameFileName(job.index);
    // After the first failure the rest are not written.
    std::string reason;
    const bool written =
        Failed() || WritePng(path, job.frame, geometry_, compressionLevel_, reason);
    std::lock_guard lock(mutex_);
    --busy_;
    if (!written && !failed_) {
      failedPath = path;
      failedReason = reason;
      failed_.store(true);
    }
    room_.notify_all();
  }
}

bool PngWriter::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    ready_.notify_all();
  }
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

// ---- The video ----------------------------------------------------------------

std::string FindProgram(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = directories.find(':', start);
    std::string directory = directories.substr(start, colon - start);
    if (directory.empty()) directory = ".";
    const std::string candidate = directory + "/" + name;
    if (executable(candidate)) return candidate;
    if (colon == std::string::npos) return {};
    start = colon + 1;
  }
}

namespace {

// The display's refresh as ffmpeg takes it: the dot clock over the clocks of
// a frame, 25,175,000 / (800 x 449) = 125875/1796 Hz.
std::string FrameRate() {
  constexpr int64_t kDivisor = std::gcd(pc::Vga::kDotClockHz, pc::Vga::kClocksPerFrame);
  return std::to_string(pc::Vga::kDotClockHz / kDivisor) + "/" +
         std::to_string(pc::Vga::kClocksPerFrame / kDivisor);
}

}  // namespace

std::vector<std::string> VideoEncoder::Arguments(const std::string& ffmpeg,
                                                 const Geometry& geometry,
                                                 const std::string& wavPath,
                                                 const std::string& path) {
  const std::string size =
      std::to_string(geometry.Width()) + "x" + std::to_string(geometry.Height());
  return {ffmpeg, "-hide_banner", "-nostats", "-loglevel", "error", "-y",
          // Video: raw RGB frames on standard input.
          "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", FrameRate(),
          "-i", "pipe:0",
          // Audio: the WAV file.
          "-i", wavPath, "-map", "0:v:0", "-map", "1:a:0",
          // Lossless RGB H.264, one thread for the encoder and the filters
          // (see kDeterministic).
          "-c:v", "libx264rgb", "-qp", "0", "-preset", "veryfast", "-pix_fmt", "rgb24", "-threads",
          "1", "-filter_threads", "1", "-vf", geometry.fourThree ? "setsar=1/1" : "setsar=5/6",
          // Lossless audio.
          "-c:a", "alac",
          // No dates, no tool names, no metadata.
          "-map_metadata", "-1", "-map_chapters", "-1", "-fflags", "+bitexact", "-flags:v",
          "+bitexact", "-flags:a", "+bitexact", "-max_interleave_delta", "0", "-movflags",
          "+faststart", "-f", "mp4", path};
}

std::vector<std::string> VideoEncoder::WebArguments(const std::string& ffmpeg,
                                                    const std::string& wavPath,
                                                    const std::string& path) {
  const std::string size = std::to_string(kWebSourceGeometry.Width()) + "x" +
                           std::to_string(kWebSourceGeometry.Height());
  return {ffmpeg, "-hide_banner", "-nostats", "-loglevel", "error", "-y", "-f", "rawvideo",
          "-pix_fmt", "rgb24", "-video_size", size, "-framerate", FrameRate(), "-i", "pipe:0", "-i",
          wavPath, "-map", "0:v:0", "-map", "1:a:0",
          // Sharp at any size: whole pixels repeated to 1920 x 1200 (three
          // times 640 x 400), then each output pixel the average of the area
          // it covers, so that no edge blurs by more than one pixel.
          "-vf",
          "scale=1920:1200:flags=neighbor,scale=1440:1080:flags=area+accurate_rnd+full_chroma_int:"
          "out_color_matrix=bt709:out_range=tv,"
          "setsar=1/1,format=yuv420p",
          "-c:v", "libx264", "-profile:v", "high", "-preset", "fast", "-crf", "20", "-pix_fmt",
          "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
          "-threads", "1", "-filter_threads", "1", "-c:a", "aac", "-b:a", "192k", "-map_metadata",
          "-1", "-map_chapters", "-1", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a",
          "+bitexact", "-max_interleave_delta", "0", "-movflags", "+faststart", "-f", "mp4", path};
}

VideoEncoder::~VideoEncoder() {
  std::string ignored;
  if (pid_ > 0) Finish(ignored);
}

bool VideoEncoder::Start(const std::vector<std::string>& arguments, std::string& error) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A pipe that reports the child's failure to start (closed by the exec).
  int startEnds[2];
  if (pipe2(startEnds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // ffmpeg ends with this tool: a capture killed half-way leaves no
    // encoder finishing a short video behind it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(pipeEnds[0], 0);
    execv(arguments[0].c_str(), argv.data());
    const int code = errno;
    ssize_t ignored = write(startEnds[1], &code, sizeof code);
    (void)ignored;
    _exit(127);
  }
  close(pipeEnds[0]);
  close(startEnds[1]);
  if (pid < 0) {
    error = std::string("cannot start ") + arguments[0] + ": " + std::strerror(errno);
    close(pipeEnds[1]);
    close(startEnds[0]);
    return false;
  }
  int code = 0;
  ssize_t n;
  while ((n = read(startEnds[0], &code, sizeof code)) < 0 && errno == EINTR) {
  }
  close(startEnds[0]);
  pid_ = pid;
  if (n == sizeof code) {
    close(pipeEnds[1]);
    std::string ignored;
    Finish(ignored);
    error = "cannot start " + arguments[0] + ": " + std::strerror(code);
    return false;
  }
  input_ = pipeEnds[1];
  fcntl(input_, F_SETFL, fcntl(input_, F_GETFL) | O_NONBLOCK);
  return true;
}

void VideoEncoder::Kill() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool VideoEncoder::WriteFrame(const std::vector<uint8_t>& rgb, const StopCheck& stop) {
  // The pipe does not block: a stop asked for while ffmpeg does not read
  // (stopped, or busy for good) is seen within a poll's wait.
  size_t done = 0;
  while (done < rgb.size()) {
    if (stop && stop()) return false;
    const ssize_t n = write(input_, rgb.data() + done, rgb.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (n < 0 && errno == EAGAIN) {
      pollfd ready{input_, POLLOUT, 0};
      poll(&ready, 1, kStopPollMs);
    }
  }
  return true;
}

bool VideoEncoder::Finish(std::string& error, const StopCheck& stop) {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ <= 0) return false;
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_ || (ended < 0 && errno != EINTR)) break;
    if (stop && stop()) {
      Kill();
      error = "stopped";
      return false;
    }
    // ffmpeg writes the end of the file: a few milliseconds to a second.
    usleep(kStopPollMs * 1000);
  }
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = WIFEXITED(status) ? "ffmpeg failed with exit code " + std::to_string(WEXITSTATUS(status))
                            : "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace capture

namespace capture {

namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return (uint64_t{Be32(p)} << 32) | Be32(p + 4);
}

// Calls f(type, body, size) for each box in [data, data + size); false when
// the boxes do not fill the span exactly.
template <typename F>
bool ForEachBox(const uint8_t* data, size_t size, F f) {
  size_t at = 0;
  while (at < size) {
    if (size - at < 8) return false;
    uint64_t length = Be32(data + at);
    size_t header = 8;
    if (length == 1) {
      if (size - at < 16) return false;
      length = Be64(data + at + 8);
      header = 16;
    } else if (length == 0) {
      length = size - at;
    }
    if (length < header || length > size - at) return false;
    f(std::string(reinterpret_cast<const char*>(data + at + 4), 4), data + at + header,
      static_cast<size_t>(length - header));
    at += static_cast<size_t>(length);
  }
  return true;
}

// The top-level boxes of the file, by their headers: whole when they fill
// it and hold a header, media data and an index, whose body goes to moov.
bool ReadTopLevel(FILE* file, std::vector<uint8_t>& moov) {
  bool haveMdat = false, haveFtyp = false;
  uint64_t at = 0;
  std::fseek(file, 0, SEEK_END);
  const uint64_t size = static_cast<uint64_t>(std::ftell(file));
  while (at < size) {
    uint8_t header[16];
    if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || size - at < 8 ||
        std::fread(header, 1, 8, file) != 8) {
      return false;
    }
    uint64_t length = Be32(header);
    uint64_t headerSize = 8;
    if (length == 1) {
      if (size - at < 16 || std::fread(header + 8, 1, 8, file) != 8) return false;
      length = Be64(header + 8);
      headerSize = 16;
    } else if (length == 0) {
      length = size - at;
    }
    if (length < headerSize || length > size - at) return false;
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    if (type == "mdat") haveMdat = true;
    if (type == "ftyp") haveFtyp = true;
    if (type == "moov" && length < (64u << 20)) {
      moov.resize(static_cast<size_t>(length - headerSize));
      if (std::fread(moov.data(), 1, moov.size(), file) != moov.size()) return false;
    }
    at += length;
  }
  return haveFtyp && haveMdat && !moov.empty();
}

// Each track's handler and length from its media header; false when the
// boxes do not nest.
bool TrackLengths(const std::vector<uint8_t>& moov,
                  std::vector<std::pair<std::string, double>>& tracks) {
  return ForEachBox(
      moov.data(), moov.size(), [&](const std::string& type, const uint8_t* body, size_t n) {
        if (type != "trak") return;
        ForEachBox(body, n, [&](const std::string& t, const uint8_t* trak, size_t m) {
          if (t != "mdia") return;
          double seconds = -1;
          std::string handler;
          ForEachBox(trak, m, [&](const std::string& u, const uint8_t* box, size_t k) {
            if (u == "mdhd" && k >= 24) {
              const bool v1 = box[0] == 1;
              if (v1 && k < 36) return;
              const uint32_t scale = Be32(box + (v1 ? 20 : 12));
              const uint64_t duration = v1 ? Be64(box + 24) : Be32(box + 16);
              if (scale) seconds = static_cast<double>(duration) / scale;
            } else if (u == "hdlr" && k >= 12) {
              handler.assign(reinterpret_cast<const char*>(box + 8), 4);
            }
          });
          tracks.emplace_back(handler, seconds);
        });
      });
}

}  // namespace

bool CheckMp4(const std::string& path, const std::vector<TrackLength>& expected,
              std::string& error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = "ffmpeg wrote no " + path;
    return false;
  }
  std::vector<uint8_t> moov;
  const bool whole = ReadTopLevel(file, moov);
  std::fclose(file);
  std::vector<std::pair<std::string, double>> tracks;
  if (!whole || !TrackLengths(moov, tracks)) {
    error = path + " is not a complete MP4 file";
    return false;
  }
  for (const TrackLength& want : expected) {
    bool found = false;
    for (const auto& [handler, seconds] : tracks) {
      if (handler != want.handler) continue;
      found = true;
      if (std::abs(seconds - want.seconds) > want.tolerance) {
        char text[160];
        std::snprintf(text, sizeof text, "%s track of %.3f s instead of %.3f s", want.handler,
                      seconds, want.seconds);
        error = path + " is incomplete: its " + text;
        return false;
      }
    }
    if (!found) {
      error =
          path + " has no " + (std::string(want.handler) == "vide" ? "video" : "sound") + " track";
      return false;
    }
  }
  return true;
}

}  // namespace capture
