/*
 * Holds key presses in a ring under one mutex, so different threads can press and poll.
 */
#include "pc/keyboard.h"

namespace pc {

void Keyboard::Press(uint16_t scanAndAscii) {
  std::lock_guard lock(mutex_);
  // One of the 16 slots stays free, so a 16th waiting key is lost.
  if (count_ == buffer_.size() - 1) return;  // full: the BIOS beeps and drops it
  buffer_[(head_ + count_) % buffer_.size()] = scanAndAscii;
  ++count_;
}

bool Keyboard::KeyWaiting() const {
  std::lock_guard lock(mutex_);
  return count_ > 0;
}

size_t Keyboard::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

uint16_t Keyboard::Peek() const {
  std::lock_guard lock(mutex_);
  return count_ ? buffer_[head_] : 0;
}

}  // namespace pc
