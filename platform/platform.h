// The one seam between the show's core and the machine it runs on.
//
// The core (show/, effects/, player/, gf1/) reaches hardware, DOS and the BIOS
// only through the declarations in this header. A build links exactly one
// implementation: platform/host/ (an emulated PC on Linux) or a DOS one.
// Everything here is freestanding-friendly: fixed-width integers, no library.
#pragma once

#include <stdint.h>

#include "platform_far.h"  // FarArray<T> and FAR_TABLE, chosen by the build

// ---- Start-up and exit ---------------------------------------------------

// The show's entry, defined by the core (show/), called by the platform once
// every global variable of the core is zero. It does not return: it ends
// through ExitProgram.
void ShowMain();

// Foreground, defined by the core (show/): puts the machine back as the show
// found it, undoing exactly what has been set up so far (the tick service
// removed when it is installed, the music stopped when a card plays it, text
// mode 3). The show's own end runs it; a platform that ends the program early
// (a break key, a closed window) runs it at a point where no routine of the
// core is half done, then exits.
void EndShow();

// Main line, foreground: ends the program with the given exit code.
[[noreturn]] void ExitProgram(uint8_t code);

// ---- Ports and the processor ---------------------------------------------

// Any context: one 8-bit bus read of the given port.
uint8_t PortRead8(uint16_t port);
// Any context: one 8-bit bus write.
void PortWrite8(uint16_t port, uint8_t value);
// Any context: one 16-bit bus write, low byte to port, high byte to port + 1.
void PortWrite16(uint16_t port, uint16_t value);

// Foreground: the processor's flags word with the interrupt flag as it is now.
uint16_t SaveInterruptFlag();
// Foreground: masks maskable interrupts (CLI).
void DisableInterrupts();
// Foreground: puts the interrupt flag back as SaveInterruptFlag found it.
void RestoreInterruptFlag(uint16_t savedFlags);

// ---- Interrupt vectors (DOS functions 35h and 25h) ------------------------

// A far address (segment in the high word, offset in the low word) as held
// in the interrupt vector table.
typedef uint32_t FarAddress;
typedef void (*InterruptRoutine)();

// Foreground: the far address held in the vector.
FarAddress GetInterruptVector(uint8_t vector);
// Foreground: stores a far address in the vector.
void SetInterruptVector(uint8_t vector, FarAddress address);
// Foreground: the far address of the platform's entry for an interrupt
// routine of the core. The entry saves the interrupted state and gives the
// routine the program's data before calling it, and restores the state after.
FarAddress InterruptEntryFor(InterruptRoutine routine);

// ---- Data shared with interrupt context -----------------------------------

// A 16-bit word read and written by both the foreground and an interrupt
// routine, with single indivisible accesses and no lock.
struct SharedWord {
  uint16_t value;
  uint16_t Load() const { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
  void Store(uint16_t v) { __atomic_store_n(&value, v, __ATOMIC_RELAXED); }
};

// ---- Video BIOS and frame memory -------------------------------------------

// Foreground: the video BIOS's set-mode service (INT 10h, AH = 00h).
void BiosSetVideoMode(uint8_t mode);
// Foreground: mode 13h frame memory at A000:0000 as 32,000 16-bit words;
// word i covers the pixels at byte offsets 2i (low byte) and 2i + 1.
FarArray<uint16_t> FrameMemory();

// ---- Console (text output through the BIOS or straight to text memory) ----

// Foreground: when false, console text goes through the video BIOS; when
// true, straight into text memory. The screen looks the same either way.
extern bool directVideoOutput;

// Start-up: the console takes the colours under the cursor as its normal
// attribute; text goes to the screen from here on.
void StartConsole();
// Foreground: spaces in the current colours, cursor to the top left.
void ClearScreen();
// Foreground: sets a colour text mode through the BIOS (1: 40 x 25,
// 3: 80 x 25), restores the normal attribute, switches directVideoOutput on.
void SetTextMode(uint8_t mode);
// Foreground: column and row counted from 1; ignored outside the screen.
void MoveCursor(uint8_t column, uint8_t row);
// Foreground: the cursor's column and row, counted from 1.
uint8_t CursorColumn();
uint8_t CursorRow();
// Foreground: foreground colour 0 to 15, background kept, blinking off.
void SetTextColour(uint8_t colour);
// Foreground: a zero-terminated text at the cursor in the current colours,
// wrapping after the last column.
void WriteText(const char* text);
// Foreground: carriage return and line feed.
void WriteLine();

// ---- Keyboard, time and random numbers ------------------------------------

// Foreground: true while a key waits in the BIOS keyboard buffer; takes
// nothing out.
bool KeyWaiting();
// Foreground: waits the given number of milliseconds.
void DelayMilliseconds(uint16_t milliseconds);
// Foreground, once per run: seeds the random source from the DOS time of day.
void SeedRandomFromClock();
// Foreground: a uniform integer from 0 to n - 1, for n from 1 to 65,535.
uint16_t RandomBelow(uint16_t n);

// ---- Heap ---------------------------------------------------------------------

// Start-up: a block of up to 65,536 bytes. When none is available the
// program writes "Runtime error 203 at SSSS:OOOO." and ends with code 203.
FarArray<uint8_t> AllocateBlock(uint32_t size);
// Shut-down: gives back a block with the size used to allocate it.
void FreeBlock(FarArray<uint8_t> block, uint32_t size);

// ---- Real arithmetic ---------------------------------------------------------

// Foreground: sine and cosine of radians.
double Sine(double radians);
double Cosine(double radians);
// Foreground: the nearest integer, halves rounded away from zero.
int32_t Round(double value);
