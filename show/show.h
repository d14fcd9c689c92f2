// Show control: the main line and the tick service.
#pragma once

#include <stdint.h>

#include "effects/tick_count.h"  // EffectTickCount, counted here
#include "platform/platform.h"

extern uint8_t tickDivider;
extern FarAddress savedTickVector;
// True from the moment InstallTickService has saved the old vector until
// RemoveTickService has put it back.
extern bool tickServiceInstalled;

extern uint16_t currentEffect;
extern uint16_t previousEffect;
// previousEffect before the first pick: no pick gives it, so the first pick
// is always taken.
constexpr uint16_t kNoEffectYet = 99;
extern uint16_t effectsShown;

constexpr uint16_t kShowTimerDivisor = 23855;  // 50.018 ticks per second
constexpr uint16_t kRestoredTimerDivisor = 0xFFFF;

void SetTimerDivisor(uint16_t divisor);
void InstallTickService();
void RemoveTickService();
void TickHandler();
