// The platform services of the core on a real PC under DOS: the BIOS for the
// console, keyboard and video modes, DOS for vectors, memory, the time of day
// and the exit, the x87 for sines and cosines, the ports directly.

#include "platform/common/random.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos_program.h"
#include "platform/platform.h"

using dos::Registers;

bool directVideoOutput;

extern "C" InterruptRoutine interruptRoutine;  // called by TickEntry
extern "C" void TickEntry();
extern "C" void DosBreakEntry();
extern "C" void BiosBreakEntry();
extern "C" volatile uint8_t breakPressed;  // set by BiosBreakEntry

namespace {

constexpr uint16_t kBiosDataSegment = 0x0040;
constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kFrameSegment = 0xA000;

// The colours of console text, and those under the cursor at start-up.
uint8_t textAttr;
uint8_t normalAttr;

// Vector 1Bh as the program found it, once taken over.
FarAddress savedBiosBreakVector;
bool biosBreakTaken;

uint16_t NearOffset(const void* p) {
  return uint16_t(reinterpret_cast<uintptr_t>(p));
}

FarAddress FarAddressOf(void (*routine)()) {
  return (FarAddress(pspSegment) << 16) | NearOffset(reinterpret_cast<void*>(routine));
}

}  // namespace

void TakeOverBreak() {
  SetInterruptVector(0x23, FarAddressOf(&DosBreakEntry));
  savedBiosBreakVector = GetInterruptVector(0x1B);
  biosBreakTaken = true;
  SetInterruptVector(0x1B, FarAddressOf(&BiosBreakEntry));
}

// ---- Exit ------------------------------------------------------------------

// A program of this build may look at the run before it ends (the benchmark
// build reports the frames drawn); the show itself does nothing here.
extern "C" __attribute__((weak)) void DosBeforeExit(uint8_t) {}

void ExitProgram(uint8_t code) {
  DosBeforeExit(code);
  if (biosBreakTaken) SetInterruptVector(0x1B, savedBiosBreakVector);
  Registers r = {};
  r.ax = uint16_t(0x4C00 | code);
  dos::Int21(r);
  __builtin_unreachable();
}

// ---- Ports and the processor -------------------------------------------------

uint8_t PortRead8(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void PortWrite8(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

void PortWrite16(uint16_t port, uint16_t value) {
  asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port));
}

uint16_t SaveInterruptFlag() {
  uint16_t flags;
  asm volatile("pushfw\n\tpopw %0" : "=r"(flags));
  return flags;
}

void DisableInterrupts() {
  asm volatile("cli" ::: "memory");
}

void RestoreInterruptFlag(uint16_t savedFlags) {
  if (savedFlags & 0x0200) {
    asm volatile("sti" ::: "memory");
  } else {
    asm volatile("cli" ::: "memory");
  }
}

// ---- Interrupt vectors -----------------------------------------------------------

FarAddress GetInterruptVector(uint8_t vector) {
  uint16_t segment, offset;
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %0\n\t"
      "popw %%es"
      : "=r"(segment), "=b"(offset)
      : "a"(uint16_t(0x3500 | vector))
      : "cc", "memory");
  return (FarAddress(segment) << 16) | offset;
}

void SetInterruptVector(uint8_t vector, FarAddress address) {
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w1, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(uint16_t(0x2500 | vector)), "r"(uint16_t(address >> 16)),
        "d"(uint16_t(address & 0xFFFF))
      : "cc", "memory");
}

// One entry serves the program's one interrupt routine (the tick handler).
FarAddress InterruptEntryFor(InterruptRoutine routine) {
  interruptRoutine = routine;
  return FarAddressOf(&TickEntry);
}

// ---- Video -------------------------------------------------------------------------

void BiosSetVideoMode(uint8_t mode) {
  Registers r = {};
  r.ax = mode;
  dos::Int10(r);
}

// The renderer asks for the frame memory once for every frame it draws.
uint32_t framesDrawn;

