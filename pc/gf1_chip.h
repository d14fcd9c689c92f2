// The emulated GF1 card: its ports and registers, 1 MiB of card memory and
// 32 interpolating voices mixed to 16-bit stereo.
//
// Output runs on a time line: every register write takes effect at the
// emulated time at which it was made. Under a virtual clock the card renders
// lazily, up to the exact output frame of a write, before it applies it;
// under a live clock writes are queued with their time and the audio thread
// applies each one on the frame of its time while it pulls the output.
//
// Output frame f of a run at N active voices lies at f * N / 617,400 s (44,100
// frames a second at 14 voices); a write at time t acts on the first frame
// whose time is t or later.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "pc/clock.h"
#include "pc/gf1_registers.h"
#include "pc/port_bus.h"

namespace pc {

// One voice of the synthesiser: its registers, and the gains that its volume
// and pan give (output per unit of a 65,536 full-scale sample).
struct Gf1Voice {
  uint8_t control = gf1::kPowerUpVoiceControl;
  uint16_t frequency = gf1::kPowerUpFrequency;
  uint32_t loopStart = 0, loopEnd = 0, position = 0;  // 20.9 fixed point
  uint16_t volume = 0;
  uint8_t pan = gf1::kPowerUpPan;
  uint8_t rampRate = 0, rampStart = 0, rampEnd = 0;
  uint8_t rampControl = gf1::kPowerUpRampControl;
  float gainLeft = 0, gainRight = 0;
};

class Gf1Chip : public PortDevice {
 public:
  static constexpr uint32_t kMemorySize = 1u << 20;
  static constexpr int kVoiceCount = 32;
  // Output frames a second times the number of active voices.
  static constexpr uint32_t kRateTimesVoices = 617400;
  // Mix level of one voice playing a full-scale sample at full volume on a
  // fully panned side: the whole 16-bit range, as on the card, whose voices
  // add into one 16-bit sum for the DAC at any number of active voices. The
  // sum is formed in floating point (eight full-scale voices and more fit)
  // and saturates at the 16-bit limits, as the card's does: no limiter.
  static constexpr int32_t kVoiceFullScale = 32768;

  // A chip of a machine that only one thread ever uses (sharedByThreads
  // false) takes no lock on its state; the live machine's chip, which the
  // audio thread pulls, must be shared.
  explicit Gf1Chip(const Clock& clock, bool sharedByThreads = true);
  ~Gf1Chip() override;
  Gf1Chip(const Gf1Chip&) = delete;
  Gf1Chip& operator=(const Gf1Chip&) = delete;

  // Claims base + 0x000 to 0x00F and base + 0x100 to 0x10F.
  void Attach(PortBus& bus, uint16_t base);

  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  void Write16(uint16_t port, uint16_t value) override;

  // ---- Virtual clock ----
  // Renders every output frame that lies before time t.
  void RenderUntil(Nanoseconds t);
  // Interleaved stereo (left, right) since power-up or the last TakeOutput.
  const std::vector<int16_t>& Output() const { return output_; }
  // Hands over the output rendered so far and starts a new buffer; the time
  // line goes on (FramesRendered keeps counting).
  std::vector<int16_t> TakeOutput();
  // The same into the caller's buffer, which the card keeps to render into
  // next: two buffers taken in turn this way are reused, not made anew.
  void TakeOutput(std::vector<int16_t>& into);
  // Frames rendered since power-up.
  uint64_t FramesRendered() const;

  // ---- Live clock ----
  // The audio thread: the next frames, applying queued writes on their
  // frames. The output's time base trails the clock by a few milliseconds so
  // that every write of a frame's time has arrived when it is rendered.
  // `late`: how long after its due time this pull is made; the frames are
  // rendered as a pull on time would have rendered them.
  void Pull(int16_t* stereo, size_t frames, Nanoseconds late = 0);

  // Output frames a second at the current number of active voices.
  uint32_t OutputRate() const;
  // Output frames of N active voices that start within a span of time from
  // a frame's start, and the time that a number of frames takes (rounded
  // up to the nanosecond); exact for any emulated time.
  static uint64_t FramesInTime(Nanoseconds span, int voices);
  static Nanoseconds TimeOfFrames(uint64_t frames, int voices);

