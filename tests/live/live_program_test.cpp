// The live program as a user meets it: in a window on an X display (Xvfb),
// watched through screenshots, ended by the show itself or by SIGINT.

#include <limits>

#include "tests/live/live_support.h"

namespace {

using namespace live_test;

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
  // 1,536 ticks of 19.993 ms, the exit screen's second, plus start-up.
  EXPECT_GT(seconds, 34.4);
  EXPECT_LT(seconds, 38.0 + kStartUpSlack);
  // The opening lines went through the BIOS and were echoed to the terminal.
  EXPECT_EQ(output, "\nlaattaa...\n");
}

// On a 30-bit screen (whose own visual SDL cannot draw into) the window
// takes a visual that it can, and shows the banner as on any other; on an
// 8-bit one, which has none, one line says what depth the window needs.
TEST_F(LiveProgram, TakesAnyScreenItCanDrawOnAndSaysWhatDepthItNeeds) {
  {
    VirtualDisplay display(30);
    ASSERT_FALSE(display.name().empty());
    const fs::path shotFile =
        fs::temp_directory_path() / ("tavakirulo-deep-" + std::to_string(getpid()) + ".png");
    const auto started = Clock::now();
    Child child = Spawn({kProgram, "--no-card"}, {"DISPLAY=" + display.name()}, false);
    ASSERT_GT(child.pid, 0);
    int best = 1 << 30;
    while (best != 0 && Clock::now() - started < std::chrono::seconds(4)) {
      if (std::optional<Screenshot> shot = CaptureWindow(display.name(), shotFile))
        best = std::min(best, BannerMismatches(*shot));
    }
    fs::remove(shotFile);
    EXPECT_EQ(best, 0) << "no banner on the 30-bit screen";
    kill(child.pid, SIGINT);
    EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
  }
  VirtualDisplay display(8);
  ASSERT_FALSE(display.name().empty());
  Child child = Spawn({kProgram, "--no-card"}, {"DISPLAY=" + display.name()}, true, {}, true);
  const std::string errors = ReadAll(child.out);
  EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(5)), std::optional<int>(1));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_NE(errors.find("8 bits deep"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Xvfb -screen 0 1280x1024x24"), std::string::npos) << errors;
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
  // The text phase's 2.12 s on the modelled PC, 1,536 ticks of 19.993 ms
  // and the exit screen's second.
  EXPECT_GT(seconds, 33.8);
  EXPECT_LT(seconds, 35.7 + kStartUpSlack);
  EXPECT_EQ(output, "\nlaattaa...\n");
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
  // The picked effect that was running ends first (at most 32 ticks); then
  // the cleared text screen the show leaves stands for a second before the
  // window closes.
  const fs::path shotFile =
      fs::temp_directory_path() / ("tavakirulo-end-" + std::to_string(getpid()) + ".png");
  // When the run of screenshots of the cleared screen up to the end began.
  Clock::time_point cleared{};
  bool sawCleared = false;
  std::optional<int> code;
  while (!(code = WaitFor(child.pid, std::chrono::milliseconds(0))) &&
         Clock::now() - pressed < std::chrono::seconds(4)) {
    const auto taken = Clock::now();
    const std::optional<Screenshot> shot = CaptureWindow(display.name(), shotFile);
    if (!shot) continue;
    if (!ClearedTextScreen(*shot)) {
      sawCleared = false;
    } else if (!sawCleared) {
      sawCleared = true;
      cleared = taken;
    }
  }
  if (!code) code = WaitFor(child.pid, std::chrono::seconds(1));
  const auto ended = Clock::now();
  fs::remove(shotFile);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(sawCleared) << "the cleared text screen was never in the window";
  EXPECT_LT(std::chrono::duration<double>(cleared - pressed).count(), 1.2 * kSlack);
  EXPECT_GT(std::chrono::duration<double>(ended - cleared).count(), 0.7);
  EXPECT_LT(std::chrono::duration<double>(ended - pressed).count(), 2.4 * kSlack);
}

enum class Ending { kInterruptSignal, kHangUp, kWindowClosed };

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
  }
  // Without the card by choice: nothing said about a sound device.
  Child child = Spawn(
      c.card ? std::vector<std::string>{kProgram} : std::vector<std::string>{kProgram, "--no-card"},
      env, false, {}, false, terminal);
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
  } else if (c.ending == Ending::kHangUp) {
    kill(child.pid, SIGHUP);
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
    // The terminal closed: the same clean end.
    {"HangUpInAnEffectWithCard", Ending::kHangUp, true, 5000},
    {"WindowClosedInOpeningEffect", Ending::kWindowClosed, false, 4000},
    {"WindowClosedInAnEffectWithCard", Ending::kWindowClosed, true, 5300},
};