FarArray<uint16_t> FrameMemory() {
  ++framesDrawn;
  return FarArray<uint16_t>::AtSegment(kFrameSegment);
}

// ---- Console -------------------------------------------------------------------------

namespace {

uint8_t Columns() {
  return dos::PeekByte(kBiosDataSegment, 0x004A);
}
uint8_t Rows() {
  const uint8_t last = dos::PeekByte(kBiosDataSegment, 0x0084);
  return last != 0 ? uint8_t(last + 1) : 25;
}

// The cursor of page 0, counted from 0.
void GetCursor(uint8_t& column, uint8_t& row) {
  Registers r = {};
  r.ax = 0x0300;
  dos::Int10(r);
  column = uint8_t(r.dx & 0xFF);
  row = uint8_t(r.dx >> 8);
}
void SetCursor(uint8_t column, uint8_t row) {
  Registers r = {};
  r.ax = 0x0200;
  r.dx = uint16_t((row << 8) | column);
  dos::Int10(r);
}

// Moves everything one line up and clears the last line in attr.
void ScrollUp(uint8_t attr) {
  Registers r = {};
  r.ax = 0x0601;
  r.bx = uint16_t(attr << 8);
  r.dx = uint16_t(((Rows() - 1) << 8) | (Columns() - 1));
  dos::Int10(r);
}

void NextLine(uint8_t& row) {
  if (row + 1 >= Rows()) {
    ScrollUp(textAttr);
  } else {
    ++row;
  }
}

void PutCharacter(char c, uint8_t& column, uint8_t& row) {
  if (directVideoOutput) {
    const uint16_t cell = uint16_t((row * Columns() + column) * 2);
    dos::PokeWord(kTextSegment, cell, uint16_t((textAttr << 8) | uint8_t(c)));
  } else {
    SetCursor(column, row);
    Registers r = {};
    r.ax = uint16_t(0x0900 | uint8_t(c));
    r.bx = textAttr;
    r.cx = 1;
    dos::Int10(r);
  }
  if (++column >= Columns()) {
    column = 0;
    NextLine(row);
  }
}

}  // namespace

void StartConsole() {
  Registers r = {};
  r.ax = 0x0800;  // character and attribute at the cursor
  dos::Int10(r);
  normalAttr = uint8_t(r.ax >> 8);
  textAttr = normalAttr;
}

void ClearScreen() {
  Registers r = {};
  r.ax = 0x0600;  // scroll the whole screen: blank it
  r.bx = uint16_t(textAttr << 8);
  r.dx = uint16_t(((Rows() - 1) << 8) | (Columns() - 1));
  dos::Int10(r);
  SetCursor(0, 0);
}

void SetTextMode(uint8_t mode) {
  BiosSetVideoMode(mode);
  textAttr = normalAttr;
  directVideoOutput = true;
  ClearScreen();
}

void MoveCursor(uint8_t column, uint8_t row) {
  if (column < 1 || row < 1 || column > Columns() || row > Rows()) return;
  SetCursor(uint8_t(column - 1), uint8_t(row - 1));
}

uint8_t CursorColumn() {
  uint8_t column, row;
  GetCursor(column, row);
  return uint8_t(column + 1);
}

uint8_t CursorRow() {
  uint8_t column, row;
  GetCursor(column, row);
  return uint8_t(row + 1);
}

void SetTextColour(uint8_t colour) {
  textAttr = uint8_t((textAttr & 0x70) | (colour & 0x0F));
}

void WriteText(const char* text) {
  uint8_t column, row;
  GetCursor(column, row);
  for (const char* p = text; *p; ++p) PutCharacter(*p, column, row);
  SetCursor(column, row);
}

void WriteLine() {
  uint8_t column, row;
  GetCursor(column, row);
  column = 0;
  NextLine(row);
  SetCursor(column, row);
}

// ---- Keyboard, time, random numbers ----------------------------------------------

