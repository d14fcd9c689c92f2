// The built-in tune: the checked-in image is what its source makes, it has
// the shape the show relies on, and other module players read it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "music/render.h"
#include "player/player.h"
#include "player/player_internal.h"
#include "tests/support/module_on_card.h"

namespace {

const std::string kSourceDir = TAVAKIRULO_SOURCE_DIR;
const std::string kBinaryDir = TAVAKIRULO_BINARY_DIR;
const std::string kImagePath = kSourceDir + "/music/tavakirulo.mod";

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a command and returns its standard output and error.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

uint16_t Word(const std::vector<uint8_t>& image, size_t at) {
  return uint16_t((image[at] << 8) | image[at + 1]);
}

struct ImageCell {
  int pattern, row, channel;
  uint16_t period;
  uint8_t sample, effect, param;
};

std::vector<ImageCell> Cells(const std::vector<uint8_t>& image, int patterns) {
  std::vector<ImageCell> cells;
  for (int p = 0; p < patterns; ++p)
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 8; ++c) {
        const size_t at = 1084 + 2048 * size_t(p) + 32 * size_t(r) + 4 * size_t(c);
        cells.push_back({p, r, c, uint16_t(((image[at] & 0x0F) << 8) | image[at + 1]),
                         uint8_t((image[at] & 0xF0) | (image[at + 2] >> 4)),
                         uint8_t(image[at + 2] & 0x0F), image[at + 3]});
      }
  return cells;
}

TEST(Music, TheSourceRegeneratesTheCheckedInImageByteForByte) {
  const std::string tool = kBinaryDir + "/music/make_module";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  const std::string out =
      (std::filesystem::temp_directory_path() / "tavakirulo_regenerated.mod").string();
  const std::string log = RunCommand(tool + " " + kSourceDir + "/music/score.txt " + out);
  const std::vector<uint8_t> regenerated = ReadFile(out);
  std::filesystem::remove(out);
  const std::vector<uint8_t> checkedIn = ReadFile(kImagePath);
  ASSERT_EQ(regenerated.size(), checkedIn.size()) << log;
  for (size_t i = 0; i < checkedIn.size(); ++i)
    ASSERT_EQ(regenerated[i], checkedIn[i]) << "byte " << i;
}

TEST(Music, TheProgramHoldsTheCheckedInImageFollowedByAZeroByte) {
  const std::vector<uint8_t> checkedIn = ReadFile(kImagePath);
  ASSERT_EQ(BuiltInModuleSize, checkedIn.size());
  for (size_t i = 0; i < checkedIn.size(); ++i) ASSERT_EQ(BuiltInModule[i], checkedIn[i]) << i;
  EXPECT_EQ(BuiltInModule[BuiltInModuleSize], 0);
}

TEST(Music, ImageHasTheShapeOfTheShowsTune) {
  const std::vector<uint8_t> image = ReadFile(kImagePath);
  ASSERT_EQ(image.size(), 39166u);
  const uint16_t words[7] = {3488, 1748, 1586, 1747, 721, 871, 1712};
  for (int k = 1; k <= 31; ++k) {
    const size_t record = 20 + 30 * size_t(k - 1);
    EXPECT_EQ(Word(image, record + 22), k <= 7 ? words[k - 1] : 0) << "sample " << k;
    if (k <= 7) {
      EXPECT_EQ(image[record + 25], 64) << "sample " << k;
      EXPECT_EQ(Word(image, record + 28), 1) << "sample " << k;
    }
  }
  EXPECT_EQ(image[950], 12);
  const uint8_t order[12] = {0, 1, 1, 2, 3, 1, 1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 128; ++i) EXPECT_EQ(image[952 + i], i < 12 ? order[i] : 0) << i;
  EXPECT_EQ(std::string(image.begin() + 1080, image.begin() + 1084), "8CHN");

  const std::set<uint16_t> periods(PeriodTable, PeriodTable + 36);
  int speedCommands = 0;
  int quietest = 64, loudest = 0;
  for (const ImageCell& c : Cells(image, 7)) {
    SCOPED_TRACE(testing::Message()
                 << "pattern " << c.pattern << " row " << c.row << " channel " << c.channel);
    if (c.channel >= 4) {
      EXPECT_TRUE(c.period == 0 && c.sample == 0 && c.effect == 0 && c.param == 0);
      continue;
    }
    EXPECT_LE(c.sample, 7);
    EXPECT_EQ(c.period != 0, c.sample != 0);
    if (c.period != 0) {
      EXPECT_TRUE(periods.count(c.period));
    }
    if (c.effect == 0xC) {
      // Volume commands only set the volume of the note their cell starts.
      EXPECT_NE(c.sample, 0);
      quietest = std::min(quietest, int(c.param));
      loudest = std::max(loudest, int(c.param));
    } else if (c.effect == 0xF) {
      // Speed 6, the format's default, for other players; the show ignores it.
      ++speedCommands;
      EXPECT_EQ(c.param, 6);
    } else {
      EXPECT_EQ(c.effect, 0);
      EXPECT_EQ(c.param, 0);
    }
  }
  EXPECT_EQ(speedCommands, 2);
  // The volume commands span 4 to 56, both ends used.
  EXPECT_EQ(quietest, 4);
  EXPECT_EQ(loudest, 56);
}

