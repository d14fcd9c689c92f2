#include "apps/live/sdl_audio.h"

#include <SDL.h>

#include <cstdint>

#include "pc/gf1_chip.h"

namespace host {

namespace {

constexpr int kRate = 44100;
// 11.6 ms a buffer: short enough for the sound to follow the picture, long
// enough for an idle machine never to run dry.
constexpr Uint16 kBufferFrames = 512;

SDL_AudioDeviceID device = 0;

extern "C" void PullCard(void* userdata, Uint8* stream, int length) {
  auto* chip = static_cast<Gf1Chip*>(userdata);
  chip->Pull(reinterpret_cast<int16_t*>(stream), size_t(length) / (2 * sizeof(int16_t)));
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

}  // namespace host
