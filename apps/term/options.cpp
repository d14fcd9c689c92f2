#include "apps/term/options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "tavakirulo_version.h"

namespace term {

namespace {

constexpr char kProgram[] = "tavakirulo-term";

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

// Decimal digits (leading zeros are not octal) or 0x and hex digits, 0 to
// 4294967295, given on to CLI11 in decimal.
const CLI::Validator kSeed(
    [](std::string& text) -> std::string {
      const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      const std::string digits = hex ? text.substr(2) : text;
      const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
      if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        return text + " is not a whole number";
      const size_t first = digits.find_first_not_of('0');
      const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
      if (significant.size() > (hex ? 8u : 10u)) return text + " is above 4294967295";
      const unsigned long long value = std::stoull(significant, nullptr, hex ? 16 : 10);
      if (value > 0xFFFFFFFFull) return text + " is above 4294967295";
      text = std::to_string(value);
      return {};
    },
    "", "N");

// One of the words given.
CLI::Validator kOneOf(std::vector<std::string> words) {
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
  int64_t seed = 0;
  CLI::Option* seedOption =
      app.add_option("--seed", seed,
                     "DOS time of day that seeds the random source, 0 to 4294967295, decimal or "
                     "0x hex (default: the clock's)")
          ->transform(kSeed)
          ->type_name("N");
  app.add_flag("--no-card", options.noCard, "run without the sound card (the show in silence)");
  app.add_option("--volume", options.volume, "output volume in per cent, 0 to 100")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  app.add_flag("--mute", options.mute, "no sound out (the card still plays, unheard)");
  app.add_flag("--fast-start", options.fastStart, "no emulated time for the text phase's work");
  app.add_option("--symbols", options.symbols,
                 "chafa's symbol selectors for the pictures, such as vhalf, block, quad, "
                 "sextant, braille, ascii, or combinations like block+border (default: half "
                 "blocks at 160 x 50 characters or more, blocks and borders below)");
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
  app.add_option("--rate", options.rate,
                 "bytes a second the pictures may take on average; refreshes beyond it are "
                 "dropped, never delayed (0: no limit)")
      ->check(CLI::Range(0.0, 1e9))
      ->type_name("BYTES")
      ->default_str("1200000");
  app.add_flag("--stats", options.stats,
               "at the end, one line on standard error: bytes written, bytes a second, "
               "refreshes sent and dropped");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    exitCode = 0;
    return std::nullopt;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    exitCode = 0;
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    for (char& c : message)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, message.c_str(), kProgram);
    exitCode = 2;
    return std::nullopt;
  }
  if (colors == "true" || colors == "truecolor") options.colors = ColorMode::kTrue;
  if (colors == "256") options.colors = ColorMode::k256;
  if (colors == "16") options.colors = ColorMode::k16;
  if (colors == "none") options.colors = ColorMode::kNone;
  if (pixels == "none") options.pixels = PixelMode::kSymbols;
  if (pixels == "sixel") options.pixels = PixelMode::kSixel;
  if (pixels == "kitty") options.pixels = PixelMode::kKitty;
  if (seedOption->count() > 0) options.seed = static_cast<uint32_t>(seed);
  return options;
}

}  // namespace term
