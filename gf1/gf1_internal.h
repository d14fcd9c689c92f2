// The GF1 driver's own steps, called only inside the driver; tests may call
// them to check each on its own.
#pragma once

#include <stdint.h>

// Seven reads of base + 0x107.
void Gf1ResetDelay();
// The start-up's test of the card at the current gf1Base.
bool Gf1Probe();
// The start-up's scan of 0x210 to 0x280; sets gf1Base.
void Gf1Detect();
// The part of Gf1Reset that runs with interrupts masked.
void Gf1Initialise();
