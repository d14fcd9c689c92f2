// The 8259 programmable interrupt controller.
#pragma once

#include <atomic>
#include <cstdint>

#include "pc/port_bus.h"

namespace pc {

// The master 8259's command port; only end-of-interrupt commands are counted.
class Pic : public PortDevice {
 public:
  uint8_t Read8(uint16_t port) override;
  void Write8(uint16_t port, uint8_t value) override;
  uint64_t EndOfInterrupts() const { return eois_.load(); }

 private:
  std::atomic<uint64_t> eois_{0};
};

}  // namespace pc
