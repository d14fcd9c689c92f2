// The module player on the emulated card: start-up, conversion of module
// images, the upload into card memory, the row sequencer's voice commands and
// shut-down, seen as port traffic of the GF1 chip.

#include "player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gf1/gf1.h"
#include "pc/gf1_registers.h"
#include "platform/host/virtual_pc.h"
#include "player/player_internal.h"
#include "tests/support/module_on_card.h"

namespace {

using pc::PortAccess;
using namespace pc::gf1;
using support::CardOptions;
using support::ModuleOnCard;

constexpr uint16_t kBase = support::kCardBase;

// ---- Port traffic, decoded into what the driver did --------------------------

struct RegisterWrite {
  uint8_t voice;  // the voice selected at the time
  uint8_t reg;
  uint16_t value;
};

std::vector<RegisterWrite> RegisterWrites(const std::vector<pc::PortAccess>& accesses) {
  std::vector<RegisterWrite> writes;
  uint8_t voice = 0, reg = 0;
  for (const pc::PortAccess& a : accesses) {
    if (a.kind == pc::PortAccess::kRead8) continue;
    if (a.port == kBase + kVoiceSelectPort) voice = uint8_t(a.value);
    if (a.port == kBase + kRegisterSelectPort) reg = uint8_t(a.value);
    if (a.port == kBase + kDataLowPort && a.kind == pc::PortAccess::kWrite16)
      writes.push_back({voice, reg, a.value});
    if (a.port == kBase + kDataHighPort && a.kind == pc::PortAccess::kWrite8)
      writes.push_back({voice, reg, a.value});
  }
  return writes;
}

struct Poke {
  uint32_t address;
  uint8_t value;
};

std::vector<Poke> Pokes(const std::vector<pc::PortAccess>& accesses) {
  std::vector<Poke> pokes;
  uint8_t reg = 0;
  uint32_t address = 0;
  for (const pc::PortAccess& a : accesses) {
    if (a.kind == pc::PortAccess::kRead8) continue;
    if (a.port == kBase + kRegisterSelectPort) reg = uint8_t(a.value);
    if (a.port == kBase + kDataLowPort && reg == kMemoryAddressLow)
      address = (address & 0xFF0000u) | a.value;
    if (a.port == kBase + kDataHighPort && reg == kMemoryAddressHigh)
      address = (address & 0xFFFFu) | (uint32_t(a.value & 0xFF) << 16);
    if (a.port == kBase + kMemoryDataPort && a.kind == pc::PortAccess::kWrite8)
      pokes.push_back({address, uint8_t(a.value)});
  }
  return pokes;
}

uint32_t CardAddress(uint16_t high, uint16_t low) {
  return (uint32_t(high & 0x1FFF) << 7) | (low >> 9);
}

// One voice operation as the row sequencer uses them.
struct Command {
  enum Kind { kStop, kVolume, kFrequency, kStart, kLoop, kPan } kind;
  uint8_t voice;
  uint32_t value = 0;  // volume, frequency, pan or mode
  uint32_t position = 0, loopStart = 0, loopEnd = 0;
  bool operator==(const Command&) const = default;
};

std::vector<Command> Commands(const std::vector<pc::PortAccess>& accesses) {
  std::vector<Command> commands;
  uint16_t words[16] = {};
  bool lastWasStop = false;
  for (const RegisterWrite& w : RegisterWrites(accesses)) {
    const bool stop = w.reg == kVoiceControl && (w.value & 0x03) == 0x03;
    if (stop && lastWasStop && commands.back().voice == w.voice) continue;  // its second write
    lastWasStop = stop;
    switch (w.reg) {
      case kVoiceControl:
        if (stop) {
          commands.push_back({Command::kStop, w.voice});
        } else if (w.value == 0x08) {
          commands.push_back({Command::kLoop, w.voice});
        } else {
          commands.push_back({Command::kStart, w.voice, w.value,
                              CardAddress(words[kPositionHigh], words[kPositionLow]),
                              CardAddress(words[kLoopStartHigh], words[kLoopStartLow]),
                              CardAddress(words[kLoopEndHigh], words[kLoopEndLow])});
        }
        break;
      case kFrequency:
        commands.push_back({Command::kFrequency, w.voice, w.value});
        break;
      case kVolume:
        commands.push_back({Command::kVolume, w.voice, w.value});
        break;
      case kPan:
        commands.push_back({Command::kPan, w.voice, w.value});
        break;
      case kLoopStartHigh:
      case kLoopStartLow:
      case kLoopEndHigh:
      case kLoopEndLow:
      case kPositionHigh:
      case kPositionLow:
        words[w.reg] = w.value;
        break;
      default:
        break;
    }
  }
  return commands;
}

std::vector<Command> CommandsOfVoice(const std::vector<Command>& all, uint8_t voice) {
  std::vector<Command> out;
  for (const Command& c : all)
    if (c.voice == voice) out.push_back(c);
  return out;
}

Command Stop(uint8_t v) {
  return {Command::kStop, v};
}
Command Volume(uint8_t v, uint32_t value) {
  return {Command::kVolume, v, value};
}
Command Frequency(uint8_t v, uint32_t value) {
  return {Command::kFrequency, v, value};
}
Command Start(uint8_t v, uint32_t position, uint32_t loopEnd) {
  return {Command::kStart, v, 0, position, position, loopEnd};
}
Command Loop(uint8_t v) {
  return {Command::kLoop, v};
}

// ---- Small module images -------------------------------------------------------

struct TestImage {
  std::vector<uint8_t> bytes;

