// The one seed grammar of every program, from the shared table of cases
// (tests/data/seed_cases.tsv): the parser itself, and each program's --seed
// through the built program, which must read each text as the table says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/capture_support.h"
#include "tools/common/seed.h"

namespace {

using capture_test::FreshDirectory;
using capture_test::ReadBytes;
using capture_test::RunProgram;
using capture_test::ToolRun;

namespace fs = std::filesystem;

struct SeedCase {
  std::string text;
  std::optional<uint32_t> value;  // nothing: refused
};

std::vector<SeedCase> ReadSeedCases() {
  std::vector<SeedCase> cases;
  std::ifstream in(std::string(TAVAKIRULO_SOURCE_DIR) + "/tests/data/seed_cases.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.rfind('\t');
    if (tab == std::string::npos) continue;
    const std::string expected = line.substr(tab + 1);
    SeedCase c{line.substr(0, tab), std::nullopt};
    if (expected != "refused") c.value = static_cast<uint32_t>(std::stoull(expected));
    cases.push_back(c);
  }
  return cases;
}

TEST(SeedGrammar, TheParserReadsEveryCaseOfTheTable) {
  const std::vector<SeedCase> cases = ReadSeedCases();
  ASSERT_GT(cases.size(), 20u) << "the table was not found or not read";
  for (const SeedCase& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(tools::ParseSeed(c.text), c.value);
  }
}

// What a program makes of a seed, as bytes that depend on it; empty when
// the seed was refused (exit code 2 and the refusal checked).
using Outcome = std::string (*)(const std::string& seed, const fs::path& dir);

std::string Refused(const ToolRun& run, const std::string& program) {
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_EQ(run.err.rfind(program + ": --seed: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("is not a seed"), std::string::npos) << run.err;
  return {};
}

std::string CaptureOutcome(const std::string& seed, const fs::path& dir) {
  // A few picked effects, which the seed chooses.
  const ToolRun run =
      capture_test::RunCapture({"--out", dir.string(), "--seed", seed, "--wav", "--no-card",
                                "--fast-start", "--key-at-tick", "300"});
  if (run.exitCode != 0) return Refused(run, "tavakirulo-capture");
  return ReadBytes(dir / "timeline.csv");
}

std::string PicturesOutcome(const std::string& seed, const fs::path& dir) {
  const ToolRun run =
      RunProgram({TAVAKIRULO_EFFECT_PICTURES_PATH, "--out", dir.string(), "--seed", seed});
  if (run.exitCode != 0) return Refused(run, "effect_pictures");
  std::string bytes = run.out;
  for (const auto& entry : fs::directory_iterator(dir)) bytes += ReadBytes(entry.path());
  return bytes;
}

// The live program without a display: a seed it takes leads on to the
// display's absence (exit code 1), one it refuses ends it with code 2.
std::string LiveOutcome(const std::string& seed, const fs::path&) {
  const ToolRun run =
      RunProgram({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11",
                  TAVAKIRULO_LIVE_PATH, "--mute", "--seed", seed});
  if (run.exitCode == 2) return Refused(run, "tavakirulo");
  EXPECT_EQ(run.exitCode, 1) << run.err;
  return "taken";
}

TEST(SeedGrammar, EveryProgramReadsTheSeedsOfTheTableAlike) {
  const std::vector<SeedCase> cases = ReadSeedCases();
  ASSERT_GT(cases.size(), 20u);
  struct Program {
    const char* name;
    Outcome outcome;
    bool showsTheValue;  // its outcome differs between seeds
  };
  const Program programs[] = {{"capture", CaptureOutcome, true},
                              {"effect_pictures", PicturesOutcome, true},
                              {"live", LiveOutcome, false}};
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    const fs::path dir = FreshDirectory(std::string("seeds_") + p.name);
    int run = 0;
    auto outcome = [&](const std::string& seed) {
      return p.outcome(seed, dir / std::to_string(run++));
    };
    // Each value's outcome when spelt in plain decimal.
    std::map<uint32_t, std::string> byValue;
    for (const SeedCase& c : cases) {
      if (c.value && !byValue.count(*c.value))
        byValue[*c.value] = outcome(std::to_string(*c.value));
    }
    for (const SeedCase& c : cases) {
      SCOPED_TRACE("\"" + c.text + "\"");
      const std::string got = outcome(c.text);
      if (!c.value) {
        EXPECT_EQ(got, "");
        continue;
      }
      EXPECT_FALSE(got.empty());
      EXPECT_TRUE(got == byValue[*c.value]) << "read as another value";
    }
    // "010" is ten, not octal eight: the outcomes tell them apart.
    if (p.showsTheValue) {
      EXPECT_FALSE(outcome("8") == byValue[10]);
    }
    fs::remove_all(dir);
  }
}

}  // namespace
