#include "apps/live/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "apps/live/quiet_errors.h"
#include "pc/gf1_chip.h"

namespace live {

// ---- The device and the card's pulls ------------------------------------------------

namespace {

constexpr int kRate = 44100;
// The device's buffer, 23.2 ms: a sound server asks for it in time on a busy
// machine (at 11.6 ms one, the server's own buffer is too short, and every
// request it meets late leaves a gap that delays all the sound after it).
constexpr Uint16 kDeviceFrames = 1024;
// The card is pulled in blocks of 5.8 ms.
constexpr size_t kBlockFrames = 256;
// The device starts once a buffer, a block and 11.6 ms wait: a request may
// come that much early and still find its frames, also while the queue
// follows a fast device within its slack.
constexpr size_t kStartFrames = kDeviceFrames + kBlockFrames + 512;
static_assert((kStartFrames + kDeviceFrames) * 1000 <= size_t(kLiveAudioBufferMs) * kRate);
constexpr size_t kQueueFrames = 4 * kDeviceFrames;
// A hold's fade, 11.6 ms.
constexpr size_t kFadeFrames = 512;

// The steady clock's time of a number of frames: frame n is due at
// start + n * 10^9 / 44,100 ns, exactly, however long the run.
std::chrono::steady_clock::duration FramesTime(uint64_t frames) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(frames * 1'000'000'000ull / kRate));
}

std::atomic<float> gain{1.0f};
std::atomic<bool> held{false};

struct Output {
  explicit Output(pc::Gf1Chip& c) : chip(c) {}
  pc::Gf1Chip& chip;
  SDL_AudioDeviceID device = 0;
  std::mutex queueMutex;
  LiveAudioQueue queue{kStartFrames, kQueueFrames};
  LiveAudioJoins joins;                           // with queueMutex
  std::chrono::steady_clock::time_point lastPut;  // with queueMutex
  std::mutex pacerMutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread pacer;
  // The pacer's own: how far the card's sound is faded in, 0 (silent) to
  // kFadeFrames (full).
  size_t loudness = kFadeFrames;
};
std::unique_ptr<Output> output;

// The card's next block, with the host's gain and the hold's fades: no step
// in the signal, so no click.
void MakeBlock(Output& out, int16_t* stereo, size_t frames, pc::Nanoseconds late) {
  const bool hold = held.load(std::memory_order_relaxed);
  if (hold && out.loudness == 0) {
    std::fill(stereo, stereo + 2 * frames, int16_t(0));
    return;
  }
  out.chip.Pull(stereo, frames, late);
  const float g = gain.load(std::memory_order_relaxed);
  for (size_t i = 0; i < frames; ++i) {
    if (hold && out.loudness > 0) --out.loudness;
    if (!hold && out.loudness < kFadeFrames) ++out.loudness;
    const float f = g * float(out.loudness) / float(kFadeFrames);
    for (size_t c = 0; c < 2; ++c) {
      const float v = float(stereo[2 * i + c]) * f;
      stereo[2 * i + c] = int16_t(std::clamp(v, -32768.0f, 32767.0f));
    }
  }
}

// Pulls one block on every block's time of the steady clock. Late wake-ups
// are caught up at once, each block rendered as of its own time (the card
// renders by the time of its pull); after a stall of the host longer than
// the queue the count starts afresh.
void Pace(Output& out) {
  int16_t block[2 * kBlockFrames];
  auto start = std::chrono::steady_clock::now();
  uint64_t frames = 0;
  std::unique_lock lock(out.pacerMutex);
  while (!out.stop) {
    lock.unlock();
    const auto now = std::chrono::steady_clock::now();
    if (now - (start + FramesTime(frames)) > FramesTime(kQueueFrames)) {
      start = now;
      frames = 0;
    }
    const auto due = start + FramesTime(frames);
    MakeBlock(out, block, kBlockFrames,
              std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count());
    {
      std::lock_guard queueLock(out.queueMutex);
      out.queue.Put(block, kBlockFrames);
      out.lastPut = due;
    }
    lock.lock();
    frames += kBlockFrames;
    out.wake.wait_until(lock, start + FramesTime(frames), [&] { return out.stop; });
  }
}

extern "C" void FeedDevice(void* userdata, Uint8* stream, int length) {
  auto& out = *static_cast<Output*>(userdata);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(out.queueMutex);
  // Frames the card owes by the clock beyond those it has put (a block is
  // put whole when it is due: down to minus a block).
  const double due = std::clamp(
      std::chrono::duration<double>(now - out.lastPut).count() * kRate - double(kBlockFrames),
      -double(kBlockFrames), double(kBlockFrames));
  auto* stereo = reinterpret_cast<int16_t*>(stream);
  const size_t frames = size_t(length) / (2 * sizeof(int16_t));
  out.joins.Smooth(stereo, frames, out.queue.Take(stereo, frames, due));
}

// What the device is opened for.
SDL_AudioSpec WantedSpec() {
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kDeviceFrames;
  return want;
}

}  // namespace

bool ProbeLiveAudio(std::string& reason) {
  bool opened = false;
  {
    live::QuietErrors quiet;
    const bool audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (audio) {
      SDL_AudioSpec want = WantedSpec();
      const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
      opened = probe != 0;
      if (probe) SDL_CloseAudioDevice(probe);
    }
    if (!opened) reason = SDL_GetError();
    // Without a device nothing of SDL's sound side is kept running (its
    // device watch would look for sound cards every few seconds).
    if (!opened && audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  if (!opened && reason.empty()) reason = "none found";
  return opened;
}

bool StartLiveAudio(pc::Gf1Chip& chip) {
  if (output) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  auto out = std::make_unique<Output>(chip);
  SDL_AudioSpec want = WantedSpec();
  want.callback = FeedDevice;
  want.userdata = out.get();
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts whatever the device wants.
  out->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (out->device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  out->lastPut = std::chrono::steady_clock::now();
  out->pacer = std::thread([o = out.get()] { Pace(*o); });
  SDL_PauseAudioDevice(out->device, 0);
  output = std::move(out);
  return true;
}

bool SdlLiveSound::Start(pc::Gf1Chip& card) {
  live::QuietErrors quiet;
  return StartLiveAudio(card);
}

void StopLiveAudio() {
  if (!output) return;
  Output& out = *output;
  {
    std::lock_guard lock(out.pacerMutex);
    out.stop = true;
  }
  out.wake.notify_all();
  out.pacer.join();
  // What waits in the queue is the end of the sound (the show's silence):
  // it is played before the device closes.
  const auto giveUp = std::chrono::steady_clock::now() + FramesTime(kQueueFrames);
  for (;;) {
    {
      std::lock_guard lock(out.queueMutex);
      if (out.queue.Held() == 0 || !out.queue.Started()) break;
    }
    if (std::chrono::steady_clock::now() > giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  SDL_CloseAudioDevice(out.device);
  output.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SetLiveAudioGain(float value) {
  gain.store(std::clamp(value, 0.0f, 1.0f), std::memory_order_relaxed);
}

void HoldLiveAudio(bool hold) {
  held.store(hold, std::memory_order_relaxed);
}

}  // namespace live
