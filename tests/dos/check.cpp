// CHECK.COM: runs a program under watch in DOS and writes what it saw to a
// report file, one "name=value" line each.
//
//   CHECK <report> <event> <tick> <leave> <program>
//
// Before the program starts, all free memory is filled with garbage (DOS
// gives a program whatever the last one left). <leave> non-zero keeps only
// that many paragraphs free for it. The timer interrupt is watched: ticks
// before the program's tick routine is in vector 1Ch, ticks while it is
// there, and at tick <tick> of that time <event> happens: "key" puts a
// key in the BIOS buffer, "break" calls vector 1Bh as the BIOS does for
// Ctrl+Break, "none" does nothing. The text screen is copied when the program
// switches to mode 13h. After it ends: its exit code, vectors 1Ch and 1Bh
// against their values before, the timer's divisor (the highest count read),
// and any line of the screen with a run-time error on it.

#include "platform/dos/bios.h"
#include "platform/dos/dos_program.h"
#include "platform/platform.h"

extern "C" {
void CheckTimerEntry();
void CheckVideoEntry();
void RunChild();
extern FarAddress previousTimerVector;
extern FarAddress previousVideoVector;
extern uint16_t execName;
extern uint16_t execBlock;
extern uint16_t execResult;
extern uint8_t execFailed;
void CheckTimerTick();
void CheckGraphicsModeSet();
}

