// Sharp scaling of a picture to the window: every source pixel becomes a
// solid block, and only where a block edge falls inside a display pixel is
// that pixel the area-weighted mix of its two neighbours. Integer factors
// thus give exact copies, and other factors keep all lines equally thick
// without the blur of plain bilinear filtering.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/vga.h"

namespace live {

class SharpScaler {
 public:
  // How the output is written. Cached suits a buffer the caller reads next;
  // Streaming writes past the processor's caches (every output byte once,
  // none read first), for memory that another process reads, such as a
  // window surface shared with the display server. Both give the same
  // pixels.
  enum class Stores { Cached, Streaming };

  // Writes the picture scaled to width x height into rows of 0xRRGGBB
  // pixels, pitch pixels apart.
  void Scale(const pc::Picture& picture, uint32_t* out, int pitch, int width, int height,
             Stores stores = Stores::Cached);
  // The same, but only the display rows that show any of the picture's
  // lines first to last (counted from 0, both included) are written, as
  // where only those lines changed since the last scaling to this size.
  // The rows written, [from, to); empty when none show those lines.
  struct Rows {
    int from, to;
  };
  Rows ScaleLines(const pc::Picture& picture, uint32_t* out, int pitch, int width, int height,
                  int first, int last, Stores stores = Stores::Cached);
  // The same for a picture of colour numbers (sourceWidth x sourceHeight
  // bytes, a line after the other), each standing for colours[number]: the
  // same pixels as scaling the picture of those colours.
  void Scale(const uint8_t* numbers, const uint32_t (&colours)[256], int sourceWidth,
             int sourceHeight, uint32_t* out, int pitch, int width, int height,
             Stores stores = Stores::Cached);

 private:
  struct Tap {
    int first;       // the source pixel that covers the start of the display pixel
    uint32_t blend;  // share of the next source pixel, 0 to 256
  };
  // A run of display pixels that all take the same mix of two neighbours.
  struct Span {
    int first;
    uint32_t blend;
    int count;
  };
  static void Taps(int source, int target, std::vector<Tap>& taps);
  // The taps and spans for one source and output size, kept until either
  // changes.
  void Plan(int sourceWidth, int sourceHeight, int width, int height);
  template <typename Source>
  Rows ScaleFrom(const Source& source, int sourceWidth, int sourceHeight, uint32_t* out, int pitch,
                 int width, int height, Stores stores, int first = 0, int last = 1 << 30);
  template <typename Source>
  const uint32_t* Line(const Source& source, int sourceWidth, int sy);

  int plannedFor_[4] = {0, 0, 0, 0};
  std::vector<Tap> rows_;
  std::vector<Span> spans_;
  std::vector<uint32_t> lines_;  // two source lines scaled across
  int width_ = 0;
  bool sameWidth_ = false;  // scaled only down: each line copied across
  int cached_[2] = {-1, -1};
};

// Mixes two 0xRRGGBB colours, giving b the share weight / 256.
inline uint32_t MixColours(uint32_t a, uint32_t b, uint32_t weight) {
  const uint32_t keep = 256 - weight;
  const uint32_t rb = (((a & 0xFF00FF) * keep + (b & 0xFF00FF) * weight) >> 8) & 0xFF00FF;
  const uint32_t g = (((a & 0x00FF00) * keep + (b & 0x00FF00) * weight) >> 8) & 0x00FF00;
  return rb | g;
}

}  // namespace live
