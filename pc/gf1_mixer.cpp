// The emulated GF1 card's mixer: the voices' stepping, interpolation and
// loops, the volume and pan laws, the output gates and the 16-bit mix.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pc/gf1_chip.h"  // the chip's mixer is part of the chip

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace pc {

using namespace gf1;

namespace {

constexpr uint32_t kPositionMask = 0x1FFFFFFFu;  // 20.9 fixed point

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

void Gf1Chip::UpdateGains(Gf1Voice& v) {
  const double level = VolumeGain(v.volume) * kVoiceFullScale / 65536.0;
  v.gainLeft = float(level * PanGain(v.pan, false));
  v.gainRight = float(level * PanGain(v.pan, true));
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
  if (!(reset_ & kResetRun)) {
    // Held in reset: the voices stand still and the output is silent.
    std::fill(out, out + 2 * frames, int16_t(0));
    return;
  }
  const bool audible = (reset_ & kResetDacOutput) && !(mixControl_ & kMixLineOutputOff);
  std::fill(left_.begin(), left_.begin() + ptrdiff_t(frames), 0.0f);
  std::fill(right_.begin(), right_.begin() + ptrdiff_t(frames), 0.0f);
  const int active = ActiveVoices();
  for (int i = 0; i < active; ++i) {
    if (!(voices_[i].control & (kVoiceStopped | kVoiceStop)))
      RenderVoice(voices_[i], frames, audible);
  }
  if (!audible) {
    std::fill(out, out + 2 * frames, int16_t(0));
    return;
  }
  ToOutput(left_.data(), right_.data(), frames, out);
}

void Gf1Chip::RenderVoice(Gf1Voice& v, size_t frames, bool mix) {
  const int64_t step = v.frequency >> 1;  // bit 0 is not used
  mix = mix && (v.gainLeft != 0.0f || v.gainRight != 0.0f);
  int64_t position = v.position;
  size_t done = 0;
  while (done < frames && !(v.control & (kVoiceStopped | kVoiceStop))) {
    const bool backwards = (v.control & kVoiceBackwards) != 0;
    const int64_t start = v.loopStart, end = v.loopEnd;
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
    if (v.control & kVoiceLoopInterrupt) v.control |= kVoiceInterruptPending;
    if (!(v.control & kVoiceLoop)) {
      v.control |= kVoiceStopped;
    } else if (!backwards) {
      const int64_t over = position - end;
      if (v.control & kVoiceBidirectional) {
        v.control |= kVoiceBackwards;
        position = end - over;
      } else {
        position = end > start ? start + over % (end - start) : start;
      }
    } else {
      const int64_t over = start - position;
      if (v.control & kVoiceBidirectional) {
        v.control &= uint8_t(~kVoiceBackwards);
        position = start + over;
      } else {
        position = end > start ? end - over % (end - start) : end;
      }
    }
    position = std::clamp<int64_t>(position, 0, kPositionMask);
  }
  v.position = uint32_t(position) & kPositionMask;
}

}  // namespace pc