TEST(Music, SamplesBeginWithASilentLeadInAndEndAtZero) {
  const std::vector<uint8_t> image = ReadFile(kImagePath);
  ASSERT_EQ(image.size(), 39166u);
  size_t at = 1084 + 7 * 2048;
  for (int k = 1; k <= 7; ++k) {
    const size_t length = 2 * size_t(Word(image, 20 + 30 * size_t(k - 1) + 22));
    for (size_t i = 0; i < 35; ++i) EXPECT_EQ(image[at + i], 0) << "sample " << k << " byte " << i;
    EXPECT_EQ(image[at + length - 1], 0) << "sample " << k;
    // The sound itself starts right after the lead-in and is not faint.
    int peak = 0;
    for (size_t i = 35; i < length; ++i)
      peak = std::max(peak, std::abs(int(int8_t(image[at + i]))));
    EXPECT_GT(peak, 100) << "sample " << k;
    at += length;
  }
  EXPECT_EQ(at, image.size());
}

TEST(Music, MelodyAndBassStayInDMinorAndTheLastRowsAreSilent) {
  const std::vector<uint8_t> image = ReadFile(kImagePath);
  ASSERT_EQ(image.size(), 39166u);
  // D harmonic minor: D E F G A Bb C and the leading note C#.
  const std::set<int> key = {2, 4, 5, 7, 9, 10, 0, 1};
  const std::set<int> melodic = {1, 4, 6, 7};  // lead, bass, pluck, stab
  for (const ImageCell& c : Cells(image, 7)) {
    if (!melodic.count(c.sample)) continue;
    int note = 0;
    for (int n = 0; n < 36; ++n)
      if (PeriodTable[n] == c.period) note = n + 1;
    ASSERT_NE(note, 0);
    EXPECT_TRUE(key.count((note - 1) % 12)) << "pattern " << c.pattern << " row " << c.row
                                            << " channel " << c.channel << " note " << note;
  }
  // The piece has died away by the last row of pattern 6: nothing starts in
  // its last four rows.
  for (const ImageCell& c : Cells(image, 7))
    if (c.pattern == 6 && c.row >= 60) {
      EXPECT_EQ(c.sample, 0) << "row " << c.row;
    }
}

