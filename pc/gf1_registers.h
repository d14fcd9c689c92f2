// The GF1 card's register map: its ports as offsets from the base port, the
// numbers its register-select port takes, and the bits of the registers that
// the emulated chip acts on. The chip, its tests and the driver's tests name
// registers only through this header.
#pragma once

#include <cstdint>

namespace pc::gf1 {

// ---- Ports, as offsets from the card's base port ----
// The card decodes base + 0x000 to 0x00F and base + 0x100 to 0x10F.
constexpr uint16_t kLowPortBlock = 0x000;
constexpr uint16_t kHighPortBlock = 0x100;
constexpr uint16_t kPortBlockLast = 0x00F;

constexpr uint16_t kMixControlPort = 0x000;
constexpr uint16_t kInterruptStatusPort = 0x006;
constexpr uint16_t kVoiceSelectPort = 0x102;
constexpr uint16_t kRegisterSelectPort = 0x103;
// A 16-bit data word, or its low byte alone (only latched).
constexpr uint16_t kDataLowPort = 0x104;
// An 8-bit register's data, or a 16-bit register's high byte (executes).
constexpr uint16_t kDataHighPort = 0x105;
constexpr uint16_t kMemoryDataPort = 0x107;

// ---- Register numbers ----
// Voice registers act on the selected voice.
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
constexpr uint8_t kLastVoiceRegister = kRampControl;
// Global registers.
constexpr uint8_t kActiveVoices = 0x0E;
constexpr uint8_t kFirstGlobal = 0x40;
constexpr uint8_t kDmaControl = 0x41;
constexpr uint8_t kDmaAddress = 0x42;
constexpr uint8_t kMemoryAddressLow = 0x43;
constexpr uint8_t kMemoryAddressHigh = 0x44;
constexpr uint8_t kTimerControl = 0x45;
constexpr uint8_t kSamplingControl = 0x49;
constexpr uint8_t kReset = 0x4C;
// The read number of a synthesiser register is its number plus kReadOffset.
constexpr uint8_t kReadOffset = 0x80;
constexpr uint8_t kInterruptSource = 0x8F;

constexpr uint8_t ReadNumber(uint8_t reg) {
  return static_cast<uint8_t>(reg + kReadOffset);
}

// Registers that take the whole 16-bit data word; the others take the byte
// at kDataHighPort.
constexpr bool IsWideRegister(uint8_t reg) {
  switch (reg) {
    case kFrequency:
    case kLoopStartHigh:
    case kLoopStartLow:
    case kLoopEndHigh:
    case kLoopEndLow:
    case kVolume:
    case kPositionHigh:
    case kPositionLow:
    case kDmaAddress:
    case kMemoryAddressLow:
      return true;
    default:
      return false;
  }
}

// ---- Bits ----
// Voice control.
constexpr uint8_t kVoiceStopped = 0x01;
constexpr uint8_t kVoiceStop = 0x02;
constexpr uint8_t kVoiceLoop = 0x08;
constexpr uint8_t kVoiceBidirectional = 0x10;
constexpr uint8_t kVoiceLoopInterrupt = 0x20;
constexpr uint8_t kVoiceBackwards = 0x40;
constexpr uint8_t kVoiceInterruptPending = 0x80;
// Reset register.
constexpr uint8_t kResetRun = 0x01;
constexpr uint8_t kResetDacOutput = 0x02;
constexpr uint8_t kResetInterrupts = 0x04;
// Mix control.
constexpr uint8_t kMixLineInputOff = 0x01;
constexpr uint8_t kMixLineOutputOff = 0x02;
// Interrupt status port: a voice has reached its loop end.
constexpr uint8_t kStatusVoiceInterrupt = 0x20;
// Interrupt source register: bit 7 clear with the voice in bits 0 to 4 for a
// voice at its loop end; all three top bits set when none is pending.
constexpr uint8_t kSourceVoiceAtLoopEnd = 0x60;
constexpr uint8_t kSourceNone = 0xE0;
// DMA control and sampling control: an interrupt has come (reading clears it).
constexpr uint8_t kInterruptCame = 0x40;

// Register values at power-up.
constexpr uint8_t kPowerUpVoiceControl = kVoiceStopped | kVoiceStop;
constexpr uint16_t kPowerUpFrequency = 0x0400;
constexpr uint8_t kPowerUpPan = 7;
constexpr uint8_t kPowerUpRampControl = 0x03;
constexpr uint8_t kPowerUpActiveVoices = 0xCD;  // 14 voices
constexpr uint8_t kPowerUpMixControl = 0x0B;

}  // namespace pc::gf1
