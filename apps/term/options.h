// The terminal program's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apps/term/canvas.h"

namespace term {

struct Options {
  std::optional<uint32_t> seed;
  bool noCard = false;
  int volume = 100;
  bool mute = false;
  bool fastStart = false;
  // Empty: chosen from the terminal.
  std::string symbols;
  std::optional<ColorMode> colors;
  std::optional<PixelMode> pixels;
  // Bytes a second the pictures may take on average (0: no limit).
  double rate = 1'200'000;
  // A line on standard error at the end: bytes written, refreshes sent and
  // dropped.
  bool stats = false;
};

// Parses the command line. Returns the options, or sets exitCode: 0 after
// --help or --version, 2 after a bad option (one line on standard error).
std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode);

}  // namespace term