// The card stops a voice at once when its channel starts a note, so a note
// cut while its sample still sounds steps from its value to zero: a click.
// Every note the show plays is cut, if at all, where its sample has already
// ended in silence: from the point the cut falls on (at the note's pitch and
// the show's 25 rows a second) to the sample's end, every byte is zero. And
// the samples are not mere blips: each sounds for most of the time that its
// shortest note gives it.
TEST(Music, NotesAreCutOnlyWhereTheirSampleHasEndedInSilence) {
  const std::vector<uint8_t> image = ReadFile(kImagePath);
  ASSERT_EQ(image.size(), 39166u);
  std::vector<size_t> start(8), length(8);
  size_t at = 1084 + 7 * 2048;
  for (int k = 1; k <= 7; ++k) {
    start[size_t(k)] = at;
    length[size_t(k)] = 2 * size_t(Word(image, 20 + 30 * size_t(k - 1) + 22));
    at += length[size_t(k)];
  }
  const double rowSeconds = double(music::kRowPeriod) / pc::kSecond;
  int cuts = 0;
  std::vector<double> shortest(8, 1e9);
  for (int c = 0; c < 4; ++c) {
    int lastRow = -1, lastSample = 0, lastNote = 0;
    for (int position = 0; position < image[950]; ++position) {
      const int pattern = image[952 + position];
      for (int r = 0; r < 64; ++r) {
        const size_t cell = 1084 + 2048 * size_t(pattern) + 32 * size_t(r) + 4 * size_t(c);
        const int sample = image[cell + 2] >> 4;
        if (sample == 0) continue;
        const int row = 64 * position + r;
        if (lastRow >= 0) {
          const double rate = FrequencyTable[lastNote + 12] * 44100.0 / 1024;
          const double points = (row - lastRow) * rowSeconds * rate;
          shortest[size_t(lastSample)] = std::min(shortest[size_t(lastSample)], points);
          const size_t from = 35 + size_t(points) - 1;
          for (size_t i = from; i < length[size_t(lastSample)]; ++i) {
            ASSERT_EQ(image[start[size_t(lastSample)] + i], 0)
                << "sample " << lastSample << " cut at row " << row << " channel " << c << ", byte "
                << i;
          }
          ++cuts;
        }
        const uint16_t period = uint16_t(((image[cell] & 0x0F) << 8) | image[cell + 1]);
        lastRow = row;
        lastSample = sample;
        lastNote = int(std::find(PeriodTable, PeriodTable + 36, period) - PeriodTable) + 1;
      }
    }
  }
  EXPECT_GT(cuts, 400);
  for (int k = 1; k <= 7; ++k) {
    // The last sounding byte lies near the shortest note's cut, or the
    // sample sounds to its end.
    size_t last = 0;
    for (size_t i = 35; i < length[size_t(k)]; ++i)
      if (image[start[size_t(k)] + i] != 0) last = i;
    const double room = std::min(shortest[size_t(k)], double(length[size_t(k)] - 35));
    EXPECT_GT(double(last - 35), 0.9 * room) << "sample " << k;
  }
}

// The value of a "Label....: value" or "Label   : value" line of a tool's
// report, or "" when no line has the label.
std::string Field(const std::string& report, const std::string& label) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, label.size(), label) != 0) continue;
    size_t i = label.size();
    while (i < line.size() && (line[i] == '.' || line[i] == ' ')) ++i;
    if (i < line.size() && line[i] == ':') {
      size_t from = line.find_first_not_of(' ', i + 1);
      return from == std::string::npos ? "" : line.substr(from);
    }
  }
  return "";
}

int Number(const std::string& value) {
  return value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) ? -1
                                                                              : std::stoi(value);
}

TEST(Music, OpenMptReadsAnEightChannelModule) {
  if (!HaveTool("openmpt123")) GTEST_SKIP() << "openmpt123 is not installed";
  const std::string info = RunCommand("openmpt123 --info '" + kImagePath + "'");
  EXPECT_NE(Field(info, "Type").find("8CHN"), std::string::npos) << info;
  EXPECT_EQ(Number(Field(info, "Channels")), 8) << info;
  EXPECT_EQ(Number(Field(info, "Orders")), 12) << info;
  EXPECT_EQ(Number(Field(info, "Patterns")), 7) << info;
  // 768 rows at the format's default speed of 6 ticks of 20 ms a row, which
  // the image's two speed commands restate: 92.16 s. The show plays 25 rows
  // a second whatever the image says.
  EXPECT_EQ(Field(info, "Duration").substr(0, 6), "01:32.") << info;
}

