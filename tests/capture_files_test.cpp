// The capture tool's arguments, its PNG frames, its video and the
// reproducibility of every file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/capture_support.h"

namespace {

using capture_test::FreshDirectory;
using capture_test::Png;
using capture_test::ReadBytes;
using capture_test::ReadPng;
using capture_test::ReadTimeline;
using capture_test::RunCapture;
using capture_test::Timeline;
using capture_test::ToolRun;

namespace fs = std::filesystem;

// A key before the start: the opening effect and one picked effect, about
// 3.2 s of show (4.2 s without a card, which waits a second in text mode).
// With the text phase's work taking no emulated time, as these tests count
// frames from the start.
const std::vector<std::string> kShortShow = {"--key-at-tick", "0", "--fast-start"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string FramePath(const fs::path& dir, int64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frames/%06lld.png", static_cast<long long>(index));
  return (dir / name).string();
}

bool HaveFfmpeg() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (fs::exists(fs::path(dir) / "ffmpeg")) return true;
  }
  return false;
}

TEST(CaptureArguments, BadArgumentsGiveOneClearLineAndExitCode2) {
  const fs::path dir = FreshDirectory("arguments");
  const std::string file = (dir / "a_file").string();
  std::ofstream(file) << "x";
  const std::string out = (dir / "out").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string says;
  };
  const Case cases[] = {
      {{"--out", out, "--colour"}, "--colour"},
      {{"--out", out, "--seed", "12ab"}, "not a whole number"},
      {{"--out", out, "--seed", "-5"}, "not a whole number"},
      {{"--out", out, "--seed", "4294967296"}, "range"},
      {{"--out", out, "--key-at-tick", "1.5"}, "not a whole number"},
      {{"--out", out, "--scale", "0"}, "range"},
      {{"--out", out, "--aspect", "16:9"}, "16:9"},
      {{"--out", out, "--draw-time-us", "fast"}, "not a whole number"},
      {{"--out", out, "--draw-time-us", "1000001"}, "range"},
      {{"--wav"}, "--out"},
      {{"--out", file + "/inside", "--wav"}, "output directory"},
      {{"--out", file, "--wav"}, "output directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ToolRun run = RunCapture(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("tavakirulo-capture: ", 0), 0u) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "timeline.csv"));
  fs::remove_all(dir);
}

TEST(CaptureArguments, HelpDescribesEveryOption) {
  const ToolRun run = RunCapture({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option : {"--out", "--seed", "--no-card", "--key-at-tick", "--wav", "--frames",
                             "--video", "--scale", "--aspect", "--draw-time-us"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

TEST(CaptureFrames, OnePngPerRefreshWithTheDacAsPaletteAndA4To3Aspect) {
  const fs::path dir = FreshDirectory("frames");
  // A file of an earlier, longer capture goes away.
  fs::create_directories(dir / "frames");
  std::ofstream(dir / "frames" / "999999.png") << "old";
  const ToolRun run =
      RunCapture(With({"--out", dir.string(), "--frames", "--no-card"}, kShortShow));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Timeline timeline = ReadTimeline(dir / "timeline.csv");
  ASSERT_FALSE(timeline.frames.empty());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "frames")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, timeline.frames.size());
  EXPECT_FALSE(fs::exists(dir / "frames" / "999999.png"));

  bool sawText = false, sawEffect = false;
  for (const auto& frame : timeline.frames) {
    const Png png = ReadPng(FramePath(dir, frame.Number("index")));
    ASSERT_EQ(png.width, 320);
    ASSERT_EQ(png.height, 200);
    EXPECT_TRUE(png.indexed);
    EXPECT_EQ(png.pixelsPerUnitX, 6u);  // pixels 5 wide by 6 tall: 4:3 on screen
    EXPECT_EQ(png.pixelsPerUnitY, 5u);
    if (frame["mode"] == "0x01" && !sawText) {
      // The banner on row 10 (text lines 144 to 159, frame lines 72 to 79)
      // from column 6; nothing lit above it.
      sawText = true;
      auto lit = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            const uint8_t* p = &png.rgb[static_cast<size_t>(y * 320 + x) * 3];
            if (p[0] | p[1] | p[2]) return true;
          }
        }
        return false;
      };
      EXPECT_TRUE(lit(40, 240, 72, 80));
      EXPECT_FALSE(lit(0, 320, 0, 72));
      EXPECT_FALSE(lit(0, 40, 72, 80));
    }
    if (frame["mode"] == "0x13" && frame["effect"] == "1" && !sawEffect) {
      sawEffect = true;
      // Mode 13h pixels come in 2 x 2 blocks of one colour.
      for (int y = 0; y < 200; y += 2) {
        for (int x = 0; x < 320; x += 2) {
          const size_t p = static_cast<size_t>(y * 320 + x) * 3;
          ASSERT_EQ(0, std::memcmp(&png.rgb[p], &png.rgb[p + 3], 3));
          ASSERT_EQ(0, std::memcmp(&png.rgb[p], &png.rgb[p + 320 * 3], 3));
        }
      }
    }
  }
  EXPECT_TRUE(sawText);
  EXPECT_TRUE(sawEffect);
  fs::remove_all(dir);
}

