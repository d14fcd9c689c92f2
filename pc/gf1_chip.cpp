// The emulated GF1 card's host interface and register file, and the output's
// time line; the voices are rendered and mixed in gf1_mixer.cpp.
#include "pc/gf1_chip.h"

#include <algorithm>
#include <cmath>

namespace pc {

using namespace gf1;

namespace {

// Card memory is followed by a copy of byte 0 (the neighbour of the last
// byte) and two bytes of padding for 32-bit reads.
constexpr uint32_t kMemoryPadding = 3;
constexpr int kMinimumVoices = 14;
// 617,400 / 10^9 reduced: 3,087 / 5,000,000.
constexpr int64_t kFramesPerNanosecondUnit = 3087;
constexpr int64_t kNanosecondsPerFrameUnit = 5000000;

// The live output's time base trails the clock by this much, and jumps to
// it when a stall has put it this far off.
constexpr double kLiveLag = 3e6;
constexpr double kLiveResync = 50e6;
// Writes kept for the audio thread before the oldest is applied anyway.
constexpr size_t kMaxPending = 1u << 20;

// The high and low words of a 20.9 address register pair.
uint32_t WithHigh(uint32_t address, uint16_t high) {
  return (address & 0xFFFFu) | (uint32_t(high & 0x1FFFu) << 16);
}
uint32_t WithLow(uint32_t address, uint16_t low) {
  return (address & ~0xFFFFu) | low;
}
uint16_t HighOf(uint32_t address) {
  return uint16_t((address >> 16) & 0x1FFF);
}
uint16_t LowOf(uint32_t address) {
  return uint16_t(address & 0xFFFF);
}

}  // namespace

Gf1Chip::Gf1Chip(const Clock& clock, bool sharedByThreads)
    : clock_(clock),
      virtual_(clock.IsVirtual()),
      shared_(sharedByThreads),
      memory_(kMemorySize + kMemoryPadding, 0),
      left_(kChunkFrames),
      right_(kChunkFrames),
      samples_(kChunkFrames) {
  for (Gf1Voice& v : voices_) UpdateGains(v);
}

Gf1Chip::~Gf1Chip() = default;

void Gf1Chip::Attach(PortBus& bus, uint16_t base) {
  base_ = base;
  for (const uint16_t block : {kLowPortBlock, kHighPortBlock})
    bus.Claim(uint16_t(base + block), uint16_t(base + block + kPortBlockLast), this);
}

// ---- Ports ----------------------------------------------------------------------

uint8_t Gf1Chip::Read8(uint16_t port) {
  const auto lock = Hold();
  switch (uint16_t(port - base_)) {
    case kInterruptStatusPort: {
      SyncLocked();
      bool pending = false;
      for (const Gf1Voice& v : voices_) pending |= (v.control & kVoiceInterruptPending) != 0;
      return pending ? kStatusVoiceInterrupt : 0x00;
    }
    case kVoiceSelectPort:
      return voiceSelect_;
    case kRegisterSelectPort:
      return registerSelect_;
    case kDataLowPort:
      return ReadRegister(true);
    case kDataHighPort:
      return ReadRegister(false);
    case kMemoryDataPort:
      return uint8_t(memory_[MemoryAddress()]);
    default:
      return 0xFF;
  }
}

void Gf1Chip::Write8(uint16_t port, uint8_t value) {
  const auto lock = Hold();
  switch (uint16_t(port - base_)) {
    case kMixControlPort:
      Submit({clock_.Now(), kMixEvent, value, 0});
      break;
    case kVoiceSelectPort:
      voiceSelect_ = value;
      break;
    case kRegisterSelectPort:
      registerSelect_ = value;
      dataLow_ = 0;
      break;
    case kDataLowPort:
      dataLow_ = value;
      break;
    case kDataHighPort:
      ExecuteRegister(uint16_t((value << 8) | dataLow_), clock_.Now());
      break;
    case kMemoryDataPort:
      WriteMemory(MemoryAddress(), value);
      break;
    default:
      break;
  }
}

void Gf1Chip::Write16(uint16_t port, uint16_t value) {
  if (uint16_t(port - base_) != kDataLowPort) {
    PortDevice::Write16(port, value);
    return;
  }
  const auto lock = Hold();
  dataLow_ = uint8_t(value & 0xFF);
  ExecuteRegister(value, clock_.Now());
}

// The card-memory address that the memory data port reads and writes.
uint32_t Gf1Chip::MemoryAddress() const {
  return (uint32_t(memoryAddressHigh_ & 0x0F) << 16) | memoryAddressLow_;
}

void Gf1Chip::WriteMemory(uint32_t address, uint8_t value) {
  // Under a virtual clock the frames before the write still see the old byte.
  if (virtual_) SyncLocked();
  memory_[address] = int8_t(value);
  if (address == 0) memory_[kMemorySize] = int8_t(value);
}

// A register's data word: the byte at the high data port high, the byte at
// the low data port low. An 8-bit register takes the high byte.
void Gf1Chip::ExecuteRegister(uint16_t data, Nanoseconds time) {
  const uint8_t reg = registerSelect_;
  const uint16_t value = IsWideRegister(reg) ? data : uint16_t(data >> 8);
  if (reg <= kLastVoiceRegister) {
    Submit({time, reg, value, voiceSelect_});
  } else if (reg == kActiveVoices || reg == kReset) {
    Submit({time, reg, value, 0});
  } else if (reg == kMemoryAddressLow) {
    memoryAddressLow_ = value;
  } else if (reg == kMemoryAddressHigh) {
    memoryAddressHigh_ = uint8_t(value);
  } else if (reg >= kFirstGlobal && reg < kFirstGlobal + globals_.size()) {
    globals_[reg - kFirstGlobal] = uint8_t(value);
  }
}

void Gf1Chip::Submit(const Event& event) {
  if (virtual_) {
    RenderUntilLocked(event.time);
    Apply(event);
    return;
  }
  pending_.push_back(event);
  if (pending_.size() > kMaxPending) {
    Apply(pending_.front());
    pending_.pop_front();
  }
}

void Gf1Chip::Apply(const Event& e) {
  if (e.reg == kMixEvent) {
    mixControl_ = uint8_t(e.value);
    return;
  }
  if (e.reg == kReset) {
    reset_ = uint8_t(e.value & (kResetRun | kResetDacOutput | kResetInterrupts));
    return;
  }
  if (e.reg == kActiveVoices) {
    // Frames already rendered keep their times; the next starts a segment.
    const int oldVoices = ActiveVoices();
    segmentTime_ += TimeOfFrames(framesRendered_ - segmentFrame_, oldVoices);
    segmentFrame_ = framesRendered_;
    activeVoices_ = uint8_t(e.value);
    return;
  }
  if (e.voice >= kVoiceCount) return;
  Gf1Voice& v = voices_[e.voice];
  switch (e.reg) {
    case kVoiceControl: {
      uint8_t control = uint8_t(e.value & ~kVoiceInterruptPending);
      if (control & kVoiceStop) control |= kVoiceStopped;
      if (control & kVoiceLoopInterrupt) control |= v.control & kVoiceInterruptPending;
      v.control = control;
      break;
    }
    case kFrequency:
      v.frequency = e.value;
      break;
    case kLoopStartHigh:
      v.loopStart = WithHigh(v.loopStart, e.value);
      break;
    case kLoopStartLow:
      v.loopStart = WithLow(v.loopStart, e.value);
      break;
    case kLoopEndHigh:
      v.loopEnd = WithHigh(v.loopEnd, e.value);
      break;
    case kLoopEndLow:
      v.loopEnd = WithLow(v.loopEnd, e.value);
      break;
    case kRampRate:
      v.rampRate = uint8_t(e.value);
      break;
    case kRampStart:
      v.rampStart = uint8_t(e.value);
      break;
    case kRampEnd:
      v.rampEnd = uint8_t(e.value);
      break;
    case kVolume:
      v.volume = e.value;
      UpdateGains(v);
      break;
    case kPositionHigh:
      v.position = WithHigh(v.position, e.value);
      break;
    case kPositionLow:
      v.position = WithLow(v.position, e.value);
      break;
    case kPan:
      v.pan = uint8_t(e.value & 0x0F);
      UpdateGains(v);
      break;
    case kRampControl:
      v.rampControl = uint8_t(e.value);
      break;
    default:
      break;
  }
}

// The value of a synthesiser register as the processor would read it now:
// under a live clock, the audio thread's state with the writes it has not
// reached yet laid over it.
uint16_t Gf1Chip::SynthRegister(uint8_t voice, uint8_t reg) {
  SyncLocked();
  for (auto it = pending_.rbegin(); it != pending_.rend(); ++it) {
    if (it->reg != reg || (reg <= kLastVoiceRegister && it->voice != voice)) continue;
    if (reg == kVoiceControl)
      return uint8_t((it->value & ~kVoiceInterruptPending) |
                     ((it->value & kVoiceStop) ? kVoiceStopped : 0));
    if (reg != kLoopStartHigh && reg != kLoopEndHigh && reg != kPositionHigh) return it->value;
    return uint16_t(it->value & 0x1FFF);
  }
  if (reg == kActiveVoices) return activeVoices_;
  if (reg == kReset) return reset_;
  if (voice >= kVoiceCount) return 0;
  const Gf1Voice& v = voices_[voice];
  switch (reg) {
    case kVoiceControl:
      return v.control;
    case kFrequency:
      return v.frequency;
    case kLoopStartHigh:
      return HighOf(v.loopStart);
    case kLoopStartLow:
      return LowOf(v.loopStart);
    case kLoopEndHigh:
      return HighOf(v.loopEnd);
    case kLoopEndLow:
      return LowOf(v.loopEnd);
    case kRampRate:
      return v.rampRate;
    case kRampStart:
      return v.rampStart;
    case kRampEnd:
      return v.rampEnd;
    case kVolume:
      return v.volume;
    case kPositionHigh:
      return HighOf(v.position);
    case kPositionLow:
      return LowOf(v.position);
    case kPan:
      return v.pan;
    case kRampControl:
      return v.rampControl;
    default:
      return 0;
  }
}

uint8_t Gf1Chip::ReadRegister(bool lowByte) {
  const uint8_t reg = registerSelect_;
  if (reg >= ReadNumber(kVoiceControl) && reg <= ReadNumber(kActiveVoices)) {
    const uint8_t r = uint8_t(reg - kReadOffset);
    const uint16_t value = SynthRegister(voiceSelect_, r);
    if (!IsWideRegister(r)) return uint8_t(value);
    return uint8_t(lowByte ? value & 0xFF : value >> 8);
  }
  if (reg == kInterruptSource) {
    // Interrupt source: bit 7 clear with the voice in bits 0 to 4 for a
    // voice at its loop end with its interrupt on; reading acknowledges it.
    SyncLocked();
    for (int i = 0; i < kVoiceCount; ++i) {
      if (voices_[i].control & kVoiceInterruptPending) {
        voices_[i].control &= uint8_t(~kVoiceInterruptPending);
        return uint8_t(kSourceVoiceAtLoopEnd | i);
      }
    }
    return kSourceNone;
  }
  if (reg == kReset) return uint8_t(SynthRegister(0, kReset));
  if (reg == kDmaControl || reg == kSamplingControl) {
    // Reading acknowledges the DMA and sampling interrupts.
    uint8_t& stored = globals_[reg - kFirstGlobal];
    const uint8_t value = stored;
    stored &= uint8_t(~kInterruptCame);
    return value;
  }
  if (reg >= kFirstGlobal && reg < kFirstGlobal + globals_.size())
    return globals_[reg - kFirstGlobal];
  return 0xFF;
}

// ---- The time line ----------------------------------------------------------------

int Gf1Chip::ActiveVoices() const {
  return std::max(kMinimumVoices, (activeVoices_ & 0x1F) + 1);
}

uint32_t Gf1Chip::OutputRate() const {
  const auto lock = Hold();
  return kRateTimesVoices / uint32_t(ActiveVoices());
}

uint64_t Gf1Chip::FramesBefore(Nanoseconds t) const {
  if (t <= segmentTime_) return segmentFrame_;
  return segmentFrame_ + FramesInTime(t - segmentTime_, ActiveVoices());
}

// Frames a nanosecond: 617,400 / (10^9 N) = 3,087 / (5,000,000 N); the
// products are formed in 128 bits, exact for any time.
uint64_t Gf1Chip::FramesInTime(Nanoseconds span, int voices) {
  if (span <= 0) return 0;
  return uint64_t(MulDivCeil(span, kFramesPerNanosecondUnit, kNanosecondsPerFrameUnit * voices));
}

Nanoseconds Gf1Chip::TimeOfFrames(uint64_t frames, int voices) {
  const Int128 scaled = Int128{frames} * kNanosecondsPerFrameUnit * voices;
  return Saturate64((scaled + kFramesPerNanosecondUnit - 1) / kFramesPerNanosecondUnit);
}

void Gf1Chip::SyncLocked() {
  if (virtual_) RenderUntilLocked(clock_.Now());
}

void Gf1Chip::RenderUntil(Nanoseconds t) {
  const auto lock = Hold();
  if (virtual_) RenderUntilLocked(t);
}

void Gf1Chip::RenderUntilLocked(Nanoseconds t) {
  if (t <= renderedTo_) return;
  renderedTo_ = t;
  const uint64_t target = FramesBefore(t);
  if (target <= framesRendered_) return;
  const size_t frames = size_t(target - framesRendered_);
  const size_t at = output_.size();
  output_.resize(at + 2 * frames);
  RenderFrames(output_.data() + at, frames);
}

std::vector<int16_t> Gf1Chip::TakeOutput() {
  std::vector<int16_t> taken;
  TakeOutput(taken);
  return taken;
}

void Gf1Chip::TakeOutput(std::vector<int16_t>& into) {
  const auto lock = Hold();
  into.clear();
  into.swap(output_);
}

uint64_t Gf1Chip::FramesRendered() const {
  const auto lock = Hold();
  return framesRendered_;
}

void Gf1Chip::Pull(int16_t* stereo, size_t frames, Nanoseconds late) {
  const auto lock = Hold();
  if (virtual_) {
    std::fill(stereo, stereo + 2 * frames, int16_t(0));
    return;
  }
  const double now = double(clock_.Now() - std::max<Nanoseconds>(0, late));
  const double frameTime = double(kSecond) * ActiveVoices() / kRateTimesVoices;
  // Where this block should start for its end to trail the clock by the lag.
  const double target = now - kLiveLag - double(frames) * frameTime;
  if (!liveStarted_ || std::abs(target - liveNext_) > kLiveResync) {
    liveNext_ = target;
    liveStarted_ = true;
  }
  // Drift between the sound device and the clock is taken out slowly.
  const double slew =
      std::clamp((target - liveNext_) * 0.05 / double(frames), -0.01 * frameTime, 0.01 * frameTime);
  const double step = frameTime + slew;
  size_t done = 0;
  while (done < frames) {
    // Every write made up to now is queued; frames never lie after now.
    const double frameAt = std::min(liveNext_, now);
    while (!pending_.empty() && double(pending_.front().time) <= frameAt) {
      Apply(pending_.front());
      pending_.pop_front();
    }
    size_t run = frames - done;
    if (!pending_.empty()) {
      const double until = std::ceil((double(pending_.front().time) - liveNext_) / step);
      run = std::min(run, size_t(std::max(1.0, until)));
    }
    RenderFrames(stereo + 2 * done, run);
    liveNext_ += double(run) * step;
    done += run;
  }
  liveNext_ = std::min(liveNext_, now);
}

size_t Gf1Chip::PendingWrites() {
  const auto lock = Hold();
  return pending_.size();
}

// ---- Inspection -------------------------------------------------------------------

Gf1Voice Gf1Chip::Voice(int voice) {
  const auto lock = Hold();
  SyncLocked();
  return voices_[size_t(voice) % kVoiceCount];
}

uint8_t Gf1Chip::MixControl() {
  const auto lock = Hold();
  SyncLocked();
  return mixControl_;
}

uint8_t Gf1Chip::ResetRegister() {
  const auto lock = Hold();
  SyncLocked();
  return reset_;
}

uint8_t Gf1Chip::ActiveVoicesRegister() {
  const auto lock = Hold();
  SyncLocked();
  return activeVoices_;
}

uint8_t Gf1Chip::MemoryByte(uint32_t address) {
  const auto lock = Hold();
  return uint8_t(memory_[address & (kMemorySize - 1)]);
}

}  // namespace pc
