#include "apps/live/sharp_scale.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace live {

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

using Stores = SharpScaler::Stores;

#if defined(__SSE2__)
// a · (256 − weight) / 256 + b · weight / 256 for four pixels, channel by
// channel (the same arithmetic as MixColours).
inline __m128i Mix4(__m128i va, __m128i vb, __m128i wa, __m128i wb) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                                  _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                                    8);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                                  _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                                    8);
  return _mm_packus_epi16(lo, hi);
}

inline void Put4(uint32_t* out, __m128i v, Stores stores) {
  if (stores == Stores::Streaming) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  }
}

inline void Put1(uint32_t* out, uint32_t v, Stores stores) {
  if (stores == Stores::Streaming) {
    _mm_stream_si32(reinterpret_cast<int*>(out), static_cast<int>(v));
  } else {
    *out = v;
  }
}

// Pixels before the first 16-byte boundary of out (streaming stores of four
// pixels need it), at most width.
inline int LeadingPixels(const uint32_t* out, int width, Stores stores) {
  if (stores != Stores::Streaming) return 0;
  const int lead = static_cast<int>((16 - (reinterpret_cast<uintptr_t>(out) & 15)) & 15) / 4;
  return lead < width ? lead : width;
}
#endif

// One display line: a copy of the scaled source line a, or when weight is
// not 0 its mix with b.
void PutLine(uint32_t* out, const uint32_t* a, const uint32_t* b, int width, uint32_t weight,
             Stores stores) {
  int x = 0;
#if defined(__SSE2__)
  const int lead = LeadingPixels(out, width, stores);
  if (!weight) {
    for (; x < lead; ++x) Put1(out + x, a[x], stores);
    for (; x + 16 <= width; x += 16) {
      const __m128i* from = reinterpret_cast<const __m128i*>(a + x);
      const __m128i v0 = _mm_loadu_si128(from), v1 = _mm_loadu_si128(from + 1);
      const __m128i v2 = _mm_loadu_si128(from + 2), v3 = _mm_loadu_si128(from + 3);
      Put4(out + x, v0, stores);
      Put4(out + x + 4, v1, stores);
      Put4(out + x + 8, v2, stores);
      Put4(out + x + 12, v3, stores);
    }
    for (; x + 4 <= width; x += 4)
      Put4(out + x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), stores);
    for (; x < width; ++x) Put1(out + x, a[x], stores);
    return;
  }
  for (; x < lead; ++x) Put1(out + x, MixColours(a[x], b[x], weight), stores);
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(weight));
  const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(256 - weight));
  for (; x + 4 <= width; x += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    Put4(out + x, Mix4(va, vb, wa, wb), stores);
  }
  for (; x < width; ++x) Put1(out + x, MixColours(a[x], b[x], weight), stores);
#else
  (void)stores;
  if (!weight) {
    std::memcpy(out, a, static_cast<size_t>(width) * sizeof(uint32_t));
    return;
  }
  for (; x < width; ++x) out[x] = MixColours(a[x], b[x], weight);
#endif
}

// The pictures the scaler reads: source(i) is the colour of pixel i, counted
// from the picture's start; Copy puts count pixels from start into out.
struct PixelSource {
  const uint32_t* pixels;
  uint32_t operator()(size_t i) const { return pixels[i]; }
  void Copy(size_t start, int count, uint32_t* out) const {
    std::memcpy(out, pixels + start, static_cast<size_t>(count) * sizeof(uint32_t));
  }
};

struct NumberSource {
  const uint8_t* numbers;
  const uint32_t* colours;
  uint32_t operator()(size_t i) const { return colours[numbers[i]]; }
  // Eight colour numbers read at once and their colours stored four at a
  // time: half the time of one load and one store per pixel.
  void Copy(size_t start, int count, uint32_t* out) const {
    const uint8_t* from = numbers + start;
    const uint32_t* c = colours;
    int x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= count; x += 8) {
      uint64_t n;
      std::memcpy(&n, from + x, sizeof n);
      const __m128i low = _mm_set_epi32(
          static_cast<int>(c[(n >> 24) & 0xFF]), static_cast<int>(c[(n >> 16) & 0xFF]),
          static_cast<int>(c[(n >> 8) & 0xFF]), static_cast<int>(c[n & 0xFF]));
      const __m128i high = _mm_set_epi32(
          static_cast<int>(c[n >> 56]), static_cast<int>(c[(n >> 48) & 0xFF]),
          static_cast<int>(c[(n >> 40) & 0xFF]), static_cast<int>(c[(n >> 32) & 0xFF]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), high);
    }
#endif
    for (; x < count; ++x) out[x] = c[from[x]];
  }
};

}  // namespace

