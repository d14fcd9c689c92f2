// The fuzzer's starting corpus, as code: the built-in tune, and images made
// from it that each break one thing the loader and the sequencer rely on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct ModuleSeed {
  std::string name;  // also its file name in a corpus directory
  std::vector<uint8_t> bytes;
};

std::vector<ModuleSeed> ModuleSeeds();

}  // namespace fuzz
