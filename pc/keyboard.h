// The keyboard as the BIOS presents it to a program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace pc {

// The BIOS keyboard buffer: 16 entries; the show only peeks.
class Keyboard {
 public:
  void Press(uint16_t scanAndAscii);
  bool KeyWaiting() const;
  size_t Count() const;
  uint16_t Peek() const;

 private:
  mutable std::mutex mutex_;
  std::array<uint16_t, 16> buffer_{};
  size_t head_ = 0, count_ = 0;
};

}  // namespace pc
