#include "pc/pit.h"

#include <algorithm>

namespace pc {

Pit::Pit(Clock& clock) : clock_(clock) {}

uint8_t Pit::Read8(uint16_t) {
  return 0xFF;
}

void Pit::Write8(uint16_t port, uint8_t value) {
  std::function<void()> restarted;
  {
    std::lock_guard lock(mutex_);
    if (port == 0x43) {
      // Channel 0, low then high byte: the control logic resets and waits for
      // a new count.
      if ((value >> 6) == 0) {
        mode_ = value;
        lowNext_ = true;
      }
      return;
    }
    if (port != 0x40) return;
    if (lowNext_) {
      low_ = value;
      lowNext_ = false;
      return;
    }
    lowNext_ = true;
    period_ = static_cast<uint16_t>(low_ | (value << 8));
    divisor_.store(period_);
    history_.push_back(period_);
    start_ = clock_.Now();
    generation_.fetch_add(1);
    restarted = onRestart;
  }
  if (restarted) restarted();
}

// Tick k after a restart falls at start + floor(k * count / 1,193,182 s), in
// 128-bit arithmetic: exact and free of drift for any emulated time.
Nanoseconds Pit::TickTime(uint64_t index) const {
  std::lock_guard lock(mutex_);
  const int64_t count = period_ == 0 ? 65536 : period_;
  const Int128 clocks = Int128{index} * count;
  return Saturate64(Int128{start_} + clocks * kSecond / kInputHz);
}

uint64_t Pit::FirstTickIndexAfter(Nanoseconds t) const {
  Nanoseconds start;
  int64_t count;
  {
    std::lock_guard lock(mutex_);
    start = start_;
    count = period_ == 0 ? 65536 : period_;
  }
  if (t < start) return 1;
  // The first k with floor(k * count * 1e9 / input) > t - start, that is
  // k * count * 1e9 >= (t - start + 1) * input.
  const Int128 need = (Int128{t} - start + 1) * kInputHz;
  const Int128 per = Int128{count} * kSecond;
  const Int128 index = (need + per - 1) / per;
  return std::max<uint64_t>(static_cast<uint64_t>(index), 1);
}

std::vector<uint16_t> Pit::DivisorHistory() const {
  std::lock_guard lock(mutex_);
  return history_;
}

}  // namespace pc
