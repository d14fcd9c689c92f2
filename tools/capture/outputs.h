// The capture tool's files: the timeline, the PNG frames (written by a pool
// of threads; each file depends only on its frame) and the video through
// ffmpeg.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/capture/image.h"
#include "tools/capture/recorder.h"

namespace capture {

// The timeline's header line (without its line end).
extern const char kTimelineHeader[];

// Frames, rows and the exit in order of time, one line each.
bool WriteTimeline(const std::string& path, const Recording& recording);

// The file name of frame `index` under the frames directory: NNNNNN.png.
std::string FrameFileName(int64_t index);

class PngWriter {
 public:
  PngWriter(std::string directory, Geometry geometry, int compressionLevel, unsigned threads);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Queues the frame for writing; waits while many frames are queued.
  void Write(int64_t index, Frame frame);
  // Waits until every queued frame is written; false if one failed, with
  // its path in failedPath.
  bool Finish();
  std::string failedPath;

 private:
  struct Job {
    int64_t index;
    Frame frame;
  };
  void Work();

  const std::string directory_;
  const Geometry geometry_;
  const int compressionLevel_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Job> queue_;
  size_t busy_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  std::vector<std::thread> workers_;
};

// The directory and a program found on PATH (or the path as given, when it
// holds a slash); empty when there is no such executable.
std::string FindProgram(const std::string& name);

// ffmpeg reading raw RGB frames on its standard input and the WAV file, and
// writing the MP4: lossless H.264 in RGB (libx264rgb, qp 0) and ALAC audio,
// without time stamps or tool names in the file.
class VideoEncoder {
 public:
  static std::vector<std::string> Arguments(const std::string& ffmpeg, const Geometry& geometry,
                                            const std::string& wavPath, const std::string& mp4Path);
  ~VideoEncoder();
  // Starts ffmpeg with the argument vector (no shell).
  bool Start(const std::vector<std::string>& arguments, std::string& error);
  bool WriteFrame(const std::vector<uint8_t>& rgb);
  // Closes its input and waits; true when ffmpeg succeeded.
  bool Finish(std::string& error);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace capture
