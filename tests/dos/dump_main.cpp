// TAVDUMP.COM: the show's data for the fixed seed, to files in the current
// folder (see show_dump.h).

#include "platform/dos/bios.h"
#include "platform/dos/dos_program.h"
#include "platform/platform.h"
#include "tests/dos/show_dump.h"

namespace {
uint16_t handle;
bool failed;
}  // namespace

void DumpOpen(const char* name) {
  dos::Registers r = {};
  r.ax = 0x3C00;
  r.dx = uint16_t(reinterpret_cast<uintptr_t>(name));
  dos::Int21(r);
  failed = failed || r.carry;
  handle = r.ax;
}

void DumpBytes(const uint8_t* data, uint16_t count) {
  dos::Registers r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = count;
  r.dx = uint16_t(reinterpret_cast<uintptr_t>(data));
  dos::Int21(r);
  failed = failed || r.carry || r.ax != count;
}

void DumpClose() {
  dos::Registers r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  dos::Int21(r);
}

extern "C" [[noreturn]] void DosProgramMain() {
  DumpShowData();
  ExitProgram(failed ? 1 : 0);
}
