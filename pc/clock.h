// Emulated time of the host PC, in nanoseconds since the machine started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace host {

using Nanoseconds = int64_t;
constexpr Nanoseconds kMillisecond = 1'000'000;
constexpr Nanoseconds kSecond = 1'000'000'000;

// Conversions between times and counts of a rate (timer periods, display
// refreshes, output frames) are products and quotients whose products leave
// 64 bits within days of emulated time; they are formed in 128 bits instead,
// so they stay exact for any time a program reaches. A quotient outside the
// 64-bit range saturates.
__extension__ using Int128 = __int128;

constexpr int64_t Saturate64(Int128 v) {
  constexpr Int128 kMax = INT64_MAX, kMin = INT64_MIN;
  return v > kMax ? INT64_MAX : v < kMin ? INT64_MIN : static_cast<int64_t>(v);
}

// floor(a * b / c) for c > 0.
constexpr int64_t MulDivFloor(int64_t a, int64_t b, int64_t c) {
  const Int128 p = Int128{a} * b;
  Int128 q = p / c;
  if (p % c != 0 && p < 0) --q;
  return Saturate64(q);
}

// ceil(a * b / c) for c > 0.
constexpr int64_t MulDivCeil(int64_t a, int64_t b, int64_t c) {
  const Int128 p = Int128{a} * b;
  Int128 q = p / c;
  if (p % c != 0 && p > 0) ++q;
  return Saturate64(q);
}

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
