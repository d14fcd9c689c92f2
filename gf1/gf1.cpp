// The GF1 sound driver: the card's ports and the register protocol, the two
// delays, byte access to card memory, detection at start-up, the chip reset
// and the voice operations. Port accesses only; no state but gf1Base.
#include "gf1/gf1.h"

#include "gf1/gf1_internal.h"
#include "platform/platform.h"

uint16_t gf1Base;

namespace {

// Offsets from gf1Base.
constexpr uint16_t kMixControl = 0x000;
constexpr uint16_t kInterruptStatus = 0x006;
constexpr uint16_t kVoiceSelect = 0x102;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kData16 = 0x104;
constexpr uint16_t kData8 = 0x105;
constexpr uint16_t kMemoryData = 0x107;
// A fixed port, read only to give the bus time.
constexpr uint16_t kDelayPort = 0x300;

// Voice registers, acting on the selected voice.
constexpr uint8_t kVoiceControl = 0x00;
constexpr uint8_t kFrequency = 0x01;
constexpr uint8_t kLoopStartHigh = 0x02;
constexpr uint8_t kLoopStartLow = 0x03;
constexpr uint8_t kLoopEndHigh = 0x04;
constexpr uint8_t kLoopEndLow = 0x05;
constexpr uint8_t kRampRate = 0x06;
constexpr uint8_t kRampStart = 0x07;
constexpr uint8_t kRampEnd = 0x08;
constexpr uint8_t kVolume = 0x09;
constexpr uint8_t kPositionHigh = 0x0A;
constexpr uint8_t kPositionLow = 0x0B;
constexpr uint8_t kPan = 0x0C;
constexpr uint8_t kRampControl = 0x0D;
// Global registers.
constexpr uint8_t kActiveVoices = 0x0E;
constexpr uint8_t kDmaControl = 0x41;
constexpr uint8_t kMemoryAddressLow = 0x43;
constexpr uint8_t kMemoryAddressHigh = 0x44;
constexpr uint8_t kTimerControl = 0x45;
constexpr uint8_t kSamplingControl = 0x49;
constexpr uint8_t kReset = 0x4C;
// Read numbers.
constexpr uint8_t kReadVoiceControl = 0x80;
constexpr uint8_t kReadInterruptSource = 0x8F;

// Reset register values.
constexpr uint8_t kResetHold = 0x00;
constexpr uint8_t kResetRun = 0x01;
constexpr uint8_t kResetRunDac = 0x03;
constexpr uint8_t kResetRunDacInterrupts = 0x07;

constexpr uint8_t kFifteenVoices = 0xCE;
constexpr uint8_t kFourteenVoices = 0xCD;
constexpr uint8_t kVoicesAtReset = 14;

void SelectRegister(uint8_t reg) {
  PortWrite8(static_cast<uint16_t>(gf1Base + kRegisterSelect), reg);
}

void Write8(uint8_t reg, uint8_t value) {
  SelectRegister(reg);
  PortWrite8(static_cast<uint16_t>(gf1Base + kData8), value);
}

void Write16(uint8_t reg, uint16_t value) {
  SelectRegister(reg);
  PortWrite16(static_cast<uint16_t>(gf1Base + kData16), value);
}

uint8_t Read(uint8_t readNumber) {
  SelectRegister(readNumber);
  return PortRead8(static_cast<uint16_t>(gf1Base + kData8));
}

void SelectVoice(uint8_t voice, uint8_t times) {
  for (uint8_t i = 0; i < times; ++i)
    PortWrite8(static_cast<uint16_t>(gf1Base + kVoiceSelect), voice);
}

// A card-memory address as the position registers take it: address bits 7
// to 19 in the high word, bits 0 to 6 in bits 9 to 15 of the low word.
uint16_t AddressHigh(uint32_t address) {
  return static_cast<uint16_t>((address >> 7) & 0x1FFFu);
}
uint16_t AddressLow(uint32_t address) {
  return static_cast<uint16_t>((address & 0x7Fu) << 9);
}

void SetMemoryAddress(uint32_t address) {
  Write16(kMemoryAddressLow, static_cast<uint16_t>(address & 0xFFFFu));
  Write8(kMemoryAddressHigh, static_cast<uint8_t>((address >> 16) & 0xFFu));
}

// Reads that together acknowledge whatever the chip has pending.
void AcknowledgeInterrupts() {
  PortRead8(static_cast<uint16_t>(gf1Base + kInterruptStatus));
  Read(kDmaControl);
  Read(kSamplingControl);
  Read(kReadInterruptSource);
}

void InitialiseVoice(uint8_t voice) {
  SelectVoice(voice, 1);
  Write8(kVoiceControl, 0x03);
  Write8(kRampControl, 0x03);
  Gf1ResetDelay();
  Write16(kFrequency, 0x0400);
  Write16(kLoopStartHigh, 0x0000);
  Write16(kLoopStartLow, 0x0000);
  Write16(kLoopEndHigh, 0x0000);
  Write16(kLoopEndLow, 0x0000);
  Write8(kRampRate, 0x01);
  Write8(kRampStart, 0x10);
  Write8(kRampEnd, 0xE0);
  Write16(kVolume, 0x0000);
  Write16(kPositionHigh, 0x0000);
  Write16(kPositionLow, 0x0000);
  Write8(kPan, 0x07);
}

}  // namespace

