// The terminal program in tmux: a detached session of a fixed size on a
// server of the test's own, its screen read back with capture-pane -e.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/term/cells.h"
#include "tests/capture_support.h"
#include "tests/term/term_screen_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = std::string(TAVAKIRULO_BINARY_DIR) + "/tavakirulo-term";
constexpr int kSlack = TAVAKIRULO_TERM_SLACK;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command, its standard output returned.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int s = pclose(pipe);
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// One tmux server and one session running the program, the program's
// standard error and exit code kept in files.
class Session {
 public:
  // The program with the arguments; or, with an empty program, an
  // interactive shell with job control (the test types into it).
  Session(int columns, int rows, const std::string& arguments, const std::string& env = "",
          const std::string& program = kProgram) {
    dir_ = fs::path(testing::TempDir()) /
           ("term-tmux-" + std::to_string(getpid()) + "-" + std::to_string(++count_));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    socket_ = "tavakirulo-term-test-" + std::to_string(getpid()) + "-" + std::to_string(count_);
    const std::string command =
        program.empty() ? "cd " + Quote(dir_.string()) +
                              " && env COLORTERM=truecolor bash --norc --noprofile -i"
                        : "cd " + Quote(dir_.string()) + " && env " +
                              (env.empty() ? "COLORTERM=truecolor" : env) + " " + Quote(program) +
                              " " + arguments + " 2>err; echo $? >rc; sleep 600";
    Tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " -s show " + Quote(command));
  }
  ~Session() {
    Tmux("kill-server");
    fs::remove_all(dir_);
  }

  std::string Tmux(const std::string& arguments) {
    return Shell("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
  }
  // The pane's contents with their colours (-N: blanks at the end of a
  // line too, which show their background).
  std::string Capture() { return Tmux("capture-pane -t show -e -p -N"); }
  std::string Text() { return Tmux("capture-pane -t show -p"); }
  std::string Format(const std::string& format) {
    std::string out = Tmux("display-message -t show -p " + Quote(format));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t show " + keys); }
  void Resize(int columns, int rows) {
    Tmux("resize-window -t show -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }

  // The program's exit code once it has ended, -1 before.
  int ExitCode() {
    std::ifstream in(dir_ / "rc");
    int code = -1;
    if (!(in >> code)) return -1;
    return code;
  }
  std::string Errors() {
    std::ifstream in(dir_ / "err");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits for the program's end; -1 when it did not end in time.
  int WaitForEnd(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      const int code = ExitCode();
      if (code >= 0) return code;
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  // Waits until the plain text of the pane satisfies the test.
  template <typename Test>
  bool WaitFor(Test test, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (test(Text())) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

 private:
  static inline int count_ = 0;
  fs::path dir_;
  std::string socket_;
};

term_test::ScreenModel Model(Session& session, int columns, int rows) {
  term_test::ScreenModel model(columns, rows);
  model.Feed(session.Capture(), true);
  return model;
}

bool HasHalfBlocks(const std::string& text) {
  return text.find("\xE2\x96\x80") != std::string::npos ||
         text.find("\xE2\x96\x84") != std::string::npos;
}

// The colours of a cell's halves.
bool Halves(const term::Cell& cell, uint32_t& top, uint32_t& bottom) {
  if (cell.ch == term::kUpperHalf) {
    top = cell.fg;
    bottom = cell.bg;
  } else if (cell.ch == term::kLowerHalf) {
    top = cell.bg;
    bottom = cell.fg;
  } else if (cell.ch == U' ') {
    top = bottom = cell.bg;
  } else if (cell.ch == term::kFullBlock) {
    top = bottom = cell.fg;
  } else {
    return false;
  }
  return true;
}

TEST(TermInTmux, TheBannerIsOnScreenAsTextDuringTheTextPhase) {
  Session session(160, 50, "--no-card --seed 5");
  EXPECT_TRUE(session.WaitFor(
      [](const std::string& text) {
        return text.find("NTX Presents: Tavakirulo.") != std::string::npos;
      },
      3000ms * kSlack))
      << session.Text();
  EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "1 0");
  session.Keys("q");
  EXPECT_EQ(session.WaitForEnd(3000ms * kSlack), 0) << session.Errors();
}

TEST(TermInTmux, AnEffectsCellsHaveTheColoursOfTheCaptureToolsFrame) {
  // The capture tool's frames of the same show.
  const fs::path frames = capture_test::FreshDirectory("term-frames");
  const capture_test::ToolRun capture =
      capture_test::RunCapture({"--out", frames.string(), "--seed", "5", "--no-card", "--frames"});
  ASSERT_EQ(capture.exitCode, 0) << capture.err;
  const capture_test::Timeline timeline = capture_test::ReadTimeline(frames / "timeline.csv");

  Session session(160, 50, "--no-card --seed 5 --rate 0");
  ASSERT_TRUE(session.WaitFor(HasHalfBlocks, 6000ms * kSlack)) << session.Text();
  std::this_thread::sleep_for(2000ms);
  // Paused: the screen stands at one refresh, the one the show is at.
  session.Keys("Space");
  std::this_thread::sleep_for(500ms);
  const term_test::ScreenModel model = Model(session, 160, 50);
  session.Keys("q");
  EXPECT_EQ(session.WaitForEnd(3000ms * kSlack), 0) << session.Errors();

  // Every cell's halves, in order: 160 x 100 cells of the picture.
  std::vector<uint32_t> shown(160 * 100);
  for (int r = 0; r < 50; ++r) {
    for (int c = 0; c < 160; ++c) {
      uint32_t top = 0, bottom = 0;
      ASSERT_TRUE(Halves(model.At(c, r), top, bottom))
          << c << "," << r << ": U+" << std::hex << uint32_t(model.At(c, r).ch);
      shown[size_t(2 * r * 160 + c)] = top;
      shown[size_t((2 * r + 1) * 160 + c)] = bottom;
    }
  }
  // The frame it shows is one of the capture's mode 13h frames, cell for
  // cell (the live show's refresh is not known to the test; that exactly
  // one of the frames of the show matches every cell is what is asked).
  int matches = 0, best = 0;
  for (const capture_test::TimelineLine& frame : timeline.frames) {
    if (frame["mode"] != "0x13") continue;
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", std::stoi(frame["index"]));
    const capture_test::Png png = capture_test::ReadPng(frames / "frames" / name);
    if (png.width != 320 || png.height != 200) continue;
    int same = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 160; ++x) {
        const size_t at = size_t((2 * y) * 320 + 2 * x) * 3;
        const uint32_t rgb =
            uint32_t(png.rgb[at]) << 16 | uint32_t(png.rgb[at + 1]) << 8 | png.rgb[at + 2];
        same += rgb == shown[size_t(y * 160 + x)];
      }
    }
    best = std::max(best, same);
    if (same == 160 * 100) ++matches;
  }
  EXPECT_GE(matches, 1) << "best frame: " << best << " of 16000 cells";
}

TEST(TermInTmux, AKeyEndsTheShowAfterTheRunningEffectAndTheTerminalIsGivenBack) {
  Session session(160, 50, "--no-card --seed 5");
  ASSERT_TRUE(session.WaitFor(HasHalfBlocks, 6000ms * kSlack)) << session.Text();
  EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "1 0");
  const auto pressed = Clock::now();
  session.Keys("x");
  // The show is some thirty seconds long; an effect lasts a few seconds.
  const int code = session.WaitForEnd(8000ms * kSlack);
  const double took = std::chrono::duration<double>(Clock::now() - pressed).count();
  EXPECT_EQ(code, 0) << session.Errors();
  EXPECT_LT(took, 8.0 * kSlack);
  // The main screen again, the cursor shown, colours reset: the shell's
  // next line comes out in the terminal's own colours.
  EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "0 1");
  session.Keys("-l " + Quote("echo plain"));
  const term_test::ScreenModel model = Model(session, 160, 50);
  for (const term::Cell& cell : model.cells) {
    EXPECT_EQ(cell.fg, term::kDefaultColor);
    EXPECT_EQ(cell.bg, term::kDefaultColor);
    if (HasFailure()) break;
  }
  EXPECT_EQ(session.Errors(), "");
}

TEST(TermInTmux, QEndsAtOnceAndSigtermAndSighupToo) {
  for (const char* how : {"q", "TERM", "HUP"}) {
    Session session(160, 50, "--no-card --seed 5");
    ASSERT_TRUE(session.WaitFor(
        [](const std::string& text) { return text.find("NTX") != std::string::npos; },
        3000ms * kSlack));
    const auto asked = Clock::now();
    if (std::string(how) == "q") {
      session.Keys("q");
    } else {
      const std::string pid = session.Format("#{pane_pid}");
      // The program is the shell's child.
      Shell("pkill -" + std::string(how) + " -P " + pid + " -x tavakirulo-term");
    }
    EXPECT_EQ(session.WaitForEnd(2000ms * kSlack), 0) << how << ": " << session.Errors();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(), 2.0 * kSlack) << how;
    EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "0 1") << how;
  }
}

