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
// moved into place once all are complete; a failure leaves the directory as
// it was.

#include <optional>

#include "tools/capture/run.h"
#include "tools/capture/settings.h"
#include "tools/common/output_file.h"
#include "tools/common/std_streams.h"

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  // A reader that went away or the file size limit must not end the tool:
  // the failed write is reported.
  tools::IgnoreWriteSignals();
  capture::CaptureSettings settings;
  if (const std::optional<int> end = capture::ParseSettings(argc, argv, settings)) return *end;
  return capture::RunCapture(settings);
}
