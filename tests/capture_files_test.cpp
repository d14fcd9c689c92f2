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
      {{"--out", out, "--colour"}, "unexpected argument --colour"},
      {{"--out", out, "--seed", "12ab"}, "--seed: \"12ab\" is not a seed"},
      {{"--out", out, "--seed", "-5"}, "not a seed"},
      {{"--out", out, "--seed", "4294967296"}, "0 to 4294967295"},
      {{"--out", out, "--seed"}, "--seed needs a value"},
      {{"--out", out, "--key-at-tick", "1.5"}, "not a whole number"},
      {{"--out", out, "--scale", "0"}, "--scale: \"0\" is not a whole number from 1 to 8"},
      {{"--out", out, "--aspect", "16:9"}, "16:9"},
      {{"--out", out, "--draw-time-us", "fast"}, "not a whole number"},
      {{"--out", out, "--draw-time-us", "1000001"}, "from 0 to 1000000"},
      {{"--out", out, "--png-level", "10"}, "from 0 to 9"},
      {{"--wav"}, "--out must be given"},
      // A forgotten value is not taken for a directory named like an option.
      {{"--out", "--wav"}, "--out: \"--wav\" looks like an option"},
      {{"--out", file + "/inside", "--wav"}, "output directory"},
      {{"--out", file, "--wav"}, "output directory"},
  };
  // CLI11's own phrasing never reaches the user.
  const char* const kParserWords[] = {
      "required",          "INT",           "Value ",  "not in range",
      "Could not convert", "The following", "Expected"};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ToolRun run = RunCapture(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("tavakirulo-capture: ", 0), 0u) << run.err;
    for (const char* word : kParserWords)
      EXPECT_EQ(run.err.find(word), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists("--wav"));
  fs::remove_all(dir);
}

TEST(CaptureArguments, HelpDescribesEveryOption) {
  const ToolRun run = RunCapture({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option :
       {"--out", "--seed", "--no-card", "--key-at-tick", "--wav", "--frames", "--video",
        "--video-lossless", "--scale", "--aspect", "--draw-time-us"}) {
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
  const std::vector<std::string> settings = {
      "--key-at-tick", "200", "--seed", "77", "--wav", "--frames", "--video", "--video-lossless"};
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
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), "show-lossless.mp4"));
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

// Runs ffprobe on a file: key=value lines.
std::string Probe(const std::vector<std::string>& arguments, const std::string& file) {
  std::vector<std::string> argv{"/usr/bin/env", "ffprobe", "-v", "error"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {"-of", "default=noprint_wrappers=1", file});
  return capture_test::RunProgram(argv).out;
}

