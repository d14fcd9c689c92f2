#include "apps/live/presenter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace live {

namespace {

constexpr int kFrameWidth = 320, kFrameHeight = 200;
constexpr size_t kFrameBytes = static_cast<size_t>(kFrameWidth) * kFrameHeight;

}  // namespace

SDL_Rect AspectFrame(int width, int height) {
  SDL_Rect frame{0, 0, width, height};
  if (width * 3 > height * 4) {
    frame.w = height * 4 / 3;
    frame.x = (width - frame.w) / 2;
  } else {
    frame.h = width * 3 / 4;
    frame.y = (height - frame.h) / 2;
  }
  return frame;
}

PreScale PreScaleFor(int pictureWidth, int pictureHeight, const SDL_Rect& frame) {
  if (pictureWidth <= 0 || pictureHeight <= 0) return {1, 1};
  return {std::max(1, frame.w / pictureWidth), std::max(1, frame.h / pictureHeight)};
}

namespace {

// Whether a renderer draws on a GPU: accelerated, and for OpenGL not one of
// the rasterisers that run on the processor (which cost far more processor
// time than the surface way).
bool DrawsOnGpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_ACCELERATED))
    return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return std::strcmp(info.name, "software") != 0;
  using GetString = const unsigned char* (*)(unsigned int);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = getString ? getString(0x1F01) : nullptr;  // GL_RENDERER
  if (!name) return false;
  const std::string text(reinterpret_cast<const char*>(name));
  for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"})
    if (text.find(software) != std::string::npos) return false;
  return true;
}

// Whether a GPU renderer is worth trying: on Linux only with a DRM device
// (without one every GL is a rasteriser on the processor, and merely starting
// one costs a second of processor time and 70 MB).
bool MayHaveGpu() {
#if defined(__linux__)
  std::error_code error;
  return std::filesystem::exists("/dev/dri", error);
#else
  return true;
#endif
}

// Whether a surface's pixels are 0xRRGGBB words, as the scaler writes them,
// in rows a whole number of words apart. (A surface with alpha, such as a
// window of a 32-bit visual's, takes the conversion, which makes every pixel
// opaque.)
bool HoldsPicturePixels(const SDL_Surface* surface) {
  const SDL_PixelFormat* format = surface->format;
  return format->BytesPerPixel == 4 && format->Rmask == 0xFF0000 && format->Gmask == 0xFF00 &&
         format->Bmask == 0xFF && format->Amask == 0 && surface->pitch % 4 == 0;
}

// TAVAKIRULO_NO_SERVER_SCALING set (to anything but 0): the window's
// surface even where the display server could enlarge, to compare the two.
bool NoServerScaling() {
  const char* value = std::getenv("TAVAKIRULO_NO_SERVER_SCALING");
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

Presenter::Presenter(SDL_Renderer* renderer) : renderer_(renderer) {
  SDL_AddEventWatch(&Presenter::Watch, this);
}

Presenter::Presenter(SDL_Window* window) {
  SDL_Renderer* renderer =
      MayHaveGpu() ? SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  if (renderer && DrawsOnGpu(renderer)) {
    renderer_ = renderer;
    ownRenderer_ = true;
  } else {
    if (renderer) SDL_DestroyRenderer(renderer);
    // The display server enlarges across where it can (X RENDER); the
    // window's surface serves the other sizes.
    if (!NoServerScaling()) xrender_ = XRenderOutput::Open(window);
    if (xrender_ || SDL_GetWindowSurface(window)) window_ = window;
  }
  SDL_AddEventWatch(&Presenter::Watch, this);
}

Presenter::~Presenter() {
  SDL_DelEventWatch(&Presenter::Watch, this);
  DropTextures();
  if (ownRenderer_) SDL_DestroyRenderer(renderer_);
}

const char* Presenter::Way() const {
  return xrender_ ? "xrender" : window_ ? "surface" : ownRenderer_ ? "gpu" : "renderer";
}

// Called from SDL's event pump, on the thread that presents.
int Presenter::Watch(void* self, SDL_Event* event) {
  auto* presenter = static_cast<Presenter*>(self);
  if (event->type == SDL_WINDOWEVENT) {
    const Uint8 what = event->window.event;
    if (what == SDL_WINDOWEVENT_EXPOSED || what == SDL_WINDOWEVENT_SHOWN ||
        what == SDL_WINDOWEVENT_RESTORED || what == SDL_WINDOWEVENT_SIZE_CHANGED) {
      presenter->invalid_ = true;
    }
  } else if (event->type == SDL_RENDER_TARGETS_RESET) {
    presenter->targetLost_ = true;
  } else if (event->type == SDL_RENDER_DEVICE_RESET) {
    presenter->texturesLost_ = true;
  }
  return 0;
}

void Presenter::DropTextures() {
  if (enlarged_) SDL_DestroyTexture(enlarged_);
  if (source_) SDL_DestroyTexture(source_);
  enlarged_ = source_ = nullptr;
  sourceWidth_ = sourceHeight_ = 0;
  frameShown_ = pictureShown_ = false;
}

bool Presenter::UseSource(int width, int height) {
  if (!renderer_) {
    const bool resized = width != sourceWidth_ || height != sourceHeight_;
    sourceWidth_ = width;
    sourceHeight_ = height;
    return resized;
  }
  if (texturesLost_) {
    texturesLost_ = false;
    DropTextures();
  }
  if (source_ && width == sourceWidth_ && height == sourceHeight_) return false;
  DropTextures();
  source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width,
                              height);
  if (source_) SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
  sourceWidth_ = width;
  sourceHeight_ = height;
  return true;
}

