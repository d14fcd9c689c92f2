// The host's far-data accessor: on a flat address space a far array is a
// plain pointer, and every access compiles to one load or store.
#pragma once

#include <stdint.h>

template <typename T>
class FarArray {
 public:
  constexpr FarArray() : base_(nullptr) {}
  constexpr explicit FarArray(T* base) : base_(base) {}

  T Read(uint16_t index) const { return base_[index]; }
  void Write(uint16_t index, T value) const { base_[index] = value; }
  // Fills count elements from the start with value.
  void Fill(uint32_t count, T value) const {
    for (uint32_t i = 0; i < count; ++i) base_[i] = value;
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
