#include "apps/live/sharp_scale.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// out = a · (256 − weight) / 256 + b · weight / 256, channel by channel.
void MixLines(uint32_t* out, const uint32_t* a, const uint32_t* b, int width, uint32_t weight) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(weight));
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(256 - weight));
  for (; x + 4 <= width; x += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                       8);
    const __m128i hi =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                       8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < width; ++x) out[x] = MixColours(a[x], b[x], weight);
}

}  // namespace

void SharpScaler::Scale(const Picture& picture, uint32_t* out, int pitch, int width, int height) {
  if (width <= 0 || height <= 0 || picture.width <= 0 || picture.height <= 0) return;
  Taps(picture.width, width, columns_);
  Taps(picture.height, height, rows_);
  // Across, the display pixels form runs of one colour each: solid copies of
  // a source pixel, and single pixels mixing two.
  spans_.clear();
  for (const Tap& tap : columns_) {
    if (!spans_.empty() && spans_.back().first == tap.first && spans_.back().blend == tap.blend) {
      ++spans_.back().count;
    } else {
      spans_.push_back({tap.first, tap.blend, 1});
    }
  }
  // Down the picture, each source line is scaled across once, into one of
  // two line buffers that stay in the cache; display lines copy or mix them.
  lines_.resize(2 * static_cast<size_t>(width));
  int cached[2] = {-1, -1};
  auto line = [&](int sy) -> const uint32_t* {
    uint32_t* slot = &lines_[static_cast<size_t>(sy & 1) * static_cast<size_t>(width)];
    if (cached[sy & 1] != sy) {
      cached[sy & 1] = sy;
      const uint32_t* source =
          &picture.pixels[static_cast<size_t>(sy) * static_cast<size_t>(picture.width)];
      uint32_t* next = slot;
      for (const Span& span : spans_) {
        const uint32_t a = source[span.first];
        const uint32_t colour = span.blend ? MixColours(a, source[span.first + 1], span.blend) : a;
        for (int i = 0; i < span.count; ++i) *next++ = colour;
      }
    }
    return slot;
  };
  for (int y = 0; y < height; ++y) {
    const Tap tap = rows_[static_cast<size_t>(y)];
    uint32_t* target = out + static_cast<ptrdiff_t>(y) * pitch;
    const uint32_t* a = line(tap.first);
    if (!tap.blend) {
      std::memcpy(target, a, static_cast<size_t>(width) * sizeof(uint32_t));
      continue;
    }
    MixLines(target, a, line(tap.first + 1), width, tap.blend);
  }
}

}  // namespace host
