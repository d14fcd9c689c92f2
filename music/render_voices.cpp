// Renders the built-in tune through the emulated card with only the notes of
// the chosen samples, the others' cells emptied, into a WAV file: one voice
// group of the tune on its own, aligned frame for frame with the whole tune
// rendered the same way (no --keep).
//   render_voices [--keep K]... OUTPUT.wav
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "music/render.h"
#include "tools/common/command_line.h"
#include "tools/common/std_streams.h"
#include "tools/common/wav_file.h"

namespace {

constexpr char kProgram[] = "render_voices";
constexpr size_t kPatternsAt = 1084;
constexpr size_t kPatternBytes = 2048;

// The number of patterns: the highest order-table entry plus one.
size_t PatternCount(const std::vector<uint8_t>& image) {
  size_t highest = 0;
  for (size_t i = 952; i < 952 + 128; ++i) highest = std::max<size_t>(highest, image[i]);
  return highest + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  CLI::App app{"Renders the built-in tune with only the notes of the given samples.", kProgram};
  std::string output;
  std::vector<int> keep;
  app.add_option("--keep", keep, "a sample number (1 to 15) whose notes stay; all when none")
      ->check(CLI::Range(1, 15));
  app.add_option("OUTPUT", output, "the WAV file to write")->required();
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) return *end;
  std::vector<uint8_t> image(BuiltInModule, BuiltInModule + BuiltInModuleSize + 1);
  if (!keep.empty()) {
    const std::set<int> kept(keep.begin(), keep.end());
    const size_t cells = PatternCount(image) * kPatternBytes / 4;
    for (size_t c = 0; c < cells; ++c) {
      uint8_t* cell = &image[kPatternsAt + 4 * c];
      const int sample = (cell[0] & 0xF0) | (cell[2] >> 4);
      if (sample != 0 && !kept.count(sample & 0x0F)) cell[0] = cell[1] = cell[2] = cell[3] = 0;
    }
  }
  const music::Rendering tune =
      music::RenderTune(768, 500 * pc::kMillisecond, image.data(), BuiltInModuleSize);
  std::string reason;
  if (!tools::WriteWav(output, tune.stereo, tune.rate, reason)) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, output.c_str(), reason.c_str());
    return 1;
  }
  return 0;
}