  // ---- The chip's laws, for tests and tools ----
  // Linear gain of a current-volume register value: 2^e * (256 + m) / 2^24
  // with e = bits 12 to 15 and m = bits 4 to 11; 1.0 would be e = 15,
  // m = 256, so 0xFFF0 is 511/512 (-0.017 dB). Bits 4 to 15 all zero: 0.
  static double VolumeGain(uint16_t volume);
  // Constant-power pan, 0 (left) to 15 (right): left sqrt((15 - p) / 15),
  // right sqrt(p / 15). Bits 4 to 7 are ignored.
  static double PanGain(uint8_t pan, bool right);

  // ---- Inspection (tests); under a virtual clock, as of Now() ----
  Gf1Voice Voice(int voice);
  uint8_t MixControl();
  uint8_t ResetRegister();
  uint8_t ActiveVoicesRegister();
  uint8_t MemoryByte(uint32_t address);
  // Writes still waiting for the audio thread (live clock).
  size_t PendingWrites();

 private:
  // A register write as the synthesiser sees it.
  struct Event {
    Nanoseconds time;
    uint16_t reg;  // a voice register, kActiveVoices, kReset, or kMixEvent
    uint16_t value;
    uint8_t voice;
  };
  static constexpr uint16_t kMixEvent = 0x100;

  // The mixer works in chunks of this many frames.
  static constexpr size_t kChunkFrames = 512;

  void ExecuteRegister(uint16_t data, Nanoseconds time);
  void Submit(const Event& event);
  void Apply(const Event& event);
  uint8_t ReadRegister(bool lowByte);
  uint16_t SynthRegister(uint8_t voice, uint8_t reg);
  void SyncLocked();
  void RenderUntilLocked(Nanoseconds t);
  uint64_t FramesBefore(Nanoseconds t) const;
  int ActiveVoices() const;
  // The mixer (gf1_mixer.cpp).
  void RenderFrames(int16_t* out, size_t frames);
  void RenderChunk(int16_t* out, size_t frames);
  void RenderVoice(Gf1Voice& voice, size_t frames, bool mix);
  static void UpdateGains(Gf1Voice& voice);
  uint32_t MemoryAddress() const;
  void WriteMemory(uint32_t address, uint8_t value);

  // Holds the chip's lock, when the chip is shared by threads.
  std::unique_lock<std::mutex> Hold() const {
    return shared_ ? std::unique_lock(mutex_) : std::unique_lock(mutex_, std::defer_lock);
  }

  const Clock& clock_;
  const bool virtual_;
  const bool shared_;
  mutable std::mutex mutex_;
  uint16_t base_ = 0;

  // The host interface: acted on at once.
  uint8_t voiceSelect_ = 0;
  uint8_t registerSelect_ = 0;
  uint8_t dataLow_ = 0;
  uint16_t memoryAddressLow_ = 0;
  uint8_t memoryAddressHigh_ = 0;
  std::array<uint8_t, 0x60> globals_{};  // DMA, timer, sampling and the rest

  // The synthesiser, on the output's time line.
  std::vector<int8_t> memory_;  // then a copy of byte 0 and padding
  std::array<Gf1Voice, kVoiceCount> voices_{};
  uint8_t reset_ = 0x00;
  uint8_t activeVoices_ = gf1::kPowerUpActiveVoices;
  uint8_t mixControl_ = gf1::kPowerUpMixControl;

  // The time line (virtual clock): frames from segmentFrame_ on lie at
  // segmentTime_ + k * N / 617,400 s; a change of N starts a new segment.
  uint64_t framesRendered_ = 0;
  uint64_t segmentFrame_ = 0;
  Nanoseconds segmentTime_ = 0;
  Nanoseconds renderedTo_ = 0;  // the last time RenderUntil reached
  std::vector<int16_t> output_;

  // The time line (live clock).
  std::deque<Event> pending_;
  bool liveStarted_ = false;
  double liveNext_ = 0;  // emulated time of the next frame pulled

  // The mix of one chunk, and one voice's interpolated samples.
  std::vector<float> left_, right_;
  std::vector<int32_t> samples_;
};

}  // namespace pc
