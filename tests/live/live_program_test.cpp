// The live program as a user meets it: in a window on an X display (Xvfb),
// watched through screenshots, ended by the show itself or by SIGINT.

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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const std::string kProgram = std::string(TAVAKIRULO_BINARY_DIR) + "/tavakirulo";

bool OnPath(const char* name) {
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
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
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

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Waits for the child to end, up to the timeout; returns its exit code.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Run(const std::vector<std::string>& args) {
  Child child = Spawn(args, {}, true);
  std::string out = ReadAll(child.out);
  WaitFor(child.pid, std::chrono::seconds(10));
  return out;
}

// An Xvfb display for one test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd,   "-screen", "0",
                                     "1280x1024x24",  "-nolisten",  "tcp"};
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
Window WindowId(const std::string& display) {
  const std::string info = Run({"/usr/bin/xwininfo", "-display", display, "-name", "Tavakirulo"});
  const size_t at = info.find("Window id: ");
  return at == std::string::npos ? 0 : std::strtoul(info.c_str() + at + 11, nullptr, 16);
}

// The program's window as it is now, or nothing when it is not mapped.
std::optional<Screenshot> CaptureWindow(const std::string& display, const fs::path& file) {
  const Window window = WindowId(display);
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
bool Near(uint32_t actual, uint32_t expected) {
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
int CellMismatches(const Screenshot& shot, int column, int row, uint8_t ch, uint32_t fg,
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
      const bool lit = host::kVgaFont8x16[ch][y] & (0x80 >> x);
      if (!Near(shot.At(px, py), lit ? fg : bg)) ++wrong;
    }
  }
  return wrong;
}

int BannerMismatches(const Screenshot& shot) {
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

class LiveProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xwininfo") || !OnPath("import"))
      GTEST_SKIP() << "Xvfb, xwininfo or ImageMagick's import is not installed";
    ASSERT_TRUE(fs::exists(kProgram));
  }
};

TEST_F(LiveProgram, ShowsTheBannerRunsTheShowAndExitsCleanly) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  const fs::path shotFile =
      fs::temp_directory_path() / ("tavakirulo-shot-" + std::to_string(getpid()) + ".png");
  const auto started = Clock::now();
  // No sound device: the show takes its no-card path, banner and one-second wait.
  Child child =
      Spawn({kProgram}, {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=no-such-driver"}, true);
  ASSERT_GT(child.pid, 0);
  std::string output;
  std::thread reader([&] { output = ReadAll(child.out); });

  int best = 1 << 30;
  bool sawBanner = false;
  while (!sawBanner && Clock::now() - started < std::chrono::seconds(4)) {
    if (std::optional<Screenshot> shot = CaptureWindow(display.name(), shotFile)) {
      best = std::min(best, BannerMismatches(*shot));
      sawBanner = best == 0;
    }
  }
  EXPECT_TRUE(sawBanner) << "closest screenshot differs in " << best << " sampled pixels";

  const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(45));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  reader.join();
  fs::remove(shotFile);
  ASSERT_TRUE(code.has_value()) << "the show did not end";
  EXPECT_EQ(*code, 0);
  // The tables' 1.95 s on the modelled PC, one second of no-card wait and
  // 1,536 ticks of 19.993 ms, plus start-up.
  EXPECT_GT(seconds, 33.4);
  EXPECT_LT(seconds, 37.0);
  // The opening lines went through the BIOS and were echoed to the terminal.
  EXPECT_EQ(output, "\nlaattaa...\n");
}

TEST_F(LiveProgram, WithASoundDeviceTheCardPlaysAndTheShowStartsWithoutTheWait) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  const auto started = Clock::now();
  // SDL's dummy audio device consumes the card's output in real time.
  Child child = Spawn({kProgram}, {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy"}, true);
  ASSERT_GT(child.pid, 0);
  const std::string output = ReadAll(child.out);
  const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(45));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The text phase's 2.12 s on the modelled PC and 1,536 ticks of 19.993 ms.
  EXPECT_GT(seconds, 32.8);
  EXPECT_LT(seconds, 34.7);
  EXPECT_EQ(output, "\nlaattaa...\n");
}

