// Renders the built-in tune through the emulated card into a WAV file.
//   render_tune OUTPUT.wav
//
// Exit codes: 0 done, 1 the file or the report line on standard output could
// not be written, 2 bad arguments.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>

#include "music/render.h"
#include "tavakirulo_version.h"
#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/common/std_streams.h"
#include "tools/common/wav_file.h"

namespace {

constexpr char kProgram[] = "render_tune";

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  tools::IgnoreWriteSignals();
  CLI::App app{"Renders the built-in tune through the emulated card into a 16-bit stereo WAV file.",
               kProgram};
  std::string output;
  app.add_option("OUTPUT", output, "the WAV file to write")->required();
  app.set_version_flag("--version", std::string(kProgram) + " " + TAVAKIRULO_VERSION);
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) return *end;
  const music::Rendering tune = music::RenderTune();
  std::string reason;
  if (!tools::WriteWav(output, tune.stereo, tune.rate, reason)) {
    return Fail(1, "cannot write " + output + ": " + reason);
  }
  std::printf("%s: %zu frames at %u Hz\n", output.c_str(), tune.stereo.size() / 2, tune.rate);
  return tools::FlushStandardOutput(kProgram) ? 0 : 1;
}
