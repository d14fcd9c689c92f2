// The clock that times the effects: ticks counted by the tick service
// (show/tick.cpp) in interrupt context, read by the renderer once per frame
// and set to 0 by the main line before each picked effect.
#pragma once

#include "platform/platform.h"

extern SharedWord EffectTickCount;
