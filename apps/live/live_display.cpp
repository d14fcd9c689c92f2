// The live window: SDL's window and events, the presenter, the overlay.

#include "apps/live/live_display.h"

#include <algorithm>

namespace live {

namespace {

// Shift, Ctrl, Alt and the lock keys only change the BIOS's shift state;
// they put nothing into the keyboard buffer.
bool IsShiftStateKey(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
    case SDLK_MODE:
      return true;
    default:
      return false;
  }
}

bool IsStudyKey(SDL_Keycode sym) {
  return sym == SDLK_PAUSE || sym == SDLK_PERIOD || sym == SDLK_F1;
}

// The BIOS's scan code and character of a key.
uint16_t BiosKey(const SDL_Keysym& key) {
  const uint8_t ascii = key.sym > 0 && key.sym < 128 ? static_cast<uint8_t>(key.sym) : 0;
  return static_cast<uint16_t>((key.scancode & 0xFF) << 8 | ascii);
}

}  // namespace

bool LiveDisplay::Open(int width, int height, bool fullscreen, std::string& error) {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (width <= 0 || height <= 0) {
    SDL_DisplayMode desktop{};
    int scale = 2;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      scale = std::max(1, std::min(desktop.w * 4 / 5 / 320, desktop.h * 4 / 5 / 240));
    }
    width = 320 * scale;
    height = 240 * scale;
  }
  window_ =
      SDL_CreateWindow("Tavakirulo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                       SDL_WINDOW_RESIZABLE | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
  if (window_) {
    presenter_.emplace(window_);
    input_.emplace(window_);
  }
  if (!presenter_ || !presenter_->Valid()) {
    error = SDL_GetError();
    return false;
  }
  return true;
}

void LiveDisplay::Close() {
  input_.reset();
  presenter_.reset();
  if (window_) SDL_DestroyWindow(window_);
  window_ = nullptr;
}

void LiveDisplay::SetTitle(const std::string& title) {
  SDL_SetWindowTitle(window_, title.c_str());
}

void LiveDisplay::Present(pc::Machine& machine, pc::Nanoseconds t) {
  if (overlay_.visible) {
    // The overlay goes over a copy of the picture, never into the PC.
    machine.vga().RenderInto(overlay_.picture, t);
    Overlay::Draw(overlay_.picture, overlay_.Lines(machine));
    presenter_->Present(overlay_.picture);
  } else {
    presenter_->Present(machine.vga(), t);
  }
}

bool LiveDisplay::ServeIdle() {
  Pump(nullptr);
  return !EndAsked();
}

void LiveDisplay::Pump(host::LivePc* pc) {
  // Fetched only when the display has sent something or SDL has events of
  // its own queued, and at least every quarter of a second for what SDL
  // does on a fetch besides (such as keeping the screen saver off).
  const auto now = std::chrono::steady_clock::now();
  if (input_ && !input_->Waiting() && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) &&
      now - lastFetch_ < std::chrono::milliseconds(250)) {
    UpdatePointer();
    if (pc && EndAsked()) pc->RequestClose();
    return;
  }
  lastFetch_ = now;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) {
      endRequested_.store(true);
    } else if (event.type == SDL_MOUSEMOTION) {
      lastMotion_ = std::chrono::steady_clock::now();
    } else if (event.type == SDL_KEYDOWN) {
      const SDL_Keysym& key = event.key.keysym;
      const bool toggle =
          key.sym == SDLK_F11 ||
          ((key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT));
      if (toggle) {
        if (!event.key.repeat) ToggleFullscreen();
      } else if (IsStudyKey(key.sym)) {
        if (pc && (!event.key.repeat || key.sym == SDLK_PERIOD)) StudyKey(key.sym, *pc);
      } else if (pc && !IsShiftStateKey(key.sym)) {
        pc->PressKey(BiosKey(key));
      }
    }
  }
  UpdatePointer();
  if (pc && EndAsked()) pc->RequestClose();
}

// Pause, one refresh further while paused, the overlay.
void LiveDisplay::StudyKey(SDL_Keycode key, host::LivePc& pc) {
  if (key == SDLK_PAUSE) {
    pc.TogglePause();
  } else if (key == SDLK_PERIOD) {
    pc.StepRefresh();
  } else if (key == SDLK_F1) {
    overlay_.visible = !overlay_.visible;
    pc.PresentNow();
  }
}

void LiveDisplay::ToggleFullscreen() {
  const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// The pointer stays out of the picture in fullscreen, and in a window once
// it has not moved for two seconds.
void LiveDisplay::UpdatePointer() {
  const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  const bool still = std::chrono::steady_clock::now() - lastMotion_ > std::chrono::seconds(2);
  const int wanted = full || still ? SDL_DISABLE : SDL_ENABLE;
  if (SDL_ShowCursor(SDL_QUERY) != wanted) SDL_ShowCursor(wanted);
}

}  // namespace live
