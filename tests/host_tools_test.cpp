// The host tools as their users meet them: --help on each, one line and exit
// code 2 for a bad argument, one line with the reason and exit code 1 when a
// file cannot be written.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "tavakirulo_version.h"
#include "tests/capture_support.h"

namespace {

using capture_test::FreshDirectory;
using capture_test::RunProgram;
using capture_test::ToolRun;

namespace fs = std::filesystem;

const std::string kCapture = TAVAKIRULO_CAPTURE_PATH;
const std::string kEffectPictures = TAVAKIRULO_EFFECT_PICTURES_PATH;
const std::string kRenderTune = TAVAKIRULO_RENDER_TUNE_PATH;
const std::string kWriteSeeds = TAVAKIRULO_WRITE_SEEDS_PATH;

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(HostTools, HelpDescribesTheToolAndWritesNothing) {
  const fs::path dir = FreshDirectory("help");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  for (const std::string& tool : {kCapture, kEffectPictures, kRenderTune, kWriteSeeds}) {
    SCOPED_TRACE(tool);
    const ToolRun run = RunProgram({tool, "--help"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(dir)) << "--help wrote a file";
    const ToolRun version = RunProgram({tool, "--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, fs::path(tool).filename().string() + " " + TAVAKIRULO_VERSION + "\n");
  }
  fs::current_path(cwd);
  fs::remove_all(dir);
}

TEST(HostTools, BadArgumentsGiveOneLineWithTheUsageHintAndExitCode2) {
  const fs::path dir = FreshDirectory("bad_arguments");
  const std::string file = (dir / "a_file").string();
  std::ofstream(file) << "x";
  struct Case {
    std::vector<std::string> argv;
    std::string says;
  };
  const Case cases[] = {
      {{kEffectPictures, "--colour"}, "--colour"},
      {{kEffectPictures, "--seed", "twelve"}, "--seed: \"twelve\" is not a seed"},
      {{kEffectPictures, "--seed", "010x"}, "is not a seed"},
      {{kEffectPictures, "--seed"}, "--seed needs a value"},
      {{kEffectPictures, "--out", "--seed"}, "looks like an option"},
      {{kEffectPictures, "--out", file}, "output directory"},
      {{kEffectPictures, "--out", file + "/inside"}, "output directory"},
      {{kRenderTune}, "OUTPUT"},
      {{kRenderTune, "a.wav", "b.wav"}, "b.wav"},
      {{kRenderTune, "--colour", "a.wav"}, "--colour"},
      {{kWriteSeeds}, "DIR"},
      {{kWriteSeeds, "--colour", "seeds"}, "--colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ToolRun run = RunProgram(c.argv);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    if (c.says != "output directory") {
      EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }
    // In the tools' words, not the parser's.
    for (const char* word : {"required", "Expected", "The following", "Could not convert"}) {
      EXPECT_EQ(run.err.find(word), std::string::npos) << run.err;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "a.wav"));
  fs::remove_all(dir);
}

// A file system that is full or read-only: the tool names the file and the
// reason in one line, exits with 1 (under the sanitizer builds, with no leak
// either) and leaves no file cut off.
TEST(HostTools, AFileThatCannotBeWrittenIsNamedWithTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount small tmpfs file systems";
  struct Case {
    const char* name;
    const char* options;
    int error;
  };
  const Case cases[] = {{"full", "size=64k", ENOSPC}, {"read_only", "size=64k", EROFS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const capture_test::Tmpfs disk(c.name, c.options);
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.Error();
    const fs::path mountPoint = disk.path();
    if (c.error == EROFS) {
      ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
    }
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{kEffectPictures, "--out", mountPoint.string()},
          std::vector<std::string>{kRenderTune, (mountPoint / "tune.wav").string()}}) {
      SCOPED_TRACE(argv[0]);
      const ToolRun run = RunProgram(argv);
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_EQ(Lines(run.err), 1) << run.err;
      EXPECT_NE(run.err.find("cannot write " + mountPoint.string()), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(std::strerror(c.error)), std::string::npos) << run.err;
    }
    // Nothing cut off is left: no WAV, and each picture there is whole.
    EXPECT_FALSE(fs::exists(mountPoint / "tune.wav"));
    for (const auto& entry : fs::directory_iterator(mountPoint)) {
      const std::string name = entry.path().filename().string();
      EXPECT_NE(name[0], '.') << name;
      EXPECT_GT(capture_test::ReadPng(entry.path()).width, 0) << name << " is cut off";
    }
  }
}

}  // namespace
