// The capture tool when things go wrong: a full file system, an ffmpeg that
// fails, a capture stopped half-way and two captures into one directory.
// Each stops at the first failure with one line that names the file and the
// reason, and leaves no file that looks whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/capture_support.h"

extern char** environ;

namespace {

using capture_test::FreshDirectory;
using capture_test::ReadBytes;
using capture_test::ReadTimeline;
using capture_test::RunCapture;
using capture_test::ToolRun;

namespace fs = std::filesystem;

// A key before the start: about 3.2 s of show.
const std::vector<std::string> kShortShow = {"--key-at-tick", "0"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The capture started in the background, its standard error into a file.
struct Background {
  pid_t pid = -1;
  fs::path err;
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

Background Start(const std::vector<std::string>& arguments, const fs::path& dir) {
  Background run;
  run.err = dir / "capture.err";
  std::vector<std::string> argv{TAVAKIRULO_CAPTURE_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn(&run.pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Waits until the condition holds (or a minute has passed).
template <typename F>
bool WaitFor(F condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// True while a capture holds the directory's lock.
bool Locked(const fs::path& out) {
  const int fd = open((out / ".capture-lock").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// The files a capture puts into place.
std::vector<std::string> OutputsIn(const fs::path& out) {
  std::vector<std::string> names;
  for (const char* name : {"timeline.csv", "show.wav", "show.mp4", "frames", ".capture-partial"}) {
    if (fs::exists(out / name)) names.push_back(name);
  }
  return names;
}

fs::path WriteScript(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(CaptureFailures, AFullFileSystemStopsAtTheFirstWriteAndKeepsTheEarlierCapture) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // A file system with room for a short capture without a card and a
  // little more, not for a whole show.
  const std::vector<std::string> fits = With({"--wav", "--no-card"}, kShortShow);
  const fs::path sizing = FreshDirectory("sizing");
  ASSERT_EQ(RunCapture(With({"--out", sizing.string()}, fits)).exitCode, 0);
  const uintmax_t room =
      fs::file_size(sizing / "show.wav") + fs::file_size(sizing / "timeline.csv") + 256 * 1024;
  fs::remove_all(sizing);
  const capture_test::Tmpfs disk("full_disk", "size=" + std::to_string(room));
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
  const fs::path mountPoint = disk.path();
  const fs::path out = mountPoint / "out";
  ASSERT_EQ(RunCapture(With({"--out", out.string()}, fits)).exitCode, 0);
  const std::string timeline = ReadBytes(out / "timeline.csv");
  const std::string wav = ReadBytes(out / "show.wav");
  struct Case {
    std::vector<std::string> arguments;
    std::string names;  // the file named in the message
  };
  const Case cases[] = {
      {{"--frames"}, ".png"},
      {{"--wav"}, "show.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    // The full show does not fit.
    const ToolRun run = RunCapture(With({"--out", out.string()}, c.arguments));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(std::strerror(ENOSPC)), std::string::npos) << run.err;
    // What was there stays, byte for byte; nothing partial is left.
    EXPECT_EQ(ReadBytes(out / "timeline.csv"), timeline);
    EXPECT_EQ(ReadBytes(out / "show.wav"), wav);
    EXPECT_FALSE(fs::exists(out / "frames"));
    EXPECT_FALSE(fs::exists(out / ".capture-partial"));
  }
}

TEST(CaptureFailures, AnFfmpegThatFailsOrWritesLessIsReportedAndNothingIsPutInPlace) {
  const fs::path dir = FreshDirectory("bad_ffmpeg");
  struct Case {
    const char* name;
    std::string script;
    std::string says;
  };
  const std::string realFfmpeg = "/usr/bin/ffmpeg";
  const Case cases[] = {
      {"exits_0_writes_nothing", "cat >/dev/null\nexit 0\n", "wrote no"},
      {"exits_1", "cat >/dev/null\nexit 1\n", "exit code 1"},
      {"writes_garbage",
       "for last; do :; done\ncat >/dev/null\nhead -c 5000 /dev/urandom >\"$last\"\nexit 0\n",
       "not a complete MP4"},
      {"stops_reading", "head -c 1000 >/dev/null\nexit 0\n", "show.mp4"},
      // A whole file with a second of the show's video.
      {"writes_a_short_video",
       realFfmpeg + " \"$@\" || exit 1\nfor last; do :; done\n" + realFfmpeg +
           " -loglevel error -y -i \"$last\" -t 1 -c copy -f mp4 \"$last.cut\" && mv \"$last.cut\" "
           "\"$last\"\n",
       "incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "writes_a_short_video" && !fs::exists(realFfmpeg)) continue;
    const fs::path ffmpeg = WriteScript(dir, c.name, c.script);
    const fs::path out = dir / (std::string("out_") + c.name);
    const ToolRun run = RunCapture(
        With({"--out", out.string(), "--video", "--ffmpeg", ffmpeg.string()}, kShortShow));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n') -
                  std::count(run.err.begin(), run.err.end(), '['),
              1)
        << run.err;
    EXPECT_EQ(OutputsIn(out), std::vector<std::string>{}) << run.err;
    // The directory it made for the capture is taken away again.
    EXPECT_FALSE(fs::exists(out)) << run.err;
  }
  fs::remove_all(dir);
}

TEST(CaptureFailures, ACaptureStoppedHalfWayLeavesNoFileThatLooksWhole) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = FreshDirectory("stopped");
  // ffmpeg through a script that notes its process, so that the test can see
  // it end with the capture.
  const fs::path pidFile = dir / "ffmpeg.pid";
  const fs::path ffmpeg = WriteScript(
      dir, "ffmpeg", "echo $$ >" + pidFile.string() + "\nexec /usr/bin/ffmpeg \"$@\"\n");
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(pidFile);
    const fs::path out = dir / ("out_" + std::to_string(signal));
    Background run =
        Start({"--out", out.string(), "--video", "--frames", "--ffmpeg", ffmpeg.string()}, dir);
    // Stopped while the video is being written.
    ASSERT_TRUE(WaitFor([&] {
      return fs::exists(pidFile) && fs::exists(out / ".capture-partial" / "show.mp4") &&
             fs::exists(out / ".capture-partial" / "frames" / "000100.png");
    }));
    const pid_t encoder = std::stoi(ReadBytes(pidFile));
    kill(run.pid, signal);
    EXPECT_EQ(run.Wait(), 128 + signal) << ReadBytes(run.err);
    // ffmpeg ends with it, and nothing is in place.
    EXPECT_TRUE(WaitFor([&] { return kill(encoder, 0) != 0; })) << "ffmpeg still runs";
    std::vector<std::string> expected;
    if (signal == SIGKILL) expected.push_back(".capture-partial");  // taken away by the next
    EXPECT_EQ(OutputsIn(out), expected);
  }
  // The next capture into the same directory clears what a killed one left.
  const fs::path out = dir / ("out_" + std::to_string(SIGKILL));
  ASSERT_EQ(RunCapture(With({"--out", out.string(), "--wav"}, kShortShow)).exitCode, 0);
  EXPECT_EQ(OutputsIn(out), (std::vector<std::string>{"timeline.csv", "show.wav"}));
  fs::remove_all(dir);
}

TEST(CaptureFailures, ASecondCaptureIntoTheSameDirectoryIsRefused) {
  const fs::path dir = FreshDirectory("twice");
  const fs::path out = dir / "out";
  Background first = Start({"--out", out.string(), "--frames", "--wav"}, dir);
  ASSERT_TRUE(WaitFor([&] { return Locked(out); }));
  const ToolRun second = RunCapture({"--out", out.string(), "--frames", "--wav"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(Lines(second.err), 1) << second.err;
  EXPECT_NE(second.err.find("another capture is writing into"), std::string::npos) << second.err;
  ASSERT_EQ(first.Wait(), 0) << ReadBytes(first.err);
  // The first capture's files are whole: a frame for every refresh, each a
  // picture of the screen.
  const auto timeline = ReadTimeline(out / "timeline.csv");
  size_t frames = 0;
  for (const auto& entry : fs::directory_iterator(out / "frames")) {
    ++frames;
    EXPECT_GT(capture_test::ReadPng(entry.path()).width, 0) << entry.path();
  }
  EXPECT_EQ(frames, timeline.frames.size());
  // Once it has ended, the directory takes a capture again, and no lock file
  // is left behind.
  EXPECT_FALSE(fs::exists(out / ".capture-lock"));
  EXPECT_EQ(RunCapture(With({"--out", out.string(), "--wav"}, kShortShow)).exitCode, 0);
  EXPECT_FALSE(fs::exists(out / ".capture-lock"));
  fs::remove_all(dir);
}

}  // namespace
