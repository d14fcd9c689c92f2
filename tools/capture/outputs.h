// The capture tool's files: the timeline, the PNG frames (written by a pool
// of threads; each file depends only on its frame) and the video through
// ffmpeg.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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
bool WriteTimeline(const std::string& path, const Recording& recording, std::string& error);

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
  // its path and the reason in failedPath and failedReason. After the first
  // failure no more frames are written.
  bool Finish();
  bool Failed() const { return failed_.load(); }
  std::string failedPath, failedReason;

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
  std::atomic<bool> failed_{false};
  std::vector<std::thread> workers_;
};

// The directory and a program found on PATH (or the path as given, when it
// holds a slash); empty when there is no such executable.
std::string FindProgram(const std::string& name);

// The frames the web video is made from: 640 x 400, text pixel for pixel and
// mode 13h's pixels doubled.
constexpr Geometry kWebSourceGeometry{2, false};

// Asked between waits: true when the capture is to stop at once.
using StopCheck = std::function<bool()>;
// How long a wait for ffmpeg lasts before the stop is asked again.
constexpr int kStopPollMs = 50;

// ffmpeg reading raw RGB frames on its standard input and the WAV file, and
// writing a video without time stamps or tool names in the file, the same
// bytes for the same frames however loaded the machine is: one thread for
// the encoder and for the filters, and the muxer always waiting for both
// tracks before it writes (no interleaving by arrival time).
class VideoEncoder {
 public:
  // Lossless: H.264 in RGB (libx264rgb, qp 0) and ALAC in MP4, at the
  // frames' own size.
  static std::vector<std::string> Arguments(const std::string& ffmpeg, const Geometry& geometry,
                                            const std::string& wavPath, const std::string& path);
  // For browsers and phones: frames of kWebSourceGeometry repeated to
  // 1920 x 1200, area-filtered to 1440 x 1080 (4:3 with square pixels),
  // H.264 High 4:2:0 and AAC at 192 kb/s in MP4 with the index first.
  static std::vector<std::string> WebArguments(const std::string& ffmpeg,
                                               const std::string& wavPath, const std::string& path);
  ~VideoEncoder();
  // Starts ffmpeg with the argument vector (no shell). It is killed if this
  // process dies.
  bool Start(const std::vector<std::string>& arguments, std::string& error);
  // Ends ffmpeg at once (a capture that stops half-way).
  void Kill();
  // False when ffmpeg stopped reading or the stop was asked for.
  bool WriteFrame(const std::vector<uint8_t>& rgb, const StopCheck& stop = {});
  // Closes its input and waits; true when ffmpeg succeeded. A stop asked for
  // while it waits kills ffmpeg (error "stopped").
  bool Finish(std::string& error, const StopCheck& stop = {});

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// A track an MP4 file must hold: its handler ("vide" or "soun") and its
// length in seconds, within a tolerance.
struct TrackLength {
  const char* handler;
  double seconds;
  double tolerance;
};

// Checks that the file ffmpeg wrote is a whole MP4 (its top-level boxes fill
// it, with the header, the media data and the index) and that each track
// is as long as expected; false with a one-line reason.
bool CheckMp4(const std::string& path, const std::vector<TrackLength>& expected,
              std::string& error);

}  // namespace capture