// A Ctrl+Break counts as a waiting key, whether or not the BIOS put one in
// the buffer for it.
bool KeyWaiting() {
  if (breakPressed) return true;
  bool empty;
  asm volatile("int $0x16" : "=@ccz"(empty) : "a"(uint16_t(0x0100)) : "memory");
  return !empty;
}

// Counts the BIOS's timer ticks (18.2 a second at the timer's normal rate,
// whatever the processor's speed), from the start of a tick.
void DelayMilliseconds(uint16_t milliseconds) {
  // 18.2065 ticks a second, 2,983 / 163,840 of a tick a millisecond, rounded.
  const uint16_t ticks = uint16_t((uint32_t(milliseconds) * 2983u + 81920u) / 163840u);
  uint16_t last = dos::BiosTicks();
  while (dos::BiosTicks() == last) asm volatile("hlt");
  last = dos::BiosTicks();
  while (uint16_t(dos::BiosTicks() - last) < ticks) asm volatile("hlt");
}

void SeedRandomFromClock() {
  Registers r = {};
  r.ax = 0x2C00;  // hours, minutes in CX; seconds, hundredths in DX
  dos::Int21(r);
  SeedRandom((uint32_t(r.cx) << 16) | r.dx);
}

// ---- Heap ---------------------------------------------------------------------------

FarArray<uint8_t> AllocateBlock(uint32_t size) {
  const uint16_t place = NearOffset(__builtin_return_address(0));
  Registers r = {};
  r.ax = 0x4800;
  r.bx = uint16_t((size + 15) >> 4);
  dos::Int21(r);
  if (!r.carry) {
    return FarArray<uint8_t>::AtSegment(r.ax);
  }
  // The run-time library's report: the failing call's place as segment:offset.
  const uint16_t parts[2] = {dos::CodeSegment(), place};
  char hex[10];
  for (int part = 0; part < 2; ++part) {
    for (int digit = 0; digit < 4; ++digit) {
      const uint8_t nibble = uint8_t((parts[part] >> (12 - 4 * digit)) & 0xF);
      hex[5 * part + digit] = char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    }
  }
  hex[4] = ':';
  hex[9] = 0;
  directVideoOutput = false;
  WriteText("Runtime error 203 at ");
  WriteText(hex);
  WriteText(".");
  WriteLine();
  ExitProgram(203);
}

void FreeBlock(FarArray<uint8_t> block, uint32_t) {
  if (block.IsNull()) return;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w1, %%es\n\t"
      "int $0x21\n\t"
      "popw %%es"
      :
      : "a"(uint16_t(0x4900)), "r"(block.Segment())
      : "cc", "memory");
}

// ---- Real arithmetic -------------------------------------------------------------

// The x87 runs with 53-bit precision (set at start-up), so each result is
// rounded as a double; storing it keeps the double's exponent range too.
double Sine(double radians) {
  double result;
  asm("fsin" : "=t"(result) : "0"(radians));
  volatile double stored = result;
  return stored;
}

double Cosine(double radians) {
  double result;
  asm("fcos" : "=t"(result) : "0"(radians));
  volatile double stored = result;
  return stored;
}

// From the double's bits, in integer arithmetic: the magnitude plus one half,
// truncated, so that halves go away from zero.
int32_t Round(double value) {
  const uint64_t bits = __builtin_bit_cast(uint64_t, value);
  const bool negative = (bits >> 63) != 0;
  const int exponent = int((bits >> 52) & 0x7FF) - 1075;  // value = mantissa * 2^exponent
  const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  uint32_t magnitude;
  if (exponent >= 0) {
    magnitude = exponent > 31 ? 0 : uint32_t(mantissa << exponent);
  } else if (exponent < -53) {
    magnitude = 0;  // below one half
  } else {
    magnitude = uint32_t((mantissa + (uint64_t(1) << (-exponent - 1))) >> -exponent);
  }
  return negative ? -int32_t(magnitude) : int32_t(magnitude);
}
