/*
 * Declares the options to CLI11, parses the command line and turns the words given into Options.
 * Most values are written straight into the Options object, whose initial values are the defaults.
 * The seed, colours and pixels go through local variables first, so that an option not given stays
 * an empty optional; for colours and pixels, ChooseLook in main.cpp then asks the environment.
 */
#include "apps/term/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "tavakirulo_version.h"
#include "tools/common/command_line.h"

namespace term {

namespace {

constexpr char kProgram[] = "tavakirulo-term";

// Shown below the option list by --help. The keys must stay in step with TermFrontEnd::Serve, and
// the exit codes with main.
constexpr char kKeys[] =
    "Keys:\n"
    "  q, Ctrl+C       end the show at once\n"
    "  space           pause and resume (the emulated PC's clock stops, the sound fades)\n"
    "  .               while paused: one display refresh further\n"
    "Any other key ends the show after the current effect, as on the PC.\n"
    "SIGTERM and SIGHUP end it at once; the terminal is given back as it was.\n"
    "\n"
    "Exit codes: 0 the show ended (or was ended), 1 standard output is not a terminal or\n"
    "the terminal went away, 2 a bad option.\n";

// One of the words given.
CLI::Validator kOneOf(std::vector<std::string> words) {
  // The lambda keeps its own copy of the words because the validator outlives this call. CLI11
  // takes an empty result as accepted and other text as the error: for --colors 8, "8 is not one
  // of true, truecolor, 256, 16, none".
  return CLI::Validator(
      [words](std::string& text) -> std::string {
        for (const std::string& w : words)
          if (text == w) return {};
        std::string list;
        for (const std::string& w : words) list += (list.empty() ? "" : ", ") + w;
        return text + " is not one of " + list;
      },
      "", "MODE");
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, int& exitCode) {
  Options options;
  CLI::App app{
      "Tavakirulo in a terminal: the show on an emulated PC drawn with characters, with the "
      "card's sound where there is a sound device.",
      kProgram};
  app.footer(kKeys);
  app.set_version_flag("--version", std::string(kProgram) + " " + TAVAKIRULO_VERSION);
  // 64 bits, because 4294967295 does not fit a signed 32-bit number.
  int64_t seed = 0;
  // The option is kept so that its count can be asked after parsing.
  CLI::Option* seedOption =
      app.add_option("--seed", seed,
                     "DOS time of day that seeds the random source, 0 to 4294967295, decimal or "
                     "0x hex (default: the clock's)")
          ->transform(tools::kSeedOption)
          ->type_name("N");
  app.add_flag("--no-card", options.noCard, "run without the sound card (the show in silence)");
  // The default shown in the help is read from options.volume at this point, so it follows the
  // initial value in Options.
  app.add_option("--volume", options.volume, "output volume in per cent, 0 to 100")
      ->transform(tools::WholeNumberIn(0, 100))
      ->capture_default_str();
  app.add_flag("--mute", options.mute, "no sound out (the card still plays, unheard)");
  app.add_flag("--fast-start", options.fastStart, "no emulated time for the text phase's work");
  app.add_option("--symbols", options.symbols,
                 "chafa's symbol selectors for the pictures, such as vhalf, block, quad, "
                 "sextant, braille, ascii, or combinations like block+border (default: half "
                 "blocks at 160 x 50 characters or more, blocks and borders below)");
  // These stay empty when their option is absent, and an empty string matches none of the
  // comparisons after parsing.
  std::string colors, pixels;
  app.add_option("--colors", colors,
                 "colours: true, 256, 16 or none (default: from COLORTERM and TERM)")
      ->check(kOneOf({"true", "truecolor", "256", "16", "none"}))
      ->type_name("MODE");
  app.add_option("--pixels", pixels,
                 "pictures as images: sixel, kitty, or none for characters (default: kitty where "
                 "the terminal is known to show it, characters otherwise)")
      ->check(kOneOf({"sixel", "kitty", "none"}))
      ->type_name("MODE");
  // The default shown is plain text, while the one in force is the initial value of Options::rate;
  // a change to one needs the same change to the other.
  app.add_option("--rate", options.rate,
                 "bytes a second the pictures may take on average; refreshes beyond it are "
                 "dropped, never delayed (0: no limit)")
      ->check(CLI::Range(0.0, 1e9))
      ->type_name("BYTES")
      ->default_str("1200000");
  app.add_flag("--stats", options.stats,
               "at the end, one line on standard error: bytes written, bytes a second, "
               "refreshes sent and dropped");
  // A value here means the run ends now, after --help, --version or a bad option, and whatever was
  // parsed so far is discarded.
  if (const std::optional<int> end = tools::ParseCommandLine(app, argc, argv)) {
    exitCode = *end;
    return std::nullopt;
  }
  // kOneOf has already refused other words, so no error branch is needed; true and truecolor mean
  // the same.
  if (colors == "true" || colors == "truecolor") options.colors = ColorMode::kTrue;
  if (colors == "256") options.colors = ColorMode::k256;
  if (colors == "16") options.colors = ColorMode::k16;
  if (colors == "none") options.colors = ColorMode::kNone;
  // none is a choice, not an absence: it forces characters even where kitty images would have been
  // detected.
  if (pixels == "none") options.pixels = PixelMode::kSymbols;
  if (pixels == "sixel") options.pixels = PixelMode::kSixel;
  if (pixels == "kitty") options.pixels = PixelMode::kKitty;
  // The value alone cannot tell --seed 0 from no --seed, as both leave 0; the count can.
  if (seedOption->count() > 0) options.seed = static_cast<uint32_t>(seed);
  return options;
}

}  // namespace term