INSTANTIATE_TEST_SUITE_P(InEachPhase, LiveProgramEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase>& param) {
                           return std::string(param.param.name);
                         });

// ---- Options and failures ----------------------------------------------------

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs the program to its end with both streams captured.
Outcome RunToEnd(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::vector<std::string>& dropEnv = {},
                 std::chrono::seconds timeout = std::chrono::seconds(10)) {
  Child out = Spawn(args, env, true, dropEnv);
  Outcome outcome;
  outcome.out = ReadAll(out.out);
  outcome.code = WaitFor(out.pid, timeout).value_or(-1);
  Child err = Spawn(args, env, true, dropEnv, true);
  outcome.err = ReadAll(err.out);
  WaitFor(err.pid, timeout);
  return outcome;
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(LiveProgramOptions, HelpAndVersionSayWhatThereIsAndBadOptionsFailInOneLine) {
  ASSERT_TRUE(fs::exists(kProgram));
  const Outcome help = RunToEnd({kProgram, "--help"}, {}, {"DISPLAY"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* word : {"--help", "--version", "--fullscreen", "--window", "--seed", "--no-card",
                           "--volume", "--mute", "--loop", "--fast-start", "Alt+Enter", "F11",
                           "Pause", "F1", "tavakirulo-capture"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  const Outcome version = RunToEnd({kProgram, "--version"}, {}, {"DISPLAY"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("tavakirulo ", 0), 0u) << version.out;

  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},          {"--volume", "101"}, {"--volume", "loud"},      {"--window", "12"},
      {"--window", "8x8"},  {"--seed", "-1"},    {"--seed", "0x1FFFFFFFF"}, {"extra"},
      {"--mute", "--help2"}};
  for (const std::vector<std::string>& args : bad) {
    std::vector<std::string> all = {kProgram};
    all.insert(all.end(), args.begin(), args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome run = RunToEnd(all);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("tavakirulo: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("(see tavakirulo --help)"), std::string::npos) << run.err;
  }
}

TEST(LiveProgramWithoutDisplay, SaysSoInOneLineAndFails) {
  ASSERT_TRUE(fs::exists(kProgram));
  // SDL picks what it finds (its offscreen driver when there is no display),
  // or the driver the user chose fails to open.
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"SDL_VIDEODRIVER=x11"}}) {
    SCOPED_TRACE(env.empty() ? "SDL's choice" : env[0]);
    const Outcome run =
        RunToEnd({kProgram}, env, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("tavakirulo: no display: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("use tavakirulo-capture to record the show without one"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
  }
}

// Waits until the program's window is mapped; false after the timeout.
bool WaitForWindow(const std::string& display, const std::string& title = "Tavakirulo",
                   std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    const std::string info = Run({"/usr/bin/xwininfo", "-display", display, "-name", title});
    if (info.find("Window id: ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(LiveProgram, WithoutASoundServerOneLineSaysTheShowRunsWithoutTheCard) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  // No sound server and no runtime directory: what the sound libraries would
  // print about it stays off standard error.
  Child child =
      Spawn({kProgram, "--fast-start"}, {"DISPLAY=" + display.name()}, true,
            {"XDG_RUNTIME_DIR", "SDL_AUDIODRIVER", "PULSE_SERVER", "PIPEWIRE_REMOTE"}, true);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForWindow(display.name()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(child.pid, SIGTERM);
  const std::string errors = ReadAll(child.out);
  EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
  EXPECT_EQ(errors.rfind("tavakirulo: no sound device (", 0), 0u) << errors;
  EXPECT_NE(errors.find("; the show runs without the card\n"), std::string::npos) << errors;
  EXPECT_EQ(Lines(errors), 1u) << errors;
}

TEST_F(LiveProgram, TheWindowTakesTheSizeAskedFor) {
  struct Case {
    std::vector<std::string> args;
    std::pair<int, int> size;
  };
  const Case cases[] = {{{"--window", "800x500"}, {800, 500}},
                        {{"--window", "321X241"}, {321, 241}}};
  // (Fullscreen needs a window manager to change the geometry; the pointer's
  // test sees it.)
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {kProgram, "--no-card"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child = Spawn(args, {"DISPLAY=" + display.name()}, false);
    ASSERT_TRUE(WaitForWindow(display.name()));
    std::pair<int, int> size;
    const auto until = Clock::now() + std::chrono::seconds(4);
    do {
      size = WindowSize(display.name());
    } while (size != c.size && Clock::now() < until);
    EXPECT_EQ(size, c.size);
    kill(child.pid, SIGINT);
    EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
  }
}

TEST_F(LiveProgram, LoopStartsTheNextShowASecondAfterTheExitScreenAndTheTitleCountsThem) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  Child child = Spawn({kProgram, "--loop", "--fast-start", "--no-card", "--seed", "9"},
                      {"DISPLAY=" + display.name()}, true);
  ASSERT_GT(child.pid, 0);
  std::string output;
  std::thread reader([&] { output = ReadAll(child.out); });
  ASSERT_TRUE(WaitForWindow(display.name(), "Tavakirulo - show 1"));
  Keys(display.name(), {"mousemove", "640", "512"});
  // The overlay, turned on in the first show, stays on in the next.
  Keys(display.name(), {"key", "F1"});
  // A key ends the first show after the opening effect and one picked one.
  Keys(display.name(), {"key", "a"});
  const auto pressed = Clock::now();
  ASSERT_TRUE(WaitForWindow(display.name(), "Tavakirulo - show 2", std::chrono::seconds(10)));
  const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
  // The second show's banner stands for its second of no-card wait.
  const fs::path shotFile =
      fs::temp_directory_path() / ("tavakirulo-loop-" + std::to_string(getpid()) + ".png");
  const std::optional<Screenshot> banner =
      CaptureWindow(display.name(), shotFile, "Tavakirulo - show 2");
  fs::remove(shotFile);
  EXPECT_GT(banner ? OverlayPixels(*banner) : 0, 50) << "the overlay went off between the shows";
  // One second of no-card wait, 2.56 s + 0.64 s of effects, the exit
  // screen's second.
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 6.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child.pid, SIGINT);
  EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
  reader.join();
  EXPECT_EQ(output, "\nlaattaa...\n\nlaattaa...\n");
}

// The sound device's output as SDL's disk driver wrote it.
std::vector<int16_t> ReadSamples(const fs::path& file) {
  std::vector<int16_t> samples(fs::exists(file) ? fs::file_size(file) / sizeof(int16_t) : 0);
  if (FILE* f = std::fopen(file.c_str(), "rb")) {
    if (std::fread(samples.data(), sizeof(int16_t), samples.size(), f) != samples.size())
      samples.clear();
    std::fclose(f);
  }
  return samples;
}

// Runs the show for a while with its sound into a file; returns the samples.
std::vector<int16_t> SoundOf(const std::string& display, const std::vector<std::string>& args,
                             std::chrono::milliseconds runFor, std::string* errors = nullptr) {
  const fs::path file =
      fs::temp_directory_path() / ("tavakirulo-sound-" + std::to_string(getpid()) + ".raw");
  fs::remove(file);
  std::vector<std::string> all = {kProgram};
  all.insert(all.end(), args.begin(), args.end());
  Child child = Spawn(
      all, {"DISPLAY=" + display, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string()},
      true, {}, true);
  std::string err;
  std::thread reader([&] { err = ReadAll(child.out); });
  std::this_thread::sleep_for(runFor);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
  reader.join();
  if (errors) *errors = err;
  std::vector<int16_t> samples = ReadSamples(file);
  fs::remove(file);
  return samples;
}

int Peak(const std::vector<int16_t>& samples, size_t begin = 0,
         size_t end = std::numeric_limits<size_t>::max()) {
  int peak = 0;
  for (size_t i = begin; i < std::min(end, samples.size()); ++i)
    peak = std::max(peak, std::abs(int{samples[i]}));
  return peak;
}

// The loudest sample of each recording over the same stretch of music: from
// where each one's music starts (its first sound after the device's
// silence) for as long as the shortest of them lasts, at most 2 s. The same
// notes in every run with the same seed, however slowly a run started.
std::vector<int> PeaksOfTheSameMusic(const std::vector<std::vector<int16_t>>& recordings) {
  std::vector<size_t> starts;
  size_t length = size_t{2 * 44100 * 2};
  for (const std::vector<int16_t>& samples : recordings) {
    size_t start = 0;
    while (start < samples.size() && samples[start] == 0) ++start;
    start &= ~size_t{1};  // a whole stereo frame
    starts.push_back(start);
    length = std::min(length, samples.size() - std::min(start, samples.size()));
  }
  EXPECT_GE(length, size_t{2 * 44100 / 2}) << "less than half a second of music in a recording";
  std::vector<int> peaks;
  for (size_t i = 0; i < recordings.size(); ++i)
    peaks.push_back(Peak(recordings[i], starts[i], starts[i] + length));
  return peaks;
}

TEST_F(LiveProgram, VolumeAndMuteScaleTheHostsOutputAndNoCardOpensNoDevice) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  const std::vector<std::string> show = {"--fast-start", "--seed", "7"};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), show.begin(), show.end());
    return extra;
  };
  const auto runFor = std::chrono::milliseconds(4000 * kSlack);
  const std::vector<int> peaks =
      PeaksOfTheSameMusic({SoundOf(display.name(), show, runFor),
                           SoundOf(display.name(), with({"--volume", "50"}), runFor)});
  const int full = peaks[0], half = peaks[1];
  ASSERT_GT(full, 1000) << "the music did not play";
  EXPECT_NEAR(static_cast<double>(half) / full, 0.5, 0.05);
  const std::vector<int16_t> muted = SoundOf(display.name(), with({"--mute"}), runFor);
  EXPECT_GT(muted.size(), 44100u) << "the device did not play";
  EXPECT_EQ(Peak(muted), 0);
  std::string errors;
  EXPECT_TRUE(SoundOf(display.name(), with({"--no-card"}), runFor, &errors).empty());
  EXPECT_EQ(errors, "");
}

// Whether the pointer is invisible where it stands (the cursor image has no
// pixel that is not transparent).
bool PointerHidden(const std::string& display) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  bool hidden = false;
  if (XFixesCursorImage* image = XFixesGetCursorImage(x)) {
    hidden = true;
    for (size_t i = 0; i < size_t{image->width} * image->height; ++i)
      hidden &= (image->pixels[i] >> 24) == 0;
    XFree(image);
  }
  XCloseDisplay(x);
  return hidden;
}

