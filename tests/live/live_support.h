// What the live tests share: starting programs, a virtual X display, the
// window's screenshots, size, keys and close.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pc/vga.h"

// Last: Xlib defines names such as None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

extern char** environ;

namespace live_test {

namespace fs = std::filesystem;

// How many times longer the program may take to react than in an optimised
// build (the sanitizer builds run it several times slower).
constexpr int kSlack = TAVAKIRULO_LIVE_SLACK;
// What a sanitizer build adds to a whole run: its slower start-up (loading
// and instrumenting the libraries, opening the window) and its shut-down.
constexpr double kStartUpSlack = 0.75 * (kSlack - 1);

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

inline const std::string kProgram = std::string(TAVAKIRULO_BINARY_DIR) + "/tavakirulo";

inline bool OnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    const size_t end = all.find(':', start);
    const std::string dir =
        all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the child's standard output, when captured
};

// Starts a program with an argument vector and extra environment entries.
// With captureOutput, the pipe takes standard output (or standard error with
// captureErrors) and the other stream goes to /dev/null; with a terminal,
// all three standard streams are that terminal.
inline Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   bool captureOutput, const std::vector<std::string>& dropEnv = {},
                   bool captureErrors = false, int terminal = -1) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : env)
      replaced |= entry.substr(0, entry.find('=')) == x.substr(0, x.find('='));
    for (const std::string& x : dropEnv) replaced |= entry.substr(0, entry.find('=')) == x;
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  const int captured = captureErrors ? 2 : 1;
  if (captureOutput) {
    EXPECT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], captured);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, captured, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 3 - captured, "/dev/null", O_WRONLY, 0);
  if (terminal >= 0) {
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, terminal, fd);
  }
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (captureOutput) {
    close(pipeFds[1]);
    child.out = pipeFds[0];
  }
  return child;
}

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Waits for the child to end, up to the timeout; returns its exit code.
inline std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::string Run(const std::vector<std::string>& args) {
  Child child = Spawn(args, {}, true);
  std::string out = ReadAll(child.out);
  WaitFor(child.pid, std::chrono::seconds(10));
  return out;
}

// An Xvfb display for one test.
class VirtualDisplay {
 public:
  // depth: the screen's bits per pixel (Xvfb offers 8, 16, 24 and 30).
  explicit VirtualDisplay(int depth = 24) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {
        "/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x" + std::to_string(depth),
        "-nolisten",     "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }
  // Ends the X server under the program's window.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const size_t i = static_cast<size_t>((y * width + x) * 3);
    return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};

// The window's X id, or 0 when it is not mapped.
inline Window WindowId(const std::string& display, const std::string& title = "Tavakirulo") {
  const std::string info = Run({"/usr/bin/xwininfo", "-display", display, "-name", title});
  const size_t at = info.find("Window id: ");
  return at == std::string::npos ? 0 : std::strtoul(info.c_str() + at + 11, nullptr, 16);
}

// The program's window as it is now, or nothing when it is not mapped.
inline std::optional<Screenshot> CaptureWindow(const std::string& display, const fs::path& file,
                                               const std::string& title = "Tavakirulo") {
  const Window window = WindowId(display, title);
  if (window == 0) return std::nullopt;
  const std::string id = std::to_string(window);
  fs::remove(file);
  Run({"/usr/bin/import", "-display", display, "-window", id, "png:" + file.string()});
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Screenshot shot;
  shot.width = static_cast<int>(image.width);
  shot.height = static_cast<int>(image.height);
  shot.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, shot.rgb.data(), 0, nullptr)) return std::nullopt;
  return shot;
}

// The window scales sharply: a display pixel at a source pixel's centre owns
// at least 90 % of that pixel, so its colour stays within 10 % of it.
inline bool Near(uint32_t actual, uint32_t expected) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((actual >> shift) & 0xFF),
              e = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - e) > 0x1C) return false;
  }
  return true;
}

