#include "apps/web/presenter.h"

#include <algorithm>
#include <cstring>

#include "apps/web/browser.h"
#include "pc/gf1_chip.h"

namespace web {

namespace {

using pc::Vga;

// Output frames of the given rate that start before time t.
uint64_t FramesBefore(pc::Nanoseconds t, uint32_t rate) {
  if (t <= 0) return 0;
  return static_cast<uint64_t>((t * int64_t{rate} + pc::kSecond - 1) / pc::kSecond);
}

uint32_t Expand(pc::Rgb6 c) {
  return static_cast<uint32_t>(pc::Vga::Expand6(c.r)) << 16 |
         static_cast<uint32_t>(pc::Vga::Expand6(c.g)) << 8 | pc::Vga::Expand6(c.b);
}

}  // namespace

Presenter::Presenter(host::VirtualPc& pc) : pc_(pc), vga_(pc.machine().vga()) {
  pc::Machine& machine = pc_.machine();
  advance_ = machine.waitUntil;
  machine.waitUntil = [this](pc::Nanoseconds t) { Wait(t); };
  vga_.onRetrace = [this](int64_t frame) { Presented(frame); };
  machine.onModeSet = [this] { last_.valid = false; };
}

Presenter::~Presenter() {
  pc::Machine& machine = pc_.machine();
  machine.waitUntil = advance_;
  vga_.onRetrace = nullptr;
  machine.onModeSet = nullptr;
}

void Presenter::Wait(pc::Nanoseconds t) {
  TakeKeys();
  EmitUntil(t, false);
  advance_(t);
}

// Every refresh that starts before the limit (or at it) shows the screen as
// it stands: only the foreground changes it, and it is waiting. Time moves
// to each refresh before it is handed on, so that the audio up to it exists.
void Presenter::EmitUntil(pc::Nanoseconds limit, bool inclusive) {
  for (;;) {
    const pc::Nanoseconds start = pc::Vga::RetraceStart(next_);
    if (inclusive ? start > limit : start >= limit) break;
    if (start > pc_.Now()) advance_(start);
    Emit(next_++);
    SendAudio();
    Pace(start);
  }
}

void Presenter::Presented(int64_t frame) {
  if (frame != next_) return;  // only a retrace not yet shown can be presented
  presented_.valid = true;
  presented_.frame = frame;
  Take(presented_);
}

void Presenter::Take(Snapshot& snapshot) const {
  std::memcpy(snapshot.graphics.data(), vga_.Graphics(), snapshot.graphics.size());
  vga_.CopyDac(snapshot.dac);
}

void Presenter::Emit(int64_t frame) {
  const pc::Nanoseconds time = pc::Vga::RetraceStart(frame);
  if (presented_.valid && presented_.frame == frame) {
    std::swap(last_, presented_);
    presented_.valid = false;
    Store(frame, time, last_);
  } else if (vga_.IsTextMode()) {
    StoreText(frame, time);
  } else if (last_.valid) {
    Store(frame, time, last_);
  } else {
    Take(current_);
    Store(frame, time, current_);
  }
}

Frame& Presenter::NextSlot() {
  newest_ = (newest_ + 1) % ring_.size();
  textStored_ = false;
  return ring_[newest_];
}

// The text screen at time t. It is rendered again only when the VGA's key
// for it has changed since the screen in the newest slot was stored;
// otherwise that slot is copied (the cursor's blink, a typed cell or a
// change of the palette all change the key).
void Presenter::StoreText(int64_t frame, pc::Nanoseconds time) {
  const pc::Vga::TextKey key = vga_.TextKeyAt(time);
  if (textStored_ && key == textKey_) {
    const Frame& stored = ring_[newest_];
    Frame& slot = NextSlot();
    slot.index = frame;
    slot.time = time;
    slot.width = stored.width;
    slot.height = stored.height;
    slot.pixels = stored.pixels;
    slot.palette = stored.palette;
  } else {
    vga_.RenderInto(text_, time);
    Store(frame, time, text_);
  }
  textKey_ = key;
  textStored_ = true;
}

void Presenter::Store(int64_t frame, pc::Nanoseconds time, const Snapshot& snapshot) {
  Frame& slot = NextSlot();
  slot.index = frame;
  slot.time = time;
  slot.width = 320;
  slot.height = 200;
  slot.pixels = snapshot.graphics;
  for (size_t i = 0; i < slot.palette.size(); ++i) slot.palette[i] = Expand(snapshot.dac[i]);
}

// A text screen holds at most the sixteen colours of the attribute palette.
void Presenter::Store(int64_t frame, pc::Nanoseconds time, const pc::Picture& text) {
  Frame& slot = NextSlot();
  slot.index = frame;
  slot.time = time;
  slot.width = text.width;
  slot.height = text.height;
  slot.pixels.resize(text.pixels.size());
  size_t colours = 0;
  uint32_t lastColour = 0;
  uint8_t lastIndex = 0;
  for (size_t i = 0; i < text.pixels.size(); ++i) {
    const uint32_t rgb = text.pixels[i] & 0xFFFFFF;
    if (i == 0 || rgb != lastColour) {
      size_t k = 0;
      while (k < colours && slot.palette[k] != rgb) ++k;
      if (k == colours && colours < slot.palette.size()) slot.palette[colours++] = rgb;
      lastColour = rgb;
      lastIndex = static_cast<uint8_t>(std::min(k, slot.palette.size() - 1));
    }
    slot.pixels[i] = lastIndex;
  }
}

const Frame* Presenter::NewestAt(pc::Nanoseconds t) const {
  const Frame* best = nullptr;
  for (const Frame& frame : ring_)
    if (frame.index >= 0 && frame.time <= t && (!best || frame.index > best->index)) best = &frame;
  return best;
}

// The slot written next may be reused once a newer frame has been heard:
// the page would never draw it again.
bool Presenter::SlotFree() const {
  const Frame& oldest = ring_[(newest_ + 1) % ring_.size()];
  const Frame& after = ring_[(newest_ + 2) % ring_.size()];
  return oldest.index < 0 || (after.index >= 0 && after.time <= HeardTime());
}

void Presenter::Pace(pc::Nanoseconds time) {
  sinceYield_ += std::max<pc::Nanoseconds>(time - paced_, 0);
  paced_ = time;
  while (sinceYield_ >= kMostAtOnce || time > PlayedTime() + kLead || !SlotFree()) {
    YieldToBrowser();
    sinceYield_ = 0;
    TakeKeys();
  }
}

void Presenter::SendAudio() {
  const pc::Nanoseconds now = pc_.Now();
  if (pc::Gf1Chip* card = pc_.machine().card()) {
    // Taken at every refresh, so that the output never piles up.
    card->RenderUntil(now);
    card->TakeOutput(audio_);
    PlayAudio(audio_.data(), audio_.size() / 2);
    audioSent_ += audio_.size() / 2;
  } else {
    const uint64_t due = FramesBefore(now, kAudioRate);
    if (due > audioSent_) PlaySilence(due - audioSent_);
    audioSent_ = std::max(audioSent_, due);
  }
}

// Keys go into the BIOS buffer whenever the browser has had a turn; the
// show only tests whether one is waiting.
void Presenter::TakeKeys() {
  for (int key = TakeKey(); key >= 0; key = TakeKey()) {
    pc_.machine().keyboard().Press(static_cast<uint16_t>(key));
    if (firstKey_ < 0) firstKey_ = pc_.Now();
  }
}

void Presenter::Finish() {
  EmitUntil(pc_.Now(), true);
  // What the display shows from the exit on: the screen as the program left
  // it (text mode, after the mode set that came at the last refresh's time).
  const pc::Nanoseconds exit = pc_.Now();
  if (vga_.IsTextMode()) {
    StoreText(next_, exit);
  } else {
    Take(current_);
    Store(next_, exit, current_);
  }
  SendAudio();
  EndAudio();
  // The card's output is counted in its own frames, whose rate changes with
  // its active voices: the end is the last of them played, not a time.
  while (!PlayedOut(exit)) YieldToBrowser();
}

}  // namespace web
