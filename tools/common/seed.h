// The seed grammar every program reads: decimal digits (leading zeros never
// make them octal), or 0x / 0X then hexadecimal digits (any number of leading
// zeros); the value lies in 0..4294967295. Nothing else is a seed: no sign,
// no spaces, no other base.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tools {

// The seed the text spells, or nothing when it is not one.
std::optional<uint32_t> ParseSeed(std::string_view text);

// The refusal of a text that is not a seed, without the option's name.
extern const char kSeedRefusal[];

}  // namespace tools
