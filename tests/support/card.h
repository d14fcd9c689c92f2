// A GF1 card on a bus of its own, driven port by port through the register
// protocol: for the chip's tests, the live audio test and the mixer's
// benchmark.
#pragma once

#include <cstdint>

#include "pc/clock.h"
#include "pc/gf1_chip.h"
#include "pc/gf1_registers.h"
#include "pc/port_bus.h"

namespace support {

class Card {
 public:
  static constexpr uint16_t kBase = 0x240;

  explicit Card(const pc::Clock& clock, uint16_t base = kBase);

  // The port at an offset from the card's base.
  uint16_t Port(uint16_t offset) const { return uint16_t(base + offset); }
  // An 8-bit register through the high data port; a 16-bit one as a word
  // write to the low data port.
  void Reg8(uint8_t reg, uint8_t value);
  void Reg16(uint8_t reg, uint16_t value);
  // Reads a register by its read number, from the high data port or the low.
  uint8_t ReadReg(uint8_t number, bool low = false);
  void Select(uint8_t voice);
  void Poke(uint32_t address, uint8_t value);
  uint8_t Peek(uint32_t address);
  // Runs the chip with its DAC on and the line output on.
  void Run();
  // Plays a voice: positions in 1/512 sample, the addresses split as the
  // chip takes them, the control register last.
  void Play(uint8_t voice, uint8_t mode, uint32_t position, uint32_t start, uint32_t end,
            uint16_t frequency, uint16_t volume, uint8_t pan);

  const uint16_t base;
  pc::PortBus bus;
  pc::Gf1Chip chip;
};

}  // namespace support