void SharpScaler::Plan(int sourceWidth, int sourceHeight, int width, int height) {
  const int key[4] = {sourceWidth, sourceHeight, width, height};
  if (std::memcmp(key, plannedFor_, sizeof key) == 0) return;
  std::memcpy(plannedFor_, key, sizeof key);
  std::vector<Tap> columns;
  Taps(sourceWidth, width, columns);
  Taps(sourceHeight, height, rows_);
  // Across, the display pixels form runs of one colour each: solid copies of
  // a source pixel, and single pixels mixing two.
  spans_.clear();
  for (const Tap& tap : columns) {
    if (!spans_.empty() && spans_.back().first == tap.first && spans_.back().blend == tap.blend) {
      ++spans_.back().count;
    } else {
      spans_.push_back({tap.first, tap.blend, 1});
    }
  }
  sameWidth_ = width == sourceWidth;
  // Each line with room for three pixels more (see Line).
  width_ = width + 3;
  lines_.resize(2 * static_cast<size_t>(width_));
}

// Source line sy scaled across, in one of two line buffers that stay in the
// cache while the display lines that copy or mix it are written (source: a
// PixelSource or a NumberSource).
template <typename Source>
const uint32_t* SharpScaler::Line(const Source& source, int sourceWidth, int sy) {
  uint32_t* slot = &lines_[static_cast<size_t>(sy & 1) * static_cast<size_t>(width_)];
  if (cached_[sy & 1] == sy) return slot;
  cached_[sy & 1] = sy;
  const size_t start = static_cast<size_t>(sy) * static_cast<size_t>(sourceWidth);
  // A copy of its own: what it reads through stays in registers, not
  // reloaded after every store into the line.
  const Source get = source;
  if (sameWidth_) {
    get.Copy(start, sourceWidth, slot);
    return slot;
  }
  uint32_t* next = slot;
  for (const Span& span : spans_) {
    const size_t i = start + static_cast<size_t>(span.first);
    const uint32_t a = get(i);
    const uint32_t colour = span.blend ? MixColours(a, get(i + 1), span.blend) : a;
#if defined(__SSE2__)
    // Whole groups of four, the last reaching past the span into the next
    // one's pixels (or the slack after the line), which that span overwrites.
    const __m128i four = _mm_set1_epi32(static_cast<int>(colour));
    for (int k = 0; k < span.count; k += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(next + k), four);
    next += span.count;
#else
    for (int k = 0; k < span.count; ++k) *next++ = colour;
#endif
  }
  return slot;
}

template <typename Source>
SharpScaler::Rows SharpScaler::ScaleFrom(const Source& source, int sourceWidth, int sourceHeight,
                                         uint32_t* out, int pitch, int width, int height,
                                         Stores stores, int first, int last) {
  Rows rows{0, 0};
  if (width <= 0 || height <= 0 || sourceWidth <= 0 || sourceHeight <= 0 || first > last)
    return rows;
  Plan(sourceWidth, sourceHeight, width, height);
  cached_[0] = cached_[1] = -1;
  // The rows showing a line lie together: the taps go down the picture.
  int y = 0;
  while (y < height) {
    const Tap tap = rows_[static_cast<size_t>(y)];
    if (tap.first + (tap.blend ? 1 : 0) >= first) break;
    ++y;
  }
  rows.from = rows.to = y;
  for (; y < height; ++y) {
    const Tap tap = rows_[static_cast<size_t>(y)];
    if (tap.first > last) break;
    const uint32_t* a = Line(source, sourceWidth, tap.first);
    const uint32_t* b = tap.blend ? Line(source, sourceWidth, tap.first + 1) : a;
    PutLine(out + static_cast<ptrdiff_t>(y) * pitch, a, b, width, tap.blend, stores);
    rows.to = y + 1;
  }
#if defined(__SSE2__)
  if (stores == Stores::Streaming) _mm_sfence();
#endif
  return rows;
}

void SharpScaler::Scale(const pc::Picture& picture, uint32_t* out, int pitch, int width, int height,
                        Stores stores) {
  ScaleLines(picture, out, pitch, width, height, 0, picture.height - 1, stores);
}

SharpScaler::Rows SharpScaler::ScaleLines(const pc::Picture& picture, uint32_t* out, int pitch,
                                          int width, int height, int first, int last,
                                          Stores stores) {
  if (picture.pixels.size() < static_cast<size_t>(std::max(picture.width, 0)) *
                                  static_cast<size_t>(std::max(picture.height, 0)))
    return {0, 0};
  return ScaleFrom(PixelSource{picture.pixels.data()}, picture.width, picture.height, out, pitch,
                   width, height, stores, first, last);
}

void SharpScaler::Scale(const uint8_t* numbers, const uint32_t (&colours)[256], int sourceWidth,
                        int sourceHeight, uint32_t* out, int pitch, int width, int height,
                        Stores stores) {
  ScaleFrom(NumberSource{numbers, colours}, sourceWidth, sourceHeight, out, pitch, width, height,
            stores);
}

}  // namespace live
