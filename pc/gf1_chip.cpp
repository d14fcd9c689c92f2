#include "pc/gf1_chip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace host {

namespace {

constexpr size_t kChunkFrames = 512;
// Card memory is followed by a copy of byte 0 (the neighbour of the last
// byte) and two bytes of padding for 32-bit reads.
constexpr uint32_t kMemoryPadding = 3;
constexpr int kMinimumVoices = 14;
// 617,400 / 10^9 reduced: 3,087 / 5,000,000.
constexpr uint64_t kFramesPerNanosecondUnit = 3087;
constexpr uint64_t kNanosecondsPerFrameUnit = 5000000;
constexpr uint32_t kPositionMask = 0x1FFFFFFFu;  // 20.9 fixed point

// Voice control bits.
constexpr uint8_t kStopped = 0x01;
constexpr uint8_t kStop = 0x02;
constexpr uint8_t kLoop = 0x08;
constexpr uint8_t kBidirectional = 0x10;
constexpr uint8_t kLoopInterrupt = 0x20;
constexpr uint8_t kBackwards = 0x40;
constexpr uint8_t kInterruptPending = 0x80;

// Reset register bits.
constexpr uint8_t kRun = 0x01;
constexpr uint8_t kDacOutput = 0x02;
// Mix control: bit 1 set turns the line output off.
constexpr uint8_t kLineOutputOff = 0x02;

// The live output's time base trails the clock by this much, and jumps to
// it when a stall has put it this far off.
constexpr double kLiveLag = 3e6;
constexpr double kLiveResync = 50e6;
// Writes kept for the audio thread before the oldest is applied anyway.
constexpr size_t kMaxPending = 1u << 20;

bool IsWideRegister(uint8_t reg) {
  switch (reg) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x42:
    case 0x43:
      return true;
    default:
      return false;
  }
}

uint32_t WithHigh(uint32_t address, uint16_t high) {
  return (address & 0xFFFFu) | (uint32_t(high & 0x1FFFu) << 16);
}
uint32_t WithLow(uint32_t address, uint16_t low) {
  return (address & ~0xFFFFu) | low;
}

// Four lanes of the mix, as GCC and Clang vector types.
typedef int32_t Int4 __attribute__((vector_size(16)));
typedef float Float4 __attribute__((vector_size(16)));

Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store4(float* p, Float4 v) {
  std::memcpy(p, &v, sizeof v);
}

// Samples k frames of one voice moving by step (1/512 sample) per frame,
// interpolating between neighbouring bytes on the 9-bit fraction; full scale
// is 65,536.
void SampleRunPortable(const int8_t* memory, uint32_t position, uint32_t step, size_t k,
                       int32_t* __restrict out) {
  for (size_t i = 0; i < k; ++i, position += step) {
    const int32_t a = memory[position >> 9];
    const int32_t b = memory[(position >> 9) + 1];
    out[i] = a * 512 + (b - a) * int32_t(position & 511u);
  }
}

#if defined(__x86_64__)
// The same eight frames at a time, with the byte pairs gathered as 32-bit
// words (card memory has padding past its end for this).
__attribute__((target("avx2"))) void SampleRunAvx2(const int8_t* memory, uint32_t position,
                                                   uint32_t step, size_t k,
                                                   int32_t* __restrict out) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(int32_t(position)),
                               _mm256_mullo_epi32(lanes, _mm256_set1_epi32(int32_t(step))));
  const __m256i advance = _mm256_set1_epi32(int32_t(8 * step));
  const __m256i fractionMask = _mm256_set1_epi32(511);
  size_t i = 0;
  for (; i + 8 <= k; i += 8) {
    const __m256i word =
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(memory), _mm256_srli_epi32(p, 9), 1);
    const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(word, 24), 24);
    const __m256i b = _mm256_srai_epi32(_mm256_slli_epi32(word, 16), 24);
    const __m256i fraction = _mm256_and_si256(p, fractionMask);
    const __m256i sample = _mm256_add_epi32(_mm256_slli_epi32(a, 9),
                                            _mm256_mullo_epi32(_mm256_sub_epi32(b, a), fraction));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sample);
    p = _mm256_add_epi32(p, advance);
  }
  SampleRunPortable(memory, position + uint32_t(i) * step, step, k - i, out + i);
}
#endif

