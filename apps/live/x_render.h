// Showing a picture in an X window with the display server doing the last,
// simplest part of the enlargement: each pixel repeated a whole number of
// times across (nearest-neighbour sampling through the X RENDER extension).
// The program writes only the picture at its own width, sharply scaled down
// the window (apps/live/sharp_scale.h), into shared memory: a third or less
// of the window's pixels at the usual sizes, where drawing the whole window
// itself would write every one.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

namespace live {

class XRenderOutput {
 public:
  // Null unless the window is an X window on a display with the RENDER and
  // MIT-SHM extensions that this program can share memory with, in 0xRRGGBB
  // pixels.
  static std::unique_ptr<XRenderOutput> Open(SDL_Window* window);
  ~XRenderOutput();
  XRenderOutput(const XRenderOutput&) = delete;
  XRenderOutput& operator=(const XRenderOutput&) = delete;

  // A buffer for a picture of width x height (0xRRGGBB, rows pitch pixels
  // apart), kept while the size stays; null if none can be had. Two are
  // kept and handed out in turn, each once the display server has done
  // reading what was last shown from it (waiting for that only if it has
  // not, a frame later). It holds what was written into it the time before,
  // not the last frame's picture.
  uint32_t* Buffer(int width, int height, int& pitch);
  // Shows the picture in the buffer last handed out, enlarged across by a
  // whole factor into frame (frame.w = width · across, frame.h = height),
  // everything around the frame in the window's width x height black. Sends
  // the requests and returns without waiting for the display server; the
  // buffer must not be written until Buffer hands it out again.
  void Show(const SDL_Rect& frame, int across, int windowWidth, int windowHeight);

 private:
  struct State;
  explicit XRenderOutput(std::unique_ptr<State> state);
  bool MakeImage(int index, int width, int height);
  void DropImages();
  std::unique_ptr<State> state_;
};

}  // namespace live
