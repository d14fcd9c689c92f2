// Files written whole or not at all: the target appears only complete, a
// failure leaves what was there, and targets that are not plain files (a
// device, a link) are treated as a user would expect.
#include "tools/common/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/capture_support.h"

namespace {

namespace fs = std::filesystem;
using capture_test::FreshDirectory;
using capture_test::ReadBytes;

// Writes the text through an OutputFile; the error, or "" when committed.
std::string Write(const fs::path& path, const std::string& text, int writeError = 0) {
  tools::OutputFile out;
  std::string error;
  if (!out.Open(path.string(), error)) return error;
  std::fputs(text.c_str(), out.file());
  return out.Commit(error, writeError) ? "" : error;
}

TEST(OutputFile, TheTargetAppearsOnlyWholeAndAFailureLeavesWhatWasThere) {
  const fs::path dir = FreshDirectory("output_file");
  const fs::path target = dir / "a.txt";
  // While open, the bytes are elsewhere.
  {
    tools::OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(target.string(), error)) << error;
    std::fputs("new", out.file());
    std::fflush(out.file());
    EXPECT_FALSE(fs::exists(target));
  }
  // Abandoned (destroyed uncommitted): nothing left, hidden or not.
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(Write(target, "old"), "");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A write that failed: the old file stays, and the reason is the writer's.
  EXPECT_EQ(Write(target, "new", ENOSPC), std::strerror(ENOSPC));
  EXPECT_EQ(ReadBytes(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // Replaced: the new bytes with the old file's permissions.
  EXPECT_EQ(Write(target, "new"), "");
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::remove_all(dir);
}

TEST(OutputFile, ALinkHasItsFileReplacedAndADeviceIsWrittenInPlace) {
  const fs::path dir = FreshDirectory("output_file_targets");
  std::ofstream(dir / "real.txt") << "old";
  fs::create_symlink("real.txt", dir / "link.txt");
  EXPECT_EQ(Write(dir / "link.txt", "new"), "");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.txt")));
  EXPECT_EQ(ReadBytes(dir / "real.txt"), "new");
  EXPECT_EQ(Write("/dev/null", "anything"), "");
  EXPECT_EQ(Write("/dev/full", "anything"), std::strerror(ENOSPC));
  EXPECT_EQ(Write(dir, "x"), std::strerror(EISDIR));
  EXPECT_EQ(Write(dir / "missing" / "a.txt", "x"), std::strerror(ENOENT));
  fs::remove_all(dir);
}

}  // namespace