// Samples k frames of one voice moving by step (1/512 sample) per frame,
// interpolating between neighbouring bytes on the 9-bit fraction; full scale
// is 65,536.
void SampleRun(const int8_t* memory, uint32_t position, int32_t step, size_t k, int32_t* out) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return SampleRunAvx2(memory, position, uint32_t(step), k, out);
#endif
  SampleRunPortable(memory, position, uint32_t(step), k, out);
}

// Adds k samples at the voice's two gains to the chunk's mix, four at a time.
void MixRun(const int32_t* __restrict samples, size_t k, float gainLeft, float gainRight,
            float* __restrict left, float* __restrict right) {
  const Float4 gl = {gainLeft, gainLeft, gainLeft, gainLeft};
  const Float4 gr = {gainRight, gainRight, gainRight, gainRight};
  size_t i = 0;
  for (; i + 4 <= k; i += 4) {
    Int4 raw;
    std::memcpy(&raw, samples + i, sizeof raw);
    const Float4 v = __builtin_convertvector(raw, Float4);
    Store4(left + i, Load4(left + i) + v * gl);
    Store4(right + i, Load4(right + i) + v * gr);
  }
  for (; i < k; ++i) {
    left[i] += float(samples[i]) * gainLeft;
    right[i] += float(samples[i]) * gainRight;
  }
}

// The chunk's mix saturated to 16 bits, rounded half away from zero, and
// interleaved.
void ToOutput(const float* left, const float* right, size_t frames, int16_t* out) {
  const Float4 low = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
  const Float4 high = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
  const Float4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  auto round = [&](Float4 v) {
    v = v < low ? low : v;
    v = v > high ? high : v;
    return __builtin_convertvector(v < 0 ? v - half : v + half, Int4);
  };
  // The buffers hold whole groups of four.
  for (size_t i = 0; i < frames; i += 4) {
    const Int4 l = round(Load4(left + i)), r = round(Load4(right + i));
    const size_t n = std::min<size_t>(4, frames - i);
    for (size_t j = 0; j < n; ++j) {
      out[2 * (i + j)] = int16_t(l[j]);
      out[2 * (i + j) + 1] = int16_t(r[j]);
    }
  }
}

}  // namespace

Gf1Chip::Gf1Chip(const Clock& clock)
    : clock_(clock),
      virtual_(clock.IsVirtual()),
      memory_(kMemorySize + kMemoryPadding, 0),
      left_(kChunkFrames),
      right_(kChunkFrames),
      samples_(kChunkFrames) {
  for (VoiceRegisters& v : voices_) UpdateGains(v);
}

Gf1Chip::~Gf1Chip() = default;

void Gf1Chip::Attach(PortBus& bus, uint16_t base) {
  base_ = base;
  bus.Claim(base, uint16_t(base + 0x00F), this);
  bus.Claim(uint16_t(base + 0x100), uint16_t(base + 0x10F), this);
}

// ---- The chip's laws ----------------------------------------------------------

double Gf1Chip::VolumeGain(uint16_t volume) {
  if ((volume >> 4) == 0) return 0.0;
  const int exponent = volume >> 12;
  const int mantissa = (volume >> 4) & 0xFF;
  return std::ldexp(256.0 + mantissa, exponent - 24);
}

double Gf1Chip::PanGain(uint8_t pan, bool right) {
  const int p = pan & 0x0F;
  return std::sqrt((right ? p : 15 - p) / 15.0);
}

void Gf1Chip::UpdateGains(VoiceRegisters& v) {
  const double level = VolumeGain(v.volume) * kVoiceFullScale / 65536.0;
  v.gainLeft = float(level * PanGain(v.pan, false));
  v.gainRight = float(level * PanGain(v.pan, true));
}

// ---- Ports ----------------------------------------------------------------------

uint8_t Gf1Chip::Read8(uint16_t port) {
  std::lock_guard lock(mutex_);
  switch (uint16_t(port - base_)) {
    case 0x006: {
      SyncLocked();
      bool pending = false;
      for (const VoiceRegisters& v : voices_) pending |= (v.control & kInterruptPending) != 0;
      return pending ? 0x20 : 0x00;
    }
    case 0x102:
      return voiceSelect_;
    case 0x103:
      return registerSelect_;
    case 0x104:
      return ReadRegister(true);
    case 0x105:
      return ReadRegister(false);
    case 0x107:
      return uint8_t(memory_[((uint32_t(memoryAddressHigh_ & 0x0F) << 16) | memoryAddressLow_)]);
    default:
      return 0xFF;
  }
}

