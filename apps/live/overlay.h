// The study overlay (F1): what the show is doing, drawn by the host over the
// picture it presents, never into the PC's frame memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/vga.h"

namespace live {

class Overlay {
 public:
  bool visible = false;

  // Counts a frame drawn by the show (one per retrace the foreground waited for).
  void CountFrame();

  // The overlay's lines for the machine as it stands: the effect (1 to 45)
  // and its type, the palette scheme, the music's order position, pattern and
  // row, the ticks, the frames drawn in the last second. The core's globals
  // are read with interrupt context kept out.
  std::vector<std::string> Lines(host::Machine& machine);

  // Writes the lines into the top left of the picture, light on a dark box
  // (8 x 8 characters on 200-line pictures, 8 x 16 on taller ones).
  static void Draw(host::Picture& picture, const std::vector<std::string>& lines);

 private:
  std::deque<std::chrono::steady_clock::time_point> frames_;
};

// The name of an effect type (0 and 2 to 6).
const char* EffectTypeName(uint16_t type);

}  // namespace live
