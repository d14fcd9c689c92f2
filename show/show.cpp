// The show's main line: banner and preparation in text mode, the effects in
// mode 13h with the music, then the machine put back as it was found.

#include "show/show.h"

#include "effects/effects.h"
#include "gf1/gf1.h"
#include "player/player.h"

uint16_t currentEffect;
uint16_t previousEffect;
uint16_t effectsShown;

namespace {
constexpr uint16_t kMaxPickedEffects = 44;
}  // namespace

void ShowMain() {
  // Start-up: the console, then the driver's start-up before the player's.
  StartConsole();
  Gf1StartUp();
  InitPlayer();

  directVideoOutput = false;
  WriteLine();
  WriteText("laattaa...");
  WriteLine();
  SeedRandomFromClock();
  previousEffect = kNoEffectYet;
  ClearScreen();
  SetTextMode(1);
  MoveCursor(6, 10);
  WriteText("NTX Presents: Tavakirulo.");

  // Hide the cursor: it is drawn in the colour of the cell under it, and that
  // cell now holds a space in colour 1, which the DAC shows as black.
  SetTextColour(1);
  SetDacColor(1, 0, 0, 0);
  WriteText(" ");
  MoveCursor(static_cast<uint8_t>(CursorColumn() - 1), CursorRow());

  PrecomputeTables();
  if (!soundPresent) {
    WriteText("Vexo - Silence!");
    WriteLine();
    DelayMilliseconds(1000);
  } else {
    ModuleImage = BuiltInModule;
    LoadModule();
    transpose = 12;
  }
  InstallTickService();

  SetVideoMode(0x13);
  RunEffect(Rays);
  effectsShown = 0;
  for (;;) {
    do {
      currentEffect = static_cast<uint16_t>(RandomBelow(5) + 2);
    } while (currentEffect == previousEffect);
    previousEffect = currentEffect;
    EffectTickCount.Store(0);
    RunEffect(static_cast<uint8_t>(currentEffect));
    ++effectsShown;
    if (KeyWaiting() || effectsShown == kMaxPickedEffects) break;
  }

  EndShow();
  ExitProgram(0);
}

// The shut-down steps, in this order: the tick service first, so that no row
// plays while the music stops; then the card; then the screen.
void EndShow() {
  if (tickServiceInstalled) RemoveTickService();
  if (soundPresent) StopMusic();
  SetVideoMode(3);
}