void Gf1Chip::Write8(uint16_t port, uint8_t value) {
  std::lock_guard lock(mutex_);
  const Nanoseconds now = clock_.Now();
  switch (uint16_t(port - base_)) {
    case 0x000:
      Submit({now, kMixEvent, value, 0});
      break;
    case 0x102:
      voiceSelect_ = value;
      break;
    case 0x103:
      registerSelect_ = value;
      dataLow_ = 0;
      break;
    case 0x104:
      dataLow_ = value;
      break;
    case 0x105:
      ExecuteRegister(uint16_t((value << 8) | dataLow_), now);
      break;
    case 0x107:
      WriteMemory((uint32_t(memoryAddressHigh_ & 0x0F) << 16) | memoryAddressLow_, value);
      break;
    default:
      break;
  }
}

void Gf1Chip::Write16(uint16_t port, uint16_t value) {
  if (uint16_t(port - base_) != 0x104) {
    PortDevice::Write16(port, value);
    return;
  }
  std::lock_guard lock(mutex_);
  dataLow_ = uint8_t(value & 0xFF);
  ExecuteRegister(value, clock_.Now());
}

void Gf1Chip::WriteMemory(uint32_t address, uint8_t value) {
  // Under a virtual clock the frames before the write still see the old byte.
  if (virtual_) SyncLocked();
  memory_[address] = int8_t(value);
  if (address == 0) memory_[kMemorySize] = int8_t(value);
}