TEST(CaptureFrames, ScaledFramesRepeatThePixelsOfTheScreen) {
  const fs::path base = FreshDirectory("scale1");
  ASSERT_EQ(RunCapture(With({"--out", base.string(), "--frames"}, kShortShow)).exitCode, 0);
  const Timeline timeline = ReadTimeline(base / "timeline.csv");
  ASSERT_GT(timeline.frames.size(), 100u);
  const int64_t index = 100;
  const Png original = ReadPng(FramePath(base, index));
  struct Case {
    std::vector<std::string> arguments;
    int width, height;
    uint32_t ppuX, ppuY;
  };
  const Case cases[] = {{{"--scale", "2"}, 640, 400, 6, 5},
                        {{"--aspect", "4:3"}, 320, 240, 1, 1},
                        {{"--scale", "3", "--aspect", "4:3"}, 960, 720, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const fs::path dir = FreshDirectory("scaled");
    ASSERT_EQ(RunCapture(With(With({"--out", dir.string(), "--frames"}, kShortShow), c.arguments))
                  .exitCode,
              0);
    const Png scaled = ReadPng(FramePath(dir, index));
    ASSERT_EQ(scaled.width, c.width);
    ASSERT_EQ(scaled.height, c.height);
    EXPECT_EQ(scaled.pixelsPerUnitX, c.ppuX);
    EXPECT_EQ(scaled.pixelsPerUnitY, c.ppuY);
    // Each frame pixel shows the screen pixel under its centre.
    for (int y = 0; y < c.height; ++y) {
      const int sy = (2 * y + 1) * 200 / (2 * c.height);
      for (int x = 0; x < c.width; ++x) {
        const int sx = (2 * x + 1) * 320 / (2 * c.width);
        ASSERT_EQ(0, std::memcmp(&scaled.rgb[static_cast<size_t>(y * c.width + x) * 3],
                                 &original.rgb[static_cast<size_t>(sy * 320 + sx) * 3], 3))
            << x << "," << y;
      }
    }
    fs::remove_all(dir);
  }
  fs::remove_all(base);
}

// Drawing slower than the refresh: a refresh without a new frame shows the
// last one again, and the effects still last their ticks.
TEST(CaptureFrames, ARefreshWithoutANewFrameRepeatsTheLastOne) {
  const fs::path dir = FreshDirectory("slow");
  ASSERT_EQ(
      RunCapture(With({"--out", dir.string(), "--frames", "--draw-time-us", "20000"}, kShortShow))
          .exitCode,
      0);
  const Timeline timeline = ReadTimeline(dir / "timeline.csv");
  size_t drawn = 0, repeated = 0;
  for (size_t i = 1; i < timeline.frames.size(); ++i) {
    const auto& frame = timeline.frames[i];
    if (frame["mode"] != "0x13") continue;
    if (frame["drawn"] == "1") {
      ++drawn;
      EXPECT_EQ(timeline.frames[i - 1]["drawn"], "0") << "20 ms of drawing spans two refreshes";
      continue;
    }
    ++repeated;
    EXPECT_TRUE(ReadBytes(FramePath(dir, frame.Number("index"))) ==
                ReadBytes(FramePath(dir, frame.Number("index") - 1)))
        << "frame " << frame["index"] << " differs from the one before";
  }
  EXPECT_GT(drawn, 50u);
  EXPECT_GE(repeated + 1, drawn);
  // The opening effect's 128 ticks and the picked effect's 32 pass all the same.
  EXPECT_GE(timeline.end.Number("program_tick"), 160);
  EXPECT_LT(timeline.end.Number("program_tick"), 165);
  fs::remove_all(dir);
}

TEST(CaptureDeterminism, TheSameSettingsGiveTheSameBytesInEveryFile) {
  const std::vector<std::string> settings = {"--key-at-tick", "200", "--seed", "77"};
  const fs::path first = FreshDirectory("first"), second = FreshDirectory("second");
  for (const fs::path& dir : {first, second}) {
    const ToolRun run = RunCapture(With({"--out", dir.string()}, settings));
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(first)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), first).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "timeline.csv"));
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "show.wav"));
  EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "frames/000000.png"));
  if (HaveFfmpeg()) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "show.mp4"));
  }
  for (const std::string& file : files) {
    ASSERT_TRUE(fs::exists(second / file)) << file;
    ASSERT_TRUE(ReadBytes(first / file) == ReadBytes(second / file)) << file << " differs";
  }

  // Another seed picks other effects and palettes.
  const fs::path other = FreshDirectory("other");
  ASSERT_EQ(RunCapture({"--out", other.string(), "--wav", "--key-at-tick", "200", "--seed", "78"})
                .exitCode,
            0);
  EXPECT_FALSE(ReadBytes(first / "timeline.csv") == ReadBytes(other / "timeline.csv"));
  for (const fs::path& dir : {first, second, other}) fs::remove_all(dir);
}