TEST(Music, XmpReadsTwelveOrdersSevenPatternsAndSevenSamples) {
  if (!HaveTool("xmp")) GTEST_SKIP() << "xmp is not installed";
  const std::string info = RunCommand("xmp --load-only -v '" + kImagePath + "'");
  EXPECT_NE(Field(info, "Module type").find("8CHN"), std::string::npos) << info;
  EXPECT_EQ(Number(Field(info, "Module length")), 12) << info;
  EXPECT_EQ(Number(Field(info, "Patterns")), 7) << info;
  EXPECT_EQ(Number(Field(info, "Channels")), 8) << info;
  // The instrument list names only the samples that hold data.
  std::vector<std::string> names;
  std::istringstream in(info.substr(std::min(info.size(), info.find("\nInstruments:"))));
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 3 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        std::isxdigit(static_cast<unsigned char>(line[1])) && line[2] == ' ') {
      std::istringstream words(line.substr(3));
      std::string name;
      words >> name;
      names.push_back(name);
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"lead", "kick", "snare", "bass", "hat", "pluck", "stab"}))
      << info;
}

// ---- Through the emulated card -------------------------------------------------

// Left plus right of an interleaved stereo buffer.
std::vector<double> Mono(const std::vector<int16_t>& stereo) {
  std::vector<double> mono(stereo.size() / 2);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = double(stereo[2 * i]) + stereo[2 * i + 1];
  return mono;
}

// The period, in frames, near the expected one, by normalised
// autocorrelation with a parabolic peak.
double Period(const std::vector<double>& x, size_t from, size_t count, double expected) {
  const int lo = int(expected * 0.85), hi = int(expected * 1.18) + 1;
  std::vector<double> r(size_t(hi + 2), 0.0);
  for (int lag = lo - 1; lag <= hi + 1; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < from + count; ++i) {
      xy += x[i] * x[i + size_t(lag)];
      xx += x[i] * x[i];
      yy += x[i + size_t(lag)] * x[i + size_t(lag)];
    }
    r[size_t(lag)] = xy / std::sqrt(xx * yy + 1e-9);
  }
  int best = lo;
  for (int lag = lo; lag <= hi; ++lag)
    if (r[size_t(lag)] > r[size_t(best)]) best = lag;
  const double a = r[size_t(best - 1)], b = r[size_t(best)], c = r[size_t(best + 1)];
  return best + 0.5 * (a - c) / (a - 2 * b + c);
}

// One note of a built-in sample, played alone at transpose 12.
std::vector<double> PlayNote(uint8_t sample, int note) {
  std::vector<uint8_t> image(BuiltInModule, BuiltInModule + BuiltInModuleSize);
  for (size_t i = 1084; i < 1084 + 2048; ++i) image[i] = 0;  // pattern 0, emptied
  const uint16_t period = PeriodTable[note - 1];
  image[1084] = uint8_t(period >> 8);
  image[1085] = uint8_t(period);
  image[1086] = uint8_t(sample << 4);
  support::ModuleOnCard player;
  player.Load(image);
  host::VirtualPc& pc = player.pc();
  pc::Gf1Chip& card = player.card();
  const pc::Nanoseconds start = pc.Now() + pc::kMillisecond;
  pc.AdvanceTo(start);
  card.RenderUntil(start);
  card.TakeOutput();
  PlayRow();
  pc.AdvanceTo(start + 200 * pc::kMillisecond);
  card.RenderUntil(pc.Now());
  return Mono(card.TakeOutput());
}