void Presenter::Present(const pc::Vga& vga, pc::Nanoseconds t) {
  if (vga.IsTextMode()) {
    PresentText(vga, t);
    return;
  }
  bool changed = UseSource(kFrameWidth, kFrameHeight);
  if (renderer_ && !source_) return;
  std::array<pc::Rgb6, 256> dac;
  vga.CopyDac(dac);
  const uint8_t* frame = vga.Graphics();
  if (shownFrame_.size() != kFrameBytes) shownFrame_.resize(kFrameBytes);
  changed = changed || !frameShown_ || dac != shownDac_ ||
            std::memcmp(frame, shownFrame_.data(), kFrameBytes) != 0;
  if (changed) {
    for (size_t i = 0; i < 256; ++i) {
      const pc::Rgb6 c = dac[i];
      colours_[i] = uint32_t{pc::Vga::Expand6(c.r)} << 16 | uint32_t{pc::Vga::Expand6(c.g)} << 8 |
                    pc::Vga::Expand6(c.b);
    }
    if (renderer_) {
      void* pixels = nullptr;
      int pitch = 0;
      if (SDL_LockTexture(source_, nullptr, &pixels, &pitch) != 0) return;
      for (int y = 0; y < kFrameHeight; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) +
                                                 static_cast<ptrdiff_t>(y) * pitch);
        const uint8_t* from = frame + static_cast<ptrdiff_t>(y) * kFrameWidth;
        for (int x = 0; x < kFrameWidth; ++x) line[x] = colours_[from[x]];
      }
      SDL_UnlockTexture(source_);
    }
    // The surface way scales from the kept copy and the colours directly.
    std::memcpy(shownFrame_.data(), frame, kFrameBytes);
    shownDac_ = dac;
    frameShown_ = true;
    pictureShown_ = false;
    ++conversions_;
  }
  if (window_) {
    DrawIntoSurface(changed, nullptr);
  } else {
    Draw(changed);
  }
}

// The text screen is rendered only when the VGA's key for it has changed
// since the last rendering. The new picture goes into the spare buffer and
// is compared with the last one (a changed key may still give the same
// picture); where it differs the two trade places. The picture shown is
// text_ itself: no copy is kept of it.
void Presenter::PresentText(const pc::Vga& vga, pc::Nanoseconds t) {
  // Taken before rendering: a write in between is seen by the next present.
  const pc::Vga::TextKey key = vga.TextKeyAt(t);
  bool changed = !pictureShown_ || !textShown_;
  changedLines_ = {};
  if (!textRendered_ || !(key == textKey_)) {
    vga.RenderInto(textSpare_, t);
    ++textRenders_;
    if (changed || textSpare_.width != text_.width || textSpare_.height != text_.height) {
      std::swap(text_, textSpare_);
      changed = true;
    } else {
      // The lines that differ, which are all the window needs again (a
      // blinking cursor is 2 lines of 400).
      const size_t line = static_cast<size_t>(text_.width);
      int first = -1, last = -1;
      for (int y = 0; y < text_.height; ++y) {
        const size_t at = static_cast<size_t>(y) * line;
        if (std::memcmp(text_.pixels.data() + at, textSpare_.pixels.data() + at,
                        line * sizeof(uint32_t)) != 0) {
          if (first < 0) first = y;
          last = y;
        }
      }
      if (first >= 0) {
        std::swap(text_, textSpare_);
        changed = true;
        changedLines_ = {true, first, last};
      }
    }
    textKey_ = key;
    textRendered_ = true;
  }
  if (text_.width <= 0 || text_.height <= 0) return;
  ShowPicture(text_, changed);
  textShown_ = pictureShown_;
  changedLines_ = {};
}