// A register's data word: the byte at base + 0x105 high, the byte at base +
// 0x104 low. An 8-bit register takes the high byte.
void Gf1Chip::ExecuteRegister(uint16_t data, Nanoseconds time) {
  const uint8_t reg = registerSelect_;
  const uint16_t value = IsWideRegister(reg) ? data : uint16_t(data >> 8);
  if (reg <= 0x0D) {
    Submit({time, reg, value, voiceSelect_});
  } else if (reg == 0x0E || reg == 0x4C) {
    Submit({time, reg, value, 0});
  } else if (reg == 0x43) {
    memoryAddressLow_ = value;
  } else if (reg == 0x44) {
    memoryAddressHigh_ = uint8_t(value);
  } else if (reg >= 0x40 && reg < 0x40 + globals_.size()) {
    globals_[reg - 0x40] = uint8_t(value);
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
  if (e.reg == 0x4C) {
    reset_ = uint8_t(e.value & 0x07);
    return;
  }
  if (e.reg == 0x0E) {
    // Frames already rendered keep their times; the next starts a segment.
    const int oldVoices = ActiveVoices();
    const uint64_t span = (framesRendered_ - segmentFrame_) * kNanosecondsPerFrameUnit * oldVoices;
    segmentTime_ += Nanoseconds((span + kFramesPerNanosecondUnit - 1) / kFramesPerNanosecondUnit);
    segmentFrame_ = framesRendered_;
    activeVoices_ = uint8_t(e.value);
    return;
  }
  if (e.voice >= kVoiceCount) return;
  VoiceRegisters& v = voices_[e.voice];
  switch (e.reg) {
    case 0x00: {
      uint8_t control = uint8_t(e.value & 0x7F);
      if (control & kStop) control |= kStopped;
      if (control & kLoopInterrupt) control |= v.control & kInterruptPending;
      v.control = control;
      break;
    }
    case 0x01:
      v.frequency = e.value;
      break;
    case 0x02:
      v.start = WithHigh(v.start, e.value);
      break;
    case 0x03:
      v.start = WithLow(v.start, e.value);
      break;
    case 0x04:
      v.end = WithHigh(v.end, e.value);
      break;
    case 0x05:
      v.end = WithLow(v.end, e.value);
      break;
    case 0x06:
      v.rampRate = uint8_t(e.value);
      break;
    case 0x07:
      v.rampStart = uint8_t(e.value);
      break;
    case 0x08:
      v.rampEnd = uint8_t(e.value);
      break;
    case 0x09:
      v.volume = e.value;
      UpdateGains(v);
      break;
    case 0x0A:
      v.position = WithHigh(v.position, e.value);
      break;
    case 0x0B:
      v.position = WithLow(v.position, e.value);
      break;
    case 0x0C:
      v.pan = uint8_t(e.value & 0x0F);
      UpdateGains(v);
      break;
    case 0x0D:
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
    if (it->reg != reg || (reg <= 0x0D && it->voice != voice)) continue;
    if (reg == 0x00) return uint8_t((it->value & 0x7F) | ((it->value & kStop) ? kStopped : 0));
    if (reg != 0x02 && reg != 0x04 && reg != 0x0A) return it->value;
    return uint16_t(it->value & 0x1FFF);
  }
  if (reg == 0x0E) return activeVoices_;
  if (reg == 0x4C) return reset_;
  if (voice >= kVoiceCount) return 0;
  const VoiceRegisters& v = voices_[voice];
  switch (reg) {
    case 0x00:
      return v.control;
    case 0x01:
      return v.frequency;
    case 0x02:
      return uint16_t((v.start >> 16) & 0x1FFF);
    case 0x03:
      return uint16_t(v.start & 0xFFFF);
    case 0x04:
      return uint16_t((v.end >> 16) & 0x1FFF);
    case 0x05:
      return uint16_t(v.end & 0xFFFF);
    case 0x06:
      return v.rampRate;
    case 0x07:
      return v.rampStart;
    case 0x08:
      return v.rampEnd;
    case 0x09:
      return v.volume;
    case 0x0A:
      return uint16_t((v.position >> 16) & 0x1FFF);
    case 0x0B:
      return uint16_t(v.position & 0xFFFF);
    case 0x0C:
      return v.pan;
    case 0x0D:
      return v.rampControl;
    default:
      return 0;
  }
}

uint8_t Gf1Chip::ReadRegister(bool lowByte) {
  const uint8_t reg = registerSelect_;
  if (reg >= 0x80 && reg <= 0x8E) {
    const uint8_t r = uint8_t(reg - 0x80);
    const uint16_t value = SynthRegister(voiceSelect_, r);
    if (!IsWideRegister(r)) return uint8_t(value);
    return uint8_t(lowByte ? value & 0xFF : value >> 8);
  }
  if (reg == 0x8F) {
    // Interrupt source: bit 7 clear with the voice in bits 0 to 4 for a
    // voice at its loop end with its interrupt on; reading acknowledges it.
    SyncLocked();
    for (int i = 0; i < kVoiceCount; ++i) {
      if (voices_[i].control & kInterruptPending) {
        voices_[i].control &= uint8_t(~kInterruptPending);
        return uint8_t(0x40 | 0x20 | i);
      }
    }
    return 0xE0;
  }
  if (reg == 0x4C) return uint8_t(SynthRegister(0, 0x4C));
  if (reg == 0x41 || reg == 0x49) {
    // Reading acknowledges the DMA and sampling interrupts (bit 6).
    uint8_t& stored = globals_[reg - 0x40];
    const uint8_t value = stored;
    stored &= uint8_t(~0x40);
    return value;
  }
  if (reg >= 0x40 && reg < 0x40 + globals_.size()) return globals_[reg - 0x40];
  return 0xFF;
}

// ---- The time line ----------------------------------------------------------------

int Gf1Chip::ActiveVoices() const {
  return std::max(kMinimumVoices, (activeVoices_ & 0x1F) + 1);
}

uint32_t Gf1Chip::OutputRate() const {
  std::lock_guard lock(mutex_);
  return kRateTimesVoices / uint32_t(ActiveVoices());
}

uint64_t Gf1Chip::FramesBefore(Nanoseconds t) const {
  if (t <= segmentTime_) return segmentFrame_;
  // Frames a nanosecond: 617,400 / (10^9 N) = 3,087 / (5,000,000 N), exact in 64 bits for
  // runs of hundreds of hours.
  const uint64_t scaled = uint64_t(t - segmentTime_) * kFramesPerNanosecondUnit;
  const uint64_t perFrame = kNanosecondsPerFrameUnit * uint64_t(ActiveVoices());
  return segmentFrame_ + (scaled + perFrame - 1) / perFrame;
}

void Gf1Chip::SyncLocked() {
  if (virtual_) RenderUntilLocked(clock_.Now());
}

void Gf1Chip::RenderUntil(Nanoseconds t) {
  std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  std::vector<int16_t> taken;
  taken.swap(output_);
  return taken;
}

uint64_t Gf1Chip::FramesRendered() const {
  std::lock_guard lock(mutex_);
  return framesRendered_;
}

void Gf1Chip::Pull(int16_t* stereo, size_t frames) {
  std::lock_guard lock(mutex_);
  if (virtual_) {
    std::fill(stereo, stereo + 2 * frames, int16_t(0));
    return;
  }
  const double now = double(clock_.Now());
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
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// ---- Rendering --------------------------------------------------------------------

void Gf1Chip::RenderFrames(int16_t* out, size_t frames) {
  while (frames > 0) {
    const size_t n = std::min(frames, kChunkFrames);
    RenderChunk(out, n);
    out += 2 * n;
    frames -= n;
    framesRendered_ += n;
  }
}

void Gf1Chip::RenderChunk(int16_t* out, size_t frames) {
  if (!(reset_ & kRun)) {
    // Held in reset: the voices stand still and the output is silent.
    std::fill(out, out + 2 * frames, int16_t(0));
    return;
  }
  const bool audible = (reset_ & kDacOutput) && !(mixControl_ & kLineOutputOff);
  std::fill(left_.begin(), left_.begin() + ptrdiff_t(frames), 0.0f);
  std::fill(right_.begin(), right_.begin() + ptrdiff_t(frames), 0.0f);
  const int active = ActiveVoices();
  for (int i = 0; i < active; ++i) {
    if (!(voices_[i].control & (kStopped | kStop))) RenderVoice(voices_[i], frames, audible);
  }
  if (!audible) {
    std::fill(out, out + 2 * frames, int16_t(0));
    return;
  }
  ToOutput(left_.data(), right_.data(), frames, out);
}

void Gf1Chip::RenderVoice(VoiceRegisters& v, size_t frames, bool mix) {
  const int64_t step = v.frequency >> 1;  // bit 0 is not used
  mix = mix && (v.gainLeft != 0.0f || v.gainRight != 0.0f);
  int64_t position = v.position;
  size_t done = 0;
  while (done < frames && !(v.control & (kStopped | kStop))) {
    const bool backwards = (v.control & kBackwards) != 0;
    const int64_t start = v.start, end = v.end;
    const size_t left = frames - done;
    // Frames until the position passes the loop boundary it runs towards.
    const int64_t distance = backwards ? position - start : end - position;
    size_t run = 1;
    if (distance > 0)
      run = step ? size_t(std::min<int64_t>(int64_t(left), (distance + step - 1) / step)) : left;
    if (mix) {
      SampleRun(memory_.data(), uint32_t(position), int32_t(backwards ? -step : step), run,
                samples_.data());
      MixRun(samples_.data(), run, v.gainLeft, v.gainRight, left_.data() + done,
             right_.data() + done);
    }
    position += (backwards ? -step : step) * int64_t(run);
    done += run;
    const bool atBoundary = backwards ? position <= start : position >= end;
    if (!atBoundary) continue;
    if (v.control & kLoopInterrupt) v.control |= kInterruptPending;
    if (!(v.control & kLoop)) {
      v.control |= kStopped;
    } else if (!backwards) {
      const int64_t over = position - end;
      if (v.control & kBidirectional) {
        v.control |= kBackwards;
        position = end - over;
      } else {
        position = end > start ? start + over % (end - start) : start;
      }
    } else {
      const int64_t over = start - position;
      if (v.control & kBidirectional) {
        v.control &= uint8_t(~kBackwards);
        position = start + over;
      } else {
        position = end > start ? end - over % (end - start) : end;
      }
    }
    position = std::clamp<int64_t>(position, 0, kPositionMask);
  }
  v.position = uint32_t(position) & kPositionMask;
}

// ---- Inspection -------------------------------------------------------------------

Gf1Chip::VoiceState Gf1Chip::Voice(int voice) {
  std::lock_guard lock(mutex_);
  SyncLocked();
  const VoiceRegisters& v = voices_[size_t(voice) % kVoiceCount];
  return {v.control, v.frequency, v.start, v.end, v.position, v.volume, v.pan};
}

uint8_t Gf1Chip::MixControl() {
  std::lock_guard lock(mutex_);
  SyncLocked();
  return mixControl_;
}

uint8_t Gf1Chip::ResetRegister() {
  std::lock_guard lock(mutex_);
  SyncLocked();
  return reset_;
}

uint8_t Gf1Chip::ActiveVoicesRegister() {
  std::lock_guard lock(mutex_);
  SyncLocked();
  return activeVoices_;
}

uint8_t Gf1Chip::MemoryByte(uint32_t address) {
  std::lock_guard lock(mutex_);
  return uint8_t(memory_[address & (kMemorySize - 1)]);
}

}  // namespace host
