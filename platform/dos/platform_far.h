// The DOS build's far-data accessor. The program is a tiny-model .COM: code,
// constants, near data and the stack share one 64 KiB segment. A far array
// lives outside it: the tables in the .farbss section linked at 0x10000 above
// the program's segment prefix, the player's blocks in DOS memory, the frame
// memory at A000h. A far array holds its start as a 32-bit offset from the
// program's segment prefix, always on a paragraph; every access is one
// inline-assembly statement through FS, so DS and ES (which the compiler's
// string instructions use) always stay on the program's own segment.
#pragma once

#include <stdint.h>

// The segment of the program's prefix (the .COM's only segment), set by the
// start-up before any C++ code runs and never changed afterwards. Declared
// const so that the compiler keeps it in a register across a whole loop.
extern "C" const uint16_t pspSegment;

template <typename T>
class FarArray {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2, "far arrays hold bytes or words");

 public:
  constexpr FarArray() : base_(nullptr) {}
  // base: an offset from the program's segment prefix, on a paragraph.
  constexpr explicit FarArray(T* base) : base_(base) {}

  T Read(uint16_t index) const {
    T value;
    if constexpr (sizeof(T) == 1) {
      asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                   : "=q"(value)
                   : "r"(Segment()), "r"(uint32_t(index)));
    } else {
      asm volatile("movw %w1, %%fs\n\tmovw %%fs:(,%2,2), %0"
                   : "=r"(value)
                   : "r"(Segment()), "r"(uint32_t(index)));
    }
    return value;
  }

  void Write(uint16_t index, T value) const {
    if constexpr (sizeof(T) == 1) {
      asm volatile("movw %w0, %%fs\n\tmovb %1, %%fs:(%2)"
                   :
                   : "r"(Segment()), "q"(value), "r"(uint32_t(index)));
    } else {
      asm volatile("movw %w0, %%fs\n\tmovw %1, %%fs:(,%2,2)"
                   :
                   : "r"(Segment()), "r"(value), "r"(uint32_t(index)));
    }
  }

  // The four bytes from element index on, in one access, the lowest address
  // in the lowest byte; the address need not be 4-aligned.
  uint32_t Read32(uint16_t index) const {
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(,%2,%c3), %0"
                 : "=r"(value)
                 : "r"(Segment()), "r"(uint32_t(index)), "i"(sizeof(T)));
    return value;
  }

  void Write32(uint16_t index, uint32_t value) const {
    asm volatile("movw %w0, %%fs\n\tmovl %1, %%fs:(,%2,%c3)"
                 :
                 : "r"(Segment()), "r"(value), "r"(uint32_t(index)), "i"(sizeof(T)));
  }

  // Fills count elements from the start with value.
  void Fill(uint32_t count, T value) const {
    for (uint32_t i = 0; i < count; ++i) Write(uint16_t(i), value);
  }

  bool IsNull() const { return base_ == nullptr; }

  // The segment at which the array starts.
  uint16_t Segment() const {
    return uint16_t(pspSegment + uint16_t(reinterpret_cast<uintptr_t>(base_) >> 4));
  }

 private:
  T* base_;
};

// Defines a zero-initialised table of count elements in the far section,
// reached through the FarArray name. The start-up zeroes the section.
#define FAR_TABLE(Type, name, count)                                         \
  alignas(16) __attribute__((section(".farbss"))) Type name##Storage[count]; \
  extern const FarArray<Type> name;                                          \
  constinit const FarArray<Type> name {                                      \
    name##Storage                                                            \
  }

// Declares a table defined with FAR_TABLE elsewhere.
#define EXTERN_FAR_TABLE(Type, name) extern const FarArray<Type> name
