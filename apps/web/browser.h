// What the web program asks of the page around it (tavakirulo_page.js): the
// audio clock, the audio output, keys, and a way to let the browser run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/clock.h"

namespace web {

// The card's output rate with 14 active voices, the rate of the page's audio.
constexpr uint32_t kAudioRate = 44100;

// Emulated time of the audio the page has played so far (what pacing
// follows), and of the audio a listener hears now: played less the output's
// latency (what the picture follows).
pc::Nanoseconds PlayedTime();
pc::Nanoseconds HeardTime();
// Queues the card's output (interleaved stereo) or silence for playing.
void PlayAudio(const int16_t* stereo, size_t frames);
void PlaySilence(size_t frames);
// No more audio follows: the page plays out what it has.
void EndAudio();
// Whether everything handed over has been played (a stepped clock: whether
// it stands at the given emulated time or later).
bool PlayedOut(pc::Nanoseconds end);
// The next key the viewer pressed, as the BIOS's scan code and character
// word, or -1.
int TakeKey();
// Returns once the browser has moved on: a display frame, or audio played.
void YieldToBrowser();

}  // namespace web
