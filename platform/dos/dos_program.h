// What a DOS program of this build sets up around the core.
#pragma once

#include <stdint.h>

// The entry that the start-up calls once every global is zero.
extern "C" [[noreturn]] void DosProgramMain();

// Vector 23h (DOS's Ctrl+C routine) and vector 1Bh (the BIOS's Ctrl+Break)
// to the program's own routines until ExitProgram: a break is seen by
// KeyWaiting and DOS never ends the program for it. DOS restores vector 23h
// at exit; ExitProgram restores vector 1Bh.
void TakeOverBreak();

// Frames drawn so far (calls of FrameMemory).
extern uint32_t framesDrawn;

// Called by ExitProgram first; the shipped program's does nothing.
extern "C" void DosBeforeExit(uint8_t code);
