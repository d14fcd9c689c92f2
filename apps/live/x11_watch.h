// The X display under the window, watched: the window destroyed by another
// client, or the connection to the display lost, end the show instead of
// the program (Xlib would print the error and exit).
#pragma once

#include <SDL.h>

#include <atomic>
#include <string>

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

// Before the window is made, when SDL runs on X11: where the screen's
// default visual is one SDL cannot draw into (30 bits deep, a palette's,
// 8-bit TrueColor in an order SDL has no format for), SDL is asked for a
// TrueColor visual of the screen that it can draw into (24, 16, 15, 32 or
// 8 bits deep, in that order). False, with the depth the window needs in a
// few words, when the screen has none.
bool ChooseX11Visual(std::string& reason);

// Whether the X display under a window has sent anything since its events
// were last fetched: events Xlib has read already, or bytes waiting on the
// connection (one poll of it, where fetching the events through SDL reads
// the connection several times and takes SDL's locks). Every input reaches
// the program through the connection, so a fetch that this says is not
// needed would have found nothing. Always true for a window that is not on
// X11, which has nothing this cheap to ask.
class X11Input {
 public:
  explicit X11Input(SDL_Window* window);
  bool Waiting() const;

 private:
  void* display_ = nullptr;  // Xlib's Display, kept out of this header
  int connection_ = -1;
};

}  // namespace live
