#include "tools/common/area_scale.h"

#include <algorithm>

namespace tools {

std::vector<AreaSpan> AreaSpans(int source, int target) {
  std::vector<AreaSpan> spans(static_cast<size_t>(target));
  for (int out = 0; out < target; ++out) {
    const int64_t from = int64_t{out} * source, to = int64_t{out + 1} * source;
    AreaSpan& span = spans[static_cast<size_t>(out)];
    span.first = static_cast<int>(from / target);
    for (int64_t i = span.first; i < source && i * target < to; ++i) {
      const int64_t overlap = std::min(to, (i + 1) * target) - std::max(from, i * target);
      if (overlap > 0) span.weights.push_back(overlap);
    }
  }
  return spans;
}

std::vector<uint32_t> AreaScale(const std::vector<uint32_t>& source, int width, int height,
                                int outWidth, int outHeight) {
  const std::vector<AreaSpan> columns = AreaSpans(width, outWidth);
  const std::vector<AreaSpan> rows = AreaSpans(height, outHeight);
  const int64_t total = int64_t{width} * height;
  std::vector<uint32_t> out(static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight));
  for (int y = 0; y < outHeight; ++y) {
    const AreaSpan& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < outWidth; ++x) {
      const AreaSpan& column = columns[static_cast<size_t>(x)];
      int64_t sum[3] = {0, 0, 0};
      for (size_t j = 0; j < row.weights.size(); ++j) {
        const uint32_t* line = &source[static_cast<size_t>(row.first + static_cast<int>(j)) *
                                           static_cast<size_t>(width) +
                                       static_cast<size_t>(column.first)];
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const int64_t w = row.weights[j] * column.weights[i];
          sum[0] += w * ((line[i] >> 16) & 0xFF);
          sum[1] += w * ((line[i] >> 8) & 0xFF);
          sum[2] += w * (line[i] & 0xFF);
        }
      }
      uint32_t p = 0;
      for (int64_t s : sum) p = (p << 8) | static_cast<uint32_t>((s + total / 2) / total);
      out[static_cast<size_t>(y) * static_cast<size_t>(outWidth) + static_cast<size_t>(x)] = p;
    }
  }
  return out;
}

}  // namespace tools