TEST(CaptureVideo, TheMp4HoldsEveryFrameAndTheSoundUnchanged) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = FreshDirectory("video");
  const ToolRun run = RunCapture(With({"--out", dir.string()}, kShortShow));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Timeline timeline = ReadTimeline(dir / "timeline.csv");
  const std::string mp4 = (dir / "show.mp4").string();

  const std::string video = (dir / "video.rgb").string(), audio = (dir / "audio.s16").string();
  ASSERT_EQ(capture_test::RunProgram({"/usr/bin/env", "ffmpeg", "-v", "error", "-i", mp4, "-map",
                                      "0:v", "-f", "rawvideo", "-pix_fmt", "rgb24", video})
                .exitCode,
            0);
  ASSERT_EQ(capture_test::RunProgram({"/usr/bin/env", "ffmpeg", "-v", "error", "-i", mp4, "-map",
                                      "0:a", "-f", "s16le", audio})
                .exitCode,
            0);
  const std::string pictures = ReadBytes(video);
  const size_t frameBytes = 320 * 200 * 3;
  ASSERT_EQ(pictures.size(), timeline.frames.size() * frameBytes);
  for (size_t i = 0; i < timeline.frames.size(); ++i) {
    const Png png = ReadPng(FramePath(dir, static_cast<int64_t>(i)));
    ASSERT_EQ(0, std::memcmp(pictures.data() + i * frameBytes, png.rgb.data(), frameBytes))
        << "frame " << i;
  }
  const capture_test::Wav wav = capture_test::ReadWav(dir / "show.wav");
  const std::string sound = ReadBytes(audio);
  ASSERT_EQ(sound.size(), wav.samples.size() * 2);
  EXPECT_EQ(0, std::memcmp(sound.data(), wav.samples.data(), sound.size()));

  // The refresh rate, and sound and pictures within one refresh of each other.
  const ToolRun probe = capture_test::RunProgram(
      {"/usr/bin/env", "ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=r_frame_rate,sample_aspect_ratio", "-of", "default=noprint_wrappers=1", mp4});
  EXPECT_NE(probe.out.find("r_frame_rate=125875/1796"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("sample_aspect_ratio=5:6"), std::string::npos) << probe.out;
  const double videoSeconds = static_cast<double>(timeline.frames.size()) * 1796 / 125875;
  const double audioSeconds = static_cast<double>(wav.Frames()) / wav.rate;
  EXPECT_LT(std::abs(videoSeconds - audioSeconds), 1796.0 / 125875);
  fs::remove_all(dir);
}

}  // namespace
