/*
 * Counts end-of-interrupt commands atomically; every read returns zero.
 */
#include "pc/pic.h"

namespace pc {

uint8_t Pic::Read8(uint16_t) {
  return 0x00;
}

void Pic::Write8(uint16_t port, uint8_t value) {
  if (port == 0x20 && value == 0x20) eois_.fetch_add(1);
}

}  // namespace pc