  // An image with the given order entries and pattern count, and room for
  // sampleBytes bytes of sample data after the patterns.
  TestImage(std::vector<uint8_t> order, int patterns, uint32_t sampleBytes = 0)
      : bytes(1084 + 2048 * size_t(patterns) + sampleBytes, 0) {
    bytes[950] = uint8_t(order.size());
    for (size_t i = 0; i < order.size(); ++i) bytes[952 + i] = order[i];
    std::memcpy(&bytes[1080], "8CHN", 4);
    for (uint32_t i = 0; i < sampleBytes; ++i)
      bytes[1084 + 2048 * size_t(patterns) + i] = uint8_t(i * 7 + 1);
  }
  void Word(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v >> 8);
    bytes[at + 1] = uint8_t(v);
  }
  void Sample(int k, uint16_t words, uint8_t volume, uint16_t loopWords = 1) {
    const size_t record = 20 + 30 * size_t(k - 1);
    Word(record + 22, words);
    bytes[record + 25] = volume;
    Word(record + 28, loopWords);
  }
  // Cell bytes as the format stores them; sample is the full 0 to 31.
  void Cell(int pattern, int row, int channel, uint16_t period, uint8_t sample, uint8_t effect = 0,
            uint8_t param = 0) {
    const size_t at = 1084 + 2048 * size_t(pattern) + 32 * size_t(row) + 4 * size_t(channel);
    bytes[at] = uint8_t((sample & 0xF0) | (period >> 8));
    bytes[at + 1] = uint8_t(period);
    bytes[at + 2] = uint8_t(((sample & 0x0F) << 4) | (effect & 0x0F));
    bytes[at + 3] = param;
  }
};

// A virtual PC with a card at 0x220, the player started and its port
// traffic recorded.
class Player : public ::testing::Test {
 protected:
  Player() { recorder_.Attach(player_.machine().bus(), &player_.pc().clock()); }

  void Load(const TestImage& image) { player_.Load(image.bytes); }
  void LoadBuiltIn() { player_.LoadBuiltIn(); }
  // The commands of one PlayRow.
  std::vector<Command> PlayOneRow() {
    recorder_.Clear();
    PlayRow();
    return Commands(recorder_.accesses);
  }
  uint8_t Cell(uint8_t slot, uint8_t row, uint8_t channel, player::EventField field) {
    return EventBuffer.Read(uint16_t(player::EventCellIndex(slot, row, channel) + field));
  }

  ModuleOnCard player_;
  pc::PortRecorder recorder_;
};

// ---- Tables and start-up -----------------------------------------------------------

TEST(PlayerTables, FrequencyTableIsFiveOctavesOfSemitones) {
  EXPECT_EQ(FrequencyTable[0], 0);
  for (int i = 1; i <= 60; ++i) {
    double ideal = 56;
    for (int s = 1; s < i; ++s) ideal *= 1.0594630943592953;
    EXPECT_LT(std::abs(FrequencyTable[i] - ideal), 1.2) << "entry " << i;
    if (i <= 48) {
      EXPECT_GE(FrequencyTable[i + 12], 2 * FrequencyTable[i]) << "entry " << i;
      EXPECT_LE(FrequencyTable[i + 12], 2 * FrequencyTable[i] + 1) << "entry " << i;
    }
  }
  EXPECT_EQ(FrequencyTable[12], 105);
  EXPECT_EQ(FrequencyTable[13], 112);
  EXPECT_EQ(FrequencyTable[48], 846);
  EXPECT_EQ(FrequencyTable[60], 1692);
}

