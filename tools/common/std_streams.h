// Standard input, output and error as a program expects to find them.
#pragma once

namespace tools {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so that
// the first file, socket or display connection the program opens never takes
// one of them (console text would otherwise go into it). Call it first in
// main, before anything opens a descriptor. Returns false, after a line on
// standard error when that is possible, if /dev/null cannot be opened; the
// program should then exit with code 1.
bool OpenStandardStreams();

}  // namespace tools
