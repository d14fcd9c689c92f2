// Writes the module fuzzer's named seeds into a directory, one file each, as
// the fuzzer's inputs: the byte that says how to play, then the image.
// `write_module_seeds DIR`.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fuzz/module_harness.h"
#include "fuzz/module_seeds.h"
#include "tools/common/std_streams.h"

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  for (const fuzz::ModuleSeed& seed : fuzz::ModuleSeeds()) {
    const std::filesystem::path file = dir / seed.name;
    std::ofstream out(file, std::ios::binary);
    out.put(static_cast<char>(fuzz::kSeedPlaying));
    out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
