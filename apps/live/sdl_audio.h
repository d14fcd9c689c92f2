// The live program's sound: SDL2 audio pulling the emulated card's output.
#pragma once

namespace host {

class Gf1Chip;

// Starts SDL's audio subsystem (SDL_InitSubSystem; SDL_Init need not have
// included it) and opens the default device for 44,100 Hz 16-bit stereo with
// a 512-frame buffer; the device's thread pulls the card's output from then
// on. False when no device opens (nothing is left running then).
bool StartLiveAudio(Gf1Chip& chip);
// How long one of the device's buffers plays, rounded up.
constexpr int kLiveAudioBufferMs = 12;
// Closes the device and the audio subsystem; the card is no longer pulled.
// Does nothing when no device was started.
void StopLiveAudio();
// The host's output gain, 0 to 1 (the card itself is untouched).
void SetLiveAudioGain(float gain);
// While held, the card is not pulled: the sound fades out over one buffer
// and the device plays silence; on release it fades back in over one buffer.
void HoldLiveAudio(bool hold);

}  // namespace host
