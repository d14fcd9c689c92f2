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
#include <thread>
#include <vector>

#include "apps/live/sdl_audio.h"
#include "apps/live/sharp_scale.h"
#include "pc/gf1_chip.h"
#include "platform/host/program.h"

namespace {

std::atomic<bool> quitRequested{false};

extern "C" void OnInterruptSignal(int) {
  quitRequested.store(true);
}

// The window: the current video mode stretched to a 4:3 frame with sharp
// scaling, drawn into the window's own surface so that presenting
// costs one scaled copy and no GPU or GL work.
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
    if (!window_ || !SDL_GetWindowSurface(window_)) {
      error = SDL_GetError();
      return false;
    }
    return true;
  }

  ~LiveDisplay() {
    if (window_) SDL_DestroyWindow(window_);
  }

  void Present(const host::Picture& picture) {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (!target || picture.width <= 0 || picture.height <= 0) return;
    const int w = target->w, h = target->h;
    SDL_Rect frame{0, 0, w, h};
    if (w * 3 > h * 4) {
      frame.w = h * 4 / 3;
      frame.x = (w - frame.w) / 2;
    } else {
      frame.h = w * 3 / 4;
      frame.y = (h - frame.h) / 2;
    }
    const Uint32 black = SDL_MapRGB(target->format, 0, 0, 0);
    const SDL_Rect borders[4] = {{0, 0, w, frame.y},
                                 {0, frame.y + frame.h, w, h - frame.y - frame.h},
                                 {0, frame.y, frame.x, frame.h},
                                 {frame.x + frame.w, frame.y, w - frame.x - frame.w, frame.h}};
    for (const SDL_Rect& border : borders)
      if (border.w > 0 && border.h > 0) SDL_FillRect(target, &border, black);
    if (frame.w <= 0 || frame.h <= 0) return;
    if (target->format->BytesPerPixel == 4) {
      ScaleInto(picture, target, frame);
    } else {
      SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<uint32_t*>(picture.pixels.data()), picture.width, picture.height, 32,
          picture.width * 4, SDL_PIXELFORMAT_RGB888);
      if (source) {
        SDL_BlitScaled(source, nullptr, target, &frame);
        SDL_FreeSurface(source);
      }
    }
    SDL_UpdateWindowSurface(window_);
  }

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

  // Sharp scaling straight into a 32-bit window surface (through a buffer
  // when the surface orders its colours differently).
  void ScaleInto(const host::Picture& picture, SDL_Surface* target, const SDL_Rect& frame) {
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
    const SDL_PixelFormat* format = target->format;
    const bool sameLayout =
        format->Rmask == 0xFF0000 && format->Gmask == 0xFF00 && format->Bmask == 0xFF;
    auto* base = static_cast<uint8_t*>(target->pixels) +
                 static_cast<ptrdiff_t>(frame.y) * target->pitch + frame.x * 4;
    if (sameLayout && target->pitch % 4 == 0) {
      scaler_.Scale(picture, reinterpret_cast<uint32_t*>(base), target->pitch / 4, frame.w,
                    frame.h);
    } else {
      scaled_.resize(static_cast<size_t>(frame.w) * static_cast<size_t>(frame.h));
      scaler_.Scale(picture, scaled_.data(), frame.w, frame.w, frame.h);
      for (int y = 0; y < frame.h; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(base + static_cast<ptrdiff_t>(y) * target->pitch);
        for (int x = 0; x < frame.w; ++x) {
          const uint32_t rgb = scaled_[static_cast<size_t>(y) * static_cast<size_t>(frame.w) +
                                       static_cast<size_t>(x)];
          line[x] = SDL_MapRGB(format, static_cast<Uint8>(rgb >> 16), static_cast<Uint8>(rgb >> 8),
                               static_cast<Uint8>(rgb));
        }
      }
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  }

  void ToggleFullscreen() {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  SDL_Window* window_ = nullptr;
  host::SharpScaler scaler_;
  std::vector<uint32_t> scaled_;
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
    host::Picture picture = machine.vga().Render(clock.Now());
    display.Present(picture);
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
