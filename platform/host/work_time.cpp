#include "platform/host/work_time.h"

#include <algorithm>

namespace host {

namespace {
constexpr uint64_t kClocks[WorkTime::kKinds] = {
    work_model::kPortRead8, work_model::kPortWrite8, work_model::kPortWrite16,
    work_model::kSine,      work_model::kCosine,     work_model::kRound,
};
}  // namespace

void WorkTime::Start(pc::Nanoseconds now) {
  Reset();
  due_ = now;
  running_.store(true, std::memory_order_relaxed);
}

void WorkTime::Reset() {
  running_.store(false, std::memory_order_relaxed);
  textureCharged_ = conversionCharged_ = false;
  for (uint64_t& count : counts_) count = 0;
  totalClocks_ = owedClocks_ = 0;
  due_ = 0;
}

void WorkTime::Add(uint64_t clocks) {
  totalClocks_ += clocks;
  owedClocks_ += clocks;
}

void WorkTime::Charge(Kind kind) {
  if (!Running()) return;
  if (kind == kSine && !textureCharged_) {
    // The texture is complete when the polar map takes its first sine.
    textureCharged_ = true;
    Add(work_model::kTexels * work_model::kTextureClocksPerTexel);
  }
  ++counts_[kind];
  Add(kClocks[kind]);
}

void WorkTime::ChargeModuleConversion() {
  if (!Running() || conversionCharged_) return;
  conversionCharged_ = true;
  Add(work_model::kBuiltInPatterns * work_model::kCellsPerPattern *
      work_model::kConversionClocksPerCell);
}

pc::Nanoseconds WorkTime::TakeDue(pc::Nanoseconds atLeast) {
  const pc::Nanoseconds owed =
      static_cast<pc::Nanoseconds>(owedClocks_) * work_model::kNanosecondsPerClock;
  if (owed == 0 || owed < atLeast) return -1;
  owedClocks_ = 0;
  due_ += owed;
  return due_;
}

void WorkTime::Rebase(pc::Nanoseconds now) {
  due_ = std::max(due_, now);
}

}  // namespace host
