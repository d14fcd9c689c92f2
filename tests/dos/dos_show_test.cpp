// TAVAKIRU.COM in DOSBox without a display: each test writes a DOSBox
// configuration whose autoexec runs the program under CHECK.COM (which
// fills free memory with garbage first, watches the timer interrupt and the
// vectors, and writes a report), then reads the report. DOSBox's own exit
// code is always 0, so everything is judged from the files the run leaves.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "platform/host/virtual_pc.h"
#include "player/player_internal.h"
#include "tests/dos/show_dump.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDosPrograms = TAVAKIRULO_DOS_PROGRAMS;

// Ticks of the show from installing its tick service to removing it when it
// runs to the end; each effect may end up to one tick late (its last frame
// is finished first).
constexpr int kShowTicks = 128 + 44 * 32;
constexpr int kEffects = 45;

// Paragraphs of memory the program keeps (the near segment and the tables).
constexpr int kProgramParagraphs = 0x3710;

struct DosRun {
  fs::path folder;
  std::map<std::string, std::string> report;
  std::string log;

  int Number(const std::string& name) const {
    auto it = report.find(name);
    if (it == report.end()) return -1;
    return std::stoi(it->second);
  }
  std::string Text(const std::string& name) const {
    auto it = report.find(name);
    return it == report.end() ? std::string() : it->second;
  }
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the DOS commands in a fresh folder under DOSBox's normal core, with or
// without its GUS, and reads REPORT.TXT. A DOSBox that fails to start (no
// report at all) is started again, up to three times.
DosRun RunInDosbox(const std::string& name, const std::vector<std::string>& commands, bool card) {
  DosRun run;
  run.folder = fs::path(TAVAKIRULO_BINARY_DIR) / "tests" / "dos" / "runs" / name;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(run.folder);
    fs::create_directories(run.folder);
    for (const char* program : {"TAVAKIRU.COM", "CHECK.COM", "TAVDUMP.COM"})
      fs::copy_file(kDosPrograms / program, run.folder / program);
    const fs::path conf = run.folder / "dosbox.conf";
    {
      std::ofstream out(conf);
      out << "[sdl]\nfullscreen=false\noutput=surface\n"
          << "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
          << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed 30000\n"
          << "[mixer]\nnosound=false\nrate=44100\n"
          << "[gus]\ngus=" << (card ? "true" : "false")
          << "\ngusbase=240\ngusirq=5\ngusdma=3\nultradir=C:\\ULTRASND\n"
          << "[speaker]\npcspeaker=false\ntandy=off\n"
          << "[sblaster]\nsbtype=none\n"
          << "[autoexec]\nmount c \"" << run.folder.string() << "\"\nc:\n";
      for (const std::string& command : commands) out << command << "\n";
      out << "exit\n";
    }
    const std::string command = "cd '" + run.folder.string() +
                                "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
                                "timeout 400 dosbox -conf dosbox.conf -noconsole > dosbox.log 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    run.log = ReadFile(run.folder / "dosbox.log");
    if (fs::exists(run.folder / "REPORT.TXT")) break;
  }
  std::istringstream lines(ReadFile(run.folder / "REPORT.TXT"));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      run.report[line] = "";
    } else {
      run.report[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return run;
}

std::string Check(const std::string& event, int tick, int leave, const std::string& program) {
  return "CHECK.COM REPORT.TXT " + event + " " + std::to_string(tick) + " " +
         std::to_string(leave) + " " + program;
}

// What every run of the show that got as far as the tick service leaves.
void ExpectMachinePutBack(const DosRun& run) {
  EXPECT_EQ(run.Number("vector_1c_restored"), 1) << run.log;
  EXPECT_EQ(run.Number("vector_1b_restored"), 1);
  // Divisor 65,535: mode 3 counts down by two from just below it.
  EXPECT_GE(run.Number("timer_highest_count"), 65500);
}

TEST(DosShow, WithAndWithoutACardTheWholeShowRunsTheSameLengthAndPutsTheMachineBack) {
  auto withCard = std::async(std::launch::async, [] {
    return RunInDosbox("with_card", {Check("none", 0, 0, "TAVAKIRU.COM")}, true);
  });
  auto withoutCard = std::async(std::launch::async, [] {
    return RunInDosbox("without_card", {Check("none", 0, 0, "TAVAKIRU.COM")}, false);
  });
  const DosRun card = withCard.get();
  const DosRun silent = withoutCard.get();
  for (const DosRun* run : {&card, &silent}) {
    SCOPED_TRACE(run->folder.string());
    ASSERT_TRUE(run->report.count("end")) << run->log;
    EXPECT_GT(run->Number("garbage_paragraphs"), 20000);
    EXPECT_EQ(run->Number("exit_code"), 0);
    EXPECT_EQ(run->Number("termination"), 0);
    ExpectMachinePutBack(*run);
    EXPECT_GE(run->Number("ticks_during"), kShowTicks);
    EXPECT_LE(run->Number("ticks_during"), kShowTicks + kEffects + 1);
    // The banner at column 6 of row 10 of the 40-column text screen.
    EXPECT_EQ(run->Text("text_row_10").substr(0, 30), "     NTX Presents: Tavakirulo.");
  }
  // Without a card the show waits one second (18 BIOS ticks at 18.2 a second)
  // before it starts, and tells so in the hidden colour.
  EXPECT_GE(silent.Number("ticks_before"), 18);
  const std::string rows = silent.Text("text_row_10") + silent.Text("text_row_11");
  EXPECT_NE(rows.find("Tavakirulo.Vexo - Silence!"), std::string::npos) << rows;
  EXPECT_EQ(card.Text("text_row_10").find("Vexo"), std::string::npos);
  EXPECT_LE(std::abs(card.Number("ticks_during") - silent.Number("ticks_during")), kEffects + 1);
}

// A key, or a Ctrl+Break as the BIOS reports it (vector 1Bh), 200 ticks
// after the tick service started: in the third picked effect, which ends
// 128 + 3 x 32 ticks after the start. The show ends then, through its own end.
class DosShowEndedEarly : public ::testing::TestWithParam<const char*> {};

TEST_P(DosShowEndedEarly, EndsAfterTheRunningEffectAndPutsTheMachineBack) {
  const DosRun run = RunInDosbox(std::string("ended_by_") + GetParam(),
                                 {Check(GetParam(), 200, 0, "TAVAKIRU.COM")}, true);
  ASSERT_TRUE(run.report.count("end")) << run.log;
  EXPECT_EQ(run.Number("exit_code"), 0);
  EXPECT_EQ(run.Number("termination"), 0);
  ExpectMachinePutBack(run);
  EXPECT_GE(run.Number("ticks_during"), 128 + 3 * 32);
  EXPECT_LE(run.Number("ticks_during"), 128 + 3 * 32 + 5);
}

INSTANTIATE_TEST_SUITE_P(KeyOrBreak, DosShowEndedEarly, ::testing::Values("key", "break"));

// Too little memory: for the player's 64 KiB event buffer (the program itself
// fits), or for the program itself (its start-up finds out).
struct MemoryCase {
  const char* name;
  int leaveParagraphs;
  bool atStartUp;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
  *os << c.name;
}

class DosShowOutOfMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(DosShowOutOfMemory, ReportsRuntimeError203AndEndsWithCode203) {
  const MemoryCase& c = GetParam();
  const DosRun run =
      RunInDosbox(c.name, {Check("none", 0, c.leaveParagraphs, "TAVAKIRU.COM")}, true);
  ASSERT_TRUE(run.report.count("end")) << run.log;
  EXPECT_EQ(run.Number("exit_code"), 203);
  const std::string message = run.Text("screen_error");
  EXPECT_TRUE(
      std::regex_match(message, std::regex("Runtime error 203 at [0-9A-F]{4}:[0-9A-F]{4}\\.")))
      << message;
  if (c.atStartUp) {
    EXPECT_EQ(message.substr(25), ":0100.");
  } else {
    EXPECT_NE(message.substr(25), ":0100.");
  }
  ExpectMachinePutBack(run);
  EXPECT_EQ(run.Number("ticks_during"), 0);
}

INSTANTIATE_TEST_SUITE_P(Memory, DosShowOutOfMemory,
                         ::testing::Values(MemoryCase{"no_memory_for_the_event_buffer",
                                                      kProgramParagraphs + 0x400, false},
                                           MemoryCase{"no_memory_for_the_program",
                                                      kProgramParagraphs - 0x100, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The memory the program needs, as the READMEs and the archive's description give it: the
// paragraphs the linker gives the program (the near segment and the far tables, to the end of the
// far tables' space, which start-up asks DOS for), and with a card the player's two blocks, each
// with the 16-byte header DOS puts before a block; in KB of 1,024 bytes, rounded up.
TEST(DosProgram, TheMemoryItNeedsIsTheLinkedProgramsAndTheReadmesFigures) {
  const fs::path map = kDosPrograms / "dos_tavakiru_com.objects" / "TAVAKIRU.map";
  std::ifstream in(map);
  ASSERT_TRUE(in) << map;
  long farEnd = -1;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("^\\s*([0-9a-f]+)\\s.*\\s__farbss_end = \\.$")))
      farEnd = std::stol(m[1].str(), nullptr, 16);
  }
  ASSERT_GT(farEnd, 0) << "no __farbss_end in " << map;
  EXPECT_EQ((farEnd + 15) / 16, kProgramParagraphs)
      << "the program's size changed: update kProgramParagraphs and the README's figures";
  auto blockParagraphs = [](uint32_t bytes) { return 1 + (bytes + 15) / 16; };
  const long withoutCard = kProgramParagraphs * 16L;
  const long withCard =
      withoutCard + 16L * (blockParagraphs(kEventBufferSize) + blockParagraphs(kSampleTableSize));
  auto kb = [](long bytes) { return (bytes + 1023) / 1024; };

  // The README, and the release archive's README.TXT and FILE_ID.DIZ.
  const struct {
    const char* file;
    const char* figures;
  } texts[] = {
      {"README.md",
       "about ([0-9]+) KB of free\\s+conventional\\s+memory\\s+with\\s+a\\s+card,\\s+([0-9]+)"
       "\\s+KB\\s+without"},
      {"packaging/dos/README.TXT",
       "about ([0-9]+) KB of free\\s+conventional\\s+memory\\s+with\\s+a\\s+card,\\s+([0-9]+)"
       "\\s+KB\\s+without"},
      {"packaging/dos/FILE_ID.DIZ", "([0-9]+) KB free \\(([0-9]+) KB without GUS\\)"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.file);
    std::ifstream file(fs::path(TAVAKIRULO_SOURCE_DIR) / t.file);
    ASSERT_TRUE(file);
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(t.figures)))
        << "the DOS requirements no longer say how much memory the program needs";
    EXPECT_EQ(std::stol(m[1].str()), kb(withCard)) << withCard << " bytes with a card";
    EXPECT_EQ(std::stol(m[2].str()), kb(withoutCard)) << withoutCard << " bytes without one";
  }
}