TEST(PlayerTables, PeriodTableFallsThroughThreeOctaves) {
  EXPECT_EQ(PeriodTable[0], 856);
  EXPECT_EQ(PeriodTable[12], 428);
  EXPECT_EQ(PeriodTable[24], 214);
  EXPECT_EQ(PeriodTable[35], 113);
  for (int n = 1; n < 36; ++n) EXPECT_GT(PeriodTable[n - 1], PeriodTable[n]);
  // An octave up halves the period, within the rounding of the table.
  for (int n = 0; n < 24; ++n) EXPECT_LE(std::abs(2 * PeriodTable[n + 12] - PeriodTable[n]), 2);
}

TEST(PlayerStartUp, RaisesTheVolumeTableWithOrWithoutACardAndAllocatesOnlyWithOne) {
  for (uint16_t base : {uint16_t(0), kBase}) {
    pc::MachineOptions options;
    options.cardBase = base;
    host::VirtualPc pc(options);
    gf1Base = base;
    const uint64_t heapBefore = pc.machine().dos().HeapInUse();
    InitPlayer();
    EXPECT_EQ(soundPresent, base != 0);
    EXPECT_EQ(VolumeTable[0], 5000);
    EXPECT_EQ(VolumeTable[1], 25000);
    EXPECT_EQ(VolumeTable[32], 58584);
    EXPECT_EQ(VolumeTable[64], 62216);
    for (int v = 1; v <= 64; ++v) EXPECT_GT(VolumeTable[v], VolumeTable[v - 1]);
    if (base == 0) {
      EXPECT_EQ(pc.machine().dos().HeapInUse(), heapBefore);
      EXPECT_TRUE(EventBuffer.IsNull());
      EXPECT_TRUE(SampleTable.IsNull());
    } else {
      EXPECT_EQ(pc.machine().dos().HeapInUse(), heapBefore + 65536 + 1084);
      for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(EventBuffer.Read(uint16_t(i)), 0) << i;
    }
  }
}

// ---- The built-in image ---------------------------------------------------------------

TEST_F(Player, BuiltInImageConvertsToSevenPatternsAndSevenSamples) {
  ASSERT_EQ(BuiltInModuleSize, 39166u);
  EXPECT_EQ(BuiltInModule[BuiltInModuleSize], 0);
  LoadBuiltIn();
  EXPECT_EQ(patternCount, 7);
  EXPECT_EQ(lastSample, 7);
  struct Row {
    uint16_t length;
    uint32_t cardStart, cardEnd;
  };
  const Row expected[7] = {{6976, 35, 6976},     {3496, 7011, 10472},  {3172, 10507, 13644},
                           {3494, 13679, 17138}, {1442, 17173, 18580}, {1742, 18615, 20322},
                           {3424, 20357, 23746}};
  for (uint8_t k = 1; k <= 7; ++k) {
    EXPECT_EQ(player::SampleLength(k), expected[k - 1].length) << "sample " << int(k);
    EXPECT_EQ(SampleAddresses[k].cardStart, expected[k - 1].cardStart) << "sample " << int(k);
    EXPECT_EQ(SampleAddresses[k].cardEnd, expected[k - 1].cardEnd) << "sample " << int(k);
    EXPECT_EQ(player::SampleVolume(k), 64);
    EXPECT_EQ(player::SampleLoopLength(k), 0);
  }
  for (uint8_t k = 8; k <= 31; ++k) {
    EXPECT_EQ(player::SampleLength(k), 0);
    EXPECT_EQ(SampleAddresses[k].cardStart, 0u);
    EXPECT_EQ(SampleAddresses[k].cardEnd, 0u);
  }
  EXPECT_EQ(player::SongLength(), 12);
  const uint8_t order[12] = {0, 1, 1, 2, 3, 1, 1, 2, 3, 4, 5, 6};
  for (uint8_t k = 1; k <= 128; ++k)
    EXPECT_EQ(player::OrderListAt(k), k <= 12 ? order[k - 1] + 1 : 1) << "position " << int(k);
  EXPECT_EQ(orderPosition, 1);
  EXPECT_EQ(currentPattern, 1);
  EXPECT_EQ(currentRow, 1);
}

