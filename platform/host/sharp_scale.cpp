#include "platform/host/sharp_scale.h"

#include <cstring>

namespace host {

void SharpScaler::Taps(int source, int target, std::vector<Tap>& taps) {
  taps.resize(static_cast<size_t>(target));
  for (int i = 0; i < target; ++i) {
    // Display pixel i spans [i, i + 1) · source / target in source pixels.
    const int64_t start = static_cast<int64_t>(i) * source;  // in 1/target units
    const int64_t end = start + source;
    const int first = static_cast<int>(start / target);
    const int64_t boundary = static_cast<int64_t>(first + 1) * target;
    uint32_t blend = 0;
    if (end > boundary && first + 1 < source) {
      // Magnifying, a display pixel meets at most two source pixels; when
      // shrinking, the nearest one stands for the rest.
      blend = source <= target ? static_cast<uint32_t>((end - boundary) * 256 / source) : 0;
    }
    taps[static_cast<size_t>(i)] = {first, blend};
  }
}

void SharpScaler::Scale(const Picture& picture, uint32_t* out, int pitch, int width, int height) {
  if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0) return;
  Taps(picture.width, width, columns_);
  Taps(picture.height, height, rows_);
  lines_.resize(static_cast<size_t>(picture.height) * static_cast<size_t>(width));
  for (int sy = 0; sy < picture.height; ++sy) {
    const uint32_t* source =
        &picture.pixels[static_cast<size_t>(sy) * static_cast<size_t>(picture.width)];
    uint32_t* line = &lines_[static_cast<size_t>(sy) * static_cast<size_t>(width)];
    for (int x = 0; x < width; ++x) {
      const Tap tap = columns_[static_cast<size_t>(x)];
      const uint32_t a = source[tap.first];
      line[x] = tap.blend ? MixColours(a, source[tap.first + 1], tap.blend) : a;
    }
  }
  for (int y = 0; y < height; ++y) {
    const Tap tap = rows_[static_cast<size_t>(y)];
    uint32_t* target = out + static_cast<ptrdiff_t>(y) * pitch;
    const uint32_t* a = &lines_[static_cast<size_t>(tap.first) * static_cast<size_t>(width)];
    if (!tap.blend) {
      std::memcpy(target, a, static_cast<size_t>(width) * sizeof(uint32_t));
      continue;
    }
    const uint32_t* b = a + width;
    for (int x = 0; x < width; ++x) target[x] = MixColours(a[x], b[x], tap.blend);
  }
}

}  // namespace host
