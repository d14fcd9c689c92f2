// The 8253 programmable interval timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "pc/clock.h"
#include "pc/port_bus.h"

namespace pc {

// The 8253 timer's channel 0 as the show programs it (mode byte to 0x43,
// divisor low then high byte to 0x40). Writing the mode byte and then the
// count restarts the counter, so the first period starts at the high byte.
class Pit : public PortDevice {
 public:
  static constexpr int64_t kInputHz = 1193182;
  explicit Pit(Clock& clock);
  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;

  // The divisor in use, as written (0 means 65,536).
  uint16_t Divisor() const { return divisor_.load(); }
  // Emulated time of the tick with the given index since the last restart.
  Nanoseconds TickTime(uint64_t index) const;
  uint64_t FirstTickIndexAfter(Nanoseconds t) const;
  // Changes whenever the counter restarts, so waiters can recompute.
  uint64_t Generation() const { return generation_.load(); }
  std::vector<uint16_t> DivisorHistory() const;
  // Called after every restart of the counter (the live machine's tick
  // thread recomputes its schedule).
  std::function<void()> onRestart;

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::atomic<uint16_t> divisor_{0};
  std::atomic<uint64_t> generation_{0};
  Nanoseconds start_ = 0;
  uint16_t period_ = 0;  // as counted, 0 meaning 65,536
  uint8_t mode_ = 0x36;
  bool lowNext_ = true;
  uint8_t low_ = 0;
  std::vector<uint16_t> history_;
};

}  // namespace pc
