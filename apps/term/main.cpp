// The terminal program: the show on the emulated PC in real time
// (platform/host/live_pc.h), drawn into the terminal it runs in
// (apps/term/front_end.h), with the card's sound through SDL2 audio where
// there is a sound device (apps/live/sdl_audio.h).

#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "apps/live/sdl_audio.h"
#include "apps/term/front_end.h"
#include "apps/term/options.h"
#include "apps/term/terminal.h"
#include "platform/host/live_pc.h"
#include "tools/common/std_streams.h"

extern char** environ;

namespace {

constexpr char kProgram[] = "tavakirulo-term";

// An option given on the command line wins over what the environment suggests. Sixel is never
// chosen by detection, only by --pixels.
term::Look ChooseLook(const term::Options& options) {
  term::Look look;
  look.colors = options.colors ? *options.colors : term::DetectColorMode(environ);
  if (options.pixels)
    look.pixels = *options.pixels;
  else
    look.pixels = term::DetectKitty(environ) ? term::PixelMode::kKitty : term::PixelMode::kSymbols;
  look.symbols = options.symbols;
  look.rate = options.rate;
  look.countWhole = options.stats;
  return look;
}

}  // namespace

// The order of the stages matters: errors and notes are printed before Enter or after Restore,
// because text written between them would land on the alternate screen and vanish with it.
int main(int argc, char** argv) {
  if (!tools::OpenStandardStreams()) return 1;
  int code = 0;
  const std::optional<term::Options> options = term::ParseOptions(argc, argv, code);
  if (!options) return code;

  const term::Look look = ChooseLook(*options);
  {
    // The symbols are checked before the terminal is taken over.
    term::PictureCanvas check;
    std::string error;
    // A throwaway canvas of a fixed size tries the selectors. TermFrontEnd::Configure keeps only
    // success or failure, so this is where the user gets to read the reason.
    if (!check.Configure(term::PictureArea(160, 50), look.colors, look.pixels, options->symbols, 10,
                         20, environ, error)) {
      std::fprintf(stderr, "%s: --symbols %s: %s (see %s --help)\n", kProgram,
                   options->symbols.c_str(), error.c_str(), kProgram);
      return 2;
    }
  }
  term::Terminal terminal;
  {
    std::string reason;
    // Open only finds and opens the terminal; its modes stay untouched until Enter, so returning
    // here leaves nothing to undo.
    if (!terminal.Open(reason)) {
      std::fprintf(stderr,
                   "%s: %s; run it in a terminal, or use tavakirulo-capture to record "
                   "the show\n",
                   kProgram, reason.c_str());
      return 1;
    }
  }
  // Installed before Enter, so that an end signal during the set-up sets endRequested instead of
  // killing the process with the terminal changed.
  term::HandleSignals();

  // Said before the terminal is taken over, so that it stays readable.
  bool card = !options->noCard;
  if (card) {
    std::string reason;
    card = live::ProbeLiveAudio(reason);
    if (!card)
      std::fprintf(stderr, "%s: no sound device (%s); the show runs without the card\n", kProgram,
                   reason.c_str());
  }
  // Volume 50 becomes a gain of 0.5. --mute sets the gain to 0 but leaves card as it is, so the
  // machine still has its card.
  live::SetLiveAudioGain(options->mute ? 0.0f : float(options->volume) / 100.0f);

  pc::MachineOptions machineOptions;
  machineOptions.cardBase = card ? 0x220 : 0;
  machineOptions.fastStart = options->fastStart;
  // The separate flag lets 0 count as a seed like any other number.
  if (options->seed) {
    machineOptions.timeOfDaySeed = *options->seed;
    machineOptions.timeOfDayFromSeed = true;
  }

  terminal.Enter();
  term::TermFrontEnd frontEnd(terminal, look, environ);
  live::SdlLiveSound sound;
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner scope destroys the PC before Finish runs, while the front end and the sound it was
    // given still exist.
    host::LivePc pc(machineOptions, frontEnd, &sound);
    code = pc.RunProgram();
  }
  // The exit screen as the show left it goes out before the terminal is
  // given back.
  frontEnd.Finish(1000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Taken before Restore, which writes too: its bytes would add to the count, and a failure there
  // would look like a terminal lost during the show.
  const bool lost = frontEnd.TerminalLost();
  const uint64_t bytes = terminal.BytesWritten();
  // Restoring now makes the messages below readable on the main screen; the destructor's second
  // call finds nothing left to do.
  terminal.Restore();
  if (card) SDL_Quit();

  // A lost terminal overrides the program's own exit code and skips the notes and figures.
  if (lost) {
    std::fprintf(stderr, "%s: the terminal went away; the show stopped\n", kProgram);
    return 1;
  }
  if (frontEnd.TextCutOff()) {
    std::fprintf(stderr,
                 "%s: the terminal was %d x %d, so the text screen was cut off: it needs 80 x 25 "
                 "(the pictures show every cell from 160 x 50)\n",
                 kProgram, frontEnd.CutOffColumns(), frontEnd.CutOffRows());
  }
  if (options->stats) {
    std::fprintf(stderr,
                 "%s: %llu bytes in %.1f s (%.0f bytes/s), %llu refreshes sent, %llu dropped; "
                 "the refreshes sent whole: %llu bytes\n",
                 kProgram, static_cast<unsigned long long>(bytes), seconds,
                 seconds > 0 ? double(bytes) / seconds : 0.0,
                 static_cast<unsigned long long>(frontEnd.Sent()),
                 static_cast<unsigned long long>(frontEnd.Dropped()),
                 static_cast<unsigned long long>(frontEnd.WholeBytes()));
  }
  return code;
}
