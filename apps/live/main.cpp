// The live program: the show on the emulated PC in real time, in an SDL2
// window with the card's sound through SDL2 audio.
//
// The main thread runs the show's main line (the foreground) and serves the
// window whenever the foreground waits; a machine thread raises the timer
// ticks (interrupt context); SDL's audio thread pulls the card's output.

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/live/options.h"
#include "apps/live/overlay.h"
#include "apps/live/presenter.h"
#include "apps/live/sdl_audio.h"
#include "apps/live/x11_watch.h"
#include "pc/gf1_chip.h"
#include "platform/host/program.h"
#include "tools/common/std_streams.h"

namespace {

using namespace std::chrono_literals;

// Asked to end: Ctrl+C, SIGTERM, SIGHUP (the terminal went), a window close.
std::atomic<bool> quitRequested{false};

extern "C" void OnEndSignal(int) {
  quitRequested.store(true);
}

void HandleEndSignals() {
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Standard error sent to /dev/null while a library starts, so that what the
// sound and display libraries print about missing servers and settings does
// not reach the user; the program says what matters in one line of its own.
class QuietErrors {
 public:
  QuietErrors() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietErrors() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  int saved_ = -1;
};

extern "C" void NoLog(void*, int, SDL_LogPriority, const char*) {}

live::DisplayWatch displayWatch;

// Called inside Xlib when the connection to the display broke: nothing of
// the window can be used any more. The sound fades, the line is said, and
// the program ends (the terminal was never changed).
void OnDisplayLost() {
  host::HoldLiveAudio(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * host::kLiveAudioBufferMs));
  static const char kLine[] = "tavakirulo: the display went away; the show stopped\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(1);
}

// The window: the current video mode in a 4:3 frame with sharp scaling,
// through SDL's renderer (apps/live/presenter.h).
class LiveDisplay {
 public:
  // A width and height of 0 take the largest whole multiple of 320 x 240
  // within 80 % of the desktop.
  bool Open(int width, int height, bool fullscreen, std::string& error) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (width <= 0 || height <= 0) {
      SDL_DisplayMode desktop{};
      int scale = 2;
      if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
        scale = std::max(1, std::min(desktop.w * 4 / 5 / 320, desktop.h * 4 / 5 / 240));
      }
      width = 320 * scale;
      height = 240 * scale;
    }
    window_ = SDL_CreateWindow(
        "Tavakirulo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
        SDL_WINDOW_RESIZABLE | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    if (window_) {
      presenter_.emplace(window_);
      input_.emplace(window_);
    }
    if (!presenter_ || !presenter_->Valid()) {
      error = SDL_GetError();
      return false;
    }
    return true;
  }

  ~LiveDisplay() { Close(); }

  // Before SDL_Quit: the presenter talks to the display through SDL's
  // connection.
  void Close() {
    input_.reset();
    presenter_.reset();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
  }

  void Present(const host::Vga& vga, host::Nanoseconds t) { presenter_->Present(vga, t); }

  void Present(const host::Picture& picture) { presenter_->Present(picture); }