namespace {

using dos::Registers;

enum Event : uint8_t { kNone, kKey, kBreak };

// Written by the timer entry while the program runs, read after it ends.
FarAddress originalTickVector;
uint8_t phase;  // 0: before the tick routine, 1: while, 2: after
uint32_t ticksBefore;
uint32_t ticksDuring;
uint32_t ticksAfter;
Event event;
uint32_t eventTick;

// The 40 x 25 text screen at the switch from it to mode 13h.
char bannerScreen[25][41];
bool bannerTaken;

FarAddress VectorInTable(uint8_t vector) {
  const uint16_t offset = uint16_t(vector * 4);
  return (FarAddress(dos::PeekWord(0, uint16_t(offset + 2))) << 16) | dos::PeekWord(0, offset);
}

void PutKey(uint16_t key) {
  const uint16_t start = dos::PeekWord(0x40, 0x80);
  const uint16_t end = dos::PeekWord(0x40, 0x82);
  const uint16_t tail = dos::PeekWord(0x40, 0x1C);
  uint16_t next = uint16_t(tail + 2);
  if (next >= end) next = start;
  if (next == dos::PeekWord(0x40, 0x1A)) return;  // full
  dos::PokeWord(0x40, tail, key);
  dos::PokeWord(0x40, 0x1C, next);
}

// ---- Text ----------------------------------------------------------------

struct Text {
  char data[4096];
  uint16_t length;
  void Add(const char* s) {
    while (*s && length < sizeof data) data[length++] = *s++;
  }
  void AddChar(char c) {
    if (length < sizeof data) data[length++] = c;
  }
  void AddNumber(uint32_t n) {
    char digits[10];
    int count = 0;
    do {
      digits[count++] = char('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0) AddChar(digits[--count]);
  }
  void AddHex(uint32_t n) {
    for (int shift = 28; shift >= 0; shift -= 4) {
      const uint8_t nibble = uint8_t((n >> shift) & 0xF);
      AddChar(char(nibble < 10 ? '0' + nibble : 'A' + nibble - 10));
    }
  }
  void Line(const char* name, uint32_t value) {
    Add(name);
    AddChar('=');
    AddNumber(value);
    AddChar('\n');
  }
};

Text report;

bool Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

uint32_t Number(const char* s) {
  uint32_t n = 0;
  while (*s >= '0' && *s <= '9') n = n * 10 + uint32_t(*s++ - '0');
  return n;
}

// The command tail's words, zero-terminated in place.
char tail[128];
const char* words[8];
int wordCount;

void SplitCommandTail() {
  const uint8_t length = dos::PeekByte(pspSegment, 0x80);
  for (uint8_t i = 0; i < length && i < 127; ++i)
    tail[i] = char(dos::PeekByte(pspSegment, uint16_t(0x81 + i)));
  bool inWord = false;
  for (int i = 0; i < 127 && tail[i] != 0 && tail[i] != '\r'; ++i) {
    if (tail[i] == ' ' || tail[i] == '\t') {
      tail[i] = 0;
      inWord = false;
    } else if (!inWord && wordCount < 8) {
      words[wordCount++] = &tail[i];
      inWord = true;
    } else {
      inWord = true;
    }
  }
  for (int i = 0; i < 128; ++i) {
    if (tail[i] == '\r') tail[i] = 0;
  }
}

void WriteFile(const char* name, const char* data, uint16_t length) {
  Registers r = {};
  r.ax = 0x3C00;
  r.dx = uint16_t(reinterpret_cast<uintptr_t>(name));
  dos::Int21(r);
  if (r.carry) return;
  const uint16_t handle = r.ax;
  r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = length;
  r.dx = uint16_t(reinterpret_cast<uintptr_t>(data));
  dos::Int21(r);
  r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  dos::Int21(r);
}

// ---- Memory ----------------------------------------------------------------

// Fills the largest free block with a pattern and gives it back; returns its
// size in paragraphs.
uint16_t FillFreeMemoryWithGarbage() {
  Registers r = {};
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  dos::Int21(r);
  const uint16_t paragraphs = r.bx;
  r = {};
  r.ax = 0x4800;
  r.bx = paragraphs;
  dos::Int21(r);
  if (r.carry) return 0;
  const uint16_t block = r.ax;
  uint32_t x = 0x13579BDFu;
  for (uint16_t p = 0; p < paragraphs; ++p) {
    for (uint16_t i = 0; i < 16; i = uint16_t(i + 2)) {
      x = x * 1664525u + 1013904223u;
      dos::PokeWord(uint16_t(block + p), i, uint16_t(x >> 16));
    }
  }
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
               :
               : "a"(uint16_t(0x4900)), "r"(block)
               : "cc", "memory");
  return paragraphs;
}

// Takes free memory so that only leave paragraphs stay free.
void LeaveOnly(uint16_t leave) {
  Registers r = {};
  r.ax = 0x4800;
  r.bx = 0xFFFF;
  dos::Int21(r);
  if (r.bx <= leave + 1) return;
  const uint16_t take = uint16_t(r.bx - leave - 1);  // one more for its arena header
  r = {};
  r.ax = 0x4800;
  r.bx = take;
  dos::Int21(r);
}

// The highest count of timer channel 0 over a few ticks: its divisor, less
// one or two (mode 3 counts down by two).
uint16_t TimerHighestCount() {
  uint16_t highest = 0;
  const uint16_t start = dos::BiosTicks();
  while (uint16_t(dos::BiosTicks() - start) < 4) {
    DisableInterrupts();
    PortWrite8(0x43, 0x00);  // latch channel 0
    const uint8_t low = PortRead8(0x40);
    const uint8_t high = PortRead8(0x40);
    RestoreInterruptFlag(0x0200);
    const uint16_t count = uint16_t(low | (high << 8));
    if (count > highest) highest = count;
  }
  return highest;
}

void ReportScreenErrors() {
  const uint8_t columns = dos::PeekByte(0x40, 0x4A);
  for (uint8_t row = 0; row < 25; ++row) {
    char line[81];
    uint8_t n = 0;
    for (uint8_t column = 0; column < columns && column < 80; ++column)
      line[n++] = char(dos::PeekByte(0xB800, uint16_t((row * columns + column) * 2)));
    while (n > 0 && line[n - 1] == ' ') --n;
    line[n] = 0;
    const char* needle = "Runtime error";
    for (uint8_t i = 0; i + 13 <= n; ++i) {
      bool match = true;
      for (uint8_t k = 0; k < 13; ++k) match = match && line[i + k] == needle[k];
      if (match) {
        report.Add("screen_error=");
        report.Add(&line[i]);
        report.AddChar('\n');
        break;
      }
    }
  }
}

struct ExecBlock {
  uint16_t environment;
  uint16_t tailOffset, tailSegment;
  uint16_t fcb1Offset, fcb1Segment;
  uint16_t fcb2Offset, fcb2Segment;
} __attribute__((packed));

char emptyTail[3] = {0, '\r', 0};
char emptyFcb[16];
ExecBlock execParameters;

}  // namespace

extern "C" void CheckTimerTick() {
  const bool routineIn = VectorInTable(0x1C) != originalTickVector;
  if (phase == 0 && routineIn) phase = 1;
  if (phase == 1 && !routineIn) phase = 2;
  if (phase == 0) {
    ++ticksBefore;
  } else if (phase == 1) {
    ++ticksDuring;
    if (ticksDuring == eventTick) {
      if (event == kKey) PutKey(0x3920);  // space
      if (event == kBreak) asm volatile("int $0x1B" ::: "memory");
    }
  } else {
    ++ticksAfter;
  }
}

extern "C" void CheckGraphicsModeSet() {
  if (bannerTaken || dos::PeekByte(0x40, 0x4A) != 40) return;
  bannerTaken = true;
  for (uint8_t row = 0; row < 25; ++row) {
    for (uint8_t column = 0; column < 40; ++column)
      bannerScreen[row][column] = char(dos::PeekByte(0xB800, uint16_t((row * 40 + column) * 2)));
    bannerScreen[row][40] = 0;
  }
}

extern "C" [[noreturn]] void DosProgramMain() {
  SplitCommandTail();
  if (wordCount < 5) {
    directVideoOutput = false;
    WriteText("usage: CHECK report none|key|break tick leave program");
    WriteLine();
    ExitProgram(2);
  }
  const char* reportName = words[0];
  event = Same(words[1], "key") ? kKey : Same(words[1], "break") ? kBreak : kNone;
  eventTick = Number(words[2]);
  const uint16_t leave = uint16_t(Number(words[3]));
  execName = uint16_t(reinterpret_cast<uintptr_t>(words[4]));

  report.Line("garbage_paragraphs", FillFreeMemoryWithGarbage());
  if (leave != 0) LeaveOnly(leave);

  const FarAddress tickBefore = GetInterruptVector(0x1C);
  const FarAddress breakBefore = GetInterruptVector(0x1B);
  originalTickVector = VectorInTable(0x1C);
  previousTimerVector = GetInterruptVector(0x08);
  previousVideoVector = GetInterruptVector(0x10);
  const FarAddress self = FarAddress(pspSegment) << 16;
  SetInterruptVector(0x08, self | uint16_t(reinterpret_cast<uintptr_t>(&CheckTimerEntry)));
  SetInterruptVector(0x10, self | uint16_t(reinterpret_cast<uintptr_t>(&CheckVideoEntry)));

  const uint16_t ds = pspSegment;
  execParameters.tailOffset = uint16_t(reinterpret_cast<uintptr_t>(emptyTail));
  execParameters.tailSegment = ds;
  execParameters.fcb1Offset = execParameters.fcb2Offset =
      uint16_t(reinterpret_cast<uintptr_t>(emptyFcb));
  execParameters.fcb1Segment = execParameters.fcb2Segment = ds;
  execBlock = uint16_t(reinterpret_cast<uintptr_t>(&execParameters));
  RunChild();

  SetInterruptVector(0x08, previousTimerVector);
  SetInterruptVector(0x10, previousVideoVector);

  if (execFailed) {
    report.Line("exec_error", execResult);
  } else {
    Registers r = {};
    r.ax = 0x4D00;
    dos::Int21(r);
    report.Line("exit_code", r.ax & 0xFF);
    report.Line("termination", r.ax >> 8);
  }
  report.Line("vector_1c_restored", GetInterruptVector(0x1C) == tickBefore);
  report.Line("vector_1b_restored", GetInterruptVector(0x1B) == breakBefore);
  report.Line("timer_highest_count", TimerHighestCount());
  report.Line("ticks_before", ticksBefore);
  report.Line("ticks_during", ticksDuring);
  report.Line("ticks_after", ticksAfter);
  if (bannerTaken) {
    for (uint8_t row = 0; row < 25; ++row) {
      bool blank = true;
      for (uint8_t c = 0; c < 40; ++c) blank = blank && bannerScreen[row][c] == ' ';
      if (blank) continue;
      report.Add("text_row_");
      report.AddNumber(uint32_t(row + 1));
      report.AddChar('=');
      report.Add(bannerScreen[row]);
      report.AddChar('\n');
    }
  }
  ReportScreenErrors();
  report.Add("end\n");
  WriteFile(reportName, report.data, report.length);
  ExitProgram(0);
}
