#include "tests/support/card.h"

namespace support {

using namespace pc::gf1;

Card::Card(const pc::Clock& clock, uint16_t cardBase) : base(cardBase), chip(clock) {
  chip.Attach(bus, base);
}

void Card::Reg8(uint8_t reg, uint8_t value) {
  bus.Write8(Port(kRegisterSelectPort), reg);
  bus.Write8(Port(kDataHighPort), value);
}

void Card::Reg16(uint8_t reg, uint16_t value) {
  bus.Write8(Port(kRegisterSelectPort), reg);
  bus.Write16(Port(kDataLowPort), value);
}

uint8_t Card::ReadReg(uint8_t number, bool low) {
  bus.Write8(Port(kRegisterSelectPort), number);
  return bus.Read8(Port(low ? kDataLowPort : kDataHighPort));
}

void Card::Select(uint8_t voice) {
  bus.Write8(Port(kVoiceSelectPort), voice);
}

void Card::Poke(uint32_t address, uint8_t value) {
  Reg16(kMemoryAddressLow, uint16_t(address & 0xFFFF));
  Reg8(kMemoryAddressHigh, uint8_t(address >> 16));
  bus.Write8(Port(kMemoryDataPort), value);
}

uint8_t Card::Peek(uint32_t address) {
  Reg16(kMemoryAddressLow, uint16_t(address & 0xFFFF));
  Reg8(kMemoryAddressHigh, uint8_t(address >> 16));
  return bus.Read8(Port(kMemoryDataPort));
}

void Card::Run() {
  Reg8(kReset, kResetRun | kResetDacOutput);
  bus.Write8(Port(kMixControlPort), kMixLineInputOff);
}

void Card::Play(uint8_t voice, uint8_t mode, uint32_t position, uint32_t start, uint32_t end,
                uint16_t frequency, uint16_t volume, uint8_t pan) {
  Select(voice);
  Reg16(kFrequency, frequency);
  Reg16(kVolume, volume);
  Reg8(kPan, pan);
  Reg16(kPositionHigh, uint16_t(position >> 16));
  Reg16(kPositionLow, uint16_t(position));
  Reg16(kLoopStartHigh, uint16_t(start >> 16));
  Reg16(kLoopStartLow, uint16_t(start));
  Reg16(kLoopEndHigh, uint16_t(end >> 16));
  Reg16(kLoopEndLow, uint16_t(end));
  Reg8(kVoiceControl, mode);
}

}  // namespace support
