// The GF1 driver's port traffic on the emulated PC: detection, the reset
// sequence and the voice operations, access by access.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gf1/gf1.h"
#include "gf1/gf1_internal.h"
#include "pc/gf1_chip.h"
#include "pc/gf1_registers.h"
#include "platform/host/virtual_pc.h"
#include "platform/platform.h"

namespace {

using pc::PortAccess;
using namespace pc::gf1;

// One expected bus access; reads carry no value.
struct Access {
  pc::PortAccess::Kind kind;
  uint16_t port;
  uint16_t value;
  bool operator==(const Access&) const = default;
};

std::string Describe(const Access& a) {
  static const char* kinds[] = {"R8", "W8", "W16"};
  char text[40];
  std::snprintf(text, sizeof text, "%s %03X %04X", kinds[a.kind], a.port, a.value);
  return text;
}

std::string Describe(const std::vector<Access>& list) {
  std::string s;
  for (const Access& a : list) s += Describe(a) + "\n";
  return s;
}

std::vector<Access> Seen(const pc::PortRecorder& recorder) {
  std::vector<Access> out;
  for (const pc::PortAccess& a : recorder.accesses)
    out.push_back({a.kind, a.port, a.kind == pc::PortAccess::kRead8 ? uint16_t(0) : a.value});
  return out;
}

// Builds the traffic the register protocol should produce at a base.
struct Traffic {
  uint16_t base;
  std::vector<Access> list;
  Traffic& Reg8(uint8_t reg, uint8_t value) {
    list.push_back({pc::PortAccess::kWrite8, uint16_t(base + kRegisterSelectPort), reg});
    list.push_back({pc::PortAccess::kWrite8, uint16_t(base + kDataHighPort), value});
    return *this;
  }
  Traffic& Reg16(uint8_t reg, uint16_t value) {
    list.push_back({pc::PortAccess::kWrite8, uint16_t(base + kRegisterSelectPort), reg});
    list.push_back({pc::PortAccess::kWrite16, uint16_t(base + kDataLowPort), value});
    return *this;
  }
  Traffic& ReadReg(uint8_t number) {
    list.push_back({pc::PortAccess::kWrite8, uint16_t(base + kRegisterSelectPort), number});
    return Read(uint16_t(base + kDataHighPort));
  }
  Traffic& Read(uint16_t port, int times = 1) {
    for (int i = 0; i < times; ++i) list.push_back({pc::PortAccess::kRead8, port, 0});
    return *this;
  }
  Traffic& Write(uint16_t offset, uint8_t value, int times = 1) {
    for (int i = 0; i < times; ++i)
      list.push_back({pc::PortAccess::kWrite8, uint16_t(base + offset), value});
    return *this;
  }
  Traffic& Delay() { return Read(0x300, 7); }
  Traffic& ResetDelay(int times = 1) { return Read(uint16_t(base + kMemoryDataPort), 7 * times); }
  Traffic& Probe() {
    Reg8(kReset, 0x00).Delay().Delay().Reg8(kReset, 0x01);
    Reg16(kMemoryAddressLow, 0x0000).Reg8(kMemoryAddressHigh, 0x00).Write(kMemoryDataPort, 0xAA);
    Reg16(kMemoryAddressLow, 0x0100).Reg8(kMemoryAddressHigh, 0x00).Write(kMemoryDataPort, 0x55);
    return Reg16(kMemoryAddressLow, 0x0000)
        .Reg8(kMemoryAddressHigh, 0x00)
        .Read(uint16_t(base + kMemoryDataPort));
  }
  Traffic& Acknowledge() {
    return Read(uint16_t(base + kInterruptStatusPort))
        .ReadReg(kDmaControl)
        .ReadReg(kSamplingControl)
        .ReadReg(kInterruptSource);
  }
};

std::vector<Access> Probes(std::initializer_list<uint16_t> bases) {
  std::vector<Access> out;
  for (uint16_t b : bases) {
    Traffic t{b, {}};
    t.Probe();
    out.insert(out.end(), t.list.begin(), t.list.end());
  }
  return out;
}

pc::MachineOptions CardAt(uint16_t base) {
  pc::MachineOptions options;
  options.cardBase = base;
  return options;
}

// A card that answers reads of its 8-bit data port and its memory port from
// fixed values, and ignores writes.
class FakeCard : public pc::PortDevice {
 public:
  FakeCard(pc::PortBus& bus, uint16_t base) : base_(base) {
    bus.Claim(base, uint16_t(base + 0x00F), this);
    bus.Claim(uint16_t(base + 0x100), uint16_t(base + 0x10F), this);
  }
  uint8_t Read8(uint16_t port) override {
    if (port == base_ + kDataHighPort) return data;
    if (port != base_ + kMemoryDataPort) return 0xFF;
    const uint8_t value = memoryReads.empty() ? 0x00 : memoryReads.front();
    if (memoryReads.size() > 1) memoryReads.erase(memoryReads.begin());
    return value;
  }
  void Write8(uint16_t, uint8_t) override {}
  uint8_t data = 0;
  std::vector<uint8_t> memoryReads;  // in turn; the last one repeats

