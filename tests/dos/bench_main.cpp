// TAVBENCH.COM: the show as shipped, which at its exit writes the frames it
// drew to FRAMES.TXT (for bench/dos_fps.sh).

#include "platform/dos/bios.h"
#include "platform/dos/dos_program.h"
#include "platform/platform.h"

extern "C" void DosBeforeExit(uint8_t) {
  char text[16];
  int length = 0;
  char digits[10];
  int count = 0;
  uint32_t n = framesDrawn;
  do {
    digits[count++] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = '\n';
  dos::Registers r = {};
  r.ax = 0x3C00;
  r.dx = uint16_t(reinterpret_cast<uintptr_t>("FRAMES.TXT"));
  dos::Int21(r);
  if (r.carry) return;
  const uint16_t handle = r.ax;
  r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = uint16_t(length);
  r.dx = uint16_t(reinterpret_cast<uintptr_t>(text));
  dos::Int21(r);
  r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  dos::Int21(r);
}

extern "C" [[noreturn]] void DosProgramMain() {
  TakeOverBreak();
  ShowMain();
  ExitProgram(0);
}
