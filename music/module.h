// Writes the module image of the built-in tune from its score and samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music/score.h"

namespace music {

// The whole image: header, patterns, then the sample data.
std::vector<uint8_t> BuildModule(const Score& score);

// Reads the score file and builds the image; false with a message on error.
bool BuildModuleFromFile(const std::string& scorePath, std::vector<uint8_t>& image,
                         std::string& error);

}  // namespace music
