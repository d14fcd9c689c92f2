#include "pc/port_bus.h"

#include <algorithm>

namespace pc {

void PortDevice::Write16(uint16_t port, uint16_t value) {
  Write8(port, static_cast<uint8_t>(value & 0xFF));
  Write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

PortBus::PortBus() : devices_(0x10000, nullptr) {}

void PortBus::Claim(uint16_t first, uint16_t last, PortDevice* device) {
  for (uint32_t p = first; p <= last; ++p) devices_[p] = device;
}

void PortBus::Release(PortDevice* device) {
  std::replace(devices_.begin(), devices_.end(), device, static_cast<PortDevice*>(nullptr));
}

void PortBus::Observe(PortAccess::Kind kind, uint16_t port, uint16_t value) {
  observer_({kind, port, value, clock_ ? clock_->Now() : 0});
}

void PortBus::Write16(uint16_t port, uint16_t value) {
  // The device decoding the low address takes the whole cycle; with none
  // there, the high byte may still reach a device at port + 1.
  if (PortDevice* device = devices_[port]) {
    device->Write16(port, value);
  } else if (PortDevice* high = devices_[static_cast<uint16_t>(port + 1)]) {
    high->Write8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
  }
  if (observer_) Observe(PortAccess::kWrite16, port, value);
}

void PortBus::SetObserver(std::function<void(const PortAccess&)> observer, const Clock* clock) {
  observer_ = std::move(observer);
  clock_ = clock;
}

void PortRecorder::Attach(PortBus& bus, const Clock* clock) {
  bus.SetObserver([this](const PortAccess& a) { accesses.push_back(a); }, clock);
}

size_t PortRecorder::Count(PortAccess::Kind kind, uint16_t port) const {
  return static_cast<size_t>(
      std::count_if(accesses.begin(), accesses.end(),
                    [&](const PortAccess& a) { return a.kind == kind && a.port == port; }));
}

std::vector<PortAccess> PortRecorder::Writes() const {
  std::vector<PortAccess> out;
  for (const PortAccess& a : accesses)
    if (a.kind != PortAccess::kRead8) out.push_back(a);
  return out;
}

}  // namespace pc
