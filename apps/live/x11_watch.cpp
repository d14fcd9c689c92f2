#include "apps/live/x11_watch.h"

#include <SDL_syswm.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>

// Last: Xlib defines names such as None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

namespace {

// The SDL pixel format of a visual's pixels, or SDL_PIXELFORMAT_UNKNOWN.
Uint32 VisualFormat(Display* display, const XVisualInfo& visual) {
  if (visual.c_class != TrueColor && visual.c_class != DirectColor) return SDL_PIXELFORMAT_UNKNOWN;
  int bitsPerPixel = 0, count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == visual.depth) bitsPerPixel = formats[i].bits_per_pixel;
    XFree(formats);
  }
  if (bitsPerPixel == 0) return SDL_PIXELFORMAT_UNKNOWN;
  return SDL_MasksToPixelFormatEnum(bitsPerPixel, Uint32(visual.red_mask),
                                    Uint32(visual.green_mask), Uint32(visual.blue_mask), 0);
}

}  // namespace

bool ChooseX11Visual(std::string& reason) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return true;  // SDL has its own connection; it says what is wrong
  const int screen = DefaultScreen(display);
  XVisualInfo wanted{};
  wanted.screen = screen;
  int count = 0;
  XVisualInfo* visuals = XGetVisualInfo(display, VisualScreenMask, &wanted, &count);
  const VisualID defaultId = XVisualIDFromVisual(DefaultVisual(display, screen));
  const XVisualInfo* chosen = nullptr;
  bool defaultDraws = false;
  for (int i = 0; i < count; ++i)
    if (visuals[i].visualid == defaultId)
      defaultDraws = VisualFormat(display, visuals[i]) != SDL_PIXELFORMAT_UNKNOWN;
  for (int depth : {24, 16, 15, 32, 8}) {
    for (int i = 0; !defaultDraws && !chosen && i < count; ++i) {
      if (visuals[i].depth == depth && visuals[i].c_class == TrueColor &&
          VisualFormat(display, visuals[i]) != SDL_PIXELFORMAT_UNKNOWN)
        chosen = &visuals[i];
    }
  }
  if (chosen) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", static_cast<unsigned long>(chosen->visualid));
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
  } else if (!defaultDraws) {
    reason = "the X screen is " + std::to_string(DefaultDepth(display, screen)) +
             " bits deep, with no visual to draw on; the window needs a TrueColor visual of 15 "
             "to 32 bits (a 24-bit screen: Xvfb -screen 0 1280x1024x24)";
  }
  if (visuals) XFree(visuals);
  XCloseDisplay(display);
  return defaultDraws || chosen;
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
