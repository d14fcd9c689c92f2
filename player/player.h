// Module player: the built-in module, its loader and the row sequencer; what
// the show, the tools and the tests drive it by. The tables and the converted
// module are the player's own (player_internal.h).
#pragma once

#include <stdint.h>

#include "platform/platform.h"

// True when a card was found; set once by InitPlayer.
extern bool soundPresent;
// Semitone offset added to every note index; the show sets it to 12.
extern int8_t transpose;
// The module image that LoadModule reads.
extern const uint8_t* ModuleImage;
// The size of an image other than the built-in one, in bytes. The loader
// reads the image through 16-bit offsets; bytes at or past the size read as
// 0. When ModuleImage is BuiltInModule, BuiltInModuleSize is used instead.
extern uint32_t ModuleImageSize;
// The module built into the program, followed by one zero byte.
extern const uint8_t BuiltInModule[];
extern const uint32_t BuiltInModuleSize;  // without the trailing zero byte

// Player's start-up, after the driver's.
void InitPlayer();
// Foreground, before the tick service is installed, only with a card.
void LoadModule();
// Foreground, after the tick service is removed, only with a card.
void StopMusic();
// Tick interrupt, every second tick, only with a card.
void PlayRow();

// The player position (row sequencer).
extern uint8_t orderPosition;   // 1 to songLength
extern uint8_t currentPattern;  // pattern number plus one
extern uint8_t currentRow;      // 1 to 64, the row played next
