// The .COM's main line: the start-up has zeroed every global; the show runs
// with Ctrl+C and Ctrl+Break taken over, so that DOS cannot end the program
// while the tick routine is in vector 1Ch. A break then ends the show as any
// key does: after the running effect, through the show's own end.

#include "platform/dos/dos_program.h"
#include "platform/platform.h"

extern "C" [[noreturn]] void DosProgramMain() {
  TakeOverBreak();
  ShowMain();
  ExitProgram(0);
}
