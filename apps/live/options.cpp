#include "apps/live/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "tools/common/command_line.h"

namespace live {

namespace {

constexpr char kProgram[] = "tavakirulo";

constexpr char kHostKeys[] =
    "Keys of the window (never passed to the show):\n"
    "  Alt+Enter, F11  fullscreen on and off\n"
    "  Pause           pause and resume (the emulated PC's clock stops, the sound fades)\n"
    "  .               while paused: one display refresh further\n"
    "  F1              an overlay: effect and type, palette scheme, order position, pattern\n"
    "                  and row, ticks, frames drawn per second\n"
    "Any other key ends the show after the current effect, as on the PC.\n"
    "Closing the window, Ctrl+C, SIGTERM or SIGHUP end it at once.\n"
    "\n"
    "Exit codes: 0 the show ended (or was ended), 1 no display or the display was lost,\n"
    "2 a bad option.\n";

// WIDTHxHEIGHT, each from 64 to 16384.
const CLI::Validator kWindowSize(
    [](std::string& text) -> std::string {
      const size_t x = text.find_first_of("xX");
      const std::string w = text.substr(0, x), h = x == std::string::npos ? "" : text.substr(x + 1);
      auto number = [](const std::string& s) {
        if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
          return -1;
        return std::stoi(s);
      };
      const int width = number(w), height = number(h);
      if (width < 0 || height < 0) return text + " is not WIDTHxHEIGHT (for example 1280x960)";
      if (width < 64 || height < 64 || width > 16384 || height > 16384)
        return text + ": width and height from 64 to 16384";
      return {};
    },
    "", "WxH");

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode) {
  Options options;
  CLI::App app{
      "Tavakirulo: the show on an emulated PC in a window, with the card's sound.\n"
      "Without a display, use tavakirulo-capture to record it.",
      kProgram};
  app.footer(kHostKeys);
  app.set_version_flag("--version", std::string(kProgram) + " " + TAVAKIRULO_VERSION);
  app.add_flag("--fullscreen", options.fullscreen, "start in fullscreen");
  std::string window;
  app.add_option("--window", window,
                 "window size in pixels, WIDTHxHEIGHT, each from 64 to 16384 (default: the "
                 "largest whole multiple of 320 x 240 within 80 % of the desktop)")
      ->check(kWindowSize)
      ->type_name("WxH");
  int64_t seed = 0;
  CLI::Option* seedOption =
      app.add_option("--seed", seed,
                     "DOS time of day that seeds the random source, 0 to 4294967295 (default: "
                     "the clock's; with --loop each show takes the next one)")
          ->transform(tools::kSeedOption);
  app.add_flag("--no-card", options.noCard, "run without the sound card (the show in silence)");
  app.add_option("--volume", options.volume,
                 "output volume in per cent, 0 to 100 (the host's gain; the card is untouched)")
      ->transform(tools::WholeNumberIn(0, 100))
      ->capture_default_str();
  app.add_flag("--mute", options.mute, "no sound out (the card still plays, unheard)");
  app.add_flag("--loop", options.loop,
               "one show after another, each with a new seed, a second after the last one's "
               "exit screen; closing the window or Ctrl+C quits");
  app.add_flag("--fast-start", options.fastStart,
               "no emulated time for the text phase's work (the banner stands only as long as "
               "the host takes, or for the one-second no-card wait)");
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) {
    exitCode = *end;
    return std::nullopt;
  }
  if (!window.empty()) {
    const size_t x = window.find_first_of("xX");
    options.windowWidth = std::stoi(window.substr(0, x));
    options.windowHeight = std::stoi(window.substr(x + 1));
  }
  if (seedOption->count() > 0) options.seed = static_cast<uint32_t>(seed);
  return options;
}

}  // namespace live
