// The module fuzzer's seeds and saved findings, played through its harness:
// under the sanitizer builds every case is also a memory-safety check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/module_harness.h"
#include "fuzz/module_seeds.h"

namespace {

// Rows each saved input plays: two patterns and a bit, enough for every
// song to wrap.
constexpr int kRegressionRows = 160;

void ExpectPlayedThrough(const fuzz::ModuleRun& run, int rows = fuzz::kRowsPlayed) {
  EXPECT_TRUE(run.cardFound);
  EXPECT_TRUE(run.returned) << "ended with code " << run.exitCode;
  EXPECT_EQ(run.rowsPlayed, rows);
  EXPECT_GT(run.framesRendered, 0u);
  EXPECT_EQ(run.heapLeft, 0u) << "StopMusic gives back every block the player took";
}

TEST(ModuleFuzzRegressions, NamedSeedsPlayThroughAndSoundAsTheyShould) {
  enum class Sound { kAudible, kSilent };
  struct Expectation {
    const char* seed;
    Sound sound;
  };
  // Images without a sample stay silent; the tune and images that keep its
  // samples and its first pattern are heard.
  const Expectation expectations[] = {
      {"built_in", Sound::kAudible},
      {"empty", Sound::kSilent},
      {"tiny", Sound::kSilent},
      {"header_only", Sound::kSilent},
      {"cut_in_samples", Sound::kAudible},
      {"volumes_above_64", Sound::kAudible},
      {"loops_past_end", Sound::kAudible},
  };
  const std::vector<fuzz::ModuleSeed> seeds = fuzz::ModuleSeeds();
  for (const Expectation& e : expectations) {
    EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(),
                            [&](const fuzz::ModuleSeed& s) { return s.name == e.seed; }))
        << "no seed " << e.seed;
  }
  for (const fuzz::ModuleSeed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    const fuzz::ModuleRun run = fuzz::RunModuleImage(seed.bytes.data(), seed.bytes.size());
    ExpectPlayedThrough(run);
    for (const Expectation& e : expectations) {
      if (seed.name != e.seed) continue;
      if (e.sound == Sound::kAudible) {
        EXPECT_GT(run.peak, 1000);
      }
      if (e.sound == Sound::kSilent) {
        EXPECT_EQ(run.peak, 0);
      }
    }
  }
}

// Each saved input with the outcome it must have, from expected.txt: its
// name, then "audible", "faint" or "silent". An input that stops playing through, or
// plays otherwise than listed, fails.
TEST(ModuleFuzzRegressions, SavedFindingsPlayThrough) {
  const std::filesystem::path dir =
      std::filesystem::path(TAVAKIRULO_SOURCE_DIR) / "fuzz/regressions";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::map<std::string, std::string> expected;
  {
    std::ifstream list(dir / "expected.txt");
    ASSERT_TRUE(list) << "cannot read expected.txt";
    std::string line;
    while (std::getline(list, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string name, sound;
      words >> name >> sound;
      ASSERT_TRUE(sound == "audible" || sound == "faint" || sound == "silent") << line;
      expected[name] = sound;
    }
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && extension != ".md" && extension != ".txt")
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files.size(), expected.size()) << "every saved input is listed in expected.txt, once";
  fuzz::Playing playing;
  playing.rows = kRegressionRows;
  for (const std::filesystem::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << file;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    const fuzz::ModuleRun run = fuzz::RunModuleImage(bytes.data(), bytes.size(), playing);
    ExpectPlayedThrough(run, kRegressionRows);
    const std::string sound = run.peak > 1000 ? "audible" : run.peak == 0 ? "silent" : "faint";
    const auto listed = expected.find(name);
    if (listed == expected.end()) {
      ADD_FAILURE() << "not in expected.txt; it plays " << sound;
      continue;
    }
    EXPECT_EQ(sound, listed->second) << "peak " << run.peak;
  }
}

// scripts/fuzz.sh gives libFuzzer the longest input worth making: the byte
// that says how to play and every image byte the loader can read.
TEST(ModuleFuzzRegressions, TheScriptsInputLimitIsWhatTheHarnessReads) {
  std::ifstream script(std::filesystem::path(TAVAKIRULO_SOURCE_DIR) / "scripts/fuzz.sh");
  ASSERT_TRUE(script) << "cannot read scripts/fuzz.sh";
  std::string line;
  size_t maxLen = 0;
  while (std::getline(script, line)) {
    if (line.rfind("max_len=", 0) == 0) maxLen = std::stoul(line.substr(8));
  }
  EXPECT_EQ(maxLen, 1 + fuzz::kFuzzImageReach);
}

}  // namespace