TEST_F(Player, UploadWritesCardAddressesZeroToEOnceEachWithTheSampleData) {
  LoadBuiltIn();
  const std::vector<Poke> pokes = Pokes(recorder_.accesses);
  const uint32_t e = 23746;
  ASSERT_EQ(pokes.size(), e + 1);
  const uint32_t data = 1084 + 7 * 2048;
  for (uint32_t a = 0; a <= e; ++a) {
    ASSERT_EQ(pokes[a].address, a);
    ASSERT_EQ(pokes[a].value, BuiltInModule[data + a]) << "card address " << a;
  }
  EXPECT_EQ(pokes.back().value, 0);
}

TEST_F(Player, LoadingResetsTheChipAndPansVoicesBeforeAnyUpload) {
  LoadBuiltIn();
  const std::vector<Command> commands = Commands(recorder_.accesses);
  // After the chip's own reset: voices 0 to 7 stopped and silenced, then the
  // pans of voices 0 to 9.
  std::vector<Command> tail;
  for (size_t i = commands.size() - 26; i < commands.size(); ++i) tail.push_back(commands[i]);
  std::vector<Command> expected;
  for (uint8_t v = 0; v < 8; ++v) {
    expected.push_back(Stop(v));
    expected.push_back(Volume(v, 0));
  }
  for (uint8_t v = 0; v < 10; ++v) expected.push_back({Command::kPan, v, v % 2 ? 9u : 5u});
  EXPECT_EQ(tail, expected);
  // The chip reset comes first: the reset register's last value before the
  // pokes is 0x07.
  uint16_t reset = 0;
  for (const RegisterWrite& w : RegisterWrites(recorder_.accesses))
    if (w.reg == kReset) reset = w.value;
  EXPECT_EQ(reset, 0x07);
}

// ---- Conversion ---------------------------------------------------------------------

TEST_F(Player, CellsConvertToEventCells) {
  struct Case {
    uint16_t period;
    uint8_t sample;
    uint8_t effect, param;
    uint8_t wantSample, wantNote, wantVolume, wantOffset;
  };
  const Case cases[] = {
      {428, 0x1F, 0, 0, 15, 13, 0, 0},        // the high half of the sample number drops
      {428, 0x13, 0, 0, 3, 13, 0, 0},         //
      {855, 1, 0, 0, 1, 0, 0, 0},             // no such period
      {857, 1, 0, 0, 1, 0, 0, 0},             //
      {0, 1, 0, 0, 1, 0, 0, 0},               //
      {856, 1, 0, 0, 1, 1, 0, 0},             // the lowest note
      {113, 1, 0, 0, 1, 36, 0, 0},            // the highest
      {214, 0, 0, 0, 0, 25, 0, 0},            // a note without a sample
      {428, 2, 0xC, 0x00, 2, 13, 0, 0},       // volume 0 is no command
      {428, 2, 0xC, 0x40, 2, 13, 0x40, 0},    //
      {428, 2, 0x9, 0x40, 2, 13, 0, 0x40},    //
      {428, 2, 0xF, 0x06, 2, 13, 0, 0},       // ignored effects
      {428, 2, 0xB, 0x01, 2, 13, 0, 0},       //
      {428, 2, 0xD, 0x10, 2, 13, 0, 0},       //
      {0x0FFF, 0, 0xC, 0x20, 0, 0, 0x20, 0},  // a volume command alone
  };
  TestImage image({0}, 1);
  int i = 0;
  for (const Case& c : cases) {
    image.Cell(0, i / 8, i % 8, c.period, c.sample, c.effect, c.param);
    ++i;
  }
  Load(image);
  i = 0;
  for (const Case& c : cases) {
    const uint8_t row = uint8_t(i / 8), ch = uint8_t(i % 8);
    EXPECT_EQ(Cell(0, row, ch, player::kCellSample), c.wantSample) << "case " << i;
    EXPECT_EQ(Cell(0, row, ch, player::kCellNote), c.wantNote) << "case " << i;
    EXPECT_EQ(Cell(0, row, ch, player::kCellVolume), c.wantVolume) << "case " << i;
    EXPECT_EQ(Cell(0, row, ch, player::kCellOffset), c.wantOffset) << "case " << i;
    ++i;
  }
}

