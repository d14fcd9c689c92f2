// Presenting the emulated screen in the live window.
//
// Mode 13h goes straight from the 8-bit frame memory and the DAC, converted
// once per changed frame; a frame whose pixels, palette and window are
// unchanged costs no drawing at all. The picture fills a 4:3 frame with the
// sharp look: every source pixel a solid block, mixed only where a block
// edge falls between display pixels. Two ways to get there:
// - with a GPU, SDL's renderer: a streaming texture of the picture's size is
//   enlarged by whole factors with nearest-neighbour sampling into a target
//   texture, which is drawn into the frame with linear filtering;
// - without one (no renderer, or a GL that rasterises on the processor),
//   the sharp scaler (apps/live/sharp_scale.h): on an X display with the
//   RENDER extension the picture is scaled down the frame at its own width
//   and the display server repeats each pixel across by the whole factor
//   (apps/live/x_render.h); at other sizes, and without it, the scaler
//   writes straight into the window's own surface.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "apps/live/sharp_scale.h"
#include "apps/live/x_render.h"
#include "pc/vga.h"

namespace live {

// The 4:3 frame centred in an output of width x height.
SDL_Rect AspectFrame(int width, int height);

// Whole factors of the nearest-neighbour enlargement of a picture shown in a
// frame: the largest that do not pass the frame, at least 1.
struct PreScale {
  int x, y;
  bool operator==(const PreScale&) const = default;
};
PreScale PreScaleFor(int pictureWidth, int pictureHeight, const SDL_Rect& frame);

class Presenter {
 public:
  // Through the renderer, which stays the caller's and must outlive the
  // presenter.
  explicit Presenter(SDL_Renderer* renderer);
  // Into the window: through a renderer of its own where the window has a
  // GPU, into the window's surface otherwise. Valid() tells whether either
  // could be set up.
  explicit Presenter(SDL_Window* window);
  bool Valid() const { return renderer_ || window_; }
  // The way frames reach the window, for reports: "gpu", "xrender" (the
  // display server enlarges across, the window's surface serves sizes it
  // cannot), "surface" or "renderer".
  const char* Way() const;
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Shows what the VGA shows at time t.
  void Present(const pc::Vga& vga, pc::Nanoseconds t);
  // Shows a finished picture (0xRRGGBB), such as one with the host's own
  // drawing over the screen.
  void Present(const pc::Picture& picture);

  // The next present draws even if nothing has changed (the window was
  // exposed or its contents lost).
  void Invalidate() { invalid_ = true; }

  // Frames converted into the texture so far, and frames drawn.
  uint64_t Conversions() const { return conversions_; }
  uint64_t Draws() const { return draws_; }
  // Text screens rendered from the VGA so far.
  uint64_t TextRenders() const { return textRenders_; }

 private:
  static int Watch(void* self, SDL_Event* event);
  void DropTextures();
  bool UseSource(int width, int height);
  void Draw(bool sourceChanged);
  void PresentText(const pc::Vga& vga, pc::Nanoseconds t);
  bool ShowPicture(const pc::Picture& picture, bool changed);
  void DrawIntoSurface(bool sourceChanged, const pc::Picture* picture);
  bool DrawThroughServer(bool sourceChanged, const pc::Picture* picture);
  bool DrawLinesIntoSurface(SDL_Surface* target, const SDL_Rect& frame, const pc::Picture* picture);
  void Scale(const pc::Picture* picture, uint32_t* out, int pitch, int width, int height,
             SharpScaler::Stores stores);

  SDL_Renderer* renderer_ = nullptr;
  bool ownRenderer_ = false;
  SDL_Window* window_ = nullptr;            // set when drawing into the window itself
  std::unique_ptr<XRenderOutput> xrender_;  // the display server enlarges across
  bool serverShown_ = false;                // the last frame went that way
  SharpScaler scaler_;
  uint32_t colours_[256] = {};       // the DAC last converted, as 0xRRGGBB
  std::vector<uint32_t> scaled_;     // surface way, for other pixel layouts
  SDL_Texture* source_ = nullptr;    // the picture at its own size
  SDL_Texture* enlarged_ = nullptr;  // the picture times whole factors
  int sourceWidth_ = 0, sourceHeight_ = 0;
  PreScale preScale_{0, 0};
  int outputWidth_ = 0, outputHeight_ = 0;
  // Set by SDL's event watch as well.
  std::atomic<bool> invalid_{true}, targetLost_{false}, texturesLost_{false};

  // What the texture holds, to tell a changed frame from an unchanged one:
  // the frame, or a picture, which is the text screen in text_ when
  // textShown_ is set as well and shownPicture_ otherwise.
  bool frameShown_ = false, pictureShown_ = false, textShown_ = false;
  std::vector<uint8_t> shownFrame_;
  std::array<pc::Rgb6, 256> shownDac_{};
  std::vector<uint32_t> shownPicture_;
  // Text modes: the screen last rendered, with the key it was rendered at
  // (nothing is rendered again while the VGA's key stays the same), and a
  // spare buffer that the next rendering goes into, to be compared with it.
  pc::Picture text_, textSpare_;
  // Set while a text screen is shown that differs from the one before it
  // (at the same size) only in lines first to last.
  struct ChangedLines {
    bool known = false;
    int first = 0, last = 0;
  } changedLines_;
  pc::Vga::TextKey textKey_;
  bool textRendered_ = false;
  uint64_t textRenders_ = 0;

  uint64_t conversions_ = 0, draws_ = 0;
};

}  // namespace live
