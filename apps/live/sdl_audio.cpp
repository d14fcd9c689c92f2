#include "apps/live/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "apps/live/quiet_errors.h"
#include "pc/gf1_chip.h"

namespace host {

// ---- The queue ----------------------------------------------------------------------

LiveAudioQueue::LiveAudioQueue(size_t start, size_t capacity)
    : start_(std::min(start, std::min(capacity, kMaxFrames))),
      capacity_(std::max<size_t>(1, std::min(capacity, kMaxFrames))) {}

void LiveAudioQueue::Drop(size_t frames) {
  frames = std::min(frames, count_);
  head_ = (head_ + frames) % capacity_;
  count_ -= frames;
  dropped_ += frames;
}

void LiveAudioQueue::Copy(int16_t* stereo, size_t frames) {
  for (size_t done = 0; done < frames;) {
    const size_t run = std::min(frames - done, capacity_ - head_);
    std::memcpy(stereo + 2 * done, data_ + 2 * head_, run * 2 * sizeof(int16_t));
    done += run;
    head_ = (head_ + run) % capacity_;
  }
  count_ -= frames;
}

void LiveAudioQueue::Put(const int16_t* stereo, size_t frames) {
  // Silence already played in place of these frames: they are left out.
  const size_t skip = std::min(owed_, frames);
  owed_ -= skip;
  dropped_ += skip;
  stereo += 2 * skip;
  frames -= skip;
  if (frames > capacity_) {
    dropped_ += frames - capacity_;
    stereo += 2 * (frames - capacity_);
    frames = capacity_;
  }
  if (count_ + frames > capacity_) {
    Drop(count_ + frames - capacity_);
    // The device's sound jumps from what it played last to the new oldest.
    if (playing_) joinPending_ = true;
  }
  size_t tail = (head_ + count_) % capacity_;
  for (size_t done = 0; done < frames;) {
    const size_t run = std::min(frames - done, capacity_ - tail);
    std::memcpy(data_ + 2 * tail, stereo + 2 * done, run * 2 * sizeof(int16_t));
    done += run;
    tail = (tail + run) % capacity_;
  }
  count_ += frames;
  if (count_ >= start_) started_ = true;
}

int LiveAudioQueue::Correction(size_t frames) const {
  // Far off the level it should have, whatever the device: a pace beyond
  // any crystal's (or a settling that went wrong). Followed in proportion.
  const double reference = requests_ > kSkipRequests + kSettleRequests ? firstLevel_ : nominal_;
  const double off = recent_ - reference;
  const double beyond = off > 0 ? off - kSlowSlackFrames : -off - kFastSlackFrames;
  if (requests_ >= 2 * kRecentRequests && beyond > 0) {
    const int most = std::max(1, int(frames / 32));
    const int n = std::min(most, 1 + int(beyond / kCoarseSpanFrames));
    return off > 0 ? n : -n;
  }
  // Off by a crystal's error: one frame per request, once the first level
  // is known.
  if (requests_ >= kSkipRequests + kSettleRequests) {
    if (level_ > firstLevel_ + kSlackFrames) return 1;   // the device is slow
    if (level_ < firstLevel_ - kSlackFrames) return -1;  // the device is fast
  }
  return 0;
}

namespace {

int16_t Clamp16(float v) {
  return int16_t(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

LiveAudioQueue::Taken LiveAudioQueue::Take(int16_t* stereo, size_t frames, double due) {
  size_t done = 0;
  bool dry = false;
  if (started_ && frames > 0) {
    // A device that came late starts on the newest frames.
    if (!playing_ && count_ > start_) Drop(count_ - start_);
    playing_ = true;
    int pace = Correction(frames);
    if (pace > 1 || pace < -1) farOff_ = true;
    if (pace < 0 && owed_ > 0) {
      // Run dry: frames of the silence played stand for frames played
      // twice, and are no longer owed.
      const size_t n = std::min(owed_, size_t(-pace));
      owed_ -= n;
      repeated_ += n;
      level_ += double(n);
      recent_ += double(n);
      pace += int(n);
    }
    // The drops or repeats are spread over the request: each one the
    // smallest of cuts, one frame's step of the waveform.
    const size_t cuts = std::min(size_t(std::abs(pace)), frames > 1 ? frames - 1 : 0);
    for (size_t s = 0; s <= cuts && !dry; ++s) {
      const size_t end = frames * (s + 1) / (cuts + 1) - (pace < 0 && s < cuts ? 1 : 0);
      const size_t wanted = end > done ? end - done : 0;
      const size_t available = std::min(wanted, count_);
      Copy(stereo + 2 * done, available);
      done += available;
      if (available < wanted) {
        dry = true;
      } else if (s < cuts) {
        if (pace > 0 && count_ > 0) {
          Drop(1);
          level_ -= 1;
          recent_ -= 1;
        } else if (pace < 0 && done > 0) {
          // The last frame once more.
          std::memcpy(stereo + 2 * done, stereo + 2 * (done - 1), 2 * sizeof(int16_t));
          ++done;
          ++repeated_;
          level_ += 1;
          recent_ += 1;
        }
      }
    }
    if (dry) {
      owed_ += frames - done;
      if (owed_ > start_) {
        // The device has run that far ahead of the card: the step is lost,
        // and the queue starts afresh.
        owed_ = 0;
        started_ = playing_ = farOff_ = false;
        requests_ = 0;
        ++restarts_;
      }
    }
    const double level = double(count_) + due - double(owed_);
    recent_ = requests_ == 0 ? level : recent_ + (level - recent_) / kRecentRequests;
    ++requests_;
    // Where the level should lie until the first level is known: where it
    // lay over the first requests.
    if (requests_ == 2 * kRecentRequests) nominal_ = recent_;
    if (requests_ <= kSkipRequests) {
      // The sound server is still settling: its first requests come at
      // another pace than later ones.
    } else if (requests_ <= kSkipRequests + kSettleRequests) {
      firstLevel_ += (level - firstLevel_) / (requests_ - kSkipRequests);
      // A device followed from the first: its level was held, not found.
      if (farOff_ && requests_ == kSkipRequests + kSettleRequests) firstLevel_ = nominal_;
      level_ = firstLevel_;
    } else {
      level_ += (level - level_) / kSettleRequests;
    }
  } else if (frames > 0) {
    dry = true;
  }
  std::fill(stereo + 2 * done, stereo + 2 * frames, int16_t(0));
  const bool jump = joinPending_ && done > 0;
  if (jump) joinPending_ = false;
  return {done, jump};
}

void LiveAudioJoins::Smooth(int16_t* stereo, size_t frames, LiveAudioQueue::Taken taken) {
  const size_t sound = std::min(taken.sound, frames);
  if (taken.jump && sound > 0) {
    // An offset from what was played last to the new frames, dying away.
    const size_t n = std::min(kFrames, sound);
    for (size_t c = 0; c < 2; ++c) {
      const float jump = float(last_[c]) - float(stereo[c]);
      for (size_t i = 0; i < n; ++i)
        stereo[2 * i + c] = Clamp16(float(stereo[2 * i + c]) + jump * float(n - i) / float(n + 1));
    }
  }
  for (size_t i = 0; fadeIn_ > 0 && i < sound; ++i, --fadeIn_) {
    const float f = float(kFrames - fadeIn_) / float(kFrames);
    for (size_t c = 0; c < 2; ++c) stereo[2 * i + c] = Clamp16(float(stereo[2 * i + c]) * f);
  }
  if (sound < frames) {
    // A gap: the sound before it fades out, over this request's frames, or
    // from what was played last when there are none.
    const size_t n = std::min(kFrames, sound > 0 ? sound : frames);
    for (size_t i = 0; i < n; ++i) {
      const float f = float(n - 1 - i) / float(n);
      for (size_t c = 0; c < 2; ++c) {
        int16_t& v = stereo[2 * (sound > 0 ? sound - n + i : i) + c];
        v = Clamp16((sound > 0 ? float(v) : float(last_[c])) * f);
      }
    }
    fadeIn_ = kFrames;
  }
  if (frames > 0) {
    last_[0] = stereo[2 * (frames - 1)];
    last_[1] = stereo[2 * (frames - 1) + 1];
  }
}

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
  explicit Output(Gf1Chip& c) : chip(c) {}
  Gf1Chip& chip;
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
void MakeBlock(Output& out, int16_t* stereo, size_t frames, Nanoseconds late) {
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

bool StartLiveAudio(Gf1Chip& chip) {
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

bool SdlLiveSound::Start(Gf1Chip& card) {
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

}  // namespace host