  // Window events: the host's own keys go to hostKey, other key presses to
  // the PC, pointer motion shows the pointer again for a while.
  // (A template, so that serving the window allocates nothing.)
  template <typename HostKey>
  void Pump(host::Keyboard& keyboard, const HostKey& hostKey) {
    // Fetched only when the display has sent something or SDL has events of
    // its own queued, and at least every quarter of a second for what SDL
    // does on a fetch besides (such as keeping the screen saver off).
    const auto now = std::chrono::steady_clock::now();
    if (input_ && !input_->Waiting() && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) &&
        now - lastFetch_ < std::chrono::milliseconds(250)) {
      UpdatePointer();
      return;
    }
    lastFetch_ = now;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) {
        quitRequested.store(true);
      } else if (event.type == SDL_MOUSEMOTION) {
        lastMotion_ = std::chrono::steady_clock::now();
      } else if (event.type == SDL_KEYDOWN) {
        const SDL_Keysym& key = event.key.keysym;
        const bool toggle =
            key.sym == SDLK_F11 ||
            ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT));
        if (toggle) {
          if (!event.key.repeat) ToggleFullscreen();
          continue;
        }
        if (IsStudyKey(key.sym)) {
          if (!event.key.repeat || key.sym == SDLK_PERIOD) hostKey(key.sym);
          continue;
        }
        // Shift, Ctrl, Alt and the lock keys only change the BIOS's shift
        // state; they put nothing into the keyboard buffer.
        if (IsShiftStateKey(key.sym)) continue;
        const uint8_t ascii = key.sym > 0 && key.sym < 128 ? static_cast<uint8_t>(key.sym) : 0;
        keyboard.Press(static_cast<uint16_t>((key.scancode & 0xFF) << 8 | ascii));
      }
    }
    UpdatePointer();
  }

  void SetTitle(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

  static bool IsStudyKey(SDL_Keycode sym) {
    return sym == SDLK_PAUSE || sym == SDLK_PERIOD || sym == SDLK_F1;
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

  // The pointer stays out of the picture in fullscreen, and in a window once
  // it has not moved for two seconds.
  void UpdatePointer() {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    const bool still = std::chrono::steady_clock::now() - lastMotion_ > std::chrono::seconds(2);
    const int wanted = full || still ? SDL_DISABLE : SDL_ENABLE;
    if (SDL_ShowCursor(SDL_QUERY) != wanted) SDL_ShowCursor(wanted);
  }

  SDL_Window* window_ = nullptr;
  std::optional<host::Presenter> presenter_;
  std::optional<live::X11Input> input_;
  std::chrono::steady_clock::time_point lastFetch_;
  std::chrono::steady_clock::time_point lastMotion_ = std::chrono::steady_clock::now();
};

// The live clock, except that what runs for a timer tick on the tick thread
// sees the tick's own time, as on the PC, where the interrupt routine runs
// within microseconds of the tick: the card's writes for a row lie where the
// schedule puts them, however late the host wakes the thread.
class ShowClock : public host::LiveClock {
 public:
  host::Nanoseconds Now() const override { return tickTime >= 0 ? tickTime : LiveClock::Now(); }
  static inline thread_local host::Nanoseconds tickTime = -1;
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
      // The clock stands still while paused or after a stall of the host:
      // a tick is due only once the emulated time has reached it.
      const host::Nanoseconds due = pit.TickTime(index);
      if (clock.Now() < due) {
        const auto deadline = clock.Paused()
                                  ? std::chrono::steady_clock::now() + std::chrono::milliseconds(5)
                                  : clock.ToSteady(due);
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

  host::Machine& machine_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// One show on a fresh machine, from the DOS prompt to the exit screen.
struct ShowSettings {
  const live::Options* options;
  int number;     // 1, 2, ... (--loop)
  bool card;      // a sound device is open for the card
  uint32_t seed;  // with seeded
  bool seeded;
};

// What the show returned, and whether the user ended it.
struct ShowEnd {
  int code = 0;
  bool quit = false;
};

ShowEnd RunShow(LiveDisplay& display, const ShowSettings& settings) {
  host::MachineOptions options;
  options.echoConsole = true;
  // The card answers at 0x220 when there is a sound device to play it on.
  options.cardBase = settings.card ? 0x220 : 0;
  options.fastStart = settings.options->fastStart;
  if (settings.seeded) {
    options.timeOfDaySeed = settings.seed;
    options.timeOfDayFromSeed = true;
  }
  auto liveClock = std::make_unique<ShowClock>();
  host::LiveClock& clock = *liveClock;
  host::Machine machine(std::move(liveClock), options);
  host::SetCurrentMachine(&machine);
  if (settings.number > 1) host::ReloadCoreImage();
  if (machine.card()) {
    QuietErrors quiet;
    if (!host::StartLiveAudio(*machine.card())) machine.RemoveCard();
  }

  live::Overlay overlay;
  auto lastPresent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto presentNow = [&] {
    if (overlay.visible) {
      // The overlay goes over a copy of the picture, never into the PC.
      machine.vga().RenderInto(overlay.picture, clock.Now());
      live::Overlay::Draw(overlay.picture, overlay.Lines(machine));
      display.Present(overlay.picture);
    } else {
      display.Present(machine.vga(), clock.Now());
    }
    lastPresent = std::chrono::steady_clock::now();
  };
  // The study keys: pause, one refresh further while paused, the overlay.
  auto hostKey = [&](SDL_Keycode key) {
    if (key == SDLK_PAUSE) {
      if (clock.Paused()) {
        clock.Resume();
        host::HoldLiveAudio(false);
      } else {
        host::HoldLiveAudio(true);
        clock.Pause();
      }
    } else if (key == SDLK_PERIOD && clock.Paused()) {
      clock.StepTo(host::Vga::RetraceStart(host::Vga::FrameAt(clock.Now()) + 1));
    } else if (key == SDLK_F1) {
      overlay.visible = !overlay.visible;
    }
    presentNow();
  };
  // The window's events, and a close of the window or an end signal passed
  // on to the machine, which ends the show from this blocking call.
  // The window's events are fetched at most every 4 ms (each fetch asks the
  // display server), which still takes every key within a refresh.
  auto lastPump = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto serve = [&] {
    const auto real = std::chrono::steady_clock::now();
    if (real - lastPump >= 4ms) {
      lastPump = real;
      display.Pump(machine.keyboard(), hostKey);
    }
    if (displayWatch.windowGone.load()) quitRequested.store(true);
    if (quitRequested.load()) machine.RequestClose();
    machine.CheckClose();
  };
  // Waits of the foreground sleep in slices, serving the window and
  // refreshing the screen at the display's rate where no retrace does
  // (the text screen, a paused show: 5 ms slices); otherwise a slice lasts
  // up to 15 ms, a refresh, so that a wait for the next retrace is one sleep.
  machine.waitUntil = [&](host::Nanoseconds t) {
    for (;;) {
      serve();
      if (clock.Now() >= t) return;
      const bool paused = clock.Paused();
      const bool refreshing = paused || machine.vga().IsTextMode();
      const auto real = std::chrono::steady_clock::now();
      if (refreshing && real - lastPresent >= 14ms) presentNow();
      const auto slice = real + (refreshing ? 5ms : 15ms);
      std::this_thread::sleep_until(paused ? slice : std::min(slice, clock.ToSteady(t)));
    }
  };
  machine.vga().onRetrace = [&](int64_t) {
    overlay.CountFrame();
    presentNow();
    serve();
  };
  machine.onModeSet = [&] { presentNow(); };

  ShowEnd end;
  {
    TickThread ticks(machine);
    presentNow();
    end.code = host::RunProgram(machine);
    // Whatever the foreground was doing, the machine is switched off now.
    machine.cpu().SetInterruptsEnabled(true);
  }
  end.quit = quitRequested.load();
  // The show has silenced the card; let the silence reach the speakers
  // before the device closes, so the sound ends without a click.
  if (machine.card()) {
    host::HoldLiveAudio(false);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (machine.card()->PendingWrites() > 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * host::kLiveAudioBufferMs));
  }
  host::StopLiveAudio();
  // The exit screen as the show left it.
  presentNow();
  host::SetCurrentMachine(nullptr);
  return end;
}

// The exit screen stands for a second before the next show (--loop), the
// window served; false when the user ended the program meanwhile.
bool ExitScreenStands(LiveDisplay& display) {
  host::Keyboard ignored;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    display.Pump(ignored, [](SDL_Keycode) {});
    if (displayWatch.windowGone.load() || quitRequested.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The video driver SDL chose is one that shows nothing (no X or Wayland
// display was found), and the user did not ask for it.
bool NothingToShowOn(std::string& reason) {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  if (chosen && *chosen) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)
    return false;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  reason = (!x || !*x) && (!wayland || !*wayland) ? "DISPLAY is not set"
                                                  : "the display cannot be opened";
  return true;
}

int NoDisplay(const std::string& reason) {
  std::fprintf(stderr,
               "tavakirulo: no display: %s; use tavakirulo-capture to record the show without "
               "one\n",
               reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  int code = 0;
  const std::optional<live::Options> options = live::ParseOptions(argc, argv, code);
  if (!options) return code;
  HandleEndSignals();
  SDL_LogSetOutputFunction(NoLog, nullptr);

  LiveDisplay display;
  {
    std::string reason;
    bool opened;
    {
      QuietErrors quiet;
      opened = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
      if (!opened) reason = SDL_GetError();
    }
    if (!opened) return NoDisplay(reason.empty() ? "the display cannot be opened" : reason);
    if (NothingToShowOn(reason)) {
      SDL_Quit();
      return NoDisplay(reason);
    }
    {
      QuietErrors quiet;
      opened =
          display.Open(options->windowWidth, options->windowHeight, options->fullscreen, reason);
    }
    if (!opened) {
      display.Close();
      SDL_Quit();
      return NoDisplay(reason);
    }
  }
  live::WatchX11Display(displayWatch, OnDisplayLost);
  host::SetLiveAudioGain(options->mute ? 0.0f : float(options->volume) / 100.0f);

  // Whether a sound device opens is found out once: the first show says so
  // when none does, and every show then runs without the card.
  bool card = !options->noCard;
  if (card) {
    std::string reason;
    {
      QuietErrors quiet;
      const bool audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
      card = audio;
      if (card) {
        SDL_AudioSpec want{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 512;
        const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        card = probe != 0;
        if (probe) SDL_CloseAudioDevice(probe);
      }
      if (!card) reason = SDL_GetError();
      // Without a device nothing of SDL's sound side is kept running (its
      // device watch would look for sound cards every few seconds).
      if (!card && audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (!card) {
      std::fprintf(stderr, "tavakirulo: no sound device (%s); the show runs without the card\n",
                   reason.empty() ? "none found" : reason.c_str());
    }
  }

  ShowEnd end;
  for (int number = 1;; ++number) {
    display.SetTitle(options->loop ? "Tavakirulo - show " + std::to_string(number)
                                   : std::string("Tavakirulo"));
    ShowSettings settings{&*options, number, card,
                          options->seed ? *options->seed + uint32_t(number - 1) : 0u,
                          options->seed.has_value()};
    end = RunShow(display, settings);
    if (!options->loop || end.quit || end.code != 0 || !ExitScreenStands(display)) break;
  }
  if (displayWatch.windowGone.load()) {
    // Another client destroyed the window: the show has ended as on a close,
    // the sound device is closed. Taking the window down now would only
    // bring X errors about it.
    std::fflush(stdout);
    _exit(end.code);
  }
  display.Close();
  SDL_Quit();
  return end.code;
}
