// Running the capture tool from tests and reading what it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifndef TAVAKIRULO_CAPTURE_PATH
#define TAVAKIRULO_CAPTURE_PATH TAVAKIRULO_BINARY_DIR "/tools/capture/tavakirulo-capture"
#endif

namespace capture_test {

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs the program with the arguments (no shell), standard output and error
// collected.
ToolRun RunProgram(const std::vector<std::string>& argv);
ToolRun RunCapture(const std::vector<std::string>& arguments);

// The arguments a, then b.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b);
// The number of line ends in the text.
int Lines(const std::string& text);

// A fresh empty directory for one test, under the test temporary directory.
std::filesystem::path FreshDirectory(const std::string& name);

// A tmpfs mounted on a fresh directory for as long as the object lives
// (root only): unmounted and removed however the test ends. Where it cannot be
// mounted, Mounted() is false and Error() says why.
class Tmpfs {
 public:
  Tmpfs(const std::string& name, const std::string& options);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string error_;
};

std::string ReadBytes(const std::filesystem::path& path);

// One line of timeline.csv, by column name; absent columns read as "".
struct TimelineLine {
  std::map<std::string, std::string> cells;
  const std::string& operator[](const std::string& column) const;
  int64_t Number(const std::string& column) const;
  bool Has(const std::string& column) const { return !(*this)[column].empty(); }
};

struct Timeline {
  std::vector<std::string> header;
  std::vector<TimelineLine> frames, rows;
  TimelineLine end;
};
Timeline ReadTimeline(const std::filesystem::path& path);

struct Wav {
  int rate = 0, channels = 0;
  std::vector<int16_t> samples;  // interleaved
  size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};
Wav ReadWav(const std::filesystem::path& path);

struct Png {
  int width = 0, height = 0;
  bool indexed = false;
  uint32_t pixelsPerUnitX = 0, pixelsPerUnitY = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
};
Png ReadPng(const std::filesystem::path& path);

}  // namespace capture_test
