// The emulated PC's I/O bus: devices claim port ranges; an unclaimed port
// ignores writes and reads 0xFF, as on an ISA bus.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pc/clock.h"

namespace pc {

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t Read8(uint16_t port) = 0;
  virtual void Write8(uint16_t port, uint8_t value) = 0;
  // One 16-bit bus write; by default the low byte goes to port and the high
  // byte to port + 1.
  virtual void Write16(uint16_t port, uint16_t value);
};

struct PortAccess {
  enum Kind : uint8_t { kRead8, kWrite8, kWrite16 };
  Kind kind;
  uint16_t port;
  uint16_t value;  // the value written, or the value read
  Nanoseconds time;
};

class PortBus {
 public:
  PortBus();
  // Claims ports first to last (inclusive) for the device.
  void Claim(uint16_t first, uint16_t last, PortDevice* device);
  void Release(PortDevice* device);

  // Every port access of the program comes here: kept inline.
  uint8_t Read8(uint16_t port) {
    PortDevice* device = devices_[port];
    const uint8_t value = device ? device->Read8(port) : 0xFF;
    if (observer_) Observe(PortAccess::kRead8, port, value);
    return value;
  }
  void Write8(uint16_t port, uint8_t value) {
    if (PortDevice* device = devices_[port]) device->Write8(port, value);
    if (observer_) Observe(PortAccess::kWrite8, port, value);
  }
  void Write16(uint16_t port, uint16_t value);

  // Sees every access after it has happened (tests); time from the clock.
  void SetObserver(std::function<void(const PortAccess&)> observer, const Clock* clock);

 private:
  void Observe(PortAccess::Kind kind, uint16_t port, uint16_t value);

  std::vector<PortDevice*> devices_;
  std::function<void(const PortAccess&)> observer_;
  const Clock* clock_ = nullptr;
};

// Records every bus access, for tests of port traffic.
class PortRecorder {
 public:
  void Attach(PortBus& bus, const Clock* clock);
  void Clear() { accesses.clear(); }
  std::vector<PortAccess> accesses;
  // Accesses of one kind and port.
  size_t Count(PortAccess::Kind kind, uint16_t port) const;
  std::vector<PortAccess> Writes() const;  // 8- and 16-bit writes only
};

}  // namespace pc
