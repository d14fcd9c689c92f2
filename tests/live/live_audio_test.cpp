// The live program's sound device: SDL audio playing the emulated card (the
// queue between them is tested in tests/host_live_audio_queue_test.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "apps/live/sdl_audio.h"
#include "pc/gf1_chip.h"
#include "tests/support/card.h"

namespace {

TEST(LiveAudio, LiveAudioPullsTheCardThroughSdl) {
  // SDL's silent driver: a device that consumes frames in real time.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  pc::LiveClock clock;
  support::Card card(clock);
  const bool started = live::StartLiveAudio(card.chip);
  unsetenv("SDL_AUDIODRIVER");
  if (!started) GTEST_SKIP() << "no SDL audio driver";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  live::StopLiveAudio();
  const uint64_t frames = card.chip.FramesRendered();
  EXPECT_GT(frames, 2000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(card.chip.FramesRendered(), frames);
}

}  // namespace
