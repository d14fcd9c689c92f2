#include "apps/live/x11_watch.h"

#include <SDL.h>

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

}  // namespace live
