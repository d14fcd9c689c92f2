// Runs the show on an emulated PC, and ends it cleanly when the host closes
// the machine in the middle.

#include "platform/host/program.h"

#include "platform/platform.h"

namespace host {

int RunProgram(Machine& machine) {
  try {
    ShowMain();
  } catch (const ProgramExit& exit) {
    return exit.code;
  } catch (const ProgramClose&) {
    // The foreground stopped at a blocking call, so no routine of the core is
    // half done: the show's own shut-down undoes what it had set up (its port
    // work no longer charged as the text phase's).
    machine.workTime().Stop();
    EndShow();
    machine.ClearCloseRequest();
    return 0;
  }
  return -1;  // the main line returned without ExitProgram
}

}  // namespace host