// ---- Access and probing ----------------------------------------------------

void Gf1Delay() {
  for (uint8_t i = 0; i < 7; ++i) PortRead8(kDelayPort);
}

void Gf1ResetDelay() {
  for (uint8_t i = 0; i < 7; ++i) PortRead8(static_cast<uint16_t>(gf1Base + kMemoryData));
}

void Gf1Poke(uint32_t address, uint8_t value) {
  SetMemoryAddress(address);
  PortWrite8(static_cast<uint16_t>(gf1Base + kMemoryData), value);
}

uint8_t Gf1Peek(uint32_t address) {
  SetMemoryAddress(address);
  return PortRead8(static_cast<uint16_t>(gf1Base + kMemoryData));
}

bool Gf1Probe() {
  Write8(kReset, kResetHold);
  Gf1Delay();
  Gf1Delay();
  Write8(kReset, kResetRun);
  Gf1Poke(0x000, 0xAA);
  Gf1Poke(0x100, 0x55);
  return Gf1Peek(0x000) == 0xAA;
}

void Gf1Detect() {
  for (uint8_t i = 1; i <= 8; ++i) {
    gf1Base = static_cast<uint16_t>(0x200 + 16 * i);
    if (Gf1Probe()) break;
  }
  if (!Gf1Probe()) gf1Base = 0;
}

void Gf1StartUp() {
  Gf1Detect();
}

// ---- Reset -----------------------------------------------------------------

void Gf1Reset() {
  Write8(kReset, kResetRun);
  Gf1Delay();
  Write8(kReset, kResetRunDacInterrupts);
  Write8(kActiveVoices, kFifteenVoices);
  Gf1Initialise();
}

void Gf1Initialise() {
  const uint16_t flags = SaveInterruptFlag();
  DisableInterrupts();
  Write8(kReset, kResetHold);
  for (uint8_t i = 0; i < 10; ++i) Gf1ResetDelay();
  Write8(kReset, kResetRun);
  for (uint8_t i = 0; i < 10; ++i) Gf1ResetDelay();
  Write8(kDmaControl, 0x00);
  Write8(kTimerControl, 0x00);
  Write8(kSamplingControl, 0x00);
  Write8(kActiveVoices, kFourteenVoices);
  AcknowledgeInterrupts();
  for (uint8_t v = 0; v < kVoicesAtReset; ++v) InitialiseVoice(v);
  AcknowledgeInterrupts();
  Write8(kReset, kResetRunDacInterrupts);
  RestoreInterruptFlag(flags);
}

// ---- Voice control -----------------------------------------------------------

void Gf1StopVoice(uint8_t voice) {
  SelectVoice(voice, 3);
  const uint8_t control = static_cast<uint8_t>((Read(kReadVoiceControl) & 0xDF) | 0x03);
  Write8(kVoiceControl, control);
  Gf1Delay();
  Write8(kVoiceControl, control);
}

void Gf1SetVolume(uint8_t voice, uint16_t volume) {
  SelectVoice(voice, 3);
  Write16(kVolume, volume);
}

void Gf1SetPan(uint8_t voice, uint8_t pan) {
  SelectVoice(voice, 3);
  Write8(kPan, pan);
}

void Gf1SetFrequency(uint8_t voice, uint16_t frequency) {
  SelectVoice(voice, 3);
  Write16(kFrequency, frequency);
}

void Gf1StartVoice(uint8_t voice, uint8_t mode, uint32_t position, uint32_t loopStart,
                   uint32_t loopEnd) {
  SelectVoice(voice, 2);
  Write16(kPositionHigh, AddressHigh(position));
  Write16(kPositionLow, AddressLow(position));
  Write16(kLoopStartHigh, AddressHigh(loopStart));
  Write16(kLoopStartLow, AddressLow(loopStart));
  Write16(kLoopEndHigh, AddressHigh(loopEnd));
  Write16(kLoopEndLow, AddressLow(loopEnd));
  Write8(kVoiceControl, mode);
  // Line input off, line output on, microphone off.
  PortWrite8(static_cast<uint16_t>(gf1Base + kMixControl), 0x01);
  Write8(kReset, kResetRunDac);
}

void Gf1EnableLoop(uint8_t voice) {
  SelectVoice(voice, 2);
  Write8(kVoiceControl, 0x08);
}
