// The emulated PC in real time: a tick thread on the live clock, the
// foreground's waits serving the front end, the sound started and played out.

#include "platform/host/live_pc.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pc/gf1_chip.h"
#include "platform/host/program.h"

namespace host {

namespace {

using namespace std::chrono_literals;

// The live clock, except that what runs for a timer tick on the tick thread
// sees the tick's own time, as on the PC, where the interrupt routine runs
// within microseconds of the tick: the card's writes for a row lie where the
// schedule puts them, however late the host wakes the thread.
class ShowClock : public pc::LiveClock {
 public:
  pc::Nanoseconds Now() const override { return tickTime >= 0 ? tickTime : pc::LiveClock::Now(); }
  static inline thread_local pc::Nanoseconds tickTime = -1;
};

// Raises timer channel 0's ticks in real time, on its own thread.
class TickThread {
 public:
  TickThread(pc::Machine& machine, pc::LiveClock& clock) : machine_(machine), clock_(clock) {
    machine.pit().onRestart = [this] {
      { std::lock_guard lock(mutex_); }
      wake_.notify_all();
    };
    thread_ = std::thread([this] { Run(); });
  }

  ~TickThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    machine_.pit().onRestart = nullptr;
  }

  TickThread(const TickThread&) = delete;
  TickThread& operator=(const TickThread&) = delete;

 private:
  void Run() {
    pc::Pit& pit = machine_.pit();
    uint64_t generation = pit.Generation();
    uint64_t index = pit.FirstTickIndexAfter(clock_.Now());
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (pit.Generation() != generation) {
        generation = pit.Generation();
        index = 1;
      }
      // The clock stands still while paused or after a stall of the host:
      // a tick is due only once the emulated time has reached it.
      const pc::Nanoseconds due = pit.TickTime(index);
      if (clock_.Now() < due) {
        const auto deadline =
            clock_.Paused() ? std::chrono::steady_clock::now() + 5ms : clock_.ToSteady(due);
        wake_.wait_until(lock, deadline, [&] { return stop_ || pit.Generation() != generation; });
        continue;
      }
      lock.unlock();
      ShowClock::tickTime = due;
      machine_.DeliverTick();
      ShowClock::tickTime = -1;
      lock.lock();
      ++index;
    }
  }

  pc::Machine& machine_;
  pc::LiveClock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

LivePc::LivePc(const pc::MachineOptions& options, LiveFrontEnd& frontEnd, LiveSound* sound)
    : frontEnd_(frontEnd), sound_(sound) {
  auto clock = std::make_unique<ShowClock>();
  clock_ = clock.get();
  machine_ = std::make_unique<pc::Machine>(std::move(clock), options);
  ReloadCoreImage();
  pc::SetCurrentMachine(machine_.get());
  if (machine_->card() && !(sound_ && sound_->Start(*machine_->card()))) machine_->RemoveCard();
  if (!machine_->card()) sound_ = nullptr;

  const auto longAgo = std::chrono::steady_clock::now() - 1s;
  lastPresent_ = lastServe_ = longAgo;
  machine_->waitUntil = [this](pc::Nanoseconds t) { WaitUntil(t); };
  machine_->vga().onRetrace = [this](int64_t) {
    frontEnd_.CountFrame();
    PresentNow();
    Serve();
  };
  machine_->onModeSet = [this] { PresentNow(); };
}

LivePc::~LivePc() {
  if (sound_) sound_->Stop();
  pc::SetCurrentMachine(nullptr);
}

int LivePc::RunProgram() {
  int code;
  {
    TickThread ticks(*machine_, *clock_);
    PresentNow();
    code = host::RunProgram(*machine_);
    // Whatever the foreground was doing, the machine is switched off now.
    machine_->cpu().SetInterruptsEnabled(true);
  }
  FinishSound();
  // The screen as the show left it.
  PresentNow();
  return code;
}

void LivePc::PressKey(uint16_t scanAndAscii) {
  machine_->keyboard().Press(scanAndAscii);
}

void LivePc::TogglePause() {
  if (clock_->Paused()) {
    clock_->Resume();
    if (sound_) sound_->Hold(false);
  } else {
    if (sound_) sound_->Hold(true);
    clock_->Pause();
  }
  PresentNow();
}

void LivePc::StepRefresh() {
  if (!clock_->Paused()) return;
  clock_->StepTo(pc::Vga::RetraceStart(pc::Vga::FrameAt(clock_->Now()) + 1));
  PresentNow();
}

void LivePc::PresentNow() {
  frontEnd_.Present(*machine_, clock_->Now());
  lastPresent_ = std::chrono::steady_clock::now();
}

void LivePc::RequestClose() {
  closeRequested_.store(true);
  machine_->RequestClose();
}

// The front end's input, and a close asked for passed on to the machine,
// which ends the show from this blocking call.
void LivePc::Serve() {
  const auto real = std::chrono::steady_clock::now();
  if (real - lastServe_ >= kServeInterval) {
    lastServe_ = real;
    frontEnd_.Serve(*this);
  }
  if (closeRequested_.load()) machine_->RequestClose();
  machine_->CheckClose();
}

// Waits of the foreground sleep in slices, serving the front end and
// refreshing the screen at the display's rate where no retrace does (the
// text screen, a paused show: 5 ms slices); otherwise a slice lasts up to
// 15 ms, a refresh, so that a wait for the next retrace is one sleep.
void LivePc::WaitUntil(pc::Nanoseconds t) {
  for (;;) {
    Serve();
    if (clock_->Now() >= t) return;
    const bool paused = clock_->Paused();
    const bool refreshing = paused || machine_->vga().IsTextMode();
    const auto real = std::chrono::steady_clock::now();
    if (refreshing && real - lastPresent_ >= kRefreshInterval) PresentNow();
    const auto slice = real + (refreshing ? 5ms : 15ms);
    std::this_thread::sleep_until(paused ? slice : std::min(slice, clock_->ToSteady(t)));
  }
}

// The show has silenced the card; the silence reaches the speakers before
// the device closes, so the sound ends without a click.
void LivePc::FinishSound() {
  if (!sound_) return;
  sound_->Hold(false);
  const auto giveUp = std::chrono::steady_clock::now() + 100ms;
  while (machine_->card()->PendingWrites() > 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(2 * sound_->Latency());
  sound_->Stop();
  sound_ = nullptr;
}

}  // namespace host
