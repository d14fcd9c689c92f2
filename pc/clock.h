// Emulated time of the host PC, in nanoseconds since the machine started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace pc {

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

// Real time from a monotonic clock, less the time it stood still: while
// paused, and whenever the host itself stalled (stopped by a signal or a
// debugger, or too busy to run the machine) for longer than kStallBound, the
// emulated PC's time does not move, so that music and pictures carry on
// together from where they were.
class LiveClock : public Clock {
 public:
  // The machine's threads read the clock every few milliseconds (the tick
  // thread at least every timer period, 55 ms at the BIOS rate); a gap
  // longer than this between two readings is a stall of the host.
  static constexpr Nanoseconds kStallBound = 100'000'000;

  LiveClock() : start_(std::chrono::steady_clock::now()), last_(start_) {}
  Nanoseconds Now() const override {
    std::lock_guard lock(mutex_);
    const auto steady = std::chrono::steady_clock::now();
    if (paused_) return pausedAt_;
    if (steady - last_ > std::chrono::nanoseconds(kStallBound)) {
      stalled_ += std::chrono::duration_cast<std::chrono::nanoseconds>(steady - last_).count();
      stalls_.fetch_add(1, std::memory_order_relaxed);
    }
    last_ = steady;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady - start_).count() - stalled_;
  }
  bool IsVirtual() const override { return false; }
  // The host's time at which the emulated time t falls (while paused: now,
  // so that a waiter looks again).
  std::chrono::steady_clock::time_point ToSteady(Nanoseconds t) const {
    std::lock_guard lock(mutex_);
    if (paused_) return std::chrono::steady_clock::now();
    return start_ + std::chrono::nanoseconds(t + stalled_);
  }

  // Stops and restarts the emulated time (the study controls' pause).
  void Pause() {
    const Nanoseconds now = Now();
    std::lock_guard lock(mutex_);
    if (paused_) return;
    pausedAt_ = now;
    paused_ = true;
  }
  void Resume() {
    std::lock_guard lock(mutex_);
    if (!paused_) return;
    const auto steady = std::chrono::steady_clock::now();
    stalled_ =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady - start_).count() - pausedAt_;
    last_ = steady;
    paused_ = false;
  }
  bool Paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }
  // While paused, moves the emulated time on to t (one refresh at a time).
  void StepTo(Nanoseconds t) {
    std::lock_guard lock(mutex_);
    if (paused_ && t > pausedAt_) pausedAt_ = t;
  }
  // Stalls of the host taken out of the emulated time so far.
  uint64_t Stalls() const { return stalls_.load(std::memory_order_relaxed); }

 private:
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point last_;
  mutable Nanoseconds stalled_ = 0;  // time the clock stood still
  mutable std::atomic<uint64_t> stalls_{0};
  bool paused_ = false;
  Nanoseconds pausedAt_ = 0;
};

}  // namespace pc
