#include "tools/capture/recorder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "effects/effects.h"
#include "pc/gf1_chip.h"
#include "platform/host/virtual_pc.h"
#include "player/player.h"
#include "show/show.h"

namespace capture {

namespace {

using pc::Nanoseconds;
using pc::Vga;

// A mode 13h picture and what it showed.
struct Snapshot {
  bool valid = false;
  int64_t frame = -1;
  FrameLine line;
  std::vector<uint8_t> graphics = std::vector<uint8_t>(64000);
  std::array<pc::Rgb6, 256> dac{};
};

class Recorder {
 public:
  Recorder(host::VirtualPc& pc, const FrameSink& sink, const TickObserver& onTick,
           Recording& recording)
      : pc_(pc), vga_(pc.machine().vga()), sink_(sink), onTick_(onTick), recording_(recording) {
    pc::Machine& machine = pc_.machine();
    advance_ = machine.waitUntil;
    machine.waitUntil = [this](pc::Nanoseconds t) { Wait(t); };
    vga_.onRetrace = [this](int64_t frame) { Presented(frame); };
    machine.onModeSet = [this] { last_.valid = false; };
    pc_.onProgramTick = [this](uint64_t tick) { Tick(tick); };
  }

  // After the program's exit: the refreshes up to the exit's time.
  void Finish() { EmitUntil(pc_.Now(), true); }
  bool SinkFailed() const { return sinkFailed_; }

 private:
  // Emulated time moves on to t: every refresh that starts before t shows
  // the screen as it stands (nothing but the foreground changes it), with
  // the ticks that fell up to its start (a tick at the same instant first).
  void Wait(pc::Nanoseconds t) {
    if (recording_.programTicks == 0) TakePosition();
    for (pc::Nanoseconds start = pc::Vga::RetraceStart(next_); start < t;
         start = pc::Vga::RetraceStart(next_)) {
      if (start > pc_.Now()) advance_(start);
      Emit(next_++);
    }
    advance_(t);
  }

  void EmitUntil(pc::Nanoseconds limit, bool inclusive) {
    for (;;) {
      const pc::Nanoseconds start = pc::Vga::RetraceStart(next_);
      if (inclusive ? start > limit : start >= limit) break;
      Emit(next_++);
    }
  }

  FrameLine Now(int64_t frame) const {
    FrameLine line;
    line.index = frame;
    line.time = pc::Vga::RetraceStart(frame);
    line.programTick = pc_.ProgramTicks();
    line.effectTickCount = EffectTickCount.Load();
    line.mode = vga_.Mode();
    return line;
  }

  void Presented(int64_t frame) {
    if (frame != next_) return;  // only a retrace not yet shown can be presented
    presented_.valid = true;
    presented_.frame = frame;
    FrameLine& line = presented_.line;
    line = Now(frame);
    line.drawn = true;
    line.ofEffect = true;
    line.effectType = currentEffect;
    line.effect = currentEffect == 0 ? 0 : static_cast<uint16_t>(effectsShown + 1);
    line.scheme = effectScheme;
    if (sink_) Take(presented_);
  }

  void Take(Snapshot& snapshot) const {
    std::memcpy(snapshot.graphics.data(), vga_.Graphics(), snapshot.graphics.size());
    vga_.CopyDac(snapshot.dac);
  }

  void Emit(int64_t frame) {
    FrameLine line;
    Screen screen;
    pc::Picture text;
    if (presented_.valid && presented_.frame == frame) {
      std::swap(last_, presented_);
      presented_.valid = false;
      line = last_.line;
      screen = {last_.graphics.data(), last_.dac.data(), nullptr};
    } else if (vga_.IsTextMode()) {
      line = Now(frame);
      if (sink_) {
        text = vga_.Render(line.time);
        screen.text = &text;
      }
    } else if (last_.valid) {
      line = Now(frame);
      line.ofEffect = last_.line.ofEffect;
      line.effect = last_.line.effect;
      line.effectType = last_.line.effectType;
      line.scheme = last_.line.scheme;
      screen = {last_.graphics.data(), last_.dac.data(), nullptr};
    } else {
      line = Now(frame);
      if (sink_) Take(current_);
      screen = {current_.graphics.data(), current_.dac.data(), nullptr};
    }
    recording_.frames.push_back(line);
    if (sink_ && !sinkFailed_ && !sink_(line, screen)) sinkFailed_ = true;
  }

  void TakePosition() { position_ = {orderPosition, currentRow, currentPattern}; }

  // A row was played when the position moved on: the row played is the
  // position before the tick.
  void Tick(uint64_t tick) {
    recording_.programTicks = tick;
    const std::array<uint8_t, 3> before = position_;
    TakePosition();
    if (position_ != before) {
      RowLine row;
      row.index = recording_.rows.size();
      row.time = pc_.Now();
      row.programTick = tick;
      row.effectTickCount = EffectTickCount.Load();
      row.orderPosition = before[0];
      row.row = before[1];
      row.pattern = before[2];
      recording_.rows.push_back(row);
    }
    if (onTick_) onTick_(tick);
  }

  host::VirtualPc& pc_;
  pc::Vga& vga_;
  const FrameSink& sink_;
  const TickObserver& onTick_;
  Recording& recording_;
  std::function<void(pc::Nanoseconds)> advance_;
  int64_t next_ = 0;
  Snapshot presented_, last_, current_;
  std::array<uint8_t, 3> position_{};
  bool sinkFailed_ = false;
};

}  // namespace

bool Record(const Settings& settings, const FrameSink& sink, const TickObserver& onTick,
            Recording& recording) {
  recording = {};
  host::VirtualPc pc(settings.machine);
  if (settings.keyAtTick) pc.PressKeyAtTick(*settings.keyAtTick);
  Recorder recorder(pc, sink, onTick, recording);
  recording.exitCode = pc.RunProgram();
  recording.endTime = pc.Now();
  recording.programTicks = pc.ProgramTicks();
  recorder.Finish();

  if (pc::Gf1Chip* card = pc.machine().card()) {
    card->RenderUntil(recording.endTime);
    recording.audioRate = card->OutputRate();
    recording.audio = card->TakeOutput();
  } else {
    recording.audioRate = 44100;
    recording.audio.assign(AudioFramesBefore(recording.endTime, recording.audioRate) * 2, 0);
  }
  return !recorder.SinkFailed();
}

}  // namespace capture