// The window's geometry as xwininfo reports it, or 0 x 0 when not mapped.
std::pair<int, int> WindowSize(const std::string& display) {
  Child child = Spawn({"/usr/bin/xwininfo", "-name", "Tavakirulo"}, {"DISPLAY=" + display}, true);
  const std::string info = ReadAll(child.out);
  WaitFor(child.pid, std::chrono::seconds(5));
  auto number = [&](const std::string& label) {
    const size_t at = info.find(label);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + label.size());
  };
  return {number("Width: "), number("Height: ")};
}

void Keys(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"/usr/bin/xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  Child child = Spawn(command, {"DISPLAY=" + display}, false);
  WaitFor(child.pid, std::chrono::seconds(5));
}

TEST_F(LiveProgram, HostKeysStayWithTheWindowAndAnyOtherKeyEndsTheShow) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  const auto started = Clock::now();
  Child child =
      Spawn({kProgram}, {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=no-such-driver"}, false);
  ASSERT_GT(child.pid, 0);
  while (WindowSize(display.name()).first == 0 && Clock::now() - started < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(WindowSize(display.name()).first, 0);
  // Keyboard focus follows the pointer on a display without a window manager.
  Keys(display.name(), {"mousemove", std::to_string(1280 / 2), std::to_string(1024 / 2)});
  std::this_thread::sleep_until(started + std::chrono::milliseconds(3500));
  // The fullscreen toggles (which need a window manager to change the
  // window's geometry) and the shift-state keys put nothing in the buffer.
  Keys(display.name(), {"key", "alt+Return", "F11", "F11", "alt+KP_Enter", "alt+KP_Enter"});
  Keys(display.name(), {"key", "shift", "ctrl", "alt", "Caps_Lock", "Caps_Lock"});
  // A key that reached the PC now would have ended the show after the
  // opening effect and one picked effect, about 7.2 s after the start.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(8500));
  ASSERT_FALSE(WaitFor(child.pid, std::chrono::milliseconds(0)).has_value())
      << "the show ended early";
  const auto pressed = Clock::now();
  Keys(display.name(), {"key", "a"});
  const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(3));
  const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The picked effect that was running ends first: at most 32 ticks.
  EXPECT_LT(seconds, 1.2);
}

// Asks the window to close as a window manager's close button does.
void CloseWindow(const std::string& display, Window window) {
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

enum class Ending { kInterruptSignal, kWindowClosed };

struct EndingCase {
  const char* name;
  Ending ending;
  bool card;
  // When to end it: this long after the opening lines reached the terminal.
  int afterOpeningMs;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
  *os << c.name;
}

class LiveProgramEnding : public LiveProgram, public ::testing::WithParamInterface<EndingCase> {};

// Ended by the user in the middle, the program stops within half a second,
// the sound fading to silence before the device closes, and leaves the
// terminal as it found it.
TEST_P(LiveProgramEnding, StopsPromptlyWithTheSoundAndTheTerminalPutBack) {
  const EndingCase& c = GetParam();
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  const fs::path audioFile =
      fs::temp_directory_path() / ("tavakirulo-audio-" + std::to_string(getpid()) + ".raw");
  fs::remove(audioFile);

  // The program's terminal: a pseudo-terminal, as when started from a shell.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal, &before), 0);

  std::vector<std::string> env = {"DISPLAY=" + display.name()};
  if (c.card) {
    // SDL's disk device plays in real time into a file.
    env.push_back("SDL_AUDIODRIVER=disk");
    env.push_back("SDL_DISKAUDIOFILE=" + audioFile.string());
  } else {
    env.push_back("SDL_AUDIODRIVER=no-such-driver");
  }
  Child child = Spawn({kProgram}, env, false, {}, false, terminal);
  ASSERT_GT(child.pid, 0);

  // The opening lines arrive first; the text phase follows them.
  std::string output;
  const auto started = Clock::now();
  while (output.find("laattaa...") == std::string::npos &&
         Clock::now() - started < std::chrono::seconds(5)) {
    char buffer[256];
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<size_t>(n));
    }
  }
  ASSERT_NE(output.find("laattaa..."), std::string::npos) << output;
  const auto opening = Clock::now();
  Window window = 0;
  if (c.ending == Ending::kWindowClosed) {
    while (window == 0 && Clock::now() - opening < std::chrono::seconds(3))
      window = WindowId(display.name());
    ASSERT_NE(window, 0u);
  }
  std::this_thread::sleep_until(opening + std::chrono::milliseconds(c.afterOpeningMs));
  ASSERT_FALSE(WaitFor(child.pid, std::chrono::milliseconds(0)).has_value()) << "ended by itself";

  const auto sent = Clock::now();
  if (c.ending == Ending::kInterruptSignal) {
    kill(child.pid, SIGINT);
  } else {
    CloseWindow(display.name(), window);
  }
  const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(3));
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(seconds, 0.5);

  termios after{};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(terminal);
  char buffer[256];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0)
    output.append(buffer, static_cast<size_t>(n));
  close(master);
  // Only the opening lines, nothing that would change the terminal's state,
  // and the cursor on a fresh line. (SDL's disk device announces itself.)
  for (size_t at; (at = output.find("CRITICAL: ")) != std::string::npos;)
    output.erase(at, output.find('\n', at) + 1 - at);
  EXPECT_EQ(output, "\r\nlaattaa...\r\n");

  if (c.card) {
    std::vector<int16_t> samples(fs::file_size(audioFile) / sizeof(int16_t));
    FILE* file = std::fopen(audioFile.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(samples.data(), sizeof(int16_t), samples.size(), file), samples.size());
    std::fclose(file);
    fs::remove(audioFile);
    ASSERT_GT(samples.size(), 2u * 44100u) << "less than a second of sound";
    EXPECT_GT(std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; }),
              44100)
        << "the music did not play";
    // The last 10 ms reaching the device are silence.
    const size_t tail = 2 * 441;
    EXPECT_TRUE(std::all_of(samples.end() - static_cast<ptrdiff_t>(tail), samples.end(),
                            [](int16_t s) { return s == 0; }));
  }
}

