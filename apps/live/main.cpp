// The live program: the show on the emulated PC in real time
// (platform/host/live_pc.h), in an SDL2 window (apps/live/live_display.h)
// with the card's sound through SDL2 audio (apps/live/sdl_audio.h).

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "apps/live/live_display.h"
#include "apps/live/options.h"
#include "apps/live/quiet_errors.h"
#include "apps/live/sdl_audio.h"
#include "apps/live/x11_watch.h"
#include "platform/host/live_pc.h"
#include "tools/common/std_streams.h"

namespace {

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

extern "C" void NoLog(void*, int, SDL_LogPriority, const char*) {}

live::DisplayWatch displayWatch;

// Called inside Xlib when the connection to the display broke: nothing of
// the window can be used any more. The sound fades, the line is said, and
// the program ends (the terminal was never changed).
void OnDisplayLost() {
  live::HoldLiveAudio(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * live::kLiveAudioBufferMs));
  static const char kLine[] = "tavakirulo: the display went away; the show stopped\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(1);
}

// One show on a fresh machine, from the DOS prompt to the exit screen.
struct ShowSettings {
  const live::Options* options;
  bool card;      // a sound device is open for the card
  uint32_t seed;  // with seeded
  bool seeded;
};

// What the show returned, and whether the user ended it.
struct ShowEnd {
  int code = 0;
  bool quit = false;
};

ShowEnd RunShow(live::LiveDisplay& display, host::LiveSound& sound, const ShowSettings& settings) {
  pc::MachineOptions options;
  options.echoConsole = true;
  // The card answers at 0x220 when there is a sound device to play it on.
  options.cardBase = settings.card ? 0x220 : 0;
  options.fastStart = settings.options->fastStart;
  if (settings.seeded) {
    options.timeOfDaySeed = settings.seed;
    options.timeOfDayFromSeed = true;
  }
  host::LivePc pc(options, display, &sound);
  ShowEnd end;
  end.code = pc.RunProgram();
  end.quit = pc.CloseRequested();
  return end;
}

// The exit screen (the cleared text screen the show leaves, as at the DOS
// prompt) stands for a second, the window served, before the window closes
// or the next show starts; false when the user ended the program meanwhile.
bool ExitScreenStands(live::LiveDisplay& display) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    if (!display.ServeIdle()) return false;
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

// SDL with its video and the window open; an exit code when there is none.
std::optional<int> OpenDisplay(live::LiveDisplay& display, const live::Options& options) {
  std::string reason;
  bool opened;
  {
    live::QuietErrors quiet;
    opened = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    if (!opened) reason = SDL_GetError();
  }
  if (!opened) return NoDisplay(reason.empty() ? "the display cannot be opened" : reason);
  if (NothingToShowOn(reason)) {
    SDL_Quit();
    return NoDisplay(reason);
  }
  if (!live::ChooseX11Visual(reason)) {
    SDL_Quit();
    return NoDisplay(reason);
  }
  {
    live::QuietErrors quiet;
    opened = display.Open(options.windowWidth, options.windowHeight, options.fullscreen, reason);
  }
  if (!opened) {
    display.Close();
    SDL_Quit();
    return NoDisplay(reason);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  // Standard output is a copy of the screen's text: with its reader gone (a
  // pipe into a program that has ended), what the show writes is dropped
  // and the show goes on.
  signal(SIGPIPE, SIG_IGN);
  int code = 0;
  const std::optional<live::Options> options = live::ParseOptions(argc, argv, code);
  if (!options) return code;
  HandleEndSignals();
  SDL_LogSetOutputFunction(NoLog, nullptr);

  live::LiveDisplay display(quitRequested, displayWatch);
  if (const std::optional<int> failed = OpenDisplay(display, *options)) return *failed;
  live::WatchX11Display(displayWatch, OnDisplayLost);
  live::SetLiveAudioGain(options->mute ? 0.0f : float(options->volume) / 100.0f);

  // Whether a sound device opens is found out once: the first show says so
  // when none does, and every show then runs without the card.
  bool card = !options->noCard;
  if (card) {
    std::string reason;
    card = live::ProbeLiveAudio(reason);
    if (!card) {
      std::fprintf(stderr, "tavakirulo: no sound device (%s); the show runs without the card\n",
                   reason.c_str());
    }
  }

  live::SdlLiveSound sound;
  ShowEnd end;
  for (int number = 1;; ++number) {
    display.SetTitle(options->loop ? "Tavakirulo - show " + std::to_string(number)
                                   : std::string("Tavakirulo"));
    ShowSettings settings{&*options, card,
                          options->seed ? *options->seed + uint32_t(number - 1) : 0u,
                          options->seed.has_value()};
    end = RunShow(display, sound, settings);
    if (end.quit || end.code != 0 || !ExitScreenStands(display) || !options->loop) break;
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
