// Small helpers for the DOS build's own code: DOS and BIOS calls, far bytes
// at fixed segments. 386 code in 16-bit segments; DS = ES = SS = CS outside
// these statements.
#pragma once

#include <stdint.h>

namespace dos {

// The registers of a DOS or BIOS call, as given and as returned.
struct Registers {
  uint16_t ax, bx, cx, dx, si, di;
  bool carry;
};

// INT 21h with the given registers; ES stays on the program's segment.
inline void Int21(Registers& r) {
  bool carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "int $0x21\n\t"
      "popl %%ebp"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
      :
      : "memory");
  r.carry = carry;
}

// INT 10h, the video BIOS. Some BIOSes do not keep BP, so it is saved.
inline void Int10(Registers& r) {
  asm volatile(
      "pushl %%ebp\n\t"
      "int $0x10\n\t"
      "popl %%ebp"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
      :
      : "cc", "memory");
}

// One byte or word at segment:offset.
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "rm"(segment), "r"(uint32_t(offset)));
  return value;
}
inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "rm"(segment), "r"(uint32_t(offset)));
  return value;
}
inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %1, %%fs:(%2)"
               :
               : "rm"(segment), "r"(value), "r"(uint32_t(offset))
               : "memory");
}
inline void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %1, %%fs:(%2)"
               :
               : "rm"(segment), "q"(value), "r"(uint32_t(offset))
               : "memory");
}

inline uint16_t CodeSegment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// The BIOS's count of timer ticks since midnight (0040:006Ch, low word).
inline uint16_t BiosTicks() {
  return PeekWord(0x0040, 0x006C);
}

}  // namespace dos
