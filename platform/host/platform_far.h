// The host's far-data accessor: on a flat address space a far array is a
// plain pointer, and every access compiles to one load or store.
#pragma once

#include <stdint.h>

// A byte offset into a far array as loops step it on: as wide as an address,
// so that stepping it needs no wrap or extension.
using FarOffset = uintptr_t;

template <typename T>
class FarArray {
 public:
  constexpr FarArray() : base_(nullptr) {}
  constexpr explicit FarArray(T* base) : base_(base) {}

  T Read(uint16_t index) const { return base_[index]; }
  void Write(uint16_t index, T value) const { base_[index] = value; }
  // The four bytes from element index on, in one access, the lowest address
  // in the lowest byte; the address need not be 4-aligned.
  uint32_t Read32(uint16_t index) const {
    uint32_t value;
    __builtin_memcpy(&value, base_ + index, 4);
    return value;
  }
  void Write32(uint16_t index, uint32_t value) const { __builtin_memcpy(base_ + index, &value, 4); }
  // Byte-offset forms for loops that step through an array: the four bytes
  // at byte offset (not element) offset, below 65,536; and written at offset
  // and at offset + Apart.
  uint32_t Read32At(FarOffset offset) const {
    uint32_t value;
    __builtin_memcpy(&value, reinterpret_cast<const unsigned char*>(base_) + offset, 4);
    return value;
  }
  template <uint16_t Apart>
  void Write32TwiceAt(FarOffset offset, uint32_t value) const {
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(base_) + offset;
    __builtin_memcpy(bytes, &value, 4);
    __builtin_memcpy(bytes + Apart, &value, 4);
  }
  // Copies count bytes (a multiple of 16) from source's element from on to
  // element to on of this array; the two must not overlap.
  void CopyFrom(uint16_t to, const FarArray& source, uint16_t from, uint16_t count) const {
    static_assert(sizeof(T) == 1, "runs are copied between byte arrays");
    for (uint16_t i = 0; i < count; i = static_cast<uint16_t>(i + 16)) {
      __builtin_memcpy(base_ + to + i, source.base_ + from + i, 16);
    }
  }
  // Held reads (on a segmented machine, through a segment register loaded
  // once by Hold): every ReadHeld must follow a Hold of the same array, with
  // no Hold of another array between them. Here they are plain reads.
  void Hold() const {}
  T ReadHeld(uint16_t index) const { return base_[index]; }
  uint32_t Read32Held(uint16_t index) const { return Read32(index); }
  // Fills count elements from the start with value.
  void Fill(uint32_t count, T value) const {
    if constexpr (sizeof(T) == 1) {
      __builtin_memset(base_, static_cast<unsigned char>(value), count);
    } else {
      for (uint32_t i = 0; i < count; ++i) base_[i] = value;
    }
  }
  bool IsNull() const { return base_ == nullptr; }
  // Host side only: the flat address behind the array.
  T* Address() const { return base_; }

 private:
  T* base_;
};

// Defines a zero-initialised table of count elements outside the program's
// near data, reached through the FarArray name.
#define FAR_TABLE(Type, name, count)     \
  alignas(16) Type name##Storage[count]; \
  extern const FarArray<Type> name;      \
  constinit const FarArray<Type> name {  \
    name##Storage                        \
  }

// Declares a table defined with FAR_TABLE elsewhere.
#define EXTERN_FAR_TABLE(Type, name) extern const FarArray<Type> name