// The text phase is the tables' 1.95 s (2.12 s with the card's upload) and,
// without a card, a one-second wait after the opening lines; the opening
// effect then runs 2.56 s and the picked ones 0.64 s each.
// (The moment between two effects has no blocking call; a close that comes
// then is noticed at the next effect's first retrace, which the virtual PC's
// tests hit exactly.)
const EndingCase kEndings[] = {
    {"InterruptSignalInTextPhase", Ending::kInterruptSignal, false, 400},
    {"InterruptSignalInAnEffectWithCard", Ending::kInterruptSignal, true, 6000},
    {"WindowClosedInOpeningEffect", Ending::kWindowClosed, false, 4000},
    {"WindowClosedInAnEffectWithCard", Ending::kWindowClosed, true, 5300},
};

INSTANTIATE_TEST_SUITE_P(InEachPhase, LiveProgramEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(LiveProgramWithoutDisplay, SaysSoInOneLineAndFails) {
  ASSERT_TRUE(fs::exists(kProgram));
  Child child =
      Spawn({kProgram}, {"SDL_VIDEODRIVER=x11"}, true, {"DISPLAY", "WAYLAND_DISPLAY"}, true);
  ASSERT_GT(child.pid, 0);
  const std::string errors = ReadAll(child.out);
  const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(10));
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_EQ(errors.find("tavakirulo: no display available"), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace
