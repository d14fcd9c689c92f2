// Runs the show on an emulated PC, and ends it cleanly when the host closes
// the machine in the middle.

#include "platform/host/program.h"

#include "platform/host/work_time.h"
#include "platform/platform.h"

namespace host {

int RunProgram(pc::Machine& machine) {
  TextPhaseWork().Reset();
  try {
    ShowMain();
  } catch (const ProgramExit& exit) {
    return exit.code;
  } catch (const pc::ProgramClose&) {
    // The foreground stopped at a blocking call, or in the text phase at a
    // port access that spends the modelled PC's time (the module's upload,
    // say). The show's own shut-down needs nothing of such a routine's work
    // (the player's blocks exist from InitPlayer on), so it undoes what had
    // been set up; its port work is no longer charged as the text phase's.
    TextPhaseWork().Stop();
    EndShow();
    machine.ClearCloseRequest();
    return 0;
  }
  return -1;  // the main line returned without ExitProgram
}

}  // namespace host
