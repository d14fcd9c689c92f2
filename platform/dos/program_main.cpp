// The .COM's main line: the start-up has zeroed every global, and the show
// runs with Ctrl+C and Ctrl+Break taken over, so that DOS cannot end the
// program while the tick routine is in vector 1Ch; a break then ends the show
// as any key does, after the running effect.

#include "platform/platform.h"

extern "C" void BreakEntry();

extern "C" [[noreturn]] void DosProgramMain() {
  SetInterruptVector(
      0x23, (FarAddress(pspSegment) << 16) | uint16_t(reinterpret_cast<uintptr_t>(&BreakEntry)));
  ShowMain();
  ExitProgram(0);
}
