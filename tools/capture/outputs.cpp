#include "tools/capture/outputs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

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

bool WriteTimeline(const std::string& path, const Recording& recording) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << kTimelineHeader << '\n';
  const uint32_t rate = recording.audioRate;
  size_t f = 0, r = 0;
  // A tick and a retrace at the same instant: the tick comes first.
  while (f < recording.frames.size() || r < recording.rows.size()) {
    const bool row =
        r < recording.rows.size() &&
        (f == recording.frames.size() || recording.rows[r].time <= recording.frames[f].time);
    out << (row ? RowText(recording.rows[r++], rate) : FrameText(recording.frames[f++], rate))
        << '\n';
  }
  char end[160];
  std::snprintf(end, sizeof end, "end,%zu,%lld,%zu,%llu,,,,,,,,,,%d", recording.frames.size(),
                static_cast<long long>(recording.endTime), recording.audio.size() / 2,
                static_cast<unsigned long long>(recording.programTicks), recording.exitCode);
  out << end << '\n';
  out.close();
  return static_cast<bool>(out);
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
    const bool written = WritePng(path, job.frame, geometry_, compressionLevel_);
    std::lock_guard lock(mutex_);
    --busy_;
    if (!written && !failed_) {
      failed_ = true;
      failedPath = path;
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

std::vector<std::string> VideoEncoder::Arguments(const std::string& ffmpeg,
                                                 const Geometry& geometry,
                                                 const std::string& wavPath,
                                                 const std::string& mp4Path) {
  const std::string size =
      std::to_string(geometry.Width()) + "x" + std::to_string(geometry.Height());
  // The display's refresh: 25,175,000 Hz / (800 x 449) = 125875/1796 Hz.
  return {ffmpeg, "-hide_banner", "-nostats", "-loglevel", "error", "-y",
          // Video: raw RGB frames on standard input.
          "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size, "-framerate", "125875/1796",
          "-i", "pipe:0",
          // Audio: the WAV file.
          "-i", wavPath, "-map", "0:v:0", "-map", "1:a:0",
          // Lossless RGB H.264 with a fixed thread count, so that the bytes
          // do not depend on the machine's processors.
          "-c:v", "libx264rgb", "-qp", "0", "-preset", "veryfast", "-pix_fmt", "rgb24", "-threads",
          "4", "-vf", geometry.fourThree ? "setsar=1/1" : "setsar=5/6",
          // Lossless audio.
          "-c:a", "alac",
          // No dates, no tool names, no metadata.
          "-map_metadata", "-1", "-map_chapters", "-1", "-fflags", "+bitexact", "-flags:v",
          "+bitexact", "-flags:a", "+bitexact", "-movflags", "+faststart", "-f", "mp4", mp4Path};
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int result =
      posix_spawn(&pid_, arguments[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[0]);
  if (result != 0) {
    close(pipeEnds[1]);
    pid_ = -1;
    error = "cannot start " + arguments[0] + ": " + std::strerror(result);
    return false;
  }
  input_ = pipeEnds[1];
  return true;
}

bool VideoEncoder::WriteFrame(const std::vector<uint8_t>& rgb) {
  size_t done = 0;
  while (done < rgb.size()) {
    const ssize_t n = write(input_, rgb.data() + done, rgb.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool VideoEncoder::Finish(std::string& error) {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ <= 0) return false;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = WIFEXITED(status) ? "ffmpeg failed with exit code " + std::to_string(WEXITSTATUS(status))
                            : "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace capture