TEST(CaptureVideo, TheLosslessVideoHoldsEveryFrameAndTheSoundUnchanged) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = FreshDirectory("video");
  const ToolRun run = RunCapture(
      With({"--out", dir.string(), "--frames", "--wav", "--video-lossless"}, kShortShow));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir / "show.mp4")) << "the web video only when asked for or by default";
  const Timeline timeline = ReadTimeline(dir / "timeline.csv");
  const std::string lossless = (dir / "show-lossless.mp4").string();

  const std::string video = (dir / "video.rgb").string(), audio = (dir / "audio.s16").string();
  ASSERT_EQ(capture_test::RunProgram({"/usr/bin/env", "ffmpeg", "-v", "error", "-i", lossless,
                                      "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "rgb24", video})
                .exitCode,
            0);
  ASSERT_EQ(capture_test::RunProgram({"/usr/bin/env", "ffmpeg", "-v", "error", "-i", lossless,
                                      "-map", "0:a", "-f", "s16le", audio})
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
  const std::string probe =
      Probe({"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate,sample_aspect_ratio"},
            lossless);
  EXPECT_NE(probe.find("r_frame_rate=125875/1796"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_aspect_ratio=5:6"), std::string::npos) << probe;
  const double videoSeconds = static_cast<double>(timeline.frames.size()) * 1796 / 125875;
  const double audioSeconds = static_cast<double>(wav.Frames()) / wav.rate;
  EXPECT_LT(std::abs(videoSeconds - audioSeconds), 1796.0 / 125875);
  fs::remove_all(dir);
}

// The video to share: H.264 High 4:2:0 at 1440 x 1080 with AAC, the index at
// the front, every refresh a frame, and the pictures those of the frames.
TEST(CaptureVideo, TheWebVideoPlaysEverywhereAndShowsTheFrames) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = FreshDirectory("web_video");
  const ToolRun run = RunCapture(With({"--out", dir.string(), "--frames", "--video"}, kShortShow));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Timeline timeline = ReadTimeline(dir / "timeline.csv");
  const std::string mp4 = (dir / "show.mp4").string();
  const std::string video = Probe({"-select_streams", "v:0", "-count_frames", "-show_entries",
                                   "stream=codec_name,profile,width,height,pix_fmt,"
                                   "sample_aspect_ratio,r_frame_rate,nb_read_frames"},
                                  mp4);
  for (const std::string& want : std::vector<std::string>{
           "codec_name=h264", "profile=High", "width=1440", "height=1080", "pix_fmt=yuv420p",
           "sample_aspect_ratio=1:1", "r_frame_rate=125875/1796",
           "nb_read_frames=" + std::to_string(timeline.frames.size())}) {
    EXPECT_NE(video.find(want + "\n"), std::string::npos) << want << "\n" << video;
  }
  const std::string audio = Probe(
      {"-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate,channels"}, mp4);
  for (const char* want : {"codec_name=aac", "sample_rate=44100", "channels=2"}) {
    EXPECT_NE(audio.find(want), std::string::npos) << want << "\n" << audio;
  }
  // The index before the media data, so that a browser starts at once.
  const std::string head = ReadBytes(mp4).substr(0, 64 * 1024);
  ASSERT_NE(head.find("moov"), std::string::npos);
  EXPECT_LT(head.find("moov"), head.find("mdat"));

  // A picture of the effects, decoded, looks like its frame scaled to 4:3.
  int64_t index = -1;
  for (const auto& frame : timeline.frames) {
    if (frame["drawn"] == "1") index = frame.Number("index") + 5;
    if (index >= 0) break;
  }
  ASSERT_GE(index, 0);
  const std::string decoded = (dir / "frame.rgb").string();
  ASSERT_EQ(
      capture_test::RunProgram({"/usr/bin/env", "ffmpeg", "-v", "error", "-i", mp4, "-vf",
                                "select=eq(n\\," + std::to_string(index) + ")", "-vsync", "0",
                                "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", decoded})
          .exitCode,
      0);
  const std::string got = ReadBytes(decoded);
  ASSERT_EQ(got.size(), size_t{1440} * 1080 * 3);
  const Png png = ReadPng(FramePath(dir, index));
  ASSERT_EQ(png.width, 320);
  // Block by block (40 x 40 blocks of 8 x 5 screen pixels), the mean colour
  // of the picture within a few levels of the screen's.
  double worst = 0;
  for (int by = 0; by < 40; ++by) {
    for (int bx = 0; bx < 40; ++bx) {
      for (int c = 0; c < 3; ++c) {
        double screen = 0, picture = 0;
        for (int y = by * 5; y < by * 5 + 5; ++y) {
          for (int x = bx * 8; x < bx * 8 + 8; ++x) screen += png.rgb[(y * 320 + x) * 3 + c];
        }
        for (int y = by * 27; y < by * 27 + 27; ++y) {
          for (int x = bx * 36; x < bx * 36 + 36; ++x)
            picture += static_cast<uint8_t>(got[(static_cast<size_t>(y) * 1440 + x) * 3 + c]);
        }
        worst = std::max(worst, std::abs(screen / 40 - picture / (27 * 36)));
      }
    }
  }
  EXPECT_LT(worst, 12.0);
  fs::remove_all(dir);
}

}  // namespace
