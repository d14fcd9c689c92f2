// Runs the show on an emulated PC, and ends it cleanly when the host closes
// the machine in the middle.

#include "platform/host/program.h"

#include "effects/effects.h"
#include "player/player.h"
#include "show/show.h"

namespace host {

namespace {

// What the show's own exit does, for whatever part of it had been set up when
// the close came: the foreground stopped at a blocking call, so no routine of
// the core is half done.
void EndAfterClose(Machine& machine) {
  Cpu& cpu = machine.cpu();
  if (cpu.RoutineAt(cpu.Vector(0x1C)) == &TickHandler) RemoveTickService();
  if (soundPresent) StopMusic();
  SetVideoMode(3);
}

}  // namespace

int RunProgram(Machine& machine) {
  try {
    ShowMain();
  } catch (const ProgramExit& exit) {
    return exit.code;
  } catch (const ProgramClose&) {
    EndAfterClose(machine);
    machine.ClearCloseRequest();
    return 0;
  }
  return -1;  // the main line returned without ExitProgram
}

}  // namespace host
