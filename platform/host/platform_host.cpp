// The platform services of the core, carried out on the current emulated PC.

#include <cmath>
#include <cstdio>
#include <string>

#include "pc/gf1_registers.h"
#include "pc/machine.h"
#include "platform/common/random.h"
#include "platform/host/caller_place.h"
#include "platform/host/program.h"
#include "platform/host/work_time.h"
#include "platform/platform.h"

using host::TextPhaseWork;
using host::WorkTime;
using pc::CurrentMachine;

host::WorkTime& host::TextPhaseWork() {
  static WorkTime work;
  return work;
}

bool directVideoOutput = true;

// ---- Exit ------------------------------------------------------------------

void ExitProgram(uint8_t code) {
  throw host::ProgramExit{code};
}

// ---- Ports and the processor -------------------------------------------------

namespace {

// The text phase's work takes the modelled PC's time: charged per operation,
// spent a millisecond at a time.
constexpr pc::Nanoseconds kWorkSlice = pc::kMillisecond;

// The foreground waits until the work charged so far is done, once what it
// owes is at least atLeast (no wait once a close was asked for: the close
// ends the show).
void SpendOwedWork(pc::Machine& machine, pc::Nanoseconds atLeast = 0) {
  const pc::Nanoseconds due = TextPhaseWork().TakeDue(atLeast);
  if (due >= 0 && !machine.CloseRequested() && machine.clock().Now() < due) machine.WaitUntil(due);
}

// Ends the phase once its work is spent.
void EndTextPhase(pc::Machine& machine) {
  if (!TextPhaseWork().Running()) return;
  SpendOwedWork(machine);
  TextPhaseWork().Stop();
}

void ChargeWork(pc::Machine& machine, WorkTime::Kind kind) {
  WorkTime& work = TextPhaseWork();
  if (!work.Running()) return;
  work.Charge(kind);
  SpendOwedWork(machine, kWorkSlice);
}

// Real arithmetic also runs without a machine (tests of the tables alone).
void ChargeArithmetic(WorkTime::Kind kind) {
  if (pc::Machine* machine = pc::CurrentMachineIfAny()) ChargeWork(*machine, kind);
}

// The timer counts emulated time: the work before an access to it is spent
// first, so that its count restarts when the modelled PC would restart it.
void BeforeAccess(pc::Machine& machine, uint16_t port) {
  if (port >= 0x40 && port <= 0x43 && TextPhaseWork().Running()) SpendOwedWork(machine);
}

}  // namespace

uint8_t PortRead8(uint16_t port) {
  pc::Machine& machine = pc::CurrentMachine();
  BeforeAccess(machine, port);
  const uint8_t value = machine.bus().Read8(port);
  ChargeWork(machine, WorkTime::kPortRead8);
  return value;
}
void PortWrite8(uint16_t port, uint8_t value) {
  pc::Machine& machine = pc::CurrentMachine();
  // The module's upload into card memory follows its conversion.
  if (TextPhaseWork().Running() && machine.card() &&
      port == machine.options().cardBase + pc::gf1::kMemoryDataPort)
    TextPhaseWork().ChargeModuleConversion();
  BeforeAccess(machine, port);
  machine.bus().Write8(port, value);
  ChargeWork(machine, WorkTime::kPortWrite8);
}
void PortWrite16(uint16_t port, uint16_t value) {
  pc::Machine& machine = pc::CurrentMachine();
  BeforeAccess(machine, port);
  machine.bus().Write16(port, value);
  ChargeWork(machine, WorkTime::kPortWrite16);
}

namespace {
constexpr uint16_t kInterruptFlag = 0x0200;
}

uint16_t SaveInterruptFlag() {
  return static_cast<uint16_t>(
      0x0002 | (pc::CurrentMachine().cpu().InterruptsEnabled() ? kInterruptFlag : 0));
}

void DisableInterrupts() {
  pc::CurrentMachine().cpu().SetInterruptsEnabled(false);
}

void RestoreInterruptFlag(uint16_t savedFlags) {
  pc::Machine& machine = pc::CurrentMachine();
  machine.cpu().SetInterruptsEnabled((savedFlags & kInterruptFlag) != 0);
  machine.DeliverPendingTicks();
}

// ---- Interrupt vectors -----------------------------------------------------------

FarAddress GetInterruptVector(uint8_t vector) {
  return pc::CurrentMachine().cpu().Vector(vector);
}

void SetInterruptVector(uint8_t vector, FarAddress address) {
  pc::Machine& machine = pc::CurrentMachine();
  // Hooking the timer's vector ends the text phase.
  if (vector == 0x1C) EndTextPhase(machine);
  // DOS function 25h runs with the interrupt routine out of the way.
  std::lock_guard lock(machine.cpu().ContextLock());
  machine.cpu().SetVector(vector, address);
}

FarAddress InterruptEntryFor(InterruptRoutine routine) {
  return pc::CurrentMachine().cpu().EntryFor(routine);
}

// ---- Video -------------------------------------------------------------------------

void BiosSetVideoMode(uint8_t mode) {
  pc::Machine& machine = pc::CurrentMachine();
  // The 40-column banner screen starts the text phase; any other mode ends it.
  EndTextPhase(machine);
  if (machine.onModeSet) machine.onModeSet();
  machine.vga().SetMode(mode);
  if (mode == 1 && !machine.options().fastStart) TextPhaseWork().Start(machine.clock().Now());
}

FarArray<uint16_t> FrameMemory() {
  return FarArray<uint16_t>(reinterpret_cast<uint16_t*>(pc::CurrentMachine().vga().Graphics()));
}

