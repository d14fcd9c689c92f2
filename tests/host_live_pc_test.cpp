// The live runner without a window: a front end and a sound of the test's
// own drive the show in real time.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "pc/gf1_chip.h"
#include "platform/host/live_pc.h"

namespace {

using namespace std::chrono_literals;
using pc::Nanoseconds;

// Records what the runner shows and asks for; `serve` decides what the user
// does at each serve.
class TestFrontEnd : public host::LiveFrontEnd {
 public:
  void Present(pc::Machine& machine, pc::Nanoseconds t) override {
    ++presents;
    lastMode = machine.vga().Mode();
    if (machine.vga().Mode() == 0x13) ++graphicsPresents;
    EXPECT_GE(t, lastTime) << "a present went back in time";
    lastTime = t;
  }
  void Serve(host::LivePc& pc) override {
    const auto now = std::chrono::steady_clock::now();
    if (serves > 0) longestGap = std::max(longestGap, now - lastServe);
    lastServe = now;
    ++serves;
    if (serve) serve(pc);
  }
  void CountFrame() override { ++frames; }

  std::function<void(host::LivePc&)> serve;
  int presents = 0, graphicsPresents = 0, serves = 0, frames = 0;
  int lastMode = -1;
  pc::Nanoseconds lastTime = 0;
  std::chrono::steady_clock::time_point lastServe;
  std::chrono::steady_clock::duration longestGap{};
};

class TestSound : public host::LiveSound {
 public:
  explicit TestSound(bool opens) : opens_(opens) {}
  bool Start(pc::Gf1Chip&) override {
    calls.push_back("start");
    return opens_;
  }
  void Hold(bool held) override { calls.push_back(held ? "hold" : "release"); }
  void Stop() override { calls.push_back("stop"); }
  std::chrono::milliseconds Latency() const override { return 1ms; }
  std::vector<std::string> calls;

 private:
  bool opens_;
};

pc::MachineOptions FastStart(uint16_t cardBase = 0) {
  pc::MachineOptions options;
  options.fastStart = true;
  options.cardBase = cardBase;
  return options;
}

// The user's actions, each once the show has drawn a few frames.
struct EndCase {
  const char* name;
  bool byKey;  // a key press (the show's own end) or a close request
};

void PrintTo(const EndCase& endCase, std::ostream* out) {
  *out << endCase.name;
}

class LivePcEnd : public testing::TestWithParam<EndCase> {};

TEST_P(LivePcEnd, EndsInTextModeWithTheExitScreenPresented) {
  TestFrontEnd frontEnd;
  const bool byKey = GetParam().byKey;
  bool acted = false;
  frontEnd.serve = [&](host::LivePc& pc) {
    if (acted || frontEnd.frames < 5) return;
    acted = true;
    if (byKey) {
      pc.PressKey(0x1C0D);
    } else {
      pc.RequestClose();
    }
  };
  host::LivePc pc(FastStart(), frontEnd);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pc.RunProgram(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the show did not end early";
  EXPECT_TRUE(acted);
  EXPECT_EQ(pc.CloseRequested(), !byKey);
  EXPECT_EQ(pc.machine().vga().Mode(), 3);
  // The frames presented at their retraces, and the exit screen last.
  EXPECT_GE(frontEnd.graphicsPresents, frontEnd.frames);
  EXPECT_EQ(frontEnd.lastMode, 3);
  // The front end is served at least every refresh while the show runs.
  EXPECT_LT(frontEnd.longestGap, 50ms);
  EXPECT_EQ(pc.machine().keyboard().Count(), byKey ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, LivePcEnd,
                         testing::Values(EndCase{"Key", true}, EndCase{"Close", false}),
                         [](const testing::TestParamInfo<EndCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(LivePc, CloseFromAnotherThreadEndsTheShow) {
  TestFrontEnd frontEnd;
  host::LivePc pc(FastStart(), frontEnd);
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    pc.RequestClose();
  });
  EXPECT_EQ(pc.RunProgram(), 0);
  closer.join();
  EXPECT_TRUE(pc.CloseRequested());
  EXPECT_EQ(pc.machine().vga().Mode(), 3);
}

// Paused, the emulated time and the ticks stand, the sound is held, a step
// moves to the next refresh exactly; resumed, both run on.
TEST(LivePc, PauseStopsTimeAndTicksAndAStepGoesOneRefresh) {
  TestFrontEnd frontEnd;
  TestSound sound(true);
  enum { kWaiting, kPaused, kStepped, kResumed } stage = kWaiting;
  pc::Nanoseconds pausedAt = 0, steppedTo = 0;
  uint64_t ticksAtPause = 0;
  std::chrono::steady_clock::time_point since;
  frontEnd.serve = [&](host::LivePc& pc) {
    const auto now = std::chrono::steady_clock::now();
    switch (stage) {
      case kWaiting:
        if (frontEnd.frames < 5) return;
        pc.TogglePause();
        EXPECT_TRUE(pc.Paused());
        pausedAt = pc.clock().Now();
        ticksAtPause = pc.machine().TicksDelivered();
        since = now;
        stage = kPaused;
        return;
      case kPaused:
        if (now - since < 200ms) return;
        EXPECT_EQ(pc.clock().Now(), pausedAt);
        EXPECT_EQ(pc.machine().TicksDelivered(), ticksAtPause);
        pc.StepRefresh();
        steppedTo = pc.clock().Now();
        EXPECT_EQ(steppedTo, pc::Vga::RetraceStart(pc::Vga::FrameAt(pausedAt) + 1));
        stage = kStepped;
        return;
      case kStepped:
        pc.TogglePause();
        EXPECT_FALSE(pc.Paused());
        since = now;
        stage = kResumed;
        return;
      case kResumed:
        if (now - since < 100ms) return;
        EXPECT_GT(pc.clock().Now(), steppedTo);
        EXPECT_GT(pc.machine().TicksDelivered(), ticksAtPause);
        pc.RequestClose();
        return;
    }
  };
  host::LivePc pc(FastStart(0x220), frontEnd, &sound);
  ASSERT_NE(pc.machine().card(), nullptr);
  EXPECT_EQ(pc.RunProgram(), 0);
  EXPECT_EQ(stage, kResumed);
  // Started, held while paused, released, and at the end released once more
  // (the show's silence played out) and stopped, once.
  EXPECT_EQ(sound.calls, (std::vector<std::string>{"start", "hold", "release", "release", "stop"}));
}

// No sound to play the card: the show runs without one, as on a PC
// without the card.
TEST(LivePc, ACardWithoutSoundIsTakenOut) {
  for (bool opens : {false, true}) {
    SCOPED_TRACE(opens ? "the sound opens" : "no sound opens");
    TestFrontEnd frontEnd;
    TestSound sound(opens);
    host::LivePc pc(FastStart(0x220), frontEnd, &sound);
    EXPECT_EQ(pc.machine().card() != nullptr, opens);
  }
  TestFrontEnd frontEnd;
  host::LivePc pc(FastStart(0x220), frontEnd);
  EXPECT_EQ(pc.machine().card(), nullptr);
}

}  // namespace
