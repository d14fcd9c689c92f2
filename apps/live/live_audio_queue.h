// The live sound's queue between the card's pulls and the device, and the
// joins that keep its cuts from being steps in the signal. Plain data: no
// device, no thread, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace live {

// The queue between the card's pulls and the device, in stereo frames. It
// keeps the device's output in step with the card's pulls, and so with the
// host's clock:
// - Until it first holds `start` frames the device gets silence (that
//   silence counts for nothing); on the first request after that, frames
//   beyond `start` are dropped (the device started late).
// - When the device asks for more than is there, it gets what there is and
//   silence for the rest; as many frames of what comes next are then left
//   out, in place of the silence that was played: the sound after a gap is
//   where it would have been. When more than `start` frames are owed, the
//   queue starts afresh as at first.
// - When a put would overflow `capacity`, the oldest frames are dropped.
// - A device whose clock runs faster or slower than the host's takes frames
//   a little faster or slower than they come, and the queue's level (what is
//   held after a request, corrected by what the card owes by the clock
//   beyond what it has put) drifts; frames are dropped or played twice,
//   single ones spread over a request, to hold it:
//   - Off by a crystal's error: the level is followed over a few seconds,
//     and while it lies more than kSlackFrames from the level of the first
//     requests (those after the first kSkipRequests), one frame per request
//     is dropped or played twice. A device at the host's pace is left alone:
//     a sound server's requests wander against the host's clock by
//     milliseconds, for seconds at a time, while the device plays evenly (a
//     null sink's: by up to 6 ms for a second, 2 ms for 8 s), and the slack
//     is wider than that wander's followed level.
//   - Off by more than any crystal (a device paced by sleeps of whole
//     milliseconds: up to 1 %, and it varies): the level over the last
//     kRecentRequests, once it lies more than kSlowSlackFrames above or
//     kFastSlackFrames below where it should be (the first level; until that
//     is known, and for good for a device pulled back before, the level over
//     the first 2 * kRecentRequests), is pulled back by one frame per
//     request and one more for every kCoarseSpanFrames beyond, up to 1/32
//     of the request (3 %). It engages within a second at 1 %.
// Not thread-safe: the caller locks.
class LiveAudioQueue {
 public:
  static constexpr size_t kMaxFrames = 8192;
  // Requests left out of the first level (1.5 s at 1,024 frames: the sound
  // server settles), requests over which the first level is then taken,
  // and the span (in requests) of the followed level.
  static constexpr int kSkipRequests = 64;
  static constexpr int kSettleRequests = 256;
  static constexpr double kSlackFrames = 220;  // 5 ms
  static constexpr int kRecentRequests = 8;
  // A sound server's wander makes its requests late (the level high) far
  // more than early; the queue holds less on the fast side.
  static constexpr double kSlowSlackFrames = 512;  // 11.6 ms
  static constexpr double kFastSlackFrames = 192;  // 4.4 ms
  static constexpr double kCoarseSpanFrames = 4;

  // What a request got: its first `sound` frames are the card's (the rest is
  // silence); `jump`: the first of them does not follow on the frame taken
  // last (an overflow dropped frames in between).
  struct Taken {
    size_t sound;
    bool jump;
  };

  // start <= capacity <= kMaxFrames.
  LiveAudioQueue(size_t start, size_t capacity);
  void Put(const int16_t* stereo, size_t frames);
  // `due`: frames that the card owes by the clock beyond those it has put
  // (negative when it has put ahead of the clock).
  Taken Take(int16_t* stereo, size_t frames, double due = 0);
  // Frames waiting for the device.
  size_t Held() const { return count_; }
  // Frames of silence the device played in place of sound not yet there
  // (still to be left out of what is put next).
  size_t Owed() const { return owed_; }
  // Frames left out so far (after silence, by an overflow or by the
  // device's pace), and frames played twice.
  uint64_t Dropped() const { return dropped_; }
  uint64_t Repeated() const { return repeated_; }
  // Times the queue started afresh.
  uint64_t Restarts() const { return restarts_; }
  bool Started() const { return started_; }

 private:
  void Drop(size_t frames);
  // Frames to drop (positive) or play twice (negative) in a request.
  int Correction(size_t frames) const;
  void Copy(int16_t* stereo, size_t frames);

  size_t start_, capacity_;
  int16_t data_[2 * kMaxFrames];
  size_t head_ = 0;  // first frame waiting
  size_t count_ = 0;
  size_t owed_ = 0;
  uint64_t dropped_ = 0, repeated_ = 0, restarts_ = 0;
  bool started_ = false, playing_ = false, joinPending_ = false, farOff_ = false;
  int requests_ = 0;
  double firstLevel_ = 0, level_ = 0, recent_ = 0, nominal_ = 0;
};

// The device's side of the queue's cuts: none is a step in the signal. The
// sound fades out over kFrames before a gap (the queue run dry: over the
// frames that were there, or from the frame played last) and fades in after
// it; a jump between frames (an overflow's drop) is joined by an offset from
// the frame played last that dies away over kFrames.
class LiveAudioJoins {
 public:
  static constexpr size_t kFrames = 64;  // 1.5 ms
  void Smooth(int16_t* stereo, size_t frames, LiveAudioQueue::Taken taken);

 private:
  int16_t last_[2] = {0, 0};
  size_t fadeIn_ = 0;
};

}  // namespace live