// ---- Console -------------------------------------------------------------------------

namespace {

void Echo(const std::string& text) {
  pc::Machine& machine = pc::CurrentMachine();
  machine.dos().ConsoleLog() += text;
  if (machine.options().echoConsole) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

// Moves the cursor one line down, scrolling the screen at the bottom.
void LineFeed(pc::Vga& vga, uint8_t attr) {
  if (vga.cursorRow + 1 >= vga.Rows()) {
    vga.ScrollUp(attr);
  } else {
    ++vga.cursorRow;
  }
}

void PutCharacter(char c) {
  pc::Machine& machine = pc::CurrentMachine();
  pc::Vga& vga = machine.vga();
  if (!vga.IsTextMode()) return;
  const uint8_t attr = machine.dos().console.textAttr;
  vga.PutCell(vga.cursorColumn, vga.cursorRow, static_cast<uint8_t>(c), attr);
  if (++vga.cursorColumn >= vga.Columns()) {
    vga.cursorColumn = 0;
    LineFeed(vga, attr);
  }
}

}  // namespace

void StartConsole() {
  pc::Machine& machine = pc::CurrentMachine();
  pc::Vga& vga = machine.vga();
  const uint8_t attr = vga.IsTextMode() ? vga.AttrAt(vga.cursorColumn, vga.cursorRow) : 0x07;
  machine.dos().console.normalAttr = attr;
  machine.dos().console.textAttr = attr;
}

void ClearScreen() {
  pc::Machine& machine = pc::CurrentMachine();
  pc::Vga& vga = machine.vga();
  if (!vga.IsTextMode()) return;
  for (int row = 0; row < vga.Rows(); ++row)
    for (int column = 0; column < vga.Columns(); ++column)
      vga.PutCell(column, row, ' ', machine.dos().console.textAttr);
  vga.cursorColumn = 0;
  vga.cursorRow = 0;
}

void SetTextMode(uint8_t mode) {
  pc::Machine& machine = pc::CurrentMachine();
  BiosSetVideoMode(mode);
  machine.dos().console.textAttr = machine.dos().console.normalAttr;
  directVideoOutput = true;
  ClearScreen();
}

void MoveCursor(uint8_t column, uint8_t row) {
  pc::Vga& vga = pc::CurrentMachine().vga();
  if (column < 1 || row < 1 || column > vga.Columns() || row > vga.Rows()) return;
  vga.cursorColumn = column - 1;
  vga.cursorRow = row - 1;
}

uint8_t CursorColumn() {
  return static_cast<uint8_t>(pc::CurrentMachine().vga().cursorColumn + 1);
}
uint8_t CursorRow() {
  return static_cast<uint8_t>(pc::CurrentMachine().vga().cursorRow + 1);
}

void SetTextColour(uint8_t colour) {
  pc::Machine& machine = pc::CurrentMachine();
  machine.dos().console.textAttr =
      static_cast<uint8_t>((machine.dos().console.textAttr & 0x70) | (colour & 0x0F));
}

void WriteText(const char* text) {
  // Through the BIOS (write character and attribute, then move the cursor)
  // or straight into text memory: the same cells either way.
  for (const char* p = text; *p; ++p) PutCharacter(*p);
  if (!directVideoOutput) Echo(text);
}

void WriteLine() {
  pc::Machine& machine = pc::CurrentMachine();
  pc::Vga& vga = machine.vga();
  if (vga.IsTextMode()) {
    vga.cursorColumn = 0;
    LineFeed(vga, machine.dos().console.textAttr);
  }
  if (!directVideoOutput) Echo("\n");
}

// ---- Keyboard, time, random numbers ----------------------------------------------

bool KeyWaiting() {
  return pc::CurrentMachine().keyboard().KeyWaiting();
}

void DelayMilliseconds(uint16_t milliseconds) {
  pc::Machine& machine = pc::CurrentMachine();
  SpendOwedWork(machine);
  machine.WaitUntil(machine.clock().Now() + milliseconds * pc::kMillisecond);
  TextPhaseWork().Rebase(machine.clock().Now());
}

void SeedRandomFromClock() {
  SeedRandom(pc::CurrentMachine().dos().TimeOfDay());
}

// ---- Heap ---------------------------------------------------------------------------

FarArray<uint8_t> host::AllocateBlockCalledFrom(uint32_t size, const void* caller) {
  pc::Machine& machine = pc::CurrentMachine();
  if (void* block = machine.dos().Allocate(size))
    return FarArray<uint8_t>(static_cast<uint8_t*>(block));
  // The run-time library's report: the failing call's place in the program
  // as segment:offset.
  const uint32_t place = PlaceInProgram(caller);
  char text[48];
  std::snprintf(text, sizeof text, "Runtime error 203 at %04X:%04X.",
                static_cast<unsigned>((place >> 16) & 0xFFFF),
                static_cast<unsigned>(place & 0xFFFF));
  const bool direct = directVideoOutput;
  directVideoOutput = false;
  WriteText(text);
  WriteLine();
  directVideoOutput = direct;
  ExitProgram(203);
}

void FreeBlock(FarArray<uint8_t> block, uint32_t size) {
  pc::CurrentMachine().dos().Free(block.Address(), size);
}

// ---- Real arithmetic -------------------------------------------------------------

double Sine(double radians) {
  ChargeArithmetic(WorkTime::kSine);
  return std::sin(radians);
}
double Cosine(double radians) {
  ChargeArithmetic(WorkTime::kCosine);
  return std::cos(radians);
}
int32_t Round(double value) {
  ChargeArithmetic(WorkTime::kRound);
  return static_cast<int32_t>(std::round(value));
}
