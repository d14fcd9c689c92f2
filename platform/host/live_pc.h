// The emulated PC in real time, for a live front end (a window, a terminal):
// the foreground runs the show and serves the front end whenever it waits, a
// tick thread raises the timer's ticks, and a sound device, when there is
// one, pulls the card's output. One object owns every hook of the machine
// that the live program sets, as VirtualPc does for the virtual one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "pc/clock.h"
#include "pc/machine.h"

namespace pc {
class Gf1Chip;
}  // namespace pc

namespace host {

class LivePc;

// What shows a live PC and takes its input. Every call comes on the
// foreground (the thread that runs LivePc::RunProgram).
class LiveFrontEnd {
 public:
  virtual ~LiveFrontEnd() = default;
  // Shows the screen as the display shows it at emulated time t: at each
  // retrace the show waited for, at a mode change, after a study control,
  // and at the display's rate while no retrace comes (a text screen, a
  // paused show).
  virtual void Present(pc::Machine& machine, pc::Nanoseconds t) = 0;
  // Takes the input that has come in and hands it down to the PC (PressKey,
  // TogglePause, StepRefresh, RequestClose). Called while the foreground
  // waits, at most every LivePc::kServeInterval.
  virtual void Serve(LivePc& pc) = 0;
  // A frame the show drew (one per retrace the foreground waited for).
  virtual void CountFrame() {}
};

// Plays a card's output in real time (a sound device).
class LiveSound {
 public:
  virtual ~LiveSound() = default;
  // Starts pulling the card's output; false when no device plays it.
  virtual bool Start(pc::Gf1Chip& card) = 0;
  // Silence while the emulated time stands, the card's output again after.
  virtual void Hold(bool held) = 0;
  // Stops pulling the card and closes the device.
  virtual void Stop() = 0;
  // How long the device takes to play what it has been given.
  virtual std::chrono::milliseconds Latency() const = 0;
};

class LivePc {
 public:
  // How often at most the front end is served.
  static constexpr std::chrono::milliseconds kServeInterval{4};
  // The display's rate of presents where no retrace comes.
  static constexpr std::chrono::milliseconds kRefreshInterval{14};

  // A fresh machine, the core's globals as at program load, made the
  // current one. With a card in the options and a sound that starts, the
  // card plays through it; otherwise the machine has no card.
  LivePc(const pc::MachineOptions& options, LiveFrontEnd& frontEnd, LiveSound* sound = nullptr);
  ~LivePc();
  LivePc(const LivePc&) = delete;
  LivePc& operator=(const LivePc&) = delete;

  pc::Machine& machine() { return *machine_; }
  pc::LiveClock& clock() { return *clock_; }

  // Runs the program in real time from start-up to its end (or to the end
  // a close request brings) and returns its exit code. The sound has played
  // out the card's last writes and is stopped, and the screen the show left
  // has been presented.
  int RunProgram();

  // Input, from the front end's Serve.
  // A key into the BIOS keyboard buffer (scan code in the high byte).
  void PressKey(uint16_t scanAndAscii);
  // Stops the emulated time, or lets it run again (the sound held meanwhile).
  void TogglePause();
  bool Paused() const { return clock_->Paused(); }
  // While paused: the emulated time moves to the next refresh.
  void StepRefresh();
  // Presents the screen now (after a change the front end made to how it
  // draws it).
  void PresentNow();

  // Any thread: asks the program to end, as a window close does; it ends
  // at the foreground's next wait.
  void RequestClose();
  // Whether the program was asked to end.
  bool CloseRequested() const { return closeRequested_.load(); }

 private:
  void Serve();
  void WaitUntil(pc::Nanoseconds t);
  void FinishSound();

  LiveFrontEnd& frontEnd_;
  LiveSound* sound_ = nullptr;  // null once the card does not play
  pc::LiveClock* clock_;
  std::unique_ptr<pc::Machine> machine_;
  std::atomic<bool> closeRequested_{false};
  std::chrono::steady_clock::time_point lastPresent_, lastServe_;
};

}  // namespace host