// Notes 1 to 36 are the periods of three octaves from C; a period one off
// any of them is no note.
TEST_F(Player, EachOfTheThirtySixPeriodsConvertsToItsNote) {
  const uint16_t periods[36] = {
      856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // notes 1-12
      428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // notes 13-24
      214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // notes 25-36
  };
  // Pattern 0 holds the periods as they are, patterns 1 and 2 one less and
  // one more.
  TestImage image({0, 1, 2}, 3);
  for (int n = 0; n < 36; ++n) {
    image.Cell(0, n / 8, n % 8, periods[n], 1);
    image.Cell(1, n / 8, n % 8, uint16_t(periods[n] - 1), 1);
    image.Cell(2, n / 8, n % 8, uint16_t(periods[n] + 1), 1);
  }
  Load(image);
  for (int n = 0; n < 36; ++n) {
    const uint8_t row = uint8_t(n / 8), ch = uint8_t(n % 8);
    EXPECT_EQ(int(Cell(0, row, ch, player::kCellNote)), n + 1) << "period " << periods[n];
    EXPECT_EQ(int(Cell(1, row, ch, player::kCellNote)), 0) << "period " << periods[n] - 1;
    EXPECT_EQ(int(Cell(2, row, ch, player::kCellNote)), 0) << "period " << periods[n] + 1;
  }
}

TEST_F(Player, LoopLengthOfZeroWordsLoopsAndOneWordDoesNot) {
  TestImage image({0}, 1, 400);
  image.Sample(1, 100, 64, 0);
  image.Sample(2, 100, 64, 1);
  image.Cell(0, 0, 0, 428, 1);
  image.Cell(0, 0, 1, 428, 2);
  Load(image);
  EXPECT_EQ(player::SampleLoopLength(1), 65534);
  EXPECT_EQ(player::SampleLoopLength(2), 0);
  const std::vector<Command> row = PlayOneRow();
  const std::vector<Command> voice0 = CommandsOfVoice(row, 0), voice1 = CommandsOfVoice(row, 1);
  EXPECT_EQ(std::count(voice0.begin(), voice0.end(), Loop(0)), 1);
  EXPECT_EQ(std::count(voice1.begin(), voice1.end(), Loop(1)), 0);
  EXPECT_EQ(voice1.back(), Volume(1, 62216));
}

TEST_F(Player, PatternCountCountsOrderEntriesBeyondTheSongLength) {
  TestImage image({0, 1}, 7, 64);
  image.bytes[952 + 100] = 6;  // beyond the song length of 2
  image.Sample(1, 32, 64);
  Load(image);
  EXPECT_EQ(patternCount, 7);
  // The sample data is taken from after pattern 6.
  const std::vector<Poke> pokes = Pokes(recorder_.accesses);
  ASSERT_EQ(pokes.size(), 65u);
  for (uint32_t a = 0; a < 64; ++a) EXPECT_EQ(pokes[a].value, uint8_t(a * 7 + 1));
  EXPECT_EQ(pokes[64].value, 0);  // past the image
}

TEST_F(Player, FieldsThePlayerSkipsChangeNothingThatIsPlayed) {
  TestImage image({0, 1, 0}, 2, 600);
  image.Sample(1, 150, 40);
  image.Sample(2, 150, 64, 0);
  image.Cell(0, 0, 0, 428, 1);
  image.Cell(0, 0, 1, 214, 2, 0xC, 20);
  image.Cell(1, 3, 2, 856, 0x12, 0x9, 1);
  auto play = [&](const TestImage& im) {
    ModuleOnCard player;
    pc::PortRecorder recorder;
    recorder.Attach(player.machine().bus(), &player.pc().clock());
    player.Load(im.bytes);
    for (int r = 0; r < 3 * 64; ++r) PlayRow();
    return recorder.accesses;
  };
  auto same = [](const std::vector<pc::PortAccess>& a, const std::vector<pc::PortAccess>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].kind != b[i].kind || a[i].port != b[i].port || a[i].value != b[i].value)
        return false;
    return true;
  };
  const auto reference = play(image);
  struct Change {
    const char* what;
    size_t at;
  };
  const Change changes[] = {{"title", 3},
                            {"sample name", 20 + 5},
                            {"finetune", 20 + 24},
                            {"loop start", 20 + 30 + 27},
                            {"restart byte", 951},
                            {"signature", 1081},
                            {"ignored effect number", 1084 + 2}};
  for (const Change& change : changes) {
    TestImage changed = image;
    changed.bytes[change.at] ^= 0x05;
    EXPECT_TRUE(same(play(changed), reference)) << change.what;
  }
}

// ---- Misread images stay inside memory ---------------------------------------------

