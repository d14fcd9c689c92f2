// The DOS build's far-data accessor. The program is a tiny-model .COM: code,
// constants, near data and the stack share one 64 KiB segment. A far array
// lives outside it: the tables in the .farbss section linked at 0x10000 above
// the program's segment prefix, the player's blocks in DOS memory, the frame
// memory at A000h. A far array starts at offset 0 of its own segment; every
// access is one inline-assembly statement that loads FS from the array and
// goes through it, so DS and ES (which the compiler's string instructions
// use) always stay on the program's own segment.
#pragma once

#include <stdint.h>

// The segment of the program's prefix (the .COM's only segment), set by the
// start-up before any C++ code runs and never changed afterwards. Declared
// const so that the compiler keeps it in a register across a whole loop.
extern "C" const uint16_t pspSegment;

// A byte offset into a far array as loops step it on: as wide as an address,
// so that stepping it needs no wrap or extension.
using FarOffset = uintptr_t;

template <typename T>
class FarArray {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2, "far arrays hold bytes or words");

 public:
  constexpr FarArray() : link_(nullptr), segment_(0) {}
  // A table in the far section at its link address (an offset from the
  // program's segment prefix, on a paragraph); the start-up sets its segment.
  constexpr explicit FarArray(T* link) : link_(link), segment_(0) {}
  // An array that starts at offset 0 of the segment.
  static FarArray AtSegment(uint16_t segment) {
    FarArray array;
    array.segment_ = segment;
    return array;
  }

  // Loaded zero-extended to 32 bits, as the compiler would extend an index.
  T Read(uint16_t index) const {
    uint32_t value;
    if constexpr (sizeof(T) == 1) {
      asm volatile("movw %1, %%fs\n\tmovzbl %%fs:(%2), %0"
                   : "=r"(value)
                   : "m"(segment_), "r"(uint32_t(index)));
      __builtin_assume(value < 0x100);
    } else {
      asm volatile("movw %1, %%fs\n\tmovzwl %%fs:(,%2,2), %0"
                   : "=r"(value)
                   : "m"(segment_), "r"(uint32_t(index)));
      __builtin_assume(value < 0x10000);
    }
    return T(value);
  }

  void Write(uint16_t index, T value) const {
    if constexpr (sizeof(T) == 1) {
      asm volatile("movw %0, %%fs\n\tmovb %1, %%fs:(%2)"
                   :
                   : "m"(segment_), "q"(value), "r"(uint32_t(index)));
    } else {
      asm volatile("movw %0, %%fs\n\tmovw %1, %%fs:(,%2,2)"
                   :
                   : "m"(segment_), "r"(value), "r"(uint32_t(index)));
    }
  }

  // The four bytes from element index on, in one access, the lowest address
  // in the lowest byte; the address need not be 4-aligned.
  uint32_t Read32(uint16_t index) const {
    uint32_t value;
    asm volatile("movw %1, %%fs\n\tmovl %%fs:(,%2,%c3), %0"
                 : "=r"(value)
                 : "m"(segment_), "r"(uint32_t(index)), "i"(sizeof(T)));
    return value;
  }

  void Write32(uint16_t index, uint32_t value) const {
    asm volatile("movw %0, %%fs\n\tmovl %1, %%fs:(,%2,%c3)"
                 :
                 : "m"(segment_), "r"(value), "r"(uint32_t(index)), "i"(sizeof(T)));
  }

  // Byte-offset forms for loops that step through an array: the four bytes
  // at byte offset (not element) offset, below 65,536, read in one access;
  // and written at offset and at offset + Apart through one segment load.
  // The offsets go in SI and DI as 16-bit addresses: no zero extension.
  uint32_t Read32At(FarOffset offset) const {
    uint32_t value;
    asm volatile("movw %1, %%fs\n\tmovl %%fs:(%2), %0"
                 : "=r"(value)
                 : "m"(segment_), "S"(uint16_t(offset)));
    return value;
  }

  template <uint16_t Apart>
  void Write32TwiceAt(FarOffset offset, uint32_t value) const {
    asm volatile("movw %0, %%fs\n\tmovl %1, %%fs:(%2)\n\tmovl %1, %%fs:%c3(%2)"
                 :
                 : "m"(segment_), "r"(value), "D"(uint16_t(offset)), "i"(Apart));
  }

  // Copies count bytes (a multiple of 16) from source's element from on to
  // element to on of this array, four at a time; the two must not overlap.
  void CopyFrom(uint16_t to, const FarArray& source, uint16_t from, uint16_t count) const {
    static_assert(sizeof(T) == 1, "runs are copied between byte arrays");
    for (uint16_t i = 0; i < count; i = uint16_t(i + 4)) {
      Write32(uint16_t(to + i), source.Read32(uint16_t(from + i)));
    }
  }

  // Held reads, for a run of reads from one array among accesses to others:
  // Hold loads the array's segment into a register of its own (GS), which no
  // other accessor touches, and ReadHeld reads through it without loading it
  // again. Every ReadHeld must follow a Hold of the same array, with no Hold
  // of another array between them.
  void Hold() const { asm volatile("movw %0, %%gs" : : "m"(segment_)); }

  T ReadHeld(uint16_t index) const {
    uint32_t value;
    if constexpr (sizeof(T) == 1) {
      // A 16-bit address in BX: the index needs no zero extension.
      asm volatile("movzbl %%gs:(%1), %0" : "=r"(value) : "b"(index));
      __builtin_assume(value < 0x100);
    } else {
      asm volatile("movzwl %%gs:(,%1,2), %0" : "=r"(value) : "r"(uint32_t(index)));
      __builtin_assume(value < 0x10000);
    }
    return T(value);
  }

  uint32_t Read32Held(uint16_t index) const {
    uint32_t value;
    asm volatile("movl %%gs:(,%1,%c2), %0" : "=r"(value) : "r"(uint32_t(index)), "i"(sizeof(T)));
    return value;
  }

  // Fills count elements from the start with value.
  void Fill(uint32_t count, T value) const {
    for (uint32_t i = 0; i < count; ++i) Write(uint16_t(i), value);
  }

  bool IsNull() const { return segment_ == 0; }

  // The segment at which the array starts.
  uint16_t Segment() const { return segment_; }

 private:
  T* link_;
  // Every access loads FS from here: a memory operand, so that no register
  // is held for it. Mutable: the start-up writes it into the constant tables
  // (the .fartables section) before any C++ code runs.
  mutable uint16_t segment_;
};

// The start-up's view of an accessor in .fartables: the link address at
// offset 0, the segment at offset 4, 8 bytes in all.
static_assert(sizeof(FarArray<uint8_t>) == 8 && sizeof(FarArray<uint16_t>) == 8);

// Defines a zero-initialised table of count elements in the far section,
// reached through the FarArray name. The start-up zeroes the section.
#define FAR_TABLE(Type, name, count)                                           \
  alignas(16) __attribute__((section(".farbss"))) Type name##Storage[count];   \
  extern const FarArray<Type> name;                                            \
  __attribute__((section(".fartables"))) constinit const FarArray<Type> name { \
    name##Storage                                                              \
  }

// Declares a table defined with FAR_TABLE elsewhere.
#define EXTERN_FAR_TABLE(Type, name) extern const FarArray<Type> name
