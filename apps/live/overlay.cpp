#include "apps/live/overlay.h"

#include <cstdio>
#include <mutex>

#include "effects/effects.h"
#include "effects/tick_count.h"
#include "player/player.h"
#include "show/show.h"

namespace live {

const char* EffectTypeName(uint16_t type) {
  switch (type) {
    case 0:
      return "rays";
    case 2:
      return "angle wave";
    case 3:
      return "radius wave";
    case 4:
      return "half radius wave";
    case 5:
      return "radius wave, angle shift";
    case 6:
      return "radius wave twist";
    default:
      return "?";
  }
}

void Overlay::DropOld(Time now) {
  while (frameCount_ > 0 && now - frames_[oldest_] > std::chrono::seconds(1)) {
    oldest_ = (oldest_ + 1) % kFrameTimes;
    --frameCount_;
  }
}

void Overlay::CountFrame() {
  const Time now = std::chrono::steady_clock::now();
  DropOld(now);
  if (frameCount_ == kFrameTimes) {
    oldest_ = (oldest_ + 1) % kFrameTimes;
    --frameCount_;
  }
  frames_[(oldest_ + frameCount_) % kFrameTimes] = now;
  ++frameCount_;
}

// The next line, written over the string kept from an earlier call (its
// memory reused).
void Overlay::Put(const char* text) {
  if (lineCount_ == lines_.size()) lines_.emplace_back();
  lines_[lineCount_++].assign(text);
}

std::span<const std::string> Overlay::Lines(pc::Machine& machine) {
  DropOld(std::chrono::steady_clock::now());
  uint16_t shown, type, previous, tickCount;
  uint8_t scheme, order, pattern, row;
  bool sound;
  {
    // Interrupt context (the tick service, the rows) runs with this lock held.
    std::lock_guard lock(machine.cpu().ContextLock());
    shown = effectsShown;
    type = currentEffect;
    previous = previousEffect;
    scheme = effectScheme;
    order = orderPosition;
    pattern = currentPattern;
    row = currentRow;
    sound = soundPresent;
    tickCount = EffectTickCount.Load();
  }
  lineCount_ = 0;
  char text[64];
  if (machine.vga().IsTextMode()) {
    Put("text screen");
  } else {
    // The opening effect until the first pick; then picked effect shown + 1.
    const bool opening = previous == 99;
    std::snprintf(text, sizeof text, "effect %u/45 type %u", opening ? 1u : shown + 2u,
                  opening ? 0u : type);
    Put(text);
    Put(EffectTypeName(opening ? 0 : type));
    std::snprintf(text, sizeof text, "palette scheme %u", scheme);
    Put(text);
  }
  if (sound) {
    std::snprintf(text, sizeof text, "order %u pattern %u row %u", order,
                  pattern > 0 ? pattern - 1 : 0, row > 0 ? row - 1 : 0);
  } else {
    std::snprintf(text, sizeof text, "no card");
  }
  Put(text);
  std::snprintf(text, sizeof text, "ticks %llu effect %u",
                static_cast<unsigned long long>(machine.ProgramTicks()), tickCount);
  Put(text);
  std::snprintf(text, sizeof text, "%zu frames/s", frameCount_);
  Put(text);
  return {lines_.data(), lineCount_};
}

void Overlay::Draw(pc::Picture& picture, std::span<const std::string> lines) {
  const int rowStep = picture.height <= 200 ? 2 : 1;  // 8 x 8 from the 8 x 16 font
  const int cellHeight = 16 / rowStep;
  size_t longest = 0;
  for (const std::string& line : lines) longest = std::max(longest, line.size());
  const int boxWidth = std::min(picture.width, static_cast<int>(longest) * 8 + 4);
  const int boxHeight = std::min(picture.height, static_cast<int>(lines.size()) * cellHeight + 4);
  for (int y = 0; y < boxHeight; ++y)
    for (int x = 0; x < boxWidth; ++x) {
      uint32_t& p = picture.pixels[static_cast<size_t>(y * picture.width + x)];
      p = (p >> 2) & 0x3F3F3F;  // a quarter of the picture's brightness
    }
  for (size_t l = 0; l < lines.size(); ++l) {
    for (size_t c = 0; c < lines[l].size(); ++c) {
      const auto glyph = pc::kVgaFont8x16[static_cast<uint8_t>(lines[l][c])];
      for (int gy = 0; gy < cellHeight; ++gy) {
        const int y = 2 + static_cast<int>(l) * cellHeight + gy;
        if (y >= picture.height) break;
        // Two font rows folded into one on short pictures.
        const uint8_t bits =
            static_cast<uint8_t>(glyph[gy * rowStep] | glyph[gy * rowStep + rowStep - 1]);
        for (int gx = 0; gx < 8; ++gx) {
          const int x = 2 + static_cast<int>(c) * 8 + gx;
          if (x >= picture.width) break;
          if (bits & (0x80 >> gx))
            picture.pixels[static_cast<size_t>(y * picture.width + x)] = 0xFFFF55;
        }
      }
    }
  }
}

}  // namespace live