TEST_F(Player, ImageBytesPastTheEndReadAsZero) {
  // A first image fills every cell of pattern 0, so that a cell the second
  // one leaves unconverted would show.
  TestImage full({0}, 1, 17);
  full.Sample(1, 8, 64);
  for (int row = 0; row < 64; ++row)
    for (int ch = 0; ch < 8; ++ch) full.Cell(0, row, ch, 428, 0x1F, 0xC, 0x40);
  Load(full);
  // A header only: pattern 0 and the sample data lie past the end. The bytes
  // that follow it in memory are not the image's and must not be read.
  TestImage image({0}, 0);
  image.Sample(1, 8, 64);
  std::vector<uint8_t> memory(image.bytes.begin(), image.bytes.begin() + 1084);
  memory.resize(1084 + 2048 + 17, 0xFF);
  recorder_.Clear();
  ModuleImage = memory.data();
  ModuleImageSize = 1084;
  LoadModule();
  EXPECT_EQ(patternCount, 1);
  int nonZero = 0;
  for (uint8_t row = 0; row < 64; ++row)
    for (uint8_t ch = 0; ch < 8; ++ch)
      for (player::EventField field :
           {player::kCellSample, player::kCellNote, player::kCellVolume, player::kCellOffset})
        nonZero += Cell(0, row, ch, field) != 0;
  EXPECT_EQ(nonZero, 0) << "cell fields of pattern 0 not converted from zero bytes";
  const std::vector<Poke> pokes = Pokes(recorder_.accesses);
  ASSERT_EQ(pokes.size(), 17u);
  for (uint32_t a = 0; a < pokes.size(); ++a) {
    EXPECT_EQ(pokes[a].address, a);
    EXPECT_EQ(pokes[a].value, 0) << "card address " << a;
  }
}

// The image ends inside what the loader reads, and the memory after it
// holds 0xFF bytes: the loader converts and uploads what an image padded
// with zeros gives. Each end leaves a byte the loader really uses just past
// it: a cell's sample and effect byte, a volume command's parameter, a
// sample byte.
TEST_F(Player, TheImageEndsAtItsSizeWhateverFollowsIt) {
  TestImage image({0}, 1, 40);
  image.Sample(1, 20, 64);
  image.Cell(0, 0, 0, 428, 1, 0xC, 0x30);
  image.Cell(0, 0, 1, 214, 1);
  struct Cut {
    const char* what;
    uint32_t size;
  };
  const Cut cuts[] = {
      {"at the first cell's sample and effect byte", 1084 + 2},
      {"at the first cell's volume parameter", 1084 + 3},
      {"at the first sample byte", 1084 + 2048},
      {"in the sample data", 1084 + 2048 + 25},
  };
  struct Loaded {
    std::vector<uint8_t> cells;
    std::vector<Poke> pokes;
  };
  auto load = [&](const std::vector<uint8_t>& memory, uint32_t size) {
    recorder_.Clear();
    ModuleImage = memory.data();
    ModuleImageSize = size;
    LoadModule();
    Loaded loaded;
    for (uint8_t row = 0; row < 64; ++row)
      for (uint8_t ch = 0; ch < 8; ++ch)
        for (player::EventField field :
             {player::kCellSample, player::kCellNote, player::kCellVolume, player::kCellOffset})
          loaded.cells.push_back(Cell(0, row, ch, field));
    loaded.pokes = Pokes(recorder_.accesses);
    return loaded;
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.what);
    std::vector<uint8_t> zeros(image.bytes.begin(), image.bytes.begin() + cut.size);
    zeros.resize(image.bytes.size(), 0);
    const Loaded expected = load(zeros, uint32_t(zeros.size()));
    std::vector<uint8_t> memory(image.bytes.begin(), image.bytes.begin() + cut.size);
    memory.resize(image.bytes.size(), 0xFF);
    const Loaded loaded = load(memory, cut.size);
    EXPECT_EQ(loaded.cells, expected.cells);
    ASSERT_EQ(loaded.pokes.size(), expected.pokes.size());
    for (size_t a = 0; a < loaded.pokes.size(); ++a) {
      EXPECT_EQ(loaded.pokes[a].address, expected.pokes[a].address) << "poke " << a;
      EXPECT_EQ(loaded.pokes[a].value, expected.pokes[a].value) << "card address " << a;
    }
  }
}

