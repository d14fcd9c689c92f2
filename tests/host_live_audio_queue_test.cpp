// The live sound's queue between the card's pulls and the device: where
// the device's frames come from when it starts, runs dry, overflows, or
// runs at another pace than the host's clock, and the joins at its cuts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "apps/live/live_audio_queue.h"

namespace {

// Frames numbered from 1 on both channels (0 is the queue's silence).
struct Numbered {
  int16_t next = 1;
  std::vector<int16_t> Make(size_t frames) {
    std::vector<int16_t> v(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
      v[2 * i] = v[2 * i + 1] = next;
      next = int16_t(next == 30000 ? 1 : next + 1);
    }
    return v;
  }
};

std::vector<int16_t> Take(live::LiveAudioQueue& q, size_t frames, double due = 0) {
  std::vector<int16_t> v(2 * frames, int16_t(-1));
  q.Take(v.data(), frames, due);
  return v;
}

TEST(LiveAudioQueue, StartsOnTheNewestFramesOnceEnoughWait) {
  auto q = std::make_unique<live::LiveAudioQueue>(300, 1000);
  Numbered n;
  q->Put(n.Make(200).data(), 200);
  // Not started: silence, and nothing is taken.
  EXPECT_EQ(Take(*q, 50), std::vector<int16_t>(100, 0));
  EXPECT_EQ(q->Held(), 200u);
  EXPECT_EQ(q->Owed(), 0u);
  q->Put(n.Make(200).data(), 200);
  // Started at 400 held; the first request finds the newest 300.
  const auto out = Take(*q, 100);
  EXPECT_EQ(out[0], 101);
  EXPECT_EQ(out[199], 200);
  EXPECT_EQ(q->Held(), 200u);
  EXPECT_EQ(q->Dropped(), 100u);
}

TEST(LiveAudioQueue, AfterRunningDryTheSoundIsWhereItWouldHaveBeen) {
  // Whatever the device's requests and the card's blocks, frame k that the
  // device plays after it started is frame (first + k) put, or silence.
  struct Case {
    size_t block, request;
    std::vector<int> gaps;  // blocks left out (the card late) before request i
  };
  const Case cases[] = {
      {128, 1024, {0, 0, 9, 0, 0, 0, 12, 0}},
      {128, 512, {0, 5, 0, 7, 0, 0, 0, 3}},
      {100, 333, {0, 0, 4, 4, 4, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << ", request " << c.request);
    auto q = std::make_unique<live::LiveAudioQueue>(c.request + c.block, 4096);
    Numbered n;
    std::vector<int16_t> played;
    size_t putFrames = 0, takenFrames = 0;
    for (size_t i = 0; i < 40; ++i) {
      // The card keeps ahead of the device by a block, except where it is
      // late; it catches up later in one burst (a late card's frames are
      // not lost to it, only to the device).
      const int gap = c.gaps[i % c.gaps.size()];
      while (putFrames + c.block * size_t(gap) < takenFrames + c.request + c.block) {
        q->Put(n.Make(c.block).data(), c.block);
        putFrames += c.block;
      }
      const auto out = Take(*q, c.request);
      played.insert(played.end(), out.begin(), out.end());
      takenFrames += c.request;
    }
    int first = 0;
    size_t silent = 0;
    for (size_t k = 0; k < played.size() / 2; ++k) {
      const int v = played[2 * k];
      if (v == 0) {
        ++silent;
        continue;
      }
      if (first == 0) first = v - int(k);
      // The numbers wrap from 30,000 to 1.
      ASSERT_EQ(v, (first - 1 + int(k)) % 30000 + 1) << "frame " << k;
    }
    EXPECT_GT(silent, 0u);
    EXPECT_EQ(q->Repeated(), 0u);
  }
}

TEST(LiveAudioQueue, AnOverflowDropsTheOldestFrames) {
  auto q = std::make_unique<live::LiveAudioQueue>(10, 100);
  Numbered n;
  q->Put(n.Make(80).data(), 80);
  q->Put(n.Make(50).data(), 50);
  EXPECT_EQ(q->Held(), 100u);
  EXPECT_EQ(q->Dropped(), 30u);
  // Started, and the device starts late: the newest 10.
  const auto out = Take(*q, 5);
  EXPECT_EQ(out[0], 121);
  q->Put(n.Make(300).data(), 300);
  EXPECT_EQ(q->Held(), 100u);
  EXPECT_EQ(Take(*q, 1)[0], 331);
}

// A device whose clock runs at `pace` times the host's, requesting 1,024
// frames, against the card's 256-frame blocks put on the host's clock (the
// live program's sizes); each request comes up to `jitter` frames early or
// late, and with `wander` as a sound server's requests come while its
// device plays evenly: early for the first second and a half, late by
// 5.7 ms for one second in ten, by 2.3 ms for eight seconds. Time is in
// frames of the host's clock.
struct PaceRun {
  uint64_t repeated, dropped, owedAtEnd, restarts;
  double silent;        // share of the device's frames after its start
  uint64_t silentLate;  // frames of silence after the first second
  double worstDrift;    // frames: the device's output against the host's clock
};

double Wander(int request) {
  const double second = double(request) * 1024 / 44100;
  if (second < 1.5) return -100;
  double late = int(second) % 10 == 6 ? 250 : 0;
  if (second >= 30 && second < 38) late += 100;
  return late;
}

PaceRun RunDevice(double pace, double jitter, bool wander, int requests) {
  constexpr size_t kBlock = 256, kRequest = 1024;
  auto q = std::make_unique<live::LiveAudioQueue>(kRequest + kBlock + 512, 4096);
  Numbered n;
  double nextPut = 0;
  double worst = 0;
  uint32_t seed = 12345;
  bool started = false;
  double startTime = 0, firstFrame = 0;
  uint64_t played = 0, silent = 0, silentLate = 0;
  for (int j = 0; j < requests; ++j) {
    seed = seed * 1664525u + 1013904223u;
    const double wobble = (double(seed >> 8) / double(1u << 24) * 2 - 1) * jitter;
    const double at =
        2000 + double(j) * double(kRequest) / pace + wobble + (wander ? Wander(j) : 0);
    double lastPut = nextPut - double(kBlock);
    while (nextPut <= at) {
      q->Put(n.Make(kBlock).data(), kBlock);
      lastPut = nextPut;
      nextPut += double(kBlock);
    }
    const double due = std::clamp(at - lastPut - double(kBlock), -double(kBlock), double(kBlock));
    const auto out = Take(*q, kRequest, due);
    // The frame the device plays at its own time t should be the frame the
    // host's clock made at t (less a constant).
    for (size_t k = 0; k < kRequest; ++k) {
      const int v = out[2 * k];
      const double t = double(j) * double(kRequest) / pace + double(k) / pace;
      if (started) ++played;
      if (v == 0) {
        if (started) ++silent;
        if (started && j >= 43) ++silentLate;
        continue;
      }
      // The card numbers frame f made at host time f (from 1, wrapping).
      if (!started) {
        started = true;
        startTime = t;
        firstFrame = v;
      }
      double made = double(v) - firstFrame;
      const double expected = t - startTime;
      // Undo the numbers' wrap at 30,000.
      while (made < expected - 15000) made += 30000;
      worst = std::max(worst, std::abs(made - expected));
    }
  }
  return {q->Repeated(),
          q->Dropped(),
          q->Owed(),
          q->Restarts(),
          double(silent) / double(std::max<uint64_t>(1, played)),
          silentLate,
          worst};
}

TEST(LiveAudioQueue, FollowsADeviceAtAnotherPaceAndLeavesOneAtTheHostsAlone) {
  enum Kind { kHostsPace, kFollowed, kFarOff };
  struct Case {
    double pace, jitter;
    bool wander;
    Kind kind;
  };
  const Case cases[] = {
      {1.0, 0, false, kHostsPace},
      {1.0, 150, false, kHostsPace},  // +-3.4 ms
      {1.0, 150, true, kHostsPace},
      {1.0003, 150, false, kFollowed},
      {0.9997, 150, true, kFollowed},
      {1.0005, 0, false, kFollowed},
      {0.9993, 0, false, kFollowed},
      // A device paced by sleeps of whole milliseconds, 1 % off from the
      // first request.
      {1.01, 150, false, kFarOff},
      {0.99, 150, false, kFarOff},
      {1.01, 0, false, kFarOff},
      {0.99, 0, false, kFarOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pace " << c.pace << ", jitter " << c.jitter
                                    << (c.wander ? ", wandering" : ""));
    // 3,000 requests: 70 s.
    const PaceRun run = RunDevice(c.pace, c.jitter, c.wander, 3000);
    using Q = live::LiveAudioQueue;
    switch (c.kind) {
      case kHostsPace:
        // The first request's trim is the only drop.
        EXPECT_EQ(run.repeated, 0u);
        EXPECT_LE(run.dropped, 1024u);
        EXPECT_EQ(run.restarts, 0u);
        EXPECT_EQ(run.silent, 0.0);
        EXPECT_LT(run.worstDrift, 1.0);
        break;
      case kFollowed: {
        EXPECT_GT(run.repeated + run.dropped, 500u);
        EXPECT_EQ(run.restarts, 0u);
        EXPECT_EQ(run.silent, 0.0);
        // Within the slack, the drift while the first level is taken (to
        // the middle of its requests), the followed level's lag and a block.
        const double perRequest = std::abs(1 - 1 / c.pace) * 1024;
        EXPECT_LT(
            run.worstDrift,
            Q::kSlackFrames +
                perRequest * (Q::kSkipRequests + Q::kSettleRequests / 2 + Q::kSettleRequests) + 256)
            << run.repeated << " repeated, " << run.dropped << " dropped";
        break;
      }
      case kFarOff: {
        // Followed within a second: after it no silence, no restart, and the sound never further
        // from the host's clock than the slack, what the follower's share takes and a block.
        EXPECT_GT(run.repeated + run.dropped, 25000u);
        EXPECT_EQ(run.restarts, 0u);
        EXPECT_EQ(run.silentLate, 0u);
        EXPECT_LT(run.worstDrift, std::max(Q::kSlowSlackFrames, Q::kFastSlackFrames) + 256 + 256)
            << run.repeated << " repeated, " << run.dropped << " dropped";
        break;
      }
    }
  }
}

// The queue's own cuts through the device's side: a loud steady level
// (the worst case of a step) that runs dry in the middle of a request or at
// its start, comes back after the gap, or jumps after an overflow; no two
// frames played differ by more than a short fade's step.
TEST(LiveAudioJoins, NoCutOfTheQueueIsAStep) {
  struct Case {
    const char* name;
    size_t putBefore, overflow;
  };
  const Case cases[] = {
      {"dry mid-request", 1000 + 1024 + 300, 0},
      {"dry at a request's start", 1000 + 1024 + 1024, 0},
      {"overflow", 1000 + 1024 + 1024 + 512, 3000},
  };
  constexpr int16_t kLoud = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = std::make_unique<live::LiveAudioQueue>(1000, 4096);
    live::LiveAudioJoins joins;
    // Two levels, the second of the opposite sign: a jump between them is
    // twice the level.
    const std::vector<int16_t> loud(2 * 4096, kLoud), other(2 * 4096, int16_t(-kLoud));
    q->Put(loud.data(), 1000);
    std::vector<int16_t> played;
    auto take = [&](size_t frames) {
      std::vector<int16_t> v(2 * frames);
      joins.Smooth(v.data(), frames, q->Take(v.data(), frames));
      played.insert(played.end(), v.begin(), v.end());
    };
    take(1024);  // the start: 1,000 held, 24 of silence owed
    q->Put(loud.data(), c.putBefore - 1000);
    take(1024);
    take(1024);
    if (c.overflow > 0) {
      q->Put(loud.data(), 1500);
      q->Put(other.data(), c.overflow);  // drops loud frames not yet played
    }
    q->Put(other.data(), 4096);
    take(1024);
    take(1024);
    take(1024);
    int worst = 0;
    size_t silent = 0;
    for (size_t k = 2; k < played.size(); k += 2) {
      worst = std::max(worst, std::abs(int{played[k]} - int{played[k - 2]}));
      if (played[k] == 0) ++silent;
    }
    EXPECT_LE(worst, 2 * kLoud / int(live::LiveAudioJoins::kFrames) + 2);
    // The cut happened: the sound went silent or over to the other level.
    EXPECT_TRUE(silent > 24 || played.back() == -kLoud);
  }
}

TEST(LiveAudioQueue, ACardStalledLongerThanTheStartStartsAfresh) {
  auto q = std::make_unique<live::LiveAudioQueue>(200, 1000);
  Numbered n;
  q->Put(n.Make(200).data(), 200);
  EXPECT_EQ(Take(*q, 150)[0], 1);
  // 50 held; the card stalls: 100 of silence owed, then 250 more.
  Take(*q, 150);
  EXPECT_EQ(q->Owed(), 100u);
  EXPECT_EQ(q->Restarts(), 0u);
  Take(*q, 150);
  EXPECT_EQ(q->Restarts(), 1u);
  EXPECT_EQ(q->Owed(), 0u);
  EXPECT_FALSE(q->Started());
  // The card comes back: silence until 200 wait, then its newest frames.
  q->Put(n.Make(150).data(), 150);
  EXPECT_EQ(Take(*q, 10), std::vector<int16_t>(20, 0));
  q->Put(n.Make(100).data(), 100);
  EXPECT_EQ(Take(*q, 10)[0], 251);
}

}  // namespace
