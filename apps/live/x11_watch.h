// The X display under the window, watched: the window destroyed by another
// client, or the connection to the display lost, end the show instead of
// the program (Xlib would print the error and exit).
#pragma once

#include <atomic>

namespace live {

// What happened to the display, set from Xlib's error handlers.
struct DisplayWatch {
  std::atomic<bool> windowGone{false};
  std::atomic<bool> displayGone{false};
};

// Installs the handlers when SDL runs on X11 (does nothing otherwise).
// onDisplayLost is called once, from inside Xlib, when the connection
// breaks: it must end the program without returning (Xlib exits after it),
// having put back what the program changed.
void WatchX11Display(DisplayWatch& watch, void (*onDisplayLost)());

}  // namespace live
