// The study overlay (F1): what the show is doing, drawn by the host over the
// picture it presents, never into the PC's frame memory.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/vga.h"

namespace live {

class Overlay {
 public:
  bool visible = false;
  // The picture the overlay is drawn over: a copy of the screen, made again
  // at each present into the same memory.
  pc::Picture picture;

  // Counts a frame drawn by the show (one per retrace the foreground waited for).
  void CountFrame();

  // The overlay's lines for the machine as it stands: the effect (1 to 45)
  // and its type, the palette scheme, the music's order position, pattern and
  // row, the ticks, the frames drawn in the last second. The core's globals
  // are read with interrupt context kept out. The lines are kept in the
  // overlay and written over at each call: once there has been a call in
  // each mode, the overlay allocates nothing.
  std::span<const std::string> Lines(pc::Machine& machine);

  // Writes the lines into the top left of the picture, light on a dark box
  // (8 x 8 characters on 200-line pictures, 8 x 16 on taller ones).
  static void Draw(pc::Picture& picture, std::span<const std::string> lines);

 private:
  using Time = std::chrono::steady_clock::time_point;
  // Forgets the frames drawn more than a second before now.
  void DropOld(Time now);
  void Put(const char* text);

  // The times of the frames of the last second, oldest first, in a ring with
  // room for more than the display's rate (when full, the oldest goes).
  static constexpr size_t kFrameTimes = 128;
  std::array<Time, kFrameTimes> frames_{};
  size_t oldest_ = 0, frameCount_ = 0;
  std::vector<std::string> lines_;
  size_t lineCount_ = 0;
};

// The name of an effect type (0 and 2 to 6).
const char* EffectTypeName(uint16_t type);

}  // namespace live
