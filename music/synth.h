// The synthesiser of the tune's seven 8-bit samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music/score.h"

namespace music {

// A note starts this many bytes into its sample; the bytes before are silent.
constexpr int kLeadIn = 35;

struct SampleInfo {
  std::string name;  // at most 22 characters
  int lengthBytes;   // an even number
};

// The seven samples in image order: lead, kick, snare, bass, hat, pluck, stab.
const std::vector<SampleInfo>& Samples();

// Sample k (1 to 7), signed 8-bit. Melodic samples are tuned against the
// notes the score plays them with.
std::vector<int8_t> SynthesiseSample(int k, const Score& score);

// Playback rate, in sample points per second, of note index n (1 to 36)
// with the show's transpose of 12.
double PlaybackRate(int note);

}  // namespace music
