// One capture from the settings to the files in place.
#pragma once

#include "tools/capture/settings.h"

namespace capture {

// Runs the show (twice when a video is made: the video needs the finished
// WAV) and writes the chosen files under DIR/.capture-partial, then moves
// them into place together. Returns the exit code: 0 done, 1 a file could
// not be written, ffmpeg failed or another capture writes into the
// directory, 2 an output directory that cannot be made or written; stopped
// by SIGINT, SIGTERM or SIGHUP, it ends as that signal would have ended it.
// A failure leaves the directory as it was (a directory it made is taken
// away again).
int RunCapture(const CaptureSettings& settings);

}  // namespace capture