void Presenter::Present(const pc::Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return;
  const bool differs = !pictureShown_ || textShown_ || shownPicture_ != picture.pixels;
  textShown_ = false;
  if (ShowPicture(picture, differs) && differs)
    shownPicture_.assign(picture.pixels.begin(), picture.pixels.end());
}

// Converts the picture where it differs from what the texture holds
// (changed), or where the texture has to be made again, and draws. True
// when it was converted.
bool Presenter::ShowPicture(const pc::Picture& picture, bool changed) {
  changed = UseSource(picture.width, picture.height) || changed;
  if (renderer_ && !source_) return false;
  if (changed) {
    if (renderer_ &&
        SDL_UpdateTexture(source_, nullptr, picture.pixels.data(), picture.width * 4) != 0) {
      pictureShown_ = frameShown_ = false;  // what the texture holds is not known
      return false;
    }
    pictureShown_ = true;
    frameShown_ = false;
    ++conversions_;
  }
  if (window_) {
    DrawIntoSurface(changed, &picture);
  } else {
    Draw(changed);
  }
  return changed;
}

// The picture, or without one the frame that was last converted.
void Presenter::DrawIntoSurface(bool sourceChanged, const pc::Picture* picture) {
  if (xrender_ && DrawThroughServer(sourceChanged, picture)) return;
  SDL_Surface* target = SDL_GetWindowSurface(window_);
  if (!target || target->w <= 0 || target->h <= 0) return;
  const int width = target->w, height = target->h;
  const bool outputChanged = width != outputWidth_ || height != outputHeight_;
  if (!sourceChanged && !outputChanged && !invalid_) return;
  const SDL_Rect frame = AspectFrame(width, height);
  if (sourceChanged && !outputChanged && !invalid_ && !serverShown_ && draws_ > 0 &&
      DrawLinesIntoSurface(target, frame, picture))
    return;
  const Uint32 black = SDL_MapRGB(target->format, 0, 0, 0);
  const SDL_Rect borders[4] = {{0, 0, width, frame.y},
                               {0, frame.y + frame.h, width, height - frame.y - frame.h},
                               {0, frame.y, frame.x, frame.h},
                               {frame.x + frame.w, frame.y, width - frame.x - frame.w, frame.h}};
  for (const SDL_Rect& border : borders)
    if (border.w > 0 && border.h > 0) SDL_FillRect(target, &border, black);
  if (frame.w > 0 && frame.h > 0 && (!SDL_MUSTLOCK(target) || SDL_LockSurface(target) == 0)) {
    const SDL_PixelFormat* format = target->format;
    auto* base = static_cast<uint8_t*>(target->pixels) +
                 static_cast<ptrdiff_t>(frame.y) * target->pitch + frame.x * 4;
    if (HoldsPicturePixels(target)) {
      // Written once per pixel past the caches: the display server reads
      // the surface next, from another processor.
      Scale(picture, reinterpret_cast<uint32_t*>(base), target->pitch / 4, frame.w, frame.h,
            SharpScaler::Stores::Streaming);
    } else {
      // Any other layout: scaled into a buffer, then converted.
      scaled_.resize(static_cast<size_t>(frame.w) * static_cast<size_t>(frame.h));
      Scale(picture, scaled_.data(), frame.w, frame.w, frame.h, SharpScaler::Stores::Cached);
      base = static_cast<uint8_t*>(target->pixels) +
             static_cast<ptrdiff_t>(frame.y) * target->pitch + frame.x * format->BytesPerPixel;
      SDL_ConvertPixels(frame.w, frame.h, SDL_PIXELFORMAT_RGB888, scaled_.data(), frame.w * 4,
                        format->format, base, target->pitch);
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
  }
  SDL_UpdateWindowSurface(window_);
  serverShown_ = false;
  outputWidth_ = width;
  outputHeight_ = height;
  invalid_ = false;
  ++draws_;
}

// Where only some lines of the picture changed since the surface showed it
// (changedLines_), just the rows showing them are drawn and sent to the
// display. False where the whole frame has to be drawn.
bool Presenter::DrawLinesIntoSurface(SDL_Surface* target, const SDL_Rect& frame,
                                     const pc::Picture* picture) {
  if (!changedLines_.known || !picture || frame.w <= 0 || frame.h <= 0 || SDL_MUSTLOCK(target) ||
      !HoldsPicturePixels(target))
    return false;
  auto* base = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target->pixels) +
                                           static_cast<ptrdiff_t>(frame.y) * target->pitch) +
               frame.x;
  const SharpScaler::Rows rows =
      scaler_.ScaleLines(*picture, base, target->pitch / 4, frame.w, frame.h, changedLines_.first,
                         changedLines_.last, SharpScaler::Stores::Streaming);
  if (rows.to > rows.from) {
    const SDL_Rect changed{frame.x, frame.y + rows.from, frame.w, rows.to - rows.from};
    SDL_UpdateWindowSurfaceRects(window_, &changed, 1);
  }
  ++draws_;
  return true;
}

