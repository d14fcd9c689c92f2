// WAV files of the card's output, written with libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Writes interleaved 16-bit stereo frames (left, right) as a 16-bit PCM WAV
// file at the given rate. False when the file cannot be written, with the
// reason (the system's, such as a full disk) in error.
bool WriteWav(const std::string& path, const std::vector<int16_t>& stereo, uint32_t rate,
              std::string& error);

}  // namespace tools