TEST_F(Player, OutOfRangeVolumesAndPitchesUseTheTablesEnds) {
  TestImage image({0}, 1, 100);
  image.Sample(1, 50, 200);  // default volume above 64
  image.Cell(0, 0, 0, 428, 1);
  image.Cell(0, 0, 1, 428, 1, 0xC, 0x50);  // volume command above 64
  image.Cell(0, 0, 2, 0, 0, 0xC, 0xFF);
  image.Cell(0, 1, 0, 113, 1);
  image.Cell(0, 2, 0, 856, 1);
  Load(image);
  std::vector<Command> row = PlayOneRow();
  EXPECT_EQ(CommandsOfVoice(row, 0).back(), Volume(0, 62216));
  EXPECT_EQ(CommandsOfVoice(row, 1).back(), Volume(1, 62216));
  EXPECT_EQ(CommandsOfVoice(row, 2), std::vector<Command>{Volume(2, 62216)});
  transpose = 30;  // 30 + 36 is past the table
  EXPECT_EQ(CommandsOfVoice(PlayOneRow(), 0)[2], Frequency(0, 1692));
  transpose = -20;  // -20 + 1 is below it
  EXPECT_EQ(CommandsOfVoice(PlayOneRow(), 0)[2], Frequency(0, 0));
}

TEST_F(Player, SongsLongerThanTheOrderListReadItAgainFromItsStart) {
  TestImage image({}, 2);
  image.bytes[950] = 200;
  image.bytes[952] = 1;  // position 1 plays pattern 1; all others pattern 0
  Load(image);
  EXPECT_EQ(currentPattern, 2);
  for (int position = 1; position <= 200; ++position) {
    const uint8_t expected = (position - 1) % 128 == 0 ? 2 : 1;
    EXPECT_EQ(currentPattern, expected) << "position " << position;
    for (int r = 0; r < 64; ++r) PlayRow();
  }
  EXPECT_EQ(orderPosition, 1);
}

TEST(PlayerMisread, LoadsAndPlaysGarbageInsideItsBuffers) {
  // Pseudo-random images of several sizes; the sanitizer builds check the
  // memory accesses, this test that loading and playing come back.
  ModuleOnCard player;
  uint32_t state = 0x1234567u;
  for (int round = 0; round < 6; ++round) {
    std::vector<uint8_t> bytes(size_t(200 + round * 9000));
    for (uint8_t& b : bytes) {
      state = state * 1103515245u + 12345u;
      b = uint8_t(state >> 23);
    }
    player.Load(bytes, int8_t(state >> 8));
    for (int r = 0; r < 300; ++r) PlayRow();
    EXPECT_GE(currentRow, 1);
    EXPECT_LE(currentRow, 64);
  }
  StopMusic();
}

// ---- The row sequencer ------------------------------------------------------------------

TEST_F(Player, ANoteIsStoppedSilencedTunedStartedLoopedThenGivenItsVolume) {
  TestImage image({0}, 1, 2000);
  image.Sample(1, 300, 64);
  image.Sample(2, 500, 10, 0);
  image.Cell(0, 0, 3, 428, 2, 0xC, 32);
  Load(image);
  const std::vector<Command> row = PlayOneRow();
  const uint32_t start = 600 + 35, end = 600 + 1000;
  // The volume command acts first on what the voice plays, then the note.
  EXPECT_EQ(row, (std::vector<Command>{Volume(3, 58584), Stop(3), Volume(3, 0), Frequency(3, 224),
                                       Start(3, start, end), Loop(3), Volume(3, 58584)}));
}

TEST_F(Player, RowCommandsForSingleCells) {
  struct Case {
    const char* what;
    uint16_t period;
    uint8_t sample, effect, param;
    std::vector<Command> expected;  // for voice 5
  };
  // Sample 1: 100 words from card address 0, volume 64, no loop.
  const Case cases[] = {
      {"default volume",
       856,
       1,
       0,
       0,
       {Stop(5), Volume(5, 0), Frequency(5, 112), Start(5, 35, 200), Volume(5, 62216)}},
      {"volume 32",
       856,
       1,
       0xC,
       32,
       {Volume(5, 58584), Stop(5), Volume(5, 0), Frequency(5, 112), Start(5, 35, 200),
        Volume(5, 58584)}},
      {"note index 0",
       0,
       1,
       0,
       0,
       {Stop(5), Volume(5, 0), Frequency(5, 105), Start(5, 35, 200), Volume(5, 62216)}},
      {"highest note",
       113,
       1,
       0,
       0,
       {Stop(5), Volume(5, 0), Frequency(5, 846), Start(5, 35, 200), Volume(5, 62216)}},
      {"offset 0xFF",
       856,
       1,
       0x9,
       0xFF,
       {Stop(5), Volume(5, 0), Frequency(5, 112), Start(5, 35 + 65280, 200), Volume(5, 62216)}},
      {"volume without a sample", 856, 0, 0xC, 1, {Volume(5, 25000)}},
      {"note without a sample", 428, 0, 0, 0, {}},
      {"sample 0x11 is sample 1",
       856,
       0x11,
       0,
       0,
       {Stop(5), Volume(5, 0), Frequency(5, 112), Start(5, 35, 200), Volume(5, 62216)}},
  };
  for (const Case& c : cases) {
    TestImage image({0}, 1, 200);
    image.Sample(1, 100, 64);
    image.Cell(0, 0, 5, c.period, c.sample, c.effect, c.param);
    Load(image);
    EXPECT_EQ(PlayOneRow(), c.expected) << c.what;
  }
}

