// Writes the built-in tune's module image from its score and synthesiser.
//   make_module <score.txt> <output.mod>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "music/module.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <score.txt> <output.mod>\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!music::BuildModuleFromFile(argv[1], image, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %zu bytes\n", argv[2], image.size());
  return 0;
}
