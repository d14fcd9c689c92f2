// Runs the show on a virtual PC and records what the display showed at
// every refresh, every row of music played and the card's output.
//
// What a refresh shows: the display's refresh k starts at retrace k
// (Vga::RetraceStart). A frame that the show draws after one retrace is
// presented at the next one, where WaitRetrace sees it (Vga::onRetrace), and
// shows for that refresh. A refresh in mode 13h that the show did not present
// repeats the last presented frame (before the first one, the screen as the
// mode set left it). A refresh in a text mode shows the text screen as it
// stands when emulated time moves on past the retrace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "pc/machine.h"
#include "pc/vga.h"

namespace capture {

struct Settings {
  pc::MachineOptions machine;
  std::optional<uint64_t> keyAtTick;  // a key press after this program tick
};

// One refresh of the display.
struct FrameLine {
  int64_t index = 0;
  pc::Nanoseconds time = 0;  // its retrace start
  uint64_t programTick = 0;  // ticks that reached the show's routine so far
  uint16_t effectTickCount = 0;
  uint8_t mode = 0;       // video mode
  bool drawn = false;     // a frame that the show presented at this refresh
  bool ofEffect = false;  // a frame drawn by an effect (the next three are set)
  uint16_t effect = 0;    // 0 the opening effect, 1 to 44 the picked ones
  uint16_t effectType = 0;
  uint8_t scheme = 0;  // the palette scheme drawn for that effect
  bool operator==(const FrameLine&) const = default;
};

// One row of music played by the tick service.
struct RowLine {
  uint64_t index = 0;
  pc::Nanoseconds time = 0;  // the tick's time: the row's notes start here
  uint64_t programTick = 0;
  uint16_t effectTickCount = 0;
  uint8_t orderPosition = 0, row = 0, pattern = 0;
  bool operator==(const RowLine&) const = default;
};

// What a refresh shows, for pictures: the mode 13h screen and its DAC, or
// the rendered text screen.
struct Screen {
  const uint8_t* graphics = nullptr;  // 64,000 palette indices
  const pc::Rgb6* dac = nullptr;      // 256 entries
  const pc::Picture* text = nullptr;
};

struct Recording {
  int exitCode = -1;
  pc::Nanoseconds endTime = 0;  // emulated time of the program's exit
  uint64_t programTicks = 0;
  std::vector<FrameLine> frames;
  std::vector<RowLine> rows;
  uint32_t audioRate = 44100;
  std::vector<int16_t> audio;  // interleaved stereo from 0 to endTime
};

// Output frames of the card's rate that start before time t: frame f lies
// at f / rate s, so the count of f with f * 1e9 < t * rate.
inline uint64_t AudioFramesBefore(pc::Nanoseconds t, uint32_t rate) {
  if (t <= 0) return 0;
  return static_cast<uint64_t>(pc::MulDivCeil(t, rate, pc::kSecond));
}

// Called for every refresh in order; returns false to give up (a write
// failed). Without a sink no pictures are taken.
using FrameSink = std::function<bool(const FrameLine&, const Screen&)>;
// Called after every program tick with the ticks so far.
using TickObserver = std::function<void(uint64_t programTicks)>;

// Runs the show once, from start-up to its exit. Returns false when the sink
// gave up.
bool Record(const Settings& settings, const FrameSink& sink, const TickObserver& onTick,
            Recording& recording);

}  // namespace capture