TEST_F(Player, IgnoredEffectsPlayLikeNoEffect) {
  auto play = [&](uint8_t effect, uint8_t param) {
    TestImage image({0}, 1, 200);
    image.Sample(1, 100, 64);
    image.Cell(0, 0, 2, 428, 1, effect, param);
    Load(image);
    return PlayOneRow();
  };
  const std::vector<Command> plain = play(0, 0);
  for (uint8_t effect : {0xF, 0xB, 0xD}) EXPECT_EQ(play(effect, 0x06), plain) << int(effect);
}

TEST_F(Player, BuiltInSampleOneWithOffset0x10StartsAt4131) {
  std::vector<uint8_t> bytes(BuiltInModule, BuiltInModule + BuiltInModuleSize);
  TestImage image({0}, 0);
  image.bytes = bytes;
  image.Cell(0, 0, 0, 856, 1, 0x9, 0x10);
  Load(image);
  EXPECT_EQ(lastSample, 7);
  const std::vector<Command> voice0 = CommandsOfVoice(PlayOneRow(), 0);
  ASSERT_EQ(voice0.size(), 5u);
  EXPECT_EQ(voice0[2], Frequency(0, 112));
  EXPECT_EQ(voice0[3], Start(0, 4131, 6976));
}

TEST_F(Player, PositionWrapsAfterTheLastRowAndThePatternChangesOnlyAtItsEnd) {
  TestImage image({2, 0, 1}, 3);
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 64; ++r) image.Cell(p, r, 0, 0, 0, 0xC, uint8_t(1 + p));
  Load(image);
  const uint8_t patterns[3] = {3, 1, 2};
  for (int lap = 0; lap < 2; ++lap) {
    for (int position = 1; position <= 3; ++position) {
      for (int r = 1; r <= 64; ++r) {
        ASSERT_EQ(orderPosition, position);
        ASSERT_EQ(currentRow, r);
        ASSERT_EQ(currentPattern, patterns[position - 1]);
        // The row played is that of the current pattern.
        EXPECT_EQ(PlayOneRow(),
                  std::vector<Command>{Volume(0, VolumeTable[patterns[position - 1]])});
      }
    }
  }
  EXPECT_EQ(orderPosition, 1);
  EXPECT_EQ(currentRow, 1);
}

TEST_F(Player, BuiltInSongCommandsOnlyVoicesZeroToThree) {
  LoadBuiltIn();
  recorder_.Clear();
  size_t notes = 0;
  for (int r = 0; r < 768; ++r) {
    for (const Command& c : PlayOneRow()) {
      ASSERT_LT(c.voice, 4) << "row " << r;
      if (c.kind == Command::kStart) {
        ++notes;
        EXPECT_LT(c.position, c.loopEnd);
        EXPECT_LE(c.loopEnd, 23746u);
      }
      EXPECT_NE(c.kind, Command::kLoop);
    }
  }
  EXPECT_GT(notes, 300u);
  EXPECT_EQ(orderPosition, 1);
  EXPECT_EQ(currentRow, 1);
}

TEST_F(Player, StopMusicSilencesVoicesAndFreesBothBlocks) {
  const uint64_t heapLoaded = player_.machine().dos().HeapInUse();
  LoadBuiltIn();
  for (int r = 0; r < 10; ++r) PlayRow();
  recorder_.Clear();
  StopMusic();
  const std::vector<Command> commands = Commands(recorder_.accesses);
  for (uint8_t v = 0; v < 8; ++v) {
    const std::vector<Command> voice = CommandsOfVoice(commands, v);
    std::vector<Command> stops;
    for (const Command& c : voice)
      if (c.kind != Command::kPan) stops.push_back(c);
    ASSERT_GE(stops.size(), 2u);
    EXPECT_EQ(stops[stops.size() - 2], Stop(v));
    EXPECT_EQ(stops.back(), Volume(v, 0));
  }
  EXPECT_EQ(player_.machine().dos().HeapInUse(), heapLoaded - 65536 - 1084);
}

}  // namespace
