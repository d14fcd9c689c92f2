// In the browser the core is linked into the program, and the page runs every
// show in a fresh instance of it: when the instance's one show starts, the
// core's globals are as the loader left them. A second show in the same
// instance would find them changed, so it is refused.
#include <stdexcept>

#include "platform/host/program.h"

namespace host {

void ReloadCoreImage() {
  static bool loaded = false;
  if (loaded) throw std::logic_error("one show per instance: start a new instance of the program");
  loaded = true;
}

}  // namespace host
