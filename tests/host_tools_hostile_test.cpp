// The host tools under hostile use: a file size limit, standard output on a
// full device or a pipe whose reader has gone, output directories with a
// link loop or a directory where a file goes, stop signals while ffmpeg does
// not read, and identical captures run side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/capture_support.h"

extern char** environ;

namespace {

using capture_test::FreshDirectory;
using capture_test::ReadBytes;
using capture_test::RunProgram;
using capture_test::ToolRun;

namespace fs = std::filesystem;

const std::string kCapture = TAVAKIRULO_CAPTURE_PATH;
const std::string kEffectPictures = TAVAKIRULO_EFFECT_PICTURES_PATH;
const std::string kRenderTune = TAVAKIRULO_RENDER_TUNE_PATH;
// A key before the start: about 3.2 s of show.
const std::vector<std::string> kShortShow = {"--key-at-tick", "0"};

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The program run through a shell that first sets a limit or redirects
// standard output: `prefix` is shell text before the exec.
ToolRun RunThroughShell(const std::string& prefix, const std::vector<std::string>& argv,
                        const std::string& redirect = "") {
  std::vector<std::string> shell{"/bin/sh", "-c", prefix + "; exec \"$0\" \"$@\"" + redirect};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return RunProgram(shell);
}

// Every file under the directory (hidden ones too), relative to it, with
// its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  std::error_code code;
  for (fs::recursive_directory_iterator it(dir, code), end; !code && it != end;
       it.increment(code)) {
    const std::string name = it->path().lexically_relative(dir).string();
    const fs::file_status status = it->symlink_status(code);
    if (fs::is_symlink(status)) {
      files[name] = "<link to " + fs::read_symlink(it->path(), code).string() + ">";
    } else {
      files[name] = fs::is_directory(status) ? "<dir>" : ReadBytes(it->path());
    }
  }
  return files;
}

TEST(HostToolsHostile, AFileSizeLimitIsAWriteErrorAndLeavesNothingCutOff) {
  const fs::path dir = FreshDirectory("file_size_limit");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const fs::path out = dir / "out";
  const Case cases[] = {
      {"capture",
       With({kCapture, "--out", (dir / "capture").string(), "--wav", "--frames"}, kShortShow)},
      {"render_tune", {kRenderTune, (out / "tune.wav").string()}},
      {"effect_pictures", {kEffectPictures, "--out", out.string()}},
  };
  fs::create_directories(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 50 KiB: more than a frame of the capture, less than its WAV, the tune
    // or the largest picture.
    const ToolRun run = RunThroughShell("ulimit -f 100", c.argv);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(std::strerror(EFBIG)), std::string::npos) << run.err;
  }
  // The capture leaves nothing (the directory it made is gone); the others
  // only files that are whole.
  EXPECT_FALSE(fs::exists(dir / "capture"));
  EXPECT_FALSE(fs::exists(out / "tune.wav"));
  for (const auto& [name, bytes] : Contents(out)) {
    EXPECT_NE(name[0], '.') << name;
    EXPECT_GT(capture_test::ReadPng(out / name).width, 0) << name << " is cut off";
  }
  fs::remove_all(dir);
}

TEST(HostToolsHostile, AReportLineThatCannotBeWrittenToStandardOutputIsAFailure) {
  const fs::path dir = FreshDirectory("stdout");
  struct Case {
    std::vector<std::string> argv;
    const char* redirect;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{kRenderTune, (dir / "a.wav").string()}, " >/dev/full", 1, std::strerror(ENOSPC)},
      {{kEffectPictures, "--out", (dir / "pictures").string()},
       " >/dev/full",
       1,
       std::strerror(ENOSPC)},
      // A reader that has gone: no death by SIGPIPE, the failure reported.
      {{kRenderTune, (dir / "b.wav").string()}, " | true", 0, ""},
      {{kEffectPictures, "--out", (dir / "pictures").string()}, " | true", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv) + c.redirect);
    // A pipe's status is its last command's: the tool's is read from a file.
    const fs::path status = dir / "status";
    const std::string redirect = std::string(c.redirect);
    const ToolRun run = redirect.find('|') == std::string::npos
                            ? RunThroughShell("true", c.argv, redirect)
                            : RunProgram(With({"/bin/sh", "-c",
                                               "sleep 0.1 | { \"$0\" \"$@\"; echo $? >" +
                                                   status.string() + "; }" + " | true"},
                                              c.argv));
    const int exitCode =
        redirect.find('|') == std::string::npos ? run.exitCode : std::stoi(ReadBytes(status));
    if (redirect.find('|') == std::string::npos) {
      EXPECT_EQ(exitCode, c.exitCode) << run.err;
      EXPECT_EQ(Lines(run.err), 1) << run.err;
      EXPECT_NE(run.err.find("cannot write to standard output"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    } else {
      // Never killed by the signal (128 + 13).
      EXPECT_NE(exitCode, 128 + SIGPIPE) << run.err;
      EXPECT_LE(exitCode, 1) << run.err;
    }
  }
  // The WAV itself is whole either way, and /dev/null takes one.
  EXPECT_GT(fs::file_size(dir / "a.wav"), 44u);
  const ToolRun toNull = RunProgram({kRenderTune, "/dev/null"});
  EXPECT_EQ(toNull.exitCode, 0) << toNull.err;
  EXPECT_EQ(toNull.err, "");
  fs::remove_all(dir);
}