 private:
  uint16_t base_;
};

// ---- Detection ---------------------------------------------------------------------

TEST(Gf1Detect, WithoutACardEveryBaseIsProbedOnceAnd280Twice) {
  host::VirtualPc pc;
  pc::PortRecorder recorder;
  recorder.Attach(pc.machine().bus(), &pc.clock());
  Gf1StartUp();
  EXPECT_EQ(gf1Base, 0);
  const auto expected = Probes({0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270, 0x280, 0x280});
  EXPECT_EQ(Seen(recorder), expected) << Describe(Seen(recorder));
}

TEST(Gf1Detect, ACardAt220IsProbedTwiceAndTheBasesAboveItAreNeverTouched) {
  host::VirtualPc pc(CardAt(0x220));
  pc::PortRecorder recorder;
  recorder.Attach(pc.machine().bus(), &pc.clock());
  Gf1StartUp();
  EXPECT_EQ(gf1Base, 0x220);
  EXPECT_EQ(Seen(recorder), Probes({0x210, 0x220, 0x220}));
  for (const pc::PortAccess& a : recorder.accesses) {
    const bool above = (a.port >= 0x230 && a.port <= 0x28F) || (a.port >= 0x330 && a.port <= 0x38F);
    EXPECT_FALSE(above) << Describe({a.kind, a.port, a.value});
  }
  // The chip is left running with the probe's two bytes in its memory.
  pc::Gf1Chip& chip = *pc.machine().card();
  EXPECT_EQ(chip.ResetRegister(), 0x01);
  EXPECT_EQ(chip.MemoryByte(0x000), 0xAA);
  EXPECT_EQ(chip.MemoryByte(0x100), 0x55);
}

TEST(Gf1Detect, FindsACardAtEachBaseItScansAndNoneOutsideThem) {
  struct Case {
    uint16_t cardBase;
    uint16_t found;
  };
  const Case cases[] = {{0x210, 0x210}, {0x240, 0x240}, {0x280, 0x280},
                        {0x200, 0},     {0x290, 0},     {0x2A0, 0}};
  for (const Case& c : cases) {
    host::VirtualPc pc(CardAt(c.cardBase));
    Gf1StartUp();
    EXPECT_EQ(gf1Base, c.found) << std::hex << "card at " << c.cardBase;
  }
}

TEST(Gf1Detect, TheVerdictRestsOnlyOnByte0ReadingBackExactlyAA) {
  struct Case {
    std::vector<uint8_t> reads;  // memory reads at 0x240, in turn
    uint16_t found;
    std::vector<uint16_t> probed;
  };
  const Case cases[] = {
      {{0xAA}, 0x240, {0x210, 0x220, 0x230, 0x240, 0x240}},
      {{0xAB}, 0, {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270, 0x280, 0x280}},
      {{0x55}, 0, {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270, 0x280, 0x280}},
      // Passes during the scan, fails when probed again: absent, and no base
      // above it is tried.
      {{0xAA, 0x00}, 0, {0x210, 0x220, 0x230, 0x240, 0x240}},
  };
  for (const Case& c : cases) {
    host::VirtualPc pc;
    FakeCard card(pc.machine().bus(), 0x240);
    card.memoryReads = c.reads;
    pc::PortRecorder recorder;
    recorder.Attach(pc.machine().bus(), &pc.clock());
    Gf1StartUp();
    EXPECT_EQ(gf1Base, c.found) << "first read " << int(c.reads[0]);
    std::vector<Access> expected;
    for (uint16_t b : c.probed) {
      const auto one = Probes({b});
      expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(Seen(recorder), expected) << "first read " << int(c.reads[0]);
  }
}

// ---- Card memory ---------------------------------------------------------------------

TEST(Gf1Memory, AddressBits24To31AreDroppedAndBothAddressRegistersAreWrittenEveryTime) {
  host::VirtualPc pc(CardAt(0x220));
  gf1Base = 0x220;
  pc::PortRecorder recorder;
  recorder.Attach(pc.machine().bus(), &pc.clock());
  Gf1Poke(0xFF045678u, 0x5A);
  Gf1Poke(0x00045679u, 0x3C);
  EXPECT_EQ(Gf1Peek(0x00045678u), 0x5A);
  EXPECT_EQ(Gf1Peek(0x7F045679u), 0x3C);
  Traffic t{0x220, {}};
  t.Reg16(kMemoryAddressLow, 0x5678).Reg8(kMemoryAddressHigh, 0x04).Write(kMemoryDataPort, 0x5A);
  t.Reg16(kMemoryAddressLow, 0x5679).Reg8(kMemoryAddressHigh, 0x04).Write(kMemoryDataPort, 0x3C);
  t.Reg16(kMemoryAddressLow, 0x5678).Reg8(kMemoryAddressHigh, 0x04).Read(0x327);
  t.Reg16(kMemoryAddressLow, 0x5679).Reg8(kMemoryAddressHigh, 0x04).Read(0x327);
  EXPECT_EQ(Seen(recorder), t.list) << Describe(Seen(recorder));
  EXPECT_EQ(pc.machine().card()->MemoryByte(0x45678), 0x5A);
}

// ---- Reset -------------------------------------------------------------------------------

// The traffic of Gf1Reset at 0x220, as the chip's documentation of the
// sequence gives it.
std::vector<Access> ResetTraffic() {
  Traffic t{0x220, {}};
  t.Reg8(kReset, 0x01).Delay().Reg8(kReset, 0x07).Reg8(kActiveVoices, 0xCE);
  t.Reg8(kReset, 0x00).ResetDelay(10).Reg8(kReset, 0x01).ResetDelay(10);
  t.Reg8(kDmaControl, 0x00)
      .Reg8(kTimerControl, 0x00)
      .Reg8(kSamplingControl, 0x00)
      .Reg8(kActiveVoices, 0xCD);
  t.Acknowledge();
  for (uint8_t v = 0; v < 14; ++v) {
    t.Write(kVoiceSelectPort, v);
    t.Reg8(kVoiceControl, 0x03).Reg8(kRampControl, 0x03).ResetDelay();
    t.Reg16(kFrequency, 0x0400)
        .Reg16(kLoopStartHigh, 0)
        .Reg16(kLoopStartLow, 0)
        .Reg16(kLoopEndHigh, 0)
        .Reg16(kLoopEndLow, 0);
    t.Reg8(kRampRate, 0x01).Reg8(kRampStart, 0x10).Reg8(kRampEnd, 0xE0);
    t.Reg16(kVolume, 0).Reg16(kPositionHigh, 0).Reg16(kPositionLow, 0).Reg8(kPan, 0x07);
  }
  t.Acknowledge();
  t.Reg8(kReset, 0x07);
  return t.list;
}

// Values written to one register, in order.
std::vector<uint16_t> WrittenTo(const std::vector<Access>& list, uint8_t reg) {
  std::vector<uint16_t> values;
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    if (list[i].kind == pc::PortAccess::kWrite8 && list[i].port == 0x323 && list[i].value == reg &&
        list[i + 1].kind != pc::PortAccess::kRead8)
      values.push_back(list[i + 1].value);
  }
  return values;
}

TEST(Gf1Reset, WritesTheFullSequenceThroughThePortsOfEachWidth) {
  host::VirtualPc pc(CardAt(0x220));
  gf1Base = 0x220;
  pc::PortRecorder recorder;
  recorder.Attach(pc.machine().bus(), &pc.clock());
  Gf1Reset();
  const std::vector<Access> seen = Seen(recorder);
  EXPECT_EQ(seen, ResetTraffic()) << Describe(seen);
  // The points the sequence turns on, read straight off the traffic.
  EXPECT_EQ(WrittenTo(seen, kReset), (std::vector<uint16_t>{0x01, 0x07, 0x00, 0x01, 0x07}));
  EXPECT_EQ(WrittenTo(seen, kActiveVoices), (std::vector<uint16_t>{0xCE, 0xCD}));
  std::vector<uint16_t> selected;
  for (const Access& a : seen)
    if (a.port == 0x322) selected.push_back(a.value);
  EXPECT_EQ(selected, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST(Gf1Reset, LeavesFourteenSilentStoppedVoicesAndTouchesNoOther) {
  host::VirtualPc pc(CardAt(0x220));
  gf1Base = 0x220;
  pc::Gf1Chip& chip = *pc.machine().card();
  // Voices 13 and 14 with something to undo or keep.
  for (uint8_t v : {13, 14}) {
    Gf1StartVoice(v, 0x08, 0x1000, 0x1000, 0x2000);
    Gf1SetVolume(v, 0xF000);
    Gf1SetPan(v, 3);
    Gf1SetFrequency(v, 0x0123);
  }
  Gf1Reset();
  EXPECT_EQ(chip.ResetRegister(), 0x07);
  EXPECT_EQ(chip.ActiveVoicesRegister(), 0xCD);
  EXPECT_EQ(chip.OutputRate(), 44100u);
  for (int v = 0; v < 14; ++v) {
    const auto s = chip.Voice(v);
    EXPECT_EQ(s.control, 0x03) << v;
    EXPECT_EQ(s.frequency, 0x0400) << v;
    EXPECT_EQ(s.volume, 0) << v;
    EXPECT_EQ(s.pan, 7) << v;
    EXPECT_EQ(s.position, 0u) << v;
    EXPECT_EQ(s.loopStart, 0u) << v;
    EXPECT_EQ(s.loopEnd, 0u) << v;
  }
  const auto untouched = chip.Voice(14);
  EXPECT_EQ(untouched.volume, 0xF000);
  EXPECT_EQ(untouched.pan, 3);
  EXPECT_EQ(untouched.frequency, 0x0123);
}

TEST(Gf1Reset, MasksInterruptsForTheWholeInitialisationAndRestoresTheFlagAsFound) {
  for (bool enabledOnEntry : {true, false}) {
    host::VirtualPc pc(CardAt(0x220));
    gf1Base = 0x220;
    pc::Machine& machine = pc.machine();
    std::vector<bool> enabledAt;  // the flag at every access
    machine.bus().SetObserver(
        [&](const pc::PortAccess&) { enabledAt.push_back(machine.cpu().InterruptsEnabled()); },
        &pc.clock());
    if (!enabledOnEntry) DisableInterrupts();
    Gf1Reset();
    EXPECT_EQ((SaveInterruptFlag() & 0x0200) != 0, enabledOnEntry);
    // The first four register writes and the delay run as found; from the
    // reset register's 0x00 to its final 0x07 all runs masked.
    const size_t initialiseFrom = 2 + 7 + 2 + 2;
    ASSERT_EQ(enabledAt.size(), ResetTraffic().size());
    for (size_t i = 0; i < enabledAt.size(); ++i) {
      const bool expected = i < initialiseFrom ? enabledOnEntry : false;
      ASSERT_EQ(enabledAt[i], expected)
          << "access " << i << ", enabled on entry " << enabledOnEntry;
    }
    if (!enabledOnEntry) RestoreInterruptFlag(0x0202);
  }
}

// ---- Voice operations ---------------------------------------------------------------------

TEST(Gf1Voice, EachOperationSelectsItsVoiceFirstThenWritesItsRegisters) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<Access> expected;
  };
  auto traffic = [](int selects, uint8_t voice, std::function<void(Traffic&)> rest) {
    Traffic t{0x220, {}};
    t.Write(kVoiceSelectPort, voice, selects);
    rest(t);
    return t.list;
  };
  const Case cases[] = {
      {"volume", [] { Gf1SetVolume(5, 0xBEEF); },
       traffic(3, 5, [](Traffic& t) { t.Reg16(kVolume, 0xBEEF); })},
      {"pan", [] { Gf1SetPan(6, 0x0F); }, traffic(3, 6, [](Traffic& t) { t.Reg8(kPan, 0x0F); })},
      {"frequency", [] { Gf1SetFrequency(7, 1692); },
       traffic(3, 7, [](Traffic& t) { t.Reg16(kFrequency, 1692); })},
      {"loop", [] { Gf1EnableLoop(8); },
       traffic(2, 8, [](Traffic& t) { t.Reg8(kVoiceControl, 0x08); })},
      {"start", [] { Gf1StartVoice(9, 0x40, 0x12345, 0x10000, 0xFFFFF); },
       traffic(2, 9,
               [](Traffic& t) {
                 t.Reg16(kPositionHigh, 0x0246).Reg16(kPositionLow, 0x8A00);
                 t.Reg16(kLoopStartHigh, 0x0200).Reg16(kLoopStartLow, 0x0000);
                 t.Reg16(kLoopEndHigh, 0x1FFF).Reg16(kLoopEndLow, 0xFE00);
                 t.Reg8(kVoiceControl, 0x40).Write(kMixControlPort, 0x01).Reg8(kReset, 0x03);
               })},
  };
  for (const Case& c : cases) {
    host::VirtualPc pc(CardAt(0x220));
    gf1Base = 0x220;
    pc::PortRecorder recorder;
    recorder.Attach(pc.machine().bus(), &pc.clock());
    c.call();
    EXPECT_EQ(Seen(recorder), c.expected) << c.name << "\n" << Describe(Seen(recorder));
  }
}

TEST(Gf1Voice, StopReadsVoiceControlAndWritesItBackTwiceWithStopSetAndTheLoopInterruptOff) {
  struct Case {
    uint8_t read, written;
  };
  const Case cases[] = {{0x28, 0x0B}, {0x00, 0x03}, {0xFF, 0xDF}, {0x80, 0x83}, {0x43, 0x43}};
  for (const Case& c : cases) {
    host::VirtualPc pc;
    FakeCard card(pc.machine().bus(), 0x240);
    card.data = c.read;
    gf1Base = 0x240;
    pc::PortRecorder recorder;
    recorder.Attach(pc.machine().bus(), &pc.clock());
    Gf1StopVoice(11);
    Traffic t{0x240, {}};
    t.Write(kVoiceSelectPort, 11, 3)
        .ReadReg(ReadNumber(kVoiceControl))
        .Reg8(kVoiceControl, c.written)
        .Delay()
        .Reg8(kVoiceControl, c.written);
    EXPECT_EQ(Seen(recorder), t.list) << "read " << int(c.read) << "\n" << Describe(Seen(recorder));
  }
}

TEST(Gf1Voice, PositionRegistersTakeAddressBits7To19HighAnd0To6InTheTopOfTheLowWord) {
  struct Case {
    uint32_t address;
    uint16_t high, low;
  };
  const Case cases[] = {{0x00000000u, 0x0000, 0x0000}, {0x00000001u, 0x0000, 0x0200},
                        {0x00000080u, 0x0001, 0x0000}, {0x0000007Fu, 0x0000, 0xFE00},
                        {0x000FFFFFu, 0x1FFF, 0xFE00}, {0xFFF00001u, 0x0000, 0x0200},
                        {0x12345678u, 0x08AC, 0xF000}};
  for (const Case& c : cases) {
    host::VirtualPc pc(CardAt(0x220));
    gf1Base = 0x220;
    pc::PortRecorder recorder;
    recorder.Attach(pc.machine().bus(), &pc.clock());
    Gf1StartVoice(0, 0x03, c.address, c.address, c.address);
    std::vector<uint16_t> words;
    for (const pc::PortAccess& a : recorder.accesses)
      if (a.kind == pc::PortAccess::kWrite16) words.push_back(a.value);
    EXPECT_EQ(words, (std::vector<uint16_t>{c.high, c.low, c.high, c.low, c.high, c.low}))
        << std::hex << c.address;
    // The chip holds the address with a zero fraction.
    const auto s = pc.machine().card()->Voice(0);
    EXPECT_EQ(s.position, (c.address & 0xFFFFFu) << 9) << std::hex << c.address;
  }
}

TEST(Gf1Voice, StartTurnsTheLineOutputOnAndLoopingLeavesControlAtExactly08) {
  for (uint8_t mode : {0x00, 0x03, 0x18, 0x40, 0x7F}) {
    host::VirtualPc pc(CardAt(0x220));
    gf1Base = 0x220;
    pc::Gf1Chip& chip = *pc.machine().card();
    Gf1Reset();
    Gf1StartVoice(2, mode, 0x100, 0x100, 0x200);
    EXPECT_EQ(chip.MixControl(), 0x01) << int(mode);
    EXPECT_EQ(chip.ResetRegister(), 0x03) << int(mode);
    EXPECT_EQ(chip.Voice(2).control, (mode & 0x02) ? (mode | 0x01) : mode) << int(mode);
    Gf1EnableLoop(2);
    EXPECT_EQ(chip.Voice(2).control, 0x08) << int(mode);
  }
}

TEST(Gf1Voice, StopOnTheChipStopsAPlayingVoiceAndClearsItsLoopInterrupt) {
  host::VirtualPc pc(CardAt(0x220));
  gf1Base = 0x220;
  pc::Gf1Chip& chip = *pc.machine().card();
  Gf1Reset();
  Gf1StartVoice(4, 0x28, 0x0, 0x0, 0x8000);
  EXPECT_EQ(chip.Voice(4).control, 0x28);
  Gf1StopVoice(4);
  EXPECT_EQ(chip.Voice(4).control, 0x0B);
}

}  // namespace