// ---- The music, from DOSBox's own wave capture -----------------------------------

// The DOSBox configuration of the audio capture: the test's own settings.
void WriteCaptureSettings(const fs::path& folder) {
  for (const char* program : {"TAVAKIRU.COM", "CHECK.COM"})
    fs::copy_file(kDosPrograms / program, folder / program);
  std::ofstream out(folder / "dosbox.conf");
  out << "[sdl]\nfullscreen=false\noutput=surface\n"
      << "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=cap\n"
      << "[cpu]\ncore=normal\ncputype=386\ncycles=fixed 30000\n"
      << "[mixer]\nrate=44100\n"
      << "[gus]\ngus=true\ngusbase=240\ngusirq=5\ngusdma=3\nultradir=C:\\ULTRASND\n"
      << "[speaker]\npcspeaker=false\ntandy=off\n[sblaster]\nsbtype=none\n"
      << "[autoexec]\nmount c .\nc:\n"
      << Check("key", 400, 0, "TAVAKIRU.COM") << "\nexit\n";
}

// Runs the show with the card in a DOSBox window on a virtual X display,
// presses DOSBox's record-sound key (Ctrl+F6) once the window is there, and
// ends the show with a key after 400 ticks. setup fills the fresh folder with
// the programs and dosbox.conf. Returns the captured WAV file; the folder
// keeps the check program's REPORT.TXT.
fs::path CaptureShowAudio(std::string& log, const std::string& name = "audio",
                          void (*setup)(const fs::path&) = WriteCaptureSettings) {
  const fs::path folder = fs::path(TAVAKIRULO_BINARY_DIR) / "tests" / "dos" / "runs" / name;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove_all(folder);
    fs::create_directories(folder / "cap");
    setup(folder);
    const std::string script =
        "SDL_AUDIODRIVER=dummy timeout 300 dosbox -conf dosbox.conf -noconsole > dosbox.log 2>&1 & "
        "p=$!; w=$(timeout 60 xdotool search --sync --name DOSBox | head -1); "
        "[ -n \"$w\" ] && xdotool mousemove --window \"$w\" 100 100 && sleep 0.3 && "
        "xdotool key ctrl+F6; wait $p";
    const std::string command =
        "cd '" + folder.string() + "' && xvfb-run -a -s '-screen 0 800x600x24' bash -c '" +
        std::regex_replace(script, std::regex("'"), "'\\''") + "' > xvfb.log 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    log = ReadFile(folder / "dosbox.log") + ReadFile(folder / "xvfb.log");
    for (const auto& entry : fs::directory_iterator(folder / "cap")) {
      if (entry.path().extension() == ".wav" && fs::file_size(entry.path()) > 100000)
        return entry.path();
    }
  }
  return {};
}

