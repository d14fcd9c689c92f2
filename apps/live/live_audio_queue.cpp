#include "apps/live/live_audio_queue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace live {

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

}  // namespace live
