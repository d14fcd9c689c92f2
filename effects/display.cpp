// Display access: the video BIOS's mode set, the VGA DAC and the retrace bit
// of input status register 1.

#include "effects/effects.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;
constexpr uint16_t kInputStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetraceBit = 0x08;

}  // namespace

void SetVideoMode(uint8_t mode) {
  BiosSetVideoMode(mode);
}

// The index is written on every call, so nothing relies on the DAC's advance.
void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
  PortWrite8(kDacWriteIndexPort, index);
  PortWrite8(kDacDataPort, red);
  PortWrite8(kDacDataPort, green);
  PortWrite8(kDacDataPort, blue);
}

// Returns at the start of a vertical retrace; inside one, waits for the next.
void WaitRetrace() {
  while ((PortRead8(kInputStatusPort) & kVerticalRetraceBit) != 0) {
  }
  while ((PortRead8(kInputStatusPort) & kVerticalRetraceBit) == 0) {
  }
}
