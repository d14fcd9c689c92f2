// The live program's sound: SDL2 audio playing the emulated card's output.
//
// The card is pulled by a thread of its own, one short block on every block's
// time of the host's steady clock, and not by the device's callback: the card
// places each write on its output by the time at which it is pulled, and a
// sound server asks for data at uneven times (bursts, runs of early or late
// requests milliseconds long), which would move the notes by as much. The
// blocks wait in a short queue that the device's callback empties
// (apps/live/live_audio_queue.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "apps/live/live_audio_queue.h"
#include "platform/host/live_pc.h"

namespace pc {
class Gf1Chip;
}  // namespace pc

namespace live {

// Whether a device opens with the settings StartLiveAudio asks for (it is
// opened and closed again, what the libraries print kept off standard
// error). When one does, SDL's audio subsystem is left running, so that
// every show's start finds it; otherwise nothing of it is, and reason says
// why.
bool ProbeLiveAudio(std::string& reason);

// Starts SDL's audio subsystem (SDL_InitSubSystem; SDL_Init need not have
// included it), opens the default device for 44,100 Hz 16-bit stereo with
// a 1,024-frame buffer and starts pulling the card. False when no device
// opens (nothing is left running then).
bool StartLiveAudio(pc::Gf1Chip& chip);
// How long the card's sound may take from its pull to the end of the
// device's buffer, rounded up: what the queue holds at the device's start
// (1,792 frames) and one of the device's buffers (1,024).
constexpr int kLiveAudioBufferMs = 64;
// Stops pulling the card, lets the device play what the queue still holds,
// then closes the device and the audio subsystem. Does nothing when no
// device was started.
void StopLiveAudio();
// The host's output gain, 0 to 1 (the card itself is untouched).
void SetLiveAudioGain(float gain);
// While held, the card is not pulled: the sound fades out over 512 frames
// (11.6 ms) and the device plays silence; on release it fades back in.
void HoldLiveAudio(bool hold);

// The card's sound through SDL for a live PC: StartLiveAudio (what the
// libraries print kept off standard error), HoldLiveAudio, StopLiveAudio.
class SdlLiveSound final : public host::LiveSound {
 public:
  bool Start(pc::Gf1Chip& card) override;
  void Hold(bool held) override { HoldLiveAudio(held); }
  void Stop() override { StopLiveAudio(); }
  std::chrono::milliseconds Latency() const override {
    return std::chrono::milliseconds(kLiveAudioBufferMs);
  }
};

}  // namespace live
