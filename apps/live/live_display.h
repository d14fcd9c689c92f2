// The live window: the current video mode in a 4:3 frame with sharp scaling
// through SDL (apps/live/presenter.h), the study overlay over it (F1), and
// the window's input handed down to the PC it shows.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "apps/live/overlay.h"
#include "apps/live/presenter.h"
#include "apps/live/x11_watch.h"
#include "platform/host/live_pc.h"

namespace live {

class LiveDisplay final : public host::LiveFrontEnd {
 public:
  // endRequested: set by the program's end signals; the display sets it
  // when the window is closed. watch: the X display's state.
  LiveDisplay(std::atomic<bool>& endRequested, const DisplayWatch& watch)
      : endRequested_(endRequested), watch_(watch) {}
  ~LiveDisplay() override { Close(); }
  LiveDisplay(const LiveDisplay&) = delete;
  LiveDisplay& operator=(const LiveDisplay&) = delete;

  // A width and height of 0 take the largest whole multiple of 320 x 240
  // within 80 % of the desktop.
  bool Open(int width, int height, bool fullscreen, std::string& error);
  // Before SDL_Quit: the presenter talks to the display through SDL's
  // connection.
  void Close();
  void SetTitle(const std::string& title);

  // The PC's screen, with the overlay over a copy of it when it is on.
  void Present(pc::Machine& machine, pc::Nanoseconds t) override;
  // The window's events: the study keys (Pause, '.', F1) and the other key
  // presses go to the PC, a close of the window or an end signal asks it to
  // end.
  void Serve(host::LivePc& pc) override { Pump(&pc); }
  void CountFrame() override { overlay_.CountFrame(); }

  // The window served while no PC runs (keys are dropped); false once the
  // user asked to end the program.
  bool ServeIdle();

 private:
  // Serving the window allocates nothing.
  void Pump(host::LivePc* pc);
  void StudyKey(SDL_Keycode key, host::LivePc& pc);
  bool EndAsked() const { return endRequested_.load() || watch_.windowGone.load(); }
  void ToggleFullscreen();
  void UpdatePointer();

  std::atomic<bool>& endRequested_;
  const DisplayWatch& watch_;
  SDL_Window* window_ = nullptr;
  std::optional<live::Presenter> presenter_;
  std::optional<X11Input> input_;
  // Kept across shows: the overlay stays on from one show to the next.
  Overlay overlay_;
  std::chrono::steady_clock::time_point lastFetch_;
  std::chrono::steady_clock::time_point lastMotion_ = std::chrono::steady_clock::now();
};

}  // namespace live