// The window's frame drawn by the display server from the picture at its
// own width, scaled down the frame here: where the frame's width is a whole
// multiple of the picture's (the usual window sizes, 320 x 240 times a
// whole factor, for mode 13h). False where it cannot be.
bool Presenter::DrawThroughServer(bool sourceChanged, const pc::Picture* picture) {
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  const SDL_Rect frame = AspectFrame(width, height);
  const int pictureWidth = picture ? picture->width : kFrameWidth;
  if (frame.w <= 0 || frame.h <= 0 || pictureWidth <= 0 || frame.w % pictureWidth != 0)
    return false;
  const bool outputChanged = width != outputWidth_ || height != outputHeight_ || !serverShown_;
  if (!sourceChanged && !outputChanged && !invalid_) return true;
  int pitch = 0;
  uint32_t* buffer = xrender_->Buffer(pictureWidth, frame.h, pitch);
  if (!buffer) return false;
  // Written once per pixel past the caches: the display server reads it.
  Scale(picture, buffer, pitch, pictureWidth, frame.h, SharpScaler::Stores::Streaming);
  xrender_->Show(frame, frame.w / pictureWidth, width, height);
  outputWidth_ = width;
  outputHeight_ = height;
  serverShown_ = true;
  invalid_ = false;
  ++draws_;
  return true;
}

void Presenter::Scale(const pc::Picture* picture, uint32_t* out, int pitch, int width, int height,
                      SharpScaler::Stores stores) {
  if (picture) {
    scaler_.Scale(*picture, out, pitch, width, height, stores);
  } else {
    scaler_.Scale(shownFrame_.data(), colours_, kFrameWidth, kFrameHeight, out, pitch, width,
                  height, stores);
  }
}

void Presenter::Draw(bool sourceChanged) {
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0)
    return;
  const bool outputChanged = width != outputWidth_ || height != outputHeight_;
  if (!sourceChanged && !outputChanged && !invalid_ && !targetLost_) return;
  const SDL_Rect frame = AspectFrame(width, height);
  const PreScale scale = PreScaleFor(sourceWidth_, sourceHeight_, frame);
  if (!enlarged_ || !(scale == preScale_)) {
    if (enlarged_) SDL_DestroyTexture(enlarged_);
    enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET,
                                  sourceWidth_ * scale.x, sourceHeight_ * scale.y);
    if (!enlarged_) return;
    SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
    preScale_ = scale;
    sourceChanged = true;
  }
  if (sourceChanged || targetLost_) {
    SDL_SetRenderTarget(renderer_, enlarged_);
    SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
    targetLost_ = false;
  }
  // Only the borders beside the frame are filled; the frame covers the rest.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  const SDL_Rect borders[4] = {{0, 0, width, frame.y},
                               {0, frame.y + frame.h, width, height - frame.y - frame.h},
                               {0, frame.y, frame.x, frame.h},
                               {frame.x + frame.w, frame.y, width - frame.x - frame.w, frame.h}};
  for (const SDL_Rect& border : borders)
    if (border.w > 0 && border.h > 0) SDL_RenderFillRect(renderer_, &border);
  SDL_RenderCopy(renderer_, enlarged_, nullptr, &frame);
  SDL_RenderPresent(renderer_);
  outputWidth_ = width;
  outputHeight_ = height;
  invalid_ = false;
  ++draws_;
}

}  // namespace live