// RMS of a 16-bit WAV file's samples, as a fraction of full scale; the
// samples themselves into samples and the file's format into info.
double WavRms(const fs::path& wav, std::vector<short>& samples, SF_INFO& info) {
  info = SF_INFO{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (file == nullptr) return -1;
  samples.assign(static_cast<size_t>(info.frames * info.channels), 0);
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  double total = 0;
  for (short v : samples) total += double(v) * v;
  return samples.empty() ? 0 : std::sqrt(total / double(samples.size())) / 32768;
}

// The show's music starts a row every second tick: 2 x 23,855 timer clocks.
constexpr double kRowMilliseconds = 2 * 23855 * 1000.0 / 1193182;

TEST(DosShow, WithACardTheMusicPlaysWithItsNotesOnTheRowGrid) {
  std::string log;
  const fs::path wav = CaptureShowAudio(log);
  ASSERT_FALSE(wav.empty()) << "no wave capture\n" << log;
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  ASSERT_EQ(info.channels, 2);

  // Energy of the mix in steps of about 1 ms.
  const int step = info.samplerate / 1000;
  std::vector<double> energy;
  double total = 0;
  for (size_t i = 0; i + static_cast<size_t>(step) * 2 <= samples.size(); i += step * 2) {
    double e = 0;
    for (int k = 0; k < step * 2; ++k) e += double(samples[i + k]) * samples[i + k];
    energy.push_back(e);
    total += e;
  }
  const double rms = std::sqrt(total / double(energy.size() * step * 2)) / 32768;
  EXPECT_GT(rms, 0.02) << "the capture is silent";

  // Onsets (in ms): the next 3 steps at least four times as loud as the 10
  // steps before.
  const double loudest = *std::max_element(energy.begin(), energy.end());
  std::vector<double> onsets;
  for (size_t i = 10, last = 0; i + 3 < energy.size(); ++i) {
    double before = 1e-9, after = 0;
    for (size_t k = i - 10; k < i; ++k) before += energy[k] / 10;
    for (size_t k = i; k < i + 3; ++k) after += energy[k] / 3;
    if (after > 4 * before && after > loudest * 1e-3 && (last == 0 || i - last > 25)) {
      onsets.push_back(double(i) * step * 1000.0 / info.samplerate);
      last = i;
    }
  }
  // The tune's held harmony leaves about 38 onsets this strong in the show.
  ASSERT_GE(onsets.size(), 30u);
  // Their phases on a grid of one row: within 4 ms of the common phase, where
  // timing that ignored the rows would put one in five. About 70 % are on a
  // quiet machine; DOSBox's capture jitters when the machine is busy, so the
  // bound asks for more than twice what chance gives.
  double c = 0, s = 0;
  for (double t : onsets) {
    c += std::cos(2 * M_PI * t / kRowMilliseconds);
    s += std::sin(2 * M_PI * t / kRowMilliseconds);
  }
  const double phase = std::atan2(s, c) / (2 * M_PI) * kRowMilliseconds;
  size_t onGrid = 0;
  for (double t : onsets) {
    double d = std::fmod(t - phase, kRowMilliseconds);
    if (d < 0) d += kRowMilliseconds;
    if (d > kRowMilliseconds / 2) d -= kRowMilliseconds;
    if (std::abs(d) <= 4) ++onGrid;
  }
  EXPECT_GE(double(onGrid) / double(onsets.size()), 0.45)
      << onGrid << " of " << onsets.size() << " onsets on the row grid";
}

// ---- The release archive -----------------------------------------------------

// The DOS release archive unzipped into the fresh folder, with the check
// program beside it and the archive's own DOSBOX.CFG as dosbox.conf: its
// autoexec's start of the show runs under the check program (a key after 400
// ticks) and is followed by an exit (the archive's settings leave the viewer
// at the DOS prompt), and its [dosbox] section names the wave capture's
// folder. Every other line is the archive's, CR LF line ends and all.
void UnpackReleaseArchive(const fs::path& folder) {
  const std::string unzip =
      "unzip -q '" + std::string(TAVAKIRULO_DOS_RELEASE_ZIP) + "' -d '" + folder.string() + "'";
  if (std::system(unzip.c_str()) != 0) return;
  fs::copy_file(kDosPrograms / "CHECK.COM", folder / "CHECK.COM");
  std::istringstream lines(ReadFile(folder / "DOSBOX.CFG"));
  std::ofstream out(folder / "dosbox.conf", std::ios::binary);
  for (std::string line; std::getline(lines, line);) {
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    const bool show = line == "TAVAKIRU.COM";
    if (show) line = Check("key", 400, 0, "TAVAKIRU.COM");
    out << line << (crlf ? "\r\n" : "\n");
    if (show) out << "exit" << (crlf ? "\r\n" : "\n");
    if (line == "[dosbox]") out << "captures=cap" << (crlf ? "\r\n" : "\n");
  }
}

TEST(DosRelease, TheArchiveRunsInDosboxWithItsOwnSettingsAndPlaysTheMusic) {
  std::string log;
  const fs::path wav = CaptureShowAudio(log, "release", UnpackReleaseArchive);
  const fs::path folder = fs::path(TAVAKIRULO_BINARY_DIR) / "tests" / "dos" / "runs" / "release";
  const std::string conf = ReadFile(folder / "dosbox.conf");
  ASSERT_NE(conf.find("CHECK.COM REPORT.TXT key 400 0 TAVAKIRU.COM\r\n"), std::string::npos)
      << "the archive's DOSBOX.CFG does not start TAVAKIRU.COM from its autoexec:\n"
      << conf;
  ASSERT_FALSE(wav.empty()) << "no wave capture\n" << log;
  std::istringstream lines(ReadFile(folder / "REPORT.TXT"));
  std::map<std::string, std::string> report;
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(report["exit_code"], "0") << log;
  EXPECT_EQ(report["vector_1c_restored"], "1");
  EXPECT_EQ(report["vector_1b_restored"], "1");
  std::vector<short> samples;
  SF_INFO info;
  const double rms = WavRms(wav, samples, info);
  EXPECT_EQ(info.channels, 2);
  EXPECT_GT(info.frames, info.samplerate * 2) << "under two seconds of sound";
  EXPECT_GT(rms, 0.02) << "the capture is silent";
}

// ---- The same data as the host build ------------------------------------------

std::map<std::string, std::string> hostDump;
std::string* hostDumpFile;

}  // namespace

