// What the live program's timing and its least presentation cost on this
// machine before any of the show's own work: the CPU (user + system over
// wall, in % of a core) of a process that only
//   1. wakes at every retrace, 70.086 times a second (absolute sleeps on the
//      steady clock, as the foreground's wait for the next retrace does);
//   2. does that while a second thread wakes at every timer tick of the
//      show's rate, 1,193,182 / 23,855 Hz (a timed wait on a condition
//      variable, as the live program's tick thread does);
//   3. does both and at every retrace turns a 320 x 200 frame of colour
//      numbers into colours with the sharp scaler at the picture's own size
//      (the palette lookup of every pixel, which any presentation without a
//      GPU has to do once a frame), into memory it has not just read.
// The live program does all of this and more (the show, the scaling to the
// window's height, the requests to the display server); its whole cost
// cannot fall below the third figure.
// Usage: bench_wake_floor [seconds per measurement, default 10]

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "apps/live/sharp_scale.h"
#include "pc/machine.h"
#include "pc/vga.h"
#include "show/show.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wakes on the show's tick times until told to stop.
class Ticks {
 public:
  explicit Ticks(Clock::time_point start) {
    thread_ = std::thread([this, start] {
      std::unique_lock lock(mutex_);
      for (int64_t tick = 1; !stop_; ++tick) {
        const auto due = start + std::chrono::nanoseconds(tick * kShowTimerDivisor * 1'000'000'000 /
                                                          pc::Pit::kInputHz);
        wake_.wait_until(lock, due, [this] { return stop_; });
      }
    });
  }
  ~Ticks() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Ticks(const Ticks&) = delete;
  Ticks& operator=(const Ticks&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

struct Figure {
  double cpu, wall;
  int64_t frames;
};

Figure Measure(double seconds, bool ticks, bool convert) {
  std::vector<uint8_t> numbers(320 * 200);
  for (size_t i = 0; i < numbers.size(); ++i)
    numbers[i] = static_cast<uint8_t>(i * 7 + i / 320 * 3);
  uint32_t colours[256];
  for (uint32_t i = 0; i < 256; ++i) colours[i] = (i * 2654435761u) & 0xFFFFFF;
  // Two outputs written in turn, as the live program's two shared pixmaps.
  std::vector<uint32_t> out[2] = {std::vector<uint32_t>(320 * 200),
                                  std::vector<uint32_t>(320 * 200)};
  live::SharpScaler scaler;

  const double cpuBefore = CpuSeconds();
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Figure figure{0, 0, 0};
  {
    std::optional<Ticks> tickThread;
    if (ticks) tickThread.emplace(start);
    for (int64_t frame = 1;; ++frame) {
      const auto due = start + std::chrono::nanoseconds(pc::Vga::RetraceStart(frame));
      if (due > end) break;
      std::this_thread::sleep_until(due);
      if (convert) {
        // The frame changes a little each time, as a show's frames do.
        numbers[static_cast<size_t>(frame) % numbers.size()] ^= 1;
        scaler.Scale(numbers.data(), colours, 320, 200, out[frame & 1].data(), 320, 320, 200,
                     live::SharpScaler::Stores::Streaming);
      }
      figure.frames = frame;
    }
  }
  figure.wall = std::chrono::duration<double>(Clock::now() - start).count();
  figure.cpu = CpuSeconds() - cpuBefore;
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: %s [seconds per measurement]\n", argv[0]);
    return 2;
  }
  struct Case {
    const char* name;
    bool ticks, convert;
  };
  const Case cases[] = {
      {"retrace wakes (70.086 Hz)", false, false},
      {"retrace wakes + tick thread (50.02 Hz)", true, false},
      {"both + a 320 x 200 palette lookup a frame", true, true},
  };
  for (const Case& c : cases) {
    const Figure f = Measure(seconds, c.ticks, c.convert);
    std::printf("%-42s %.3f s CPU in %.2f s: %.3f %% of a core (%.1f us a retrace)\n", c.name,
                f.cpu, f.wall, 100.0 * f.cpu / f.wall,
                1e6 * f.cpu / static_cast<double>(f.frames ? f.frames : 1));
  }
  return 0;
}
