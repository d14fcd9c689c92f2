// The capture tool run on the whole show: its timeline, its sound and the key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "pc/vga.h"
#include "tests/capture_support.h"

namespace {

using capture_test::FreshDirectory;
using capture_test::ReadTimeline;
using capture_test::ReadWav;
using capture_test::RunCapture;
using capture_test::Timeline;
using capture_test::Wav;

// 1,536 ticks of the show's timer (divisor 23,855 of 1,193,182 Hz).
constexpr double kFullShowSeconds = 1536.0 * 23855 / 1193182;

struct Capture {
  Timeline timeline;
  Wav wav;
};

Capture RunShow(const std::vector<std::string>& arguments) {
  const auto dir = FreshDirectory("show");
  // The text phase's work takes no emulated time: these tests count from the start.
  std::vector<std::string> all{"--out", dir.string(), "--wav", "--fast-start"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const capture_test::ToolRun run = RunCapture(all);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Capture capture{ReadTimeline(dir / "timeline.csv"), ReadWav(dir / "show.wav")};
  std::filesystem::remove_all(dir);
  return capture;
}

// The whole show with the card and the default seed, made once.
const Capture& FullShow() {
  static const Capture capture = RunShow({});
  return capture;
}

// The effects in order of their frames: ordinal, type.
std::vector<std::pair<int64_t, int64_t>> Effects(const Timeline& timeline) {
  std::vector<std::pair<int64_t, int64_t>> effects;
  for (const auto& frame : timeline.frames) {
    if (frame["drawn"] != "1") continue;
    const std::pair<int64_t, int64_t> effect{frame.Number("effect"), frame.Number("effect_type")};
    if (effects.empty() || effects.back() != effect) effects.push_back(effect);
  }
  return effects;
}

TEST(CaptureShow, WithoutAKeyTheOpeningAnd44PickedEffectsRun) {
  const Timeline& timeline = FullShow().timeline;
  ASSERT_FALSE(timeline.frames.empty());
  const auto effects = Effects(timeline);
  ASSERT_EQ(effects.size(), 45u);
  EXPECT_EQ(effects[0], std::make_pair(int64_t{0}, int64_t{0}));
  std::set<int64_t> types;
  for (size_t i = 1; i < effects.size(); ++i) {
    EXPECT_EQ(effects[i].first, static_cast<int64_t>(i)) << "each effect is one run of frames";
    EXPECT_GE(effects[i].second, 2);
    EXPECT_LE(effects[i].second, 6);
    EXPECT_NE(effects[i].second, effects[i - 1].second) << "effect " << i;
    types.insert(effects[i].second);
  }
  EXPECT_EQ(types.size(), 5u);
  EXPECT_EQ(timeline.end.Number("exit_code"), 0);
  EXPECT_GE(timeline.end.Number("program_tick"), 1536);
}

TEST(CaptureShow, FramesFollowTheDisplayRefreshFromStartToExit) {
  const Timeline& timeline = FullShow().timeline;
  const int64_t end = timeline.end.Number("time_ns");
  ASSERT_EQ(static_cast<int64_t>(timeline.frames.size()), pc::Vga::FrameAt(end) + 1);
  EXPECT_EQ(timeline.end.Number("index"), static_cast<int64_t>(timeline.frames.size()));
  for (size_t i = 0; i < timeline.frames.size(); ++i) {
    const auto& frame = timeline.frames[i];
    ASSERT_EQ(frame.Number("index"), static_cast<int64_t>(i));
    ASSERT_EQ(frame.Number("time_ns"), pc::Vga::RetraceStart(static_cast<int64_t>(i)));
  }
  // With the default drawing speed every refresh of the show gets a frame,
  // from the one at which the first wait for a retrace returns: the refresh
  // under way when the mode is set shows the black screen it left.
  bool first = true;
  for (const auto& frame : timeline.frames) {
    if (frame["mode"] != "0x13") continue;
    EXPECT_EQ(frame["drawn"], first ? "0" : "1") << frame["index"];
    first = false;
  }
}

// Each refresh counts the ticks that fell up to its start, also while a
// slow frame is being drawn across refreshes: rows give the even ticks'
// times, an odd tick falls half-way between them.
TEST(CaptureShow, EachRefreshCountsTheTicksThatFellBeforeItsStart) {
  for (const char* drawTime : {"0", "20000", "45000"}) {
    SCOPED_TRACE(drawTime);
    const Capture capture = RunShow({"--draw-time-us", drawTime, "--key-at-tick", "300"});
    const auto& rows = capture.timeline.rows;
    ASSERT_GT(rows.size(), 10u);
    size_t next = 0;  // the first row after the frame
    int checked = 0;
    for (const auto& frame : capture.timeline.frames) {
      const int64_t t = frame.Number("time_ns");
      while (next < rows.size() && rows[next].Number("time_ns") <= t) ++next;
      if (next == 0 || next == rows.size()) continue;
      const auto& before = rows[next - 1];
      const auto& after = rows[next];
      ASSERT_EQ(after.Number("program_tick"), before.Number("program_tick") + 2);
      const int64_t odd = (before.Number("time_ns") + after.Number("time_ns")) / 2;
      if (std::abs(t - odd) <= 1) continue;  // the half-way tick's rounding
      EXPECT_EQ(frame.Number("program_tick"), before.Number("program_tick") + (t > odd ? 1 : 0))
          << "refresh " << frame["index"];
      ++checked;
    }
    EXPECT_GT(checked, 100);
  }
}

TEST(CaptureShow, RowsPlayTheSongOnceThroughOnEverySecondTick) {
  const Timeline& timeline = FullShow().timeline;
  ASSERT_EQ(timeline.rows.size(), 768u);
  for (size_t i = 0; i < timeline.rows.size(); ++i) {
    const auto& row = timeline.rows[i];
    EXPECT_EQ(row.Number("order_position"), static_cast<int64_t>(i / 64 + 1)) << i;
    EXPECT_EQ(row.Number("row"), static_cast<int64_t>(i % 64 + 1)) << i;
    EXPECT_EQ(row.Number("program_tick"), static_cast<int64_t>(2 * (i + 1))) << i;
    if (i > 0) {
      EXPECT_GT(row.Number("time_ns"), timeline.rows[i - 1].Number("time_ns"));
    }
  }
}

// The check for a key follows each picked effect, at the frame after which
// the effect ended: the last frame presented while it ran.
TEST(CaptureShow, AKeyEndsTheShowWithTheEffectItFellIn) {
  const Timeline& reference = FullShow().timeline;
  std::vector<int64_t> checkTick(45, -1);  // program tick at each effect's end
  for (const auto& frame : reference.frames) {
    if (frame["drawn"] == "1") {
      checkTick[static_cast<size_t>(frame.Number("effect"))] = frame.Number("program_tick");
    }
  }
  auto expectedEffects = [&](int64_t key) {
    for (size_t effect = 1; effect < 45; ++effect) {
      if (checkTick[effect] >= key) return effect + 1;
    }
    return size_t{45};
  };
  const int64_t keys[] = {
      0,     1, 127, checkTick[1], checkTick[1] + 1, checkTick[7], checkTick[43], checkTick[43] + 1,
      100000};
  for (int64_t key : keys) {
    SCOPED_TRACE("key at tick " + std::to_string(key));
    const Capture run = RunShow({"--key-at-tick", std::to_string(key)});
    EXPECT_EQ(Effects(run.timeline).size(), expectedEffects(key));
    EXPECT_EQ(run.timeline.end.Number("exit_code"), 0);
  }
}

TEST(CaptureAudio, TheWavCoversTheShowFromStartToExit) {
  const Capture& show = FullShow();
  EXPECT_EQ(show.wav.rate, 44100);
  EXPECT_EQ(show.wav.channels, 2);
  const int64_t end = show.timeline.end.Number("time_ns");
  // Every output frame that starts before the exit, and no other.
  const double frames = static_cast<double>(end) * 44100 / 1e9;
  EXPECT_GE(static_cast<double>(show.wav.Frames()), frames);
  EXPECT_LT(static_cast<double>(show.wav.Frames()), frames + 1);
  EXPECT_EQ(static_cast<int64_t>(show.wav.Frames()), show.timeline.end.Number("sample"));
  EXPECT_GT(static_cast<double>(show.wav.Frames()) / 44100, kFullShowSeconds);
  EXPECT_LT(static_cast<double>(show.wav.Frames()) / 44100, kFullShowSeconds + 0.1);
}

// Where the music falls silent and starts again, the sound comes back on the
// sample of a row: the note's first sample is its start value, the next one
// already sounds.
TEST(CaptureAudio, SoundResumesOnTheSampleOfARow) {
  const Capture& show = FullShow();
  std::vector<int64_t> rowSamples;
  for (const auto& row : show.timeline.rows) rowSamples.push_back(row.Number("sample"));
  ASSERT_FALSE(rowSamples.empty());
  const std::vector<int16_t>& s = show.wav.samples;
  size_t silent = 0, resumptions = 0;
  int64_t firstSound = -1;
  for (size_t frame = 0; frame < show.wav.Frames(); ++frame) {
    if (s[2 * frame] == 0 && s[2 * frame + 1] == 0) {
      ++silent;
      continue;
    }
    if (firstSound < 0) firstSound = static_cast<int64_t>(frame);
    if (silent >= 100) {
      ++resumptions;
      const int64_t at = static_cast<int64_t>(frame);
      auto row = std::upper_bound(rowSamples.begin(), rowSamples.end(), at);
      ASSERT_NE(row, rowSamples.begin()) << "sound before the first row at " << at;
      --row;
      EXPECT_LE(at - *row, 2) << "sound resumes at sample " << at << ", row at " << *row;
    }
    silent = 0;
  }
  EXPECT_EQ(firstSound, rowSamples[0] + 1);
  EXPECT_GE(resumptions, 3u) << "the music has pauses spread over the show";
}

TEST(CaptureAudio, WithoutACardSilenceAsLongAsTheShow) {
  const Capture show = RunShow({"--no-card"});
  EXPECT_TRUE(show.timeline.rows.empty());
  EXPECT_EQ(Effects(show.timeline).size(), 45u);
  EXPECT_EQ(static_cast<int64_t>(show.wav.Frames()), show.timeline.end.Number("sample"));
  // The message's second of waiting comes before the effects.
  EXPECT_GT(static_cast<double>(show.wav.Frames()) / 44100, kFullShowSeconds + 1.0);
  for (int16_t sample : show.wav.samples) ASSERT_EQ(sample, 0);
}

}  // namespace