// Compares one text cell of a 40 x 25 screen, shown in a 4:3 frame centred in
// the window, with the glyph it should hold in the given colours. Returns the
// number of sampled pixels that differ.
inline int CellMismatches(const Screenshot& shot, int column, int row, uint8_t ch, uint32_t fg,
                          uint32_t bg) {
  int fw = shot.width, fh = shot.height, fx = 0, fy = 0;
  if (fw * 3 > fh * 4) {
    fw = fh * 4 / 3;
    fx = (shot.width - fw) / 2;
  } else {
    fh = fw * 3 / 4;
    fy = (shot.height - fh) / 2;
  }
  int wrong = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int sx = column * 8 + x, sy = row * 16 + y;
      const int px = fx + static_cast<int>((sx + 0.5) * fw / 320.0);
      const int py = fy + static_cast<int>((sy + 0.5) * fh / 400.0);
      const bool lit = pc::kVgaFont8x16[ch][y] & (0x80 >> x);
      if (!Near(shot.At(px, py), lit ? fg : bg)) ++wrong;
    }
  }
  return wrong;
}

inline int BannerMismatches(const Screenshot& shot) {
  const std::string banner = "NTX Presents: Tavakirulo.";
  int wrong = 0;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 40; ++column) {
      // The no-card path leaves the cursor on row 12, column 1, blinking in
      // the normal colour; that cell is not judged.
      if (row == 11 && column == 0) continue;
      const bool inBanner = row == 9 && column >= 5 && column < 30;
      const uint8_t ch =
          inBanner ? static_cast<uint8_t>(banner[static_cast<size_t>(column - 5)]) : ' ';
      wrong += CellMismatches(shot, column, row, ch, 0xAAAAAA, 0x000000);
    }
  }
  return wrong;
}

// The window shows the cleared text screen the show leaves: black, but for
// the cursor, which lies within one cell (of a 40-column screen at most).
inline bool ClearedTextScreen(const Screenshot& shot) {
  int left = shot.width, right = -1, top = shot.height, bottom = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t c = shot.At(x, y);
      if (((c >> 16) & 0xFF) < 0x30 && ((c >> 8) & 0xFF) < 0x30 && (c & 0xFF) < 0x30) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 || (right - left < shot.width / 40 + 2 && bottom - top < shot.height / 25 + 2);
}

// Pixels of the study overlay's text colour (light yellow) in the window's
// top left quarter, where a text screen has only grey or black.
inline int OverlayPixels(const Screenshot& shot) {
  int count = 0;
  for (int y = 0; y < shot.height / 4; ++y) {
    for (int x = 0; x < shot.width / 2; ++x) {
      const uint32_t c = shot.At(x, y);
      if (((c >> 16) & 0xFF) > 0xA0 && ((c >> 8) & 0xFF) > 0xA0 && (c & 0xFF) < 0x70) ++count;
    }
  }
  return count;
}

// The window's geometry as xwininfo reports it, or 0 x 0 when not mapped.
inline std::pair<int, int> WindowSize(const std::string& display) {
  Child child = Spawn({"/usr/bin/xwininfo", "-name", "Tavakirulo"}, {"DISPLAY=" + display}, true);
  const std::string info = ReadAll(child.out);
  WaitFor(child.pid, std::chrono::seconds(5));
  auto number = [&](const std::string& label) {
    const size_t at = info.find(label);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size());
  };
  return {number("Width: "), number("Height: ")};
}

inline void Keys(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"/usr/bin/xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  Child child = Spawn(command, {"DISPLAY=" + display}, false);
  WaitFor(child.pid, std::chrono::seconds(5));
}

// Asks the window to close as a window manager's close button does.
inline void CloseWindow(const std::string& display, Window window) {
  ::Display* x = XOpenDisplay(display.c_str());
  ASSERT_NE(x, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XFlush(x);
  XCloseDisplay(x);
}

}  // namespace live_test
