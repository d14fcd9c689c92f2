#include "tests/support/module_on_card.h"

#include "gf1/gf1.h"
#include "player/player.h"

namespace support {

pc::MachineOptions CardOptions(uint16_t base) {
  pc::MachineOptions options;
  options.cardBase = base;
  return options;
}

ModuleOnCard::ModuleOnCard(uint16_t base) : pc_(CardOptions(base)) {
  gf1Base = base;  // the card is known; no need to scan for it
  InitPlayer();
}

void ModuleOnCard::Load(const std::vector<uint8_t>& image, int8_t shift) {
  image_ = image;
  ModuleImage = image_.data();
  ModuleImageSize = uint32_t(image_.size());
  LoadModule();
  transpose = shift;
}

void ModuleOnCard::LoadBuiltIn() {
  ModuleImage = BuiltInModule;
  LoadModule();
  transpose = 12;
}

}  // namespace support
