#include "apps/live/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "pc/gf1_chip.h"

namespace host {

namespace {

constexpr int kRate = 44100;
// 11.6 ms a buffer: short enough for the sound to follow the picture, long
// enough for an idle machine never to run dry.
constexpr Uint16 kBufferFrames = 512;

SDL_AudioDeviceID device = 0;
std::atomic<float> gain{1.0f};
std::atomic<bool> held{false};
// The device thread's own: whether the last buffer was the card's sound.
bool sounding = true;

extern "C" void PullCard(void* userdata, Uint8* stream, int length) {
  auto* chip = static_cast<Gf1Chip*>(userdata);
  auto* out = reinterpret_cast<int16_t*>(stream);
  const size_t frames = size_t(length) / (2 * sizeof(int16_t));
  const bool hold = held.load(std::memory_order_relaxed);
  if (hold && !sounding) {
    std::fill(out, out + 2 * frames, int16_t(0));
    return;
  }
  chip->Pull(out, frames);
  // A held device fades the card's sound out over this buffer; a released
  // one fades it in: no step in the signal, so no click.
  const bool fade = hold || !sounding;
  sounding = !hold;
  const float g = gain.load(std::memory_order_relaxed);
  for (size_t i = 0; i < frames; ++i) {
    float f = g;
    if (fade) {
      const float ramp = float(i) / float(frames);
      f *= hold ? 1.0f - ramp : ramp;
    }
    for (size_t c = 0; c < 2; ++c) {
      const float v = float(out[2 * i + c]) * f;
      out[2 * i + c] = int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
}

}  // namespace

bool StartLiveAudio(Gf1Chip& chip) {
  if (device != 0) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kBufferFrames;
  want.callback = PullCard;
  want.userdata = &chip;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts whatever the device wants.
  sounding = true;
  device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void StopLiveAudio() {
  if (device == 0) return;
  SDL_CloseAudioDevice(device);
  device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SetLiveAudioGain(float value) {
  gain.store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
}

void HoldLiveAudio(bool hold) {
  held.store(hold, std::memory_order_relaxed);
}

}  // namespace host
