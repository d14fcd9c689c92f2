// Area scaling: each output pixel is the average of the source pixels it
// covers, weighted by how much of each it covers, in whole numbers so that
// the same picture gives the same bytes everywhere. Whole factors come out as
// plain repetition; elsewhere only the pixels across a source edge blend.
#pragma once

#include <cstdint>
#include <vector>

namespace tools {

// The source pixels one output pixel covers along an axis, from `first` on,
// with their overlap in units of 1 / target of a source pixel: the weights
// of a span add up to `source`.
struct AreaSpan {
  int first = 0;
  std::vector<int64_t> weights;
};

// The spans of `target` output pixels over `source` source pixels.
std::vector<AreaSpan> AreaSpans(int source, int target);

// A source of width x height 0xRRGGBB pixels area-scaled to outWidth x
// outHeight, each channel rounded to the nearest.
std::vector<uint32_t> AreaScale(const std::vector<uint32_t>& source, int width, int height,
                                int outWidth, int outHeight);

}  // namespace tools
