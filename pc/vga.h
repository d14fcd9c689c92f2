// The emulated VGA: colour text modes 1 and 3, mode 13h, the DAC and input
// status register 1 with a 70 Hz display clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "pc/clock.h"
#include "pc/port_bus.h"

namespace pc {

struct Rgb6 {
  uint8_t r, g, b;
  bool operator==(const Rgb6&) const = default;
};

// A picture of the screen as the display shows it.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
};

class Vga : public PortDevice {
 public:
  // Display clock of mode 13h (and of the 400-line text modes): 25.175 MHz
  // over 800 x 449 clocks, about 70.086 Hz.
  static constexpr int64_t kDotClockHz = 25'175'000;
  static constexpr int64_t kClocksPerFrame = 800 * 449;
  static constexpr int64_t kRetraceClocks = 800 * 2;
  // Retrace k starts at k * 800 * 449 / 25,175,000 s, rounded down to the
  // nanosecond; exact for any frame (the product is formed in 128 bits).
  static Nanoseconds RetraceStart(int64_t frame) {
    return MulDivFloor(frame, kClocksPerFrame * kSecond, kDotClockHz);
  }
  // The retrace of a frame lasts 1,600 clocks from its start.
  static constexpr Nanoseconds kRetraceTime = kRetraceClocks * kSecond / kDotClockHz;
  static Nanoseconds RetraceEnd(int64_t frame) {
    return Saturate64(Int128{RetraceStart(frame)} + kRetraceTime);
  }
  static int64_t FrameAt(Nanoseconds t);  // index of the last retrace start <= t (-1 before 0)

  explicit Vga(const Clock& clock);

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;

  // Set by the machine: how a read of the status register that would show no
  // change waits for the next edge of the display clock.
  std::function<void(Nanoseconds)> waitUntil;
  // Called at the start of every retrace that a read observed (the moment a
  // frame is presented), with the frame index.
  std::function<void(int64_t frame)> onRetrace;
  // Virtual machines: emulated time that drawing a frame takes, from the
  // retrace start at which the program's wait returns (0: no time). The read
  // that sees the retrace start returns once the drawing is done.
  Nanoseconds emulatedDrawTime = 0;

  // BIOS services.
  void SetMode(uint8_t mode);
  uint8_t Mode() const { return mode_; }
  int Columns() const { return mode_ == 1 || mode_ == 0 ? 40 : 80; }
  int Rows() const { return 25; }
  bool IsTextMode() const { return mode_ != 0x13; }

  // Text memory at B800:0000: character, attribute pairs.
  uint8_t CharAt(int column, int row) const;  // from 0
  uint8_t AttrAt(int column, int row) const;
  void PutCell(int column, int row, uint8_t ch, uint8_t attr);
  void ScrollUp(uint8_t attr);
  int cursorColumn = 0, cursorRow = 0;  // from 0

  // Mode 13h frame memory at A000:0000.
  uint8_t* Graphics() { return graphics_.data(); }
  const uint8_t* Graphics() const { return graphics_.data(); }

  Rgb6 Dac(int index) const;
  // All 256 entries at once (one lock for the lot).
  void CopyDac(std::array<Rgb6, 256>& out) const;
  void SetDac(int index, Rgb6 colour);

  // Renders what the display shows at time t (text modes 8 x 16 per cell).
  Picture Render(Nanoseconds t) const;
  // The same into a picture whose pixel buffer is reused (no allocation once
  // it has held a picture of this size).
  void RenderInto(Picture& picture, Nanoseconds t) const;
  static uint8_t Expand6(uint8_t v) { return static_cast<uint8_t>((v & 63) * 255 / 63); }

  // What the picture of a text mode at time t depends on, in a few words:
  // which VGA it is (no two in a process share a number), the count of
  // changes to what it is drawn from (text memory, the DAC, the mode with
  // its attribute palette; writes that leave a value as it was are not
  // counted) and the cell the cursor is drawn in at t, which folds in the
  // cursor's position and its blink phase. The font never changes. Two keys
  // that compare equal give the same picture; keys that differ mostly give
  // different ones (a DAC entry no cell uses, a glyph written over one that
  // looks the same). A key taken before a render is never newer than the
  // picture rendered.
  struct TextKey {
    uint64_t vga = 0, changes = 0;
    int cursorCell = -1;  // row * columns + column; -1 while it is not drawn
    bool operator==(const TextKey&) const = default;
  };
  TextKey TextKeyAt(Nanoseconds t) const;

  // Retrace starts the status register has shown so far.
  uint64_t RetracesSeen() const { return retracesSeen_; }

 private:
  bool InRetrace(Nanoseconds t) const;

  const Clock& clock_;
  mutable std::mutex mutex_;
  uint8_t mode_ = 3;
  alignas(16) std::array<uint8_t, 0x8000> text_{};
  alignas(16) std::array<uint8_t, 0x10000> graphics_{};
  std::array<Rgb6, 256> dac_{};
  std::array<uint8_t, 16> attributePalette_{};
  uint8_t dacWriteIndex_ = 0, dacComponent_ = 0;
  uint8_t dacPending_[3] = {};
  int lastStatusBit_ = -1;
  uint64_t retracesSeen_ = 0;
  const uint64_t number_;  // see TextKey
  uint64_t textChanges_ = 0;
};

// The VGA font: 256 glyphs of 16 rows, code page 437 order.
extern const uint8_t kVgaFont8x16[256][16];

}  // namespace pc
