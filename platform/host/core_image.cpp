// Brings the core's globals back to their load-time state: the core is a
// shared library, and its writable segment is copied once before main runs.
#include <link.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/host/program.h"

namespace host {

namespace {

struct CoreSegment {
  uintptr_t start = 0;
  size_t size = 0;
};

struct CoreImage {
  std::vector<CoreSegment> segments;
  std::vector<std::vector<uint8_t>> contents;
  bool taken = false;
};

CoreImage& Image() {
  static CoreImage image;
  return image;
}

// The whole data segment is copied, the address sanitizer's red zones between
// globals included, so the copy must not be checked, nor become a call of
// memcpy (which the sanitizer checks): word by word, with an empty asm
// statement that keeps the compiler from seeing a memcpy in the loop.
__attribute__((no_sanitize("address", "thread", "undefined"))) void CopyBytes(uint8_t* to,
                                                                              const uint8_t* from,
                                                                              size_t size) {
  size_t i = 0;
  for (; i < size && (reinterpret_cast<uintptr_t>(to + i) & 7) != 0; ++i) to[i] = from[i];
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    __builtin_memcpy(&word, from + i, 8);
    __builtin_memcpy(to + i, &word, 8);
    asm volatile("" ::: "memory");
  }
  for (; i < size; ++i) to[i] = from[i];
}

int FindCore(dl_phdr_info* info, size_t, void* data) {
  auto* image = static_cast<CoreImage*>(data);
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libtavakirulo_core")) return 0;
  uintptr_t relroEnd = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_GNU_RELRO) {
      const uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
      relroEnd = (end + 4095) & ~uintptr_t{4095};
    }
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    const uintptr_t end = start + ph.p_memsz;
    if (relroEnd > start && relroEnd <= end) start = relroEnd;
    if (end > start) image->segments.push_back({start, end - start});
  }
  return 1;
}

void TakeCoreImage() {
  CoreImage& image = Image();
  if (!image.taken) {
    dl_iterate_phdr(FindCore, &image);
    if (image.segments.empty()) throw std::runtime_error("the core library is not loaded");
    for (const CoreSegment& s : image.segments) {
      image.contents.emplace_back(s.size);
      CopyBytes(image.contents.back().data(), reinterpret_cast<const uint8_t*>(s.start), s.size);
    }
    image.taken = true;
  }
}

// The core's data as the loader left it, taken before main runs.
[[maybe_unused]] const bool kCoreImageTaken = (TakeCoreImage(), true);

}  // namespace

void ReloadCoreImage() {
  CoreImage& image = Image();
  for (size_t i = 0; i < image.segments.size(); ++i)
    CopyBytes(reinterpret_cast<uint8_t*>(image.segments[i].start), image.contents[i].data(),
              image.segments[i].size);
}

}  // namespace host
