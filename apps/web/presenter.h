// The show on the virtual PC, presented in the browser: emulated time runs
// ahead of the played audio by a small lead and never more than a quarter of
// a second at once; every display refresh becomes a frame with its time, and
// the page draws the newest one whose time has been heard.
//
// What a refresh shows is what the capture tool records: a frame that the
// show draws after one retrace is presented at the next one, where its
// WaitRetrace sees it, and shows for that refresh; a mode 13h refresh
// without a new frame repeats the last one (before the first, the screen as
// the mode set left it); a text-mode refresh shows the text screen as it
// stands when emulated time moves past the retrace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc/vga.h"
#include "platform/host/virtual_pc.h"

namespace web {

using pc::Nanoseconds;

// One refresh as the page draws it: palette indices and the palette.
struct Frame {
  int64_t index = -1;  // refresh number, -1 for an empty slot
  pc::Nanoseconds time = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::array<uint32_t, 256> palette{};  // 0xRRGGBB
};

class Presenter {
 public:
  // How far emulated time may run ahead of the played audio, and how much
  // of it may run before the browser gets a turn.
  static constexpr pc::Nanoseconds kLead = 200 * pc::kMillisecond;
  static constexpr pc::Nanoseconds kMostAtOnce = 250 * pc::kMillisecond;

  explicit Presenter(host::VirtualPc& pc);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // After the program's exit: the refreshes up to its time, then the screen
  // as the program left it (one frame past the last refresh, at the exit's
  // time), the rest of the audio, and a wait until all of it has played.
  void Finish();

  // The newest frame whose time is at or before t, or nullptr.
  const Frame* NewestAt(pc::Nanoseconds t) const;
  // Emulated time of the first key the viewer pressed, or -1.
  pc::Nanoseconds FirstKeyTime() const { return firstKey_; }

 private:
  struct Snapshot {
    bool valid = false;
    int64_t frame = -1;
    std::vector<uint8_t> graphics = std::vector<uint8_t>(64000);
    std::array<pc::Rgb6, 256> dac{};
  };

  void Wait(pc::Nanoseconds t);
  void EmitUntil(pc::Nanoseconds limit, bool inclusive);
  void Presented(int64_t frame);
  void Take(Snapshot& snapshot) const;
  void Emit(int64_t frame);
  void Store(int64_t frame, pc::Nanoseconds time, const Snapshot& snapshot);
  void Store(int64_t frame, pc::Nanoseconds time, const pc::Picture& text);
  void StoreText(int64_t frame, pc::Nanoseconds time);
  Frame& NextSlot();
  bool SlotFree() const;
  void Pace(pc::Nanoseconds time);
  void SendAudio();
  void TakeKeys();

  host::VirtualPc& pc_;
  pc::Vga& vga_;
  std::function<void(pc::Nanoseconds)> advance_;
  int64_t next_ = 0;
  Snapshot presented_, last_, current_;
  std::array<Frame, 32> ring_;
  size_t newest_ = ring_.size() - 1;  // the slot written last
  pc::Nanoseconds paced_ = 0;         // emulated time at the last pacing check
  pc::Nanoseconds sinceYield_ = 0;    // emulated time run since the browser's last turn
  uint64_t audioSent_ = 0;            // output frames handed to the page
  pc::Nanoseconds firstKey_ = -1;
  // The text screen last rendered, and the VGA's key for the screen that
  // the newest slot holds (textStored_: it holds a text screen).
  pc::Picture text_;
  pc::Vga::TextKey textKey_{};
  bool textStored_ = false;
  std::vector<int16_t> audio_;  // the card's output, taken at each refresh
};

}  // namespace web
