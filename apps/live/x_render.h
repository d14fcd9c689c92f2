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

namespace host {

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
  // apart), kept while the size stays; null if none can be had.
  uint32_t* Buffer(int width, int height, int& pitch);
  // Shows the buffer's picture enlarged across by a whole factor into frame
  // (frame.w = width · across, frame.h = height), everything around the
  // frame in the window's width x height black. Returns once the display
  // server has read the buffer, which may then be written again.
  void Show(const SDL_Rect& frame, int across, int windowWidth, int windowHeight);

 private:
  struct State;
  explicit XRenderOutput(std::unique_ptr<State> state);
  void DropImage();
  std::unique_ptr<State> state_;
};

}  // namespace host
