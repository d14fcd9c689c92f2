// The player on a card: a virtual PC with a GF1 card, the driver pointed at
// it (no scan), the player started and a module loaded the way the show
// loads one, at transpose 12 unless told otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"

namespace support {

constexpr uint16_t kCardBase = 0x220;

// Machine options with a card at the base and nothing else changed.
pc::MachineOptions CardOptions(uint16_t base = kCardBase);

class ModuleOnCard {
 public:
  // The machine is current, the player started; no module is loaded yet.
  explicit ModuleOnCard(uint16_t base = kCardBase);

  // Loads a copy of the image (kept for as long as this lives) and then sets
  // transpose.
  void Load(const std::vector<uint8_t>& image, int8_t transpose = 12);
  void LoadBuiltIn();

  host::VirtualPc& pc() { return pc_; }
  pc::Machine& machine() { return pc_.machine(); }
  pc::Gf1Chip& card() { return *pc_.machine().card(); }

 private:
  host::VirtualPc pc_;
  std::vector<uint8_t> image_;
};

}  // namespace support