void DumpOpen(const char* name) {
  hostDumpFile = &hostDump[name];
  hostDumpFile->clear();
}
void DumpBytes(const uint8_t* data, uint16_t count) {
  hostDumpFile->append(reinterpret_cast<const char*>(data), count);
}
void DumpClose() {
  hostDumpFile = nullptr;
}

namespace {

TEST(DosShow, TablesModuleAndFramesAreByteForByteThoseOfTheHostBuild) {
  const DosRun run = RunInDosbox("dump", {Check("none", 0, 0, "TAVDUMP.COM")}, true);
  ASSERT_TRUE(run.report.count("end")) << run.log;
  ASSERT_EQ(run.Number("exit_code"), 0);
  {
    pc::MachineOptions options;
    options.cardBase = 0x240;
    options.fastStart = true;
    host::VirtualPc pc(options);
    DumpShowData();
  }
  const std::map<std::string, size_t> sizes = {{"TEXTURE.BIN", 16384},
                                               {"POLAR.BIN", 32000},
                                               {"WAVE.BIN", 512},
                                               {"EVENTS.BIN", 65536},
                                               {"SAMPLES.BIN", 31 * 5 + 1 + 128 + 31 * 8},
                                               {"FRAMES.BIN", 7 * 24 * 4}};
  for (const auto& [name, size] : sizes) {
    SCOPED_TRACE(name);
    const std::string dos = ReadFile(run.folder / name);
    ASSERT_EQ(hostDump[name].size(), size);
    ASSERT_EQ(dos.size(), size);
    size_t first = 0;
    while (first < size && dos[first] == hostDump[name][first]) ++first;
    EXPECT_EQ(first, size) << "first difference at byte " << first;
  }
}

}  // namespace
