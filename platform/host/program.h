// Running the show's core on an emulated PC: the glue between the seam's host
// implementation and the machine.
#pragma once

#include "pc/machine.h"

namespace host {

// Thrown by ExitProgram on the host so that the runner regains control.
struct ProgramExit {
  int code;
};

// Runs the show on the current machine from start-up to its end and returns
// the exit code. A close request ends it early through the show's EndShow
// (the tick service removed when it is installed, the music stopped when a
// card plays it, text mode set), and the code is 0. The program notices a close only at a blocking
// call, and it has made none before InitPlayer has taken the player's buffers.
int RunProgram(pc::Machine& machine);

// Brings every global variable of the core back to its state at program
// load, as DOS does when it loads the program afresh.
void ReloadCoreImage();

}  // namespace host
