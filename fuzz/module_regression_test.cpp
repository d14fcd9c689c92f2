// The module fuzzer's seeds and saved findings, played through its harness:
// under the sanitizer builds every case is also a memory-safety check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/module_harness.h"
#include "fuzz/module_seeds.h"

namespace {

void ExpectPlayedThrough(const fuzz::ModuleRun& run) {
  EXPECT_TRUE(run.cardFound);
  EXPECT_TRUE(run.returned) << "ended with code " << run.exitCode;
  EXPECT_EQ(run.rowsPlayed, fuzz::kRowsPlayed);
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

TEST(ModuleFuzzRegressions, SavedFindingsPlayThrough) {
  const std::filesystem::path dir =
      std::filesystem::path(TAVAKIRULO_SOURCE_DIR) / "fuzz/regressions";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << file;
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    ExpectPlayedThrough(fuzz::RunModuleImage(bytes.data(), bytes.size()));
  }
}

}  // namespace
