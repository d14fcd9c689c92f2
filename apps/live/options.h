// The live program's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace live {

struct Options {
  bool fullscreen = false;
  // 0 x 0: the largest whole multiple of 320 x 240 within 80 % of the desktop.
  int windowWidth = 0, windowHeight = 0;
  // The DOS time of day that seeds the random source (otherwise the clock's).
  std::optional<uint32_t> seed;
  bool noCard = false;
  int volume = 100;  // host output gain in per cent
  bool mute = false;
  bool loop = false;
  bool fastStart = false;
};

// Parses the command line. Returns the options, or sets exitCode: 0 after
// --help or --version (written to standard output), 2 after a bad option
// (one line on standard error with the usage hint).
std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode);

}  // namespace live