TEST(TermInTmux, AClosedTerminalEndsTheProgramWithoutAHang) {
  Session session(160, 50, "--no-card --seed 5 --rate 0");
  ASSERT_TRUE(session.WaitFor(HasHalfBlocks, 6000ms * kSlack)) << session.Text();
  const std::string pid = session.Format("#{pane_pid}");
  const std::string program = Shell("pgrep -P " + pid + " -x tavakirulo-term");
  ASSERT_NE(program, "");
  // The pane and its terminal go away under the running show.
  session.Tmux("kill-server");
  const auto until = Clock::now() + 3000ms * kSlack;
  bool gone = false;
  while (!gone && Clock::now() < until) {
    gone = kill(std::stoi(program), 0) != 0;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gone) << "tavakirulo-term still runs after its terminal closed";
  const int code = session.ExitCode();
  EXPECT_TRUE(code == -1 || code == 0 || code == 1) << code;
}

TEST(TermInTmux, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer runs a signal's handler later, at a point of its
  // own, and holds the stop that the handler raises from there.
  GTEST_SKIP() << "the stop is raised from a signal handler";
#endif
  Session session(160, 50, "", "", "");
  // The shell's prompt first.
  ASSERT_TRUE(session.WaitFor(
      [](const std::string& text) { return text.find_first_not_of(" \n") != std::string::npos; },
      3000ms * kSlack));
  // One job: the stop takes the program and the shell that waits for it.
  session.Keys(Quote("sh -c " + Quote(Quote(kProgram) + " --no-card --seed 5 2>err; echo $? >rc")) +
               " Enter");
  ASSERT_TRUE(session.WaitFor(HasHalfBlocks, 6000ms * kSlack)) << session.Text();
  session.Keys("C-z");
  EXPECT_TRUE(session.WaitFor(
      [](const std::string& text) { return text.find("Stopped") != std::string::npos; },
      2000ms * kSlack))
      << session.Text();
  EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "0 1");
  session.Keys("fg Enter");
  EXPECT_TRUE(session.WaitFor(HasHalfBlocks, 2000ms * kSlack)) << session.Text();
  EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "1 0");
  session.Keys("q");
  EXPECT_EQ(session.WaitForEnd(3000ms * kSlack), 0) << session.Errors();
  EXPECT_EQ(session.Format("#{alternate_on} #{cursor_flag}"), "0 1");
}