TEST_F(LiveProgram, ThePointerHidesInFullscreenAndAfterTwoSecondsStill) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  auto move = [&](int to) { Keys(display.name(), {"mousemove", std::to_string(to), "500"}); };
  {
    Child child = Spawn({kProgram, "--no-card"}, {"DISPLAY=" + display.name()}, false);
    ASSERT_TRUE(WaitForWindow(display.name()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    move(600);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(PointerHidden(display.name())) << "hidden while moving";
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_TRUE(PointerHidden(display.name())) << "shown after 2.7 s without motion";
    move(620);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(PointerHidden(display.name())) << "hidden after it moved again";
    kill(child.pid, SIGINT);
    EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
  }
  {
    Child child =
        Spawn({kProgram, "--no-card", "--fullscreen"}, {"DISPLAY=" + display.name()}, false);
    ASSERT_TRUE(WaitForWindow(display.name()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    move(600);
    std::this_thread::sleep_for(std::chrono::milliseconds(400 * kSlack));
    EXPECT_TRUE(PointerHidden(display.name())) << "shown in fullscreen";
    kill(child.pid, SIGINT);
    EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
  }
}

// Taken from outside: the window destroyed by another client ends the show
// as a close does; the display gone ends it with one line and code 1.
TEST_F(LiveProgram, AWindowDestroyedOrADisplayLostEndsTheShowAtOnce) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  for (const bool killDisplay : {false, true}) {
    SCOPED_TRACE(killDisplay ? "display killed" : "window destroyed");
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    Child child = Spawn({kProgram, "--fast-start"},
                        {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=dummy"}, true, {}, true);
    std::string errors;
    std::thread reader([&] { errors = ReadAll(child.out); });
    ASSERT_TRUE(WaitForWindow(display.name()));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const auto sent = Clock::now();
    if (killDisplay) {
      display.Kill();
    } else {
      Keys(display.name(), {"windowclose", std::to_string(WindowId(display.name()))});
    }
    const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(3));
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    reader.join();
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_LT(seconds, 0.5 * kSlack);
    if (killDisplay) {
      EXPECT_EQ(*code, 1);
      EXPECT_EQ(errors, "tavakirulo: the display went away; the show stopped\n");
    } else {
      EXPECT_EQ(*code, 0);
      EXPECT_EQ(errors, "");
    }
  }
}

TEST_F(LiveProgram, WithStandardOutputClosedTheShowRunsAndEndsOnASignal) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.push_back(*e);
  envStrings.push_back("DISPLAY=" + display.name());
  envStrings.push_back("SDL_AUDIODRIVER=dummy");
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = kProgram, fast = "--fast-start";
  char* argv[] = {program.data(), fast.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, 1);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_TRUE(WaitForWindow(display.name()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto sent = Clock::now();
  kill(pid, SIGINT);
  const std::optional<int> code = WaitFor(pid, std::chrono::seconds(3));
  ASSERT_TRUE(code.has_value()) << "hangs with standard output closed";
  EXPECT_EQ(*code, 0);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 0.5);
}

// Standard output into a pipe whose reader has gone (`tavakirulo | true`,
// `tavakirulo --loop | head -n 2`): what the show writes through the BIOS is
// dropped, the show goes on, and the program ends as it always does.
TEST_F(LiveProgram, WithStandardOutputsReaderGoneTheShowRunsOn) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  Child child = Spawn({kProgram, "--loop", "--fast-start", "--no-card", "--seed", "3"},
                      {"DISPLAY=" + display.name()}, true);
  ASSERT_GT(child.pid, 0);
  // The reader takes the first show's opening lines and goes.
  std::string first;
  char c;
  while (std::count(first.begin(), first.end(), '\n') < 2 && read(child.out, &c, 1) == 1)
    first += c;
  close(child.out);
  EXPECT_EQ(first, "\nlaattaa...\n");
  ASSERT_TRUE(WaitForWindow(display.name(), "Tavakirulo - show 1"));
  Keys(display.name(), {"mousemove", "640", "512"});
  Keys(display.name(), {"key", "a"});
  // The second show writes its opening lines into the broken pipe.
  ASSERT_TRUE(WaitForWindow(display.name(), "Tavakirulo - show 2", std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_FALSE(WaitFor(child.pid, std::chrono::milliseconds(0)).has_value())
      << "the program died writing into the broken pipe";
  kill(child.pid, SIGINT);
  EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(3)), std::optional<int>(0));
}

// A stop of the whole program (SIGSTOP, a debugger, a machine too busy) is a
// pause of the emulated PC: afterwards the show goes on where it was, music
// and pictures together, and ends as much later as it was stopped.
TEST_F(LiveProgram, AStoppedProgramResumesWhereItWasWithMusicAndPicturesTogether) {
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  const fs::path file =
      fs::temp_directory_path() / ("tavakirulo-stall-" + std::to_string(getpid()) + ".raw");
  fs::remove(file);
  const auto started = Clock::now();
  Child child = Spawn(
      {kProgram, "--fast-start"},
      {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string()},
      false);
  ASSERT_GT(child.pid, 0);
  std::this_thread::sleep_until(started + std::chrono::seconds(6));
  kill(child.pid, SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kill(child.pid, SIGCONT);
  const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(45));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // 1,536 ticks of 19.993 ms, the three seconds stopped and the exit
  // screen's second: neither the ticks missed while stopped were made up (the
  // show would end on time with the music 3 s ahead) nor the show cut short.
  EXPECT_GT(seconds, 31.7 + 3.0);
  EXPECT_LT(seconds, 31.7 + 3.0 + 1.2 + kStartUpSlack);
  // The music went on to the end of the song: its last rows sound in the
  // last second before the silent tail.
  const std::vector<int16_t> samples = ReadSamples(file);
  fs::remove(file);
  ASSERT_GT(samples.size(), 2u * 44100u * 25u);
  size_t last = samples.size();
  while (last > 0 && samples[last - 1] == 0) --last;
  EXPECT_GT(last, samples.size() - 2u * 44100u / 2u) << "the music stopped early";
}

// The study keys: Pause stops the emulated PC (the picture stands, the sound
// fades out and later back in), '.' draws one more refresh, F1 lays the
// overlay over the picture; none of them reaches the PC's keyboard.
TEST_F(LiveProgram, PauseStepAndOverlayStudyTheShowWithoutChangingIt) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty());
  const std::string tag = std::to_string(getpid());
  const fs::path sound = fs::temp_directory_path() / ("tavakirulo-pause-" + tag + ".raw");
  const fs::path shotFile = fs::temp_directory_path() / ("tavakirulo-pause-" + tag + ".png");
  fs::remove(sound);
  const auto started = Clock::now();
  Child child = Spawn(
      {kProgram, "--fast-start", "--window", "640x480"},
      {"DISPLAY=" + display.name(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound.string()},
      false);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(WaitForWindow(display.name()));
  Keys(display.name(), {"mousemove", "640", "512"});
  std::this_thread::sleep_until(started + std::chrono::milliseconds(1500));
  auto shot = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300 * kSlack));
    std::optional<Screenshot> s = CaptureWindow(display.name(), shotFile);
    EXPECT_TRUE(s.has_value());
    return s.value_or(Screenshot{});
  };
  Keys(display.name(), {"key", "Pause"});
  const auto paused = Clock::now();
  const Screenshot a = shot();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Screenshot b = shot();
  EXPECT_EQ(a.rgb, b.rgb) << "the picture moved while paused";
  Keys(display.name(), {"key", "period"});
  const Screenshot c = shot();
  EXPECT_NE(b.rgb, c.rgb) << "'.' drew no refresh";
  Keys(display.name(), {"key", "F1"});
  const Screenshot d = shot();
  ASSERT_EQ(c.rgb.size(), d.rgb.size());
  // The overlay covers the top left corner; the rest is the same picture.
  const size_t half = c.rgb.size() / 2;
  EXPECT_NE(std::vector<uint8_t>(c.rgb.begin(), c.rgb.begin() + 3 * 200),
            std::vector<uint8_t>(d.rgb.begin(), d.rgb.begin() + 3 * 200))
      << "no overlay";
  EXPECT_TRUE(std::equal(c.rgb.begin() + static_cast<ptrdiff_t>(half), c.rgb.end(),
                         d.rgb.begin() + static_cast<ptrdiff_t>(half)));
  Keys(display.name(), {"key", "F1"});
  const Screenshot e = shot();
  EXPECT_EQ(c.rgb, e.rgb) << "the overlay stayed in the picture";
  const double pause = 3.0 * kSlack;
  std::this_thread::sleep_until(paused + std::chrono::milliseconds(3000 * kSlack));
  Keys(display.name(), {"key", "Pause"});

  const std::optional<int> code = WaitFor(child.pid, std::chrono::seconds(45));
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  fs::remove(shotFile);
  ASSERT_TRUE(code.has_value());
  // The study keys did not end the show: it ran to its end as much later as
  // it was paused (less the refresh stepped), and its exit screen stood for
  // a second.
  EXPECT_EQ(*code, 0);
  EXPECT_GT(seconds, 31.7 + pause - 0.1);
  EXPECT_LT(seconds, 31.7 + pause + 1.2 * kSlack);

  // The device played silence during the pause, reached by a fade.
  const std::vector<int16_t> samples = ReadSamples(sound);
  fs::remove(sound);
  size_t run = 0, longest = 0, longestEnd = 0;
  for (size_t frame = 0; frame < samples.size() / 2; ++frame) {
    if (samples[2 * frame] == 0 && samples[2 * frame + 1] == 0) {
      ++run;
    } else {
      if (run > longest) {
        longest = run;
        longestEnd = frame;
      }
      run = 0;
    }
  }
  EXPECT_GT(longest, 44100u * 2u) << "no silence during the pause";
  ASSERT_GT(longestEnd, longest + 2048);
  const size_t silenceStart = longestEnd - longest;
  auto loudest = [&](size_t from, size_t to) {
    int peak = 0;
    for (size_t i = 2 * from; i < 2 * to; ++i) peak = std::max(peak, std::abs(int{samples[i]}));
    return peak;
  };
  // The last buffer before the silence ramps down to it, the first after it
  // ramps up: no step from full sound to nothing.
  EXPECT_LT(loudest(silenceStart - 16, silenceStart),
            loudest(silenceStart - 1024, silenceStart) / 4 + 64);
  EXPECT_LT(loudest(longestEnd, longestEnd + 16), loudest(longestEnd, longestEnd + 1024) / 4 + 64);
}

}  // namespace
