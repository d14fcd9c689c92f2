// The capture tool's command line, read into one value.
#pragma once

#include <optional>
#include <string>

#include "tools/capture/image.h"
#include "tools/capture/recorder.h"

namespace capture {

struct CaptureSettings {
  std::string out;  // the output directory
  Settings run;     // the machine and the key press
  Geometry geometry;
  bool wav = false, frames = false, video = false, lossless = false;
  // Whether any of the four was asked for (none: the first three, the
  // video only when ffmpeg is found).
  bool chosen = false;
  int compression = 6;  // of the PNG frames
  std::string ffmpeg = "ffmpeg";
};

// Reads the arguments. Returns the exit code when the program ends here
// (0 after --help or --version, 2 after a bad argument, reported in one
// line); nothing when the capture goes on.
std::optional<int> ParseSettings(int argc, char** argv, CaptureSettings& settings);

}  // namespace capture
