#include "apps/live/x11_watch.h"

#include <SDL_syswm.h>
#include <poll.h>

#include <cstring>

// Last: Xlib defines names such as None and Bool as macros.
#include <X11/Xlib.h>

namespace live {

namespace {

DisplayWatch* watched = nullptr;
void (*lost)() = nullptr;

// A request on a window that no longer exists: another client destroyed
// ours. Every other error is ignored too; none is worth more than the show.
extern "C" int OnXError(Display*, XErrorEvent* error) {
  if (watched && (error->error_code == BadWindow || error->error_code == BadDrawable))
    watched->windowGone.store(true);
  return 0;
}

extern "C" int OnXIoError(Display*) {
  if (watched) watched->displayGone.store(true);
  if (lost) lost();
  return 0;
}

}  // namespace

void WatchX11Display(DisplayWatch& watch, void (*onDisplayLost)()) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return;
  watched = &watch;
  lost = onDisplayLost;
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIoError);
}

X11Input::X11Input(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  display_ = info.info.x11.display;
  connection_ = ConnectionNumber(info.info.x11.display);
}

bool X11Input::Waiting() const {
  if (!display_ || connection_ < 0) return true;
  if (XEventsQueued(static_cast<Display*>(display_), QueuedAlready) > 0) return true;
  pollfd connection{connection_, POLLIN, 0};
  if (poll(&connection, 1, 0) == 0) return false;
  // An error of the connection is for the fetch to find (and Xlib to report).
  if (connection.revents != POLLIN) return true;
  // What came may be replies alone, such as the presenter's answers that the
  // server has done a frame, which it collects itself: read in (one read,
  // no fetch), and only events queued by it want a fetch.
  return XEventsQueued(static_cast<Display*>(display_), QueuedAfterReading) > 0;
}

}  // namespace live