TEST(MusicOnTheCard, MelodicSamplesSoundTheirNotesInTune) {
  struct Case {
    const char* name;
    uint8_t sample;
    int midiOfNote1;  // the note that note index 1 sounds
    int periods;      // the waveform repeats after this many fundamental periods
    std::vector<int> notes;
  };
  const Case cases[] = {
      {"lead", 1, 48, 1, {15, 18, 22, 27, 30, 34}},
      {"bass", 4, 24, 1, {15, 18, 20, 22, 23, 25, 27}},
      {"pluck", 6, 48, 1, {15, 18, 22, 27}},
      {"stab", 7, 36, 2, {20, 22, 23, 25, 27, 30}},  // root and fifth repeat over two root periods
  };
  for (const Case& c : cases) {
    for (int note : c.notes) {
      const std::vector<double> x = PlayNote(c.sample, note);
      const double hz = 440 * std::pow(2.0, (c.midiOfNote1 + note - 1 - 69) / 12.0);
      const double expected = 44100 / hz * c.periods;
      const double period = Period(x, 441, 2205, expected);
      const double cents = 1200 * std::log2(expected / period);
      EXPECT_LT(std::abs(cents), 12) << c.name << " note " << note << ": " << cents << " cents";
    }
  }
}

TEST(MusicOnTheCard, TheShowsSoundStaysBelowFullScaleWithNotesOnTheRowGrid) {
  // The whole show with a card, as the program runs it.
  pc::MachineOptions options;
  options.cardBase = 0x220;
  host::VirtualPc pc(options);
  std::vector<pc::Nanoseconds> ticks;
  pc.onProgramTick = [&](uint64_t) { ticks.push_back(pc.Now()); };
  ASSERT_EQ(pc.RunProgram(), 0);
  pc::Gf1Chip& card = *pc.machine().card();
  card.RenderUntil(pc.Now());
  ASSERT_EQ(card.OutputRate(), 44100u);
  const std::vector<int16_t>& stereo = card.Output();
  ASSERT_EQ(ticks.size(), 1536u);

  // Loud, as released music is, but no sample reaches full scale: the peak
  // stays 1 dB below it (29,204).
  int peak = 0;
  for (int16_t v : stereo) peak = std::max(peak, std::abs(int(v)));
  EXPECT_LE(peak, 29204) << "the mix keeps 1 dB of headroom";
  EXPECT_GT(peak, 32767 / 2);

  // Onsets: the millisecond envelope of the signal's first difference jumps
  // to four times its level of a few milliseconds before.
  const std::vector<double> mono = Mono(stereo);
  const size_t hop = 44;
  std::vector<double> env(mono.size() / hop, 0.0);
  for (size_t i = 1; i < env.size(); ++i)
    for (size_t j = 0; j < hop; ++j)
      env[i] = std::max(env[i], std::abs(mono[i * hop + j] - mono[i * hop + j - 1]));
  // Rows are played on every second tick.
  std::vector<double> rowMs;
  for (size_t t = 1; t < ticks.size(); t += 2) rowMs.push_back(double(ticks[t]) / pc::kMillisecond);
  int onsets = 0, onGrid = 0;
  double lastOnset = 0;
  for (size_t i = 8; i < env.size(); ++i) {
    const double before = *std::max_element(env.begin() + long(i) - 8, env.begin() + long(i) - 3);
    const double threshold = 4 * before + 150;
    if (env[i] > threshold && env[i - 1] <= threshold) {
      ++onsets;
      const double ms = double(i * hop) * 1000 / 44100;
      lastOnset = ms;
      const auto next = std::lower_bound(rowMs.begin(), rowMs.end(), ms + 2);
      // Attacks are rounded (a hard edge would click), so an onset shows up
      // to about 12 ms into its row; a row lasts 40 ms.
      if (next != rowMs.begin() && ms - *(next - 1) <= 15) ++onGrid;
    }
  }
  // The notes show (181 onsets in the tune as it stands, of 475 rows that
  // start a note: the stab, struck again as its sound ends, makes no onset
  // of its own, and under it the softest hats, ghost snares and plucks and
  // the lead's rounded attacks stay below the threshold), and the onsets sit
  // on the rows: the few that do not are swells inside notes, not note
  // starts.
  EXPECT_GT(onsets, 150);
  EXPECT_GE(onGrid, onsets * 99 / 100) << onGrid << " of " << onsets;
  // The last note starts in the last pattern, before its last four rows.
  EXPECT_GT(lastOnset, rowMs[704]);
  EXPECT_LT(lastOnset, rowMs[764]);
}

}  // namespace
