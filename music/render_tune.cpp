// Renders the built-in tune through the emulated card into a WAV file.
//   render_tune <output.wav>
#include <cstdio>

#include "music/render.h"
#include "tools/common/std_streams.h"
#include "tools/common/wav_file.h"

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
    return 2;
  }
  const music::Rendering tune = music::RenderTune();
  if (!host::WriteWav(argv[1], tune.stereo, tune.rate)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu frames at %u Hz\n", argv[1], tune.stereo.size() / 2, tune.rate);
  return 0;
}
