#include "pc/vga.h"

#include <atomic>

namespace pc {

namespace {

// The 64 colours of the EGA that the BIOS loads into the DAC for 16-colour
// text modes: bits 0-2 give two thirds of blue, green, red; bits 3-5 one third.
Rgb6 EgaColour(int i) {
  auto level = [&](int primary, int secondary) {
    return static_cast<uint8_t>(((i >> primary) & 1) * 42 + ((i >> secondary) & 1) * 21);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

constexpr uint8_t kTextAttributePalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// The BIOS's default palette for mode 13h: the 16 text colours, a grey ramp,
// nine runs of 24 hues (three intensities by three saturations), then black.
void LoadMode13Palette(std::array<Rgb6, 256>& dac) {
  for (int i = 0; i < 16; ++i) dac[i] = EgaColour(kTextAttributePalette[i]);
  constexpr uint8_t kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  for (int i = 0; i < 16; ++i) dac[16 + i] = {kGrey[i], kGrey[i], kGrey[i]};
  constexpr uint8_t kLevels[9][5] = {{0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
                                     {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
                                     {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
                                     {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
                                     {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
  int index = 32;
  for (const auto& l : kLevels) {
    const uint8_t lo = l[0], a1 = l[1], a2 = l[2], a3 = l[3], hi = l[4];
    const Rgb6 run[24] = {{lo, lo, hi}, {a1, lo, hi}, {a2, lo, hi}, {a3, lo, hi}, {hi, lo, hi},
                          {hi, lo, a3}, {hi, lo, a2}, {hi, lo, a1}, {hi, lo, lo}, {hi, a1, lo},
                          {hi, a2, lo}, {hi, a3, lo}, {hi, hi, lo}, {a3, hi, lo}, {a2, hi, lo},
                          {a1, hi, lo}, {lo, hi, lo}, {lo, hi, a1}, {lo, hi, a2}, {lo, hi, a3},
                          {lo, hi, hi}, {lo, a3, hi}, {lo, a2, hi}, {lo, a1, hi}};
    for (const Rgb6& c : run) dac[static_cast<size_t>(index++)] = c;
  }
  for (; index < 256; ++index) dac[index] = {0, 0, 0};
}

}  // namespace

namespace {

std::atomic<uint64_t> vgasMade{0};

}  // namespace

Vga::Vga(const Clock& clock) : clock_(clock), number_(++vgasMade) {
  SetMode(3);
}

int64_t Vga::FrameAt(Nanoseconds t) {
  if (t < 0) return -1;
  // The last k with floor(k * A / B) <= t, that is k * A < (t + 1) * B, with
  // A = clocks per frame in nanoseconds and B the dot clock: in closed form,
  // floor(((t + 1) * B - 1) / A).
  const Int128 limit = (Int128{t} + 1) * kDotClockHz - 1;
  return static_cast<int64_t>(limit / (kClocksPerFrame * kSecond));
}

bool Vga::InRetrace(Nanoseconds t) const {
  return t < RetraceEnd(FrameAt(t));
}

uint8_t Vga::Read8(uint16_t port) {
  if (port != 0x3DA) {
    std::lock_guard lock(mutex_);
    if (port == 0x3C8) return dacWriteIndex_;
    return 0xFF;
  }
  // Input status register 1, bit 3: vertical retrace. A read that would show
  // the same state as the previous one lasts until the display clock's next
  // edge, so polling loops never spin.
  Nanoseconds now = clock_.Now();
  bool bit = InRetrace(now);
  if (static_cast<int>(bit) == lastStatusBit_) {
    const int64_t frame = FrameAt(now);
    const Nanoseconds edge = bit ? RetraceEnd(frame) : RetraceStart(frame + 1);
    if (waitUntil) waitUntil(edge);
    bit = !bit;
    now = edge;
  }
  // A retrace start is seen when a read finds the bit set after one that
  // found it clear; the first read of all, finding a retrace under way, has
  // not seen it begin (a program's wait for a retrace starts at the next).
  if (bit && lastStatusBit_ == 0) {
    ++retracesSeen_;
    const int64_t frame = FrameAt(now);
    if (onRetrace) onRetrace(frame);
    // Drawing time of a virtual machine: the wait that saw this retrace start
    // is followed by the drawing of the next frame, so the program goes on
    // once that drawing is done. What it does next (its test of the ticks,
    // its next wait) sees the time the drawing ended, and the frame is
    // complete at the first retrace start after that.
    if (emulatedDrawTime > 0 && waitUntil) {
      const Nanoseconds drawn = Saturate64(Int128{RetraceStart(frame)} + emulatedDrawTime);
      // This read showed the bit set: the next one, at the drawing's end,
      // finds it clear at once unless a retrace is under way then, whose end
      // it waits for (that retrace started before the frame was complete).
      lastStatusBit_ = 1;
      waitUntil(drawn);
      return 0x08;
    }
  }
  lastStatusBit_ = bit ? 1 : 0;
  return bit ? 0x08 : 0x00;
}

void Vga::Write8(uint16_t port, uint8_t value) {
  std::lock_guard lock(mutex_);
  if (port == 0x3C8) {
    dacWriteIndex_ = value;
    dacComponent_ = 0;
  } else if (port == 0x3C9) {
    dacPending_[dacComponent_++] = value & 0x3F;
    if (dacComponent_ == 3) {
      const Rgb6 colour{dacPending_[0], dacPending_[1], dacPending_[2]};
      if (!(dac_[dacWriteIndex_] == colour)) ++textChanges_;
      dac_[dacWriteIndex_] = colour;
      dacComponent_ = 0;
      ++dacWriteIndex_;
    }
  }
}

void Vga::SetMode(uint8_t mode) {
  std::lock_guard lock(mutex_);
  ++textChanges_;
  mode_ = mode;
  dac_.fill({0, 0, 0});
  if (mode == 0x13) {
    graphics_.fill(0);
    LoadMode13Palette(dac_);
    for (int i = 0; i < 16; ++i) attributePalette_[i] = static_cast<uint8_t>(i);
  } else {
    for (size_t i = 0; i < text_.size(); i += 2) {
      text_[i] = ' ';
      text_[i + 1] = 0x07;
    }
    for (int i = 0; i < 64; ++i) dac_[i] = EgaColour(i);
    for (int i = 0; i < 16; ++i) attributePalette_[i] = kTextAttributePalette[i];
  }
  cursorColumn = 0;
  cursorRow = 0;
  dacWriteIndex_ = 0;
  dacComponent_ = 0;
}

uint8_t Vga::CharAt(int column, int row) const {
  std::lock_guard lock(mutex_);
  return text_[static_cast<size_t>((row * Columns() + column) * 2)];
}

uint8_t Vga::AttrAt(int column, int row) const {
  std::lock_guard lock(mutex_);
  return text_[static_cast<size_t>((row * Columns() + column) * 2 + 1)];
}

void Vga::PutCell(int column, int row, uint8_t ch, uint8_t attr) {
  std::lock_guard lock(mutex_);
  const size_t offset = static_cast<size_t>((row * Columns() + column) * 2);
  if (text_[offset] == ch && text_[offset + 1] == attr) return;
  text_[offset] = ch;
  text_[offset + 1] = attr;
  ++textChanges_;
}

void Vga::ScrollUp(uint8_t attr) {
  std::lock_guard lock(mutex_);
  const size_t rowBytes = static_cast<size_t>(Columns() * 2);
  const size_t screenBytes = rowBytes * 25;
  bool changed = false;
  for (size_t i = 0; i + rowBytes < screenBytes; ++i) {
    changed = changed || text_[i] != text_[i + rowBytes];
    text_[i] = text_[i + rowBytes];
  }
  for (size_t i = screenBytes - rowBytes; i < screenBytes; i += 2) {
    changed = changed || text_[i] != ' ' || text_[i + 1] != attr;
    text_[i] = ' ';
    text_[i + 1] = attr;
  }
  if (changed) ++textChanges_;
}

Rgb6 Vga::Dac(int index) const {
  std::lock_guard lock(mutex_);
  return dac_[static_cast<size_t>(index)];
}

void Vga::CopyDac(std::array<Rgb6, 256>& out) const {
  std::lock_guard lock(mutex_);
  out = dac_;
}

void Vga::SetDac(int index, Rgb6 colour) {
  std::lock_guard lock(mutex_);
  const Rgb6 kept{static_cast<uint8_t>(colour.r & 63), static_cast<uint8_t>(colour.g & 63),
                  static_cast<uint8_t>(colour.b & 63)};
  Rgb6& entry = dac_[static_cast<size_t>(index)];
  if (entry == kept) return;
  entry = kept;
  ++textChanges_;
}

namespace {

// The cursor blinks with a period of 16 refreshes: shown for the first 8.
bool CursorShown(Nanoseconds t) {
  return (Vga::FrameAt(t) / 8) % 2 == 0;
}

}  // namespace

Vga::TextKey Vga::TextKeyAt(Nanoseconds t) const {
  std::lock_guard lock(mutex_);
  const int columns = Columns();
  TextKey key;
  key.vga = number_;
  key.changes = textChanges_;
  if (CursorShown(t) && cursorColumn >= 0 && cursorColumn < columns && cursorRow >= 0 &&
      cursorRow < 25)
    key.cursorCell = cursorRow * columns + cursorColumn;
  return key;
}

Picture Vga::Render(Nanoseconds t) const {
  Picture picture;
  RenderInto(picture, t);
  return picture;
}

void Vga::RenderInto(Picture& picture, Nanoseconds t) const {
  std::lock_guard lock(mutex_);
  std::array<uint32_t, 256> colours;
  for (size_t i = 0; i < 256; ++i) {
    const Rgb6 c = dac_[i];
    colours[i] = (uint32_t{Expand6(c.r)} << 16) | (uint32_t{Expand6(c.g)} << 8) | Expand6(c.b);
  }
  auto rgb = [&](int dacIndex) { return colours[static_cast<size_t>(dacIndex)]; };
  if (mode_ == 0x13) {
    picture.width = 320;
    picture.height = 200;
    picture.pixels.resize(320 * 200);
    for (int i = 0; i < 320 * 200; ++i) picture.pixels[static_cast<size_t>(i)] = rgb(graphics_[i]);
    return;
  }
  const int columns = Columns();
  picture.width = columns * 8;
  picture.height = 25 * 16;
  picture.pixels.resize(static_cast<size_t>(picture.width * picture.height));
  const bool cursorOn = CursorShown(t);
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < columns; ++column) {
      const size_t offset = static_cast<size_t>((row * columns + column) * 2);
      const uint8_t ch = text_[offset], attr = text_[offset + 1];
      const uint32_t fg = rgb(attributePalette_[attr & 0x0F]);
      const uint32_t bg = rgb(attributePalette_[(attr >> 4) & 0x07]);
      const bool cursorHere = cursorOn && column == cursorColumn && row == cursorRow;
      for (int y = 0; y < 16; ++y) {
        uint8_t bits = kVgaFont8x16[ch][y];
        if (cursorHere && (y == 13 || y == 14)) bits = 0xFF;
        uint32_t* line =
            &picture.pixels[static_cast<size_t>((row * 16 + y) * picture.width + column * 8)];
        for (int x = 0; x < 8; ++x) line[x] = (bits & (0x80 >> x)) ? fg : bg;
      }
    }
  }
}

}  // namespace pc
