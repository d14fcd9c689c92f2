// Writes the module fuzzer's named seeds into a directory, one file each, as
// the fuzzer's inputs: the byte that says how to play, then the image.
//   write_module_seeds DIR
//
// Exit codes: 0 done, 1 a file could not be written, 2 bad arguments.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz/module_harness.h"
#include "fuzz/module_seeds.h"
#include "tavakirulo_version.h"
#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/common/std_streams.h"

namespace {

constexpr char kProgram[] = "write_module_seeds";

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  tools::IgnoreWriteSignals();
  CLI::App app{"Writes the module fuzzer's named seeds into a directory, one file each.", kProgram};
  std::string directory;
  app.add_option("DIR", directory, "the directory (made if missing)")->required();
  app.set_version_flag("--version", std::string(kProgram) + " " + TAVAKIRULO_VERSION);
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) return *end;
  const std::filesystem::path dir = directory;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error || !std::filesystem::is_directory(dir, error)) {
    return Fail(2, "cannot create " + dir.string() + (error ? ": " + error.message() : ""));
  }
  for (const fuzz::ModuleSeed& seed : fuzz::ModuleSeeds()) {
    const std::filesystem::path file = dir / seed.name;
    tools::OutputFile out;
    std::string reason;
    if (!out.Open(file.string(), reason))
      return Fail(1, "cannot write " + file.string() + ": " + reason);
    // An empty image is the playing byte alone (its data may be null).
    errno = 0;
    const bool written = std::fputc(fuzz::kSeedPlaying, out.file()) != EOF &&
                         (seed.bytes.empty() || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(),
                                                            out.file()) == seed.bytes.size());
    if (!out.Commit(reason, written ? 0 : (errno ? errno : EIO))) {
      return Fail(1, "cannot write " + file.string() + ": " + reason);
    }
  }
  return 0;
}
