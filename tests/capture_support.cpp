#include "tests/capture_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace capture_test {

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

Tmpfs::Tmpfs(const std::string& name, const std::string& options) : path_(FreshDirectory(name)) {
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

Tmpfs::~Tmpfs() {
  if (mounted_) umount(path_.c_str());
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ToolRun RunProgram(const std::vector<std::string>& argv) {
  ToolRun run;
  const std::filesystem::path dir = FreshDirectory("spawn");
  const std::string outPath = (dir / "stdout").string(), errPath = (dir / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.err = "cannot start " + argv[0];
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadBytes(outPath);
  run.err = ReadBytes(errPath);
  std::filesystem::remove_all(dir);
  return run;
}

ToolRun RunCapture(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{TAVAKIRULO_CAPTURE_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv);
}

std::filesystem::path FreshDirectory(const std::string& name) {
  static int counter = 0;
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("capture_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

const std::string& TimelineLine::operator[](const std::string& column) const {
  static const std::string kEmpty;
  const auto found = cells.find(column);
  return found == cells.end() ? kEmpty : found->second;
}

int64_t TimelineLine::Number(const std::string& column) const {
  const std::string& text = (*this)[column];
  if (text.empty()) throw std::runtime_error("empty cell " + column);
  return std::stoll(text, nullptr, 0);
}

Timeline ReadTimeline(const std::filesystem::path& path) {
  Timeline timeline;
  std::ifstream in(path);
  std::string line;
  auto split = [](const std::string& text) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream stream(text);
    while (std::getline(stream, cell, ',')) cells.push_back(cell);
    if (!text.empty() && text.back() == ',') cells.emplace_back();
    return cells;
  };
  if (!std::getline(in, line)) return timeline;
  timeline.header = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = split(line);
    TimelineLine entry;
    for (size_t i = 0; i < cells.size() && i < timeline.header.size(); ++i) {
      entry.cells[timeline.header[i]] = cells[i];
    }
    if (entry["kind"] == "frame") {
      timeline.frames.push_back(entry);
    } else if (entry["kind"] == "row") {
      timeline.rows.push_back(entry);
    } else if (entry["kind"] == "end") {
      timeline.end = entry;
    }
  }
  return timeline;
}

Wav ReadWav(const std::filesystem::path& path) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return wav;
  wav.rate = info.samplerate;
  wav.channels = info.channels;
  wav.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(file, wav.samples.data(), info.frames);
  sf_close(file);
  return wav;
}

namespace {

// The libpng calls, each behind its own setjmp and with no object that has a
// destructor: libpng's errors return there by longjmp.
struct PngHeader {
  int width = 0, height = 0;
  bool indexed = false;
  png_uint_32 pixelsPerUnitX = 0, pixelsPerUnitY = 0;
};

[[gnu::noinline]] bool ReadPngHeader(png_structp png, png_infop info, FILE* file,
                                     PngHeader& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  header.width = static_cast<int>(png_get_image_width(png, info));
  header.height = static_cast<int>(png_get_image_height(png, info));
  header.indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  int unit = 0;
  png_get_pHYs(png, info, &header.pixelsPerUnitX, &header.pixelsPerUnitY, &unit);
  png_set_palette_to_rgb(png);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  return true;
}

[[gnu::noinline]] bool ReadPngRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

void QuietPngWarning(png_structp, png_const_charp) {}
void QuietPngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

}  // namespace

// An unreadable file gives an empty picture (width and height 0).
Png ReadPng(const std::filesystem::path& path) {
  Png result;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return result;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietPngError, QuietPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  PngHeader header;
  if (png && info && ReadPngHeader(png, info, file, header) && header.width > 0 &&
      header.height > 0) {
    std::vector<uint8_t> rgb(static_cast<size_t>(header.width) *
                             static_cast<size_t>(header.height) * 3);
    std::vector<png_bytep> rows(static_cast<size_t>(header.height));
    for (int r = 0; r < header.height; ++r) {
      rows[static_cast<size_t>(r)] =
          &rgb[static_cast<size_t>(r) * static_cast<size_t>(header.width) * 3];
    }
    if (ReadPngRows(png, rows.data())) {
      result.width = header.width;
      result.height = header.height;
      result.indexed = header.indexed;
      result.pixelsPerUnitX = header.pixelsPerUnitX;
      result.pixelsPerUnitY = header.pixelsPerUnitY;
      result.rgb = std::move(rgb);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return result;
}

}  // namespace capture_test
