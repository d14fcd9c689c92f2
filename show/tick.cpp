// The tick service: timer channel 0 at 50.018 Hz through vector 1Ch, counting
// the effects' ticks and playing a row of music on every second tick.

#include "effects/tick_count.h"
#include "player/player.h"
#include "show/show.h"

SharedWord EffectTickCount;
uint8_t tickDivider;
FarAddress savedTickVector;
bool tickServiceInstalled;

namespace {
constexpr uint8_t kTimerVector = 0x1C;
constexpr uint16_t kTimerControlPort = 0x43;
constexpr uint16_t kTimerChannel0Port = 0x40;
constexpr uint8_t kChannel0SquareWave = 0x36;
constexpr uint16_t kInterruptControllerPort = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;
}  // namespace

void SetTimerDivisor(uint16_t divisor) {
  PortWrite8(kTimerControlPort, kChannel0SquareWave);
  PortWrite8(kTimerChannel0Port, static_cast<uint8_t>(divisor & 0xFF));
  PortWrite8(kTimerChannel0Port, static_cast<uint8_t>(divisor >> 8));
}

void InstallTickService() {
  tickDivider = 0;
  SetTimerDivisor(kShowTimerDivisor);
  savedTickVector = GetInterruptVector(kTimerVector);
  // From here on the vector to put back is known, so an early end of the
  // program can always remove the service.
  tickServiceInstalled = true;
  SetInterruptVector(kTimerVector, InterruptEntryFor(TickHandler));
}

void RemoveTickService() {
  SetInterruptVector(kTimerVector, savedTickVector);
  SetTimerDivisor(kRestoredTimerDivisor);
  tickServiceInstalled = false;
}

// Runs in interrupt context; the platform's entry has saved the interrupted
// state and given it the program's data.
void TickHandler() {
  EffectTickCount.Store(static_cast<uint16_t>(EffectTickCount.Load() + 1));
  ++tickDivider;
  if (tickDivider == 2 && soundPresent) {
    PlayRow();
    tickDivider = 0;
  }
  PortWrite8(kInterruptControllerPort, kEndOfInterrupt);
}