TEST(TermInTmux, AResizeMidShowKeepsDrawingAtTheNewSize) {
  Session session(160, 50, "--no-card --seed 5 --rate 0");
  ASSERT_TRUE(session.WaitFor(HasHalfBlocks, 6000ms * kSlack)) << session.Text();
  session.Resize(100, 40);
  std::this_thread::sleep_for(500ms);
  // 100 x 40: a picture of 99 x 37 characters from row 1 (4:3).
  const term_test::ScreenModel first = Model(session, 100, 40);
  std::this_thread::sleep_for(700ms);
  const term_test::ScreenModel second = Model(session, 100, 40);
  session.Keys("q");
  EXPECT_EQ(session.WaitForEnd(3000ms * kSlack), 0) << session.Errors();
  int drawn = 0, outside = 0;
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 100; ++c) {
      const term::Cell& cell = first.At(c, r);
      const bool inside = r >= 1 && r < 38 && c < 99;
      const bool blank = cell.ch == U' ' && cell.bg == term::kDefaultColor;
      if (inside && !blank) ++drawn;
      if (!inside && !blank) ++outside;
    }
  }
  EXPECT_GT(drawn, 99 * 37 * 9 / 10);
  EXPECT_EQ(outside, 0);
  EXPECT_NE(first.cells, second.cells) << "the pictures went on";
}

TEST(TermInTmux, ATinyTerminalRunsAndSaysWhatSizeIsNeeded) {
  Session session(10, 5, "--no-card --seed 5");
  ASSERT_TRUE(session.WaitFor(HasHalfBlocks, 6000ms * kSlack)) << session.Text();
  session.Keys("q");
  EXPECT_EQ(session.WaitForEnd(3000ms * kSlack), 0) << session.Errors();
  const std::string errors = session.Errors();
  EXPECT_NE(errors.find("10 x 5"), std::string::npos) << errors;
  EXPECT_NE(errors.find("160 x 50"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(TermProgram, BadOptionsAndNoTerminalEachSayOneLine) {
  const struct {
    std::string arguments;
    int code;
  } cases[] = {
      {"--frobnicate", 2},
      {"--colors many", 2},
      {"--pixels ascii", 2},
      {"--seed 0x100000000", 2},
      {"--symbols nonsense", 2},
      {"--volume 200", 2},
      {"", 1},
      {"--no-card", 1},
  };
  for (const auto& c : cases) {
    int status = -1;
    // Standard output a pipe: not a terminal.
    const std::string err =
        Shell(Quote(kProgram) + " " + c.arguments + " 2>&1 >/dev/null </dev/null | cat", nullptr);
    Shell(Quote(kProgram) + " " + c.arguments + " >/dev/null 2>&1 </dev/null", &status);
    EXPECT_EQ(status, c.code) << c.arguments;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.arguments << ": " << err;
    EXPECT_EQ(err.rfind("tavakirulo-term: ", 0), 0u) << err;
  }
  int status = -1;
  EXPECT_EQ(Shell(Quote(kProgram) + " --version", &status), "tavakirulo-term 1.0.0\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