TEST(HostToolsHostile, ATargetInTheWayFailsBeforeAnythingMovesAndTheDirectoryStaysAsItWas) {
  const fs::path dir = FreshDirectory("targets");
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& out);
    const char* says;
  };
  const Case cases[] = {
      {"frames_a_link_loop",
       [](const fs::path& out) {
         fs::remove_all(out / "frames");
         fs::create_symlink("frames", out / "frames");
       },
       std::strerror(ELOOP)},
      {"frames_a_file",
       [](const fs::path& out) {
         fs::remove_all(out / "frames");
         std::ofstream(out / "frames") << "x";
       },
       "in the way"},
      {"show_wav_a_directory",
       [](const fs::path& out) {
         fs::remove(out / "show.wav");
         fs::create_directories(out / "show.wav" / "inside");
       },
       "in the way"},
      {"timeline_a_directory",
       [](const fs::path& out) {
         fs::remove(out / "timeline.csv");
         fs::create_directory(out / "timeline.csv");
       },
       "in the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name;
    // An earlier capture of another show, then the target spoilt.
    ASSERT_EQ(capture_test::RunCapture(
                  {"--out", out.string(), "--wav", "--frames", "--key-at-tick", "40"})
                  .exitCode,
              0);
    c.spoil(out);
    const std::map<std::string, std::string> before = Contents(out);
    const ToolRun run =
        capture_test::RunCapture(With({"--out", out.string(), "--wav", "--frames"}, kShortShow));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(Contents(out) == before) << "the directory changed";
  }
  fs::remove_all(dir);
}

// The capture started with its standard error into a file.
pid_t StartCapture(const std::vector<std::string>& arguments, const fs::path& err) {
  std::vector<std::string> argv = With({kCapture}, arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status once the process has ended by itself within the time,
// or -1 after it had to be killed.
int WaitAtMost(pid_t pid, std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(HostToolsHostile, AStopSignalEndsTheCaptureWhileFfmpegDoesNotRead) {
  const fs::path dir = FreshDirectory("stop_signals");
  struct Encoder {
    const char* name;
    std::string script;
  };
  // One that never reads its input, one stopped before it starts reading;
  // each notes its process, so that the test can see it end with the capture.
  const fs::path pidFile = dir / "ffmpeg.pid";
  const Encoder encoders[] = {
      {"never_reads", "echo $$ >" + pidFile.string() + "\nexec sleep 600\n"},
      {"stopped", "echo $$ >" + pidFile.string() + "\nkill -STOP $$\nexec cat >/dev/null\n"},
  };
  for (const Encoder& e : encoders) {
    const fs::path ffmpeg = dir / e.name;
    std::ofstream(ffmpeg) << "#!/bin/sh\n" << e.script;
    fs::permissions(ffmpeg, fs::perms::owner_all);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string(e.name) + ", " + strsignal(signal));
      fs::remove(pidFile);
      const fs::path out = dir / (std::string("out_") + e.name + std::to_string(signal));
      const pid_t capture = StartCapture(
          {"--out", out.string(), "--video", "--ffmpeg", ffmpeg.string()}, dir / "err");
      // Its pipe full: the video run has started and well over a pipe's
      // worth of frames is due.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!(fs::exists(pidFile) && fs::file_size(pidFile) > 0) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(capture, signal);
      // Without the fix it stays blocked in its write for good; ended by
      // itself, as the signal ends a program.
      EXPECT_EQ(WaitAtMost(capture, std::chrono::seconds(10)), 128 + signal)
          << ReadBytes(dir / "err");
      const pid_t encoder = std::stoi(ReadBytes(pidFile));
      EXPECT_NE(kill(encoder, 0), 0) << "ffmpeg still runs";
      EXPECT_FALSE(fs::exists(out)) << "the directory it made is left";
    }
  }
  fs::remove_all(dir);
}

TEST(HostToolsHostile, IdenticalCapturesRunSideBySideGiveIdenticalVideos) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = FreshDirectory("side_by_side");
  // Short shows, all at once, more than the machine's processors can run
  // without waiting.
  const unsigned count = std::max(4u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<pid_t> captures;
  for (unsigned i = 0; i < count; ++i) {
    captures.push_back(StartCapture({"--out", (dir / std::to_string(i)).string(), "--video",
                                     "--fast-start", "--key-at-tick", "0"},
                                    dir / ("err" + std::to_string(i))));
  }
  for (unsigned i = 0; i < count; ++i) {
    EXPECT_EQ(WaitAtMost(captures[i], std::chrono::minutes(5)), 0)
        << ReadBytes(dir / ("err" + std::to_string(i)));
  }
  for (const char* name : {"show.mp4", "show.wav", "timeline.csv"}) {
    SCOPED_TRACE(name);
    const std::string first = ReadBytes(dir / "0" / name);
    EXPECT_FALSE(first.empty());
    for (unsigned i = 1; i < count; ++i) {
      EXPECT_TRUE(ReadBytes(dir / std::to_string(i) / name) == first) << "capture " << i;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
