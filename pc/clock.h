// Emulated time of the host PC, in nanoseconds since the machine started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace host {

using Nanoseconds = int64_t;
constexpr Nanoseconds kMillisecond = 1'000'000;
constexpr Nanoseconds kSecond = 1'000'000'000;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Nanoseconds Now() const = 0;
  virtual bool IsVirtual() const = 0;
};

// Simulated time: it moves only when the machine advances it.
class VirtualClock : public Clock {
 public:
  Nanoseconds Now() const override { return now_.load(std::memory_order_relaxed); }
  bool IsVirtual() const override { return true; }
  void Set(Nanoseconds t) { now_.store(t, std::memory_order_relaxed); }

 private:
  std::atomic<Nanoseconds> now_{0};
};

// Real time from a monotonic clock.
class LiveClock : public Clock {
 public:
  LiveClock() : start_(std::chrono::steady_clock::now()) {}
  Nanoseconds Now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
  }
  bool IsVirtual() const override { return false; }
  std::chrono::steady_clock::time_point ToSteady(Nanoseconds t) const {
    return start_ + std::chrono::nanoseconds(t);
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace host
