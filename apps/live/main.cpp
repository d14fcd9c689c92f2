// The live program: the show on the emulated PC in real time, in an SDL2
// window with the card's sound through SDL2 audio.
//
// The main thread runs the show's main line (the foreground) and serves the
// window whenever the foreground waits; a machine thread raises the timer
// ticks (interrupt context); SDL's audio thread pulls the card's output.

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "apps/live/presenter.h"
#include "apps/live/sdl_audio.h"
#include "pc/gf1_chip.h"
#include "platform/host/program.h"

namespace {

std::atomic<bool> quitRequested{false};

extern "C" void OnInterruptSignal(int) {
  quitRequested.store(true);
}

// The window: the current video mode in a 4:3 frame with sharp scaling,
// through SDL's renderer (apps/live/presenter.h).
class LiveDisplay {
 public:
  bool Open(std::string& error) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_DisplayMode desktop{};
    int scale = 2;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      scale = std::max(1, std::min(desktop.w * 4 / 5 / 320, desktop.h * 4 / 5 / 240));
    }
    window_ = SDL_CreateWindow("Tavakirulo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               320 * scale, 240 * scale, SDL_WINDOW_RESIZABLE);
    if (window_) presenter_.emplace(window_);
    if (!presenter_ || !presenter_->Valid()) {
      error = SDL_GetError();
      return false;
    }
    return true;
  }

  ~LiveDisplay() {
    presenter_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }

  void Present(const host::Vga& vga, host::Nanoseconds t) { presenter_->Present(vga, t); }

  void Present(const host::Picture& picture) { presenter_->Present(picture); }

  // Window events; key presses other than the host's own go to the PC.
  void Pump(host::Keyboard& keyboard) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        quitRequested.store(true);
      } else if (event.type == SDL_KEYDOWN) {
        const SDL_Keysym& key = event.key.keysym;
        const bool toggle =
            key.sym == SDLK_F11 ||
            ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT));
        if (toggle) {
          if (!event.key.repeat) ToggleFullscreen();
          continue;
        }
        // Shift, Ctrl, Alt and the lock keys only change the BIOS's shift
        // state; they put nothing into the keyboard buffer.
        if (IsShiftStateKey(key.sym)) continue;
        const uint8_t ascii = key.sym > 0 && key.sym < 128 ? static_cast<uint8_t>(key.sym) : 0;
        keyboard.Press(static_cast<uint16_t>((key.scancode & 0xFF) << 8 | ascii));
      }
    }
  }

 private:
  static bool IsShiftStateKey(SDL_Keycode sym) {
    switch (sym) {
      case SDLK_LSHIFT:
      case SDLK_RSHIFT:
      case SDLK_LCTRL:
      case SDLK_RCTRL:
      case SDLK_LALT:
      case SDLK_RALT:
      case SDLK_LGUI:
      case SDLK_RGUI:
      case SDLK_CAPSLOCK:
      case SDLK_NUMLOCKCLEAR:
      case SDLK_SCROLLLOCK:
      case SDLK_MODE:
        return true;
      default:
        return false;
    }
  }

  void ToggleFullscreen() {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  SDL_Window* window_ = nullptr;
  std::optional<host::Presenter> presenter_;
};

// Raises timer channel 0's ticks in real time, on its own thread.
class TickThread {
 public:
  explicit TickThread(host::Machine& machine) : machine_(machine) {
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

 private:
  void Run() {
    auto& clock = static_cast<host::LiveClock&>(machine_.clock());
    host::Pit& pit = machine_.pit();
    uint64_t generation = pit.Generation();
    uint64_t index = pit.FirstTickIndexAfter(clock.Now());
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (pit.Generation() != generation) {
        generation = pit.Generation();
        index = 1;
      }
      const auto deadline = clock.ToSteady(pit.TickTime(index));
      if (wake_.wait_until(lock, deadline, [&] { return stop_ || pit.Generation() != generation; }))
        continue;
      lock.unlock();
      machine_.DeliverTick();
      lock.lock();
      ++index;
    }
  }

  host::Machine& machine_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

int main() {
  std::signal(SIGINT, OnInterruptSignal);
  std::signal(SIGTERM, OnInterruptSignal);

  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "tavakirulo: no display available (%s)\n", SDL_GetError());
    return 1;
  }
  LiveDisplay display;
  std::string error;
  if (!display.Open(error)) {
    std::fprintf(stderr, "tavakirulo: no display available (%s)\n", error.c_str());
    SDL_Quit();
    return 1;
  }

  host::MachineOptions options;
  options.echoConsole = true;
  // The card answers at 0x220 when there is a sound device to play it on.
  options.cardBase = 0x220;
  host::Machine machine(std::make_unique<host::LiveClock>(), options);
  host::SetCurrentMachine(&machine);
  if (!(machine.card() && host::StartLiveAudio(*machine.card()))) machine.RemoveCard();

  const auto& clock = static_cast<const host::LiveClock&>(machine.clock());
  host::Nanoseconds lastPresent = -host::kSecond;
  auto presentNow = [&] {
    display.Present(machine.vga(), clock.Now());
    lastPresent = clock.Now();
  };
  // The window's events, and a close of the window or an interrupt signal
  // passed on to the machine, which ends the show from this blocking call.
  auto serve = [&] {
    display.Pump(machine.keyboard());
    if (quitRequested.load()) machine.RequestClose();
    machine.CheckClose();
  };
  // Waits of the foreground sleep in short slices, serving the window and
  // refreshing the text screen at the display's rate.
  machine.waitUntil = [&](host::Nanoseconds t) {
    for (;;) {
      serve();
      const host::Nanoseconds now = clock.Now();
      if (now >= t) return;
      if (machine.vga().IsTextMode() && now - lastPresent >= 14 * host::kMillisecond) presentNow();
      std::this_thread::sleep_until(clock.ToSteady(std::min(t, now + 5 * host::kMillisecond)));
    }
  };
  machine.vga().onRetrace = [&](int64_t) {
    presentNow();
    serve();
  };
  machine.onModeSet = [&] { presentNow(); };

  int code = 0;
  {
    TickThread ticks(machine);
    presentNow();
    code = host::RunProgram(machine);
    // Whatever the foreground was doing, the machine is switched off now.
    machine.cpu().SetInterruptsEnabled(true);
  }
  // The show has silenced the card; let the silence reach the speakers
  // before the device closes, so the sound ends without a click.
  if (machine.card()) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (machine.card()->PendingWrites() > 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * host::kLiveAudioBufferMs));
  }
  host::StopLiveAudio();
  host::SetCurrentMachine(nullptr);
  SDL_Quit();
  return code;
}
