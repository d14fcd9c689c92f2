// The live PC's front end in a terminal: every presented refresh drawn as
// character cells (the text screen as text, mode 13h through chafa), only
// what changed sent, refreshes that cannot go out in time dropped; keys
// from the terminal handed down to the PC.
#pragma once

#include <cstdint>
#include <string>

#include "apps/term/canvas.h"
#include "apps/term/cells.h"
#include "apps/term/terminal.h"
#include "platform/host/live_pc.h"

namespace term {

struct Look {
  ColorMode colors = ColorMode::kTrue;
  PixelMode pixels = PixelMode::kSymbols;
  std::string symbols;  // chafa selectors; empty: by the area
  double rate = 0;      // bytes a second (0: no limit)
  // Counts what drawing each refresh sent whole would have written
  // (WholeBytes), for the figures at the end.
  bool countWhole = false;
};

// A key's bytes as the PC's keyboard gives it (scan code in the high byte,
// ASCII in the low one): letters, digits, Enter, Escape, the arrows; any
// other key as its ASCII character, or as Escape when it has none.
uint16_t KeyToScanAscii(const std::string& key);

class TermFrontEnd final : public host::LiveFrontEnd {
 public:
  TermFrontEnd(Terminal& terminal, const Look& look, char** environment);

  void Present(pc::Machine& machine, pc::Nanoseconds t) override;
  void Serve(host::LivePc& pc) override;

  // Whether the terminal went away during the show.
  bool TerminalLost() const { return terminal_.Lost(); }
  // Whether a text screen was cut off, and the smallest size it was cut
  // off at (for the note at the end).
  bool TextCutOff() const { return cutOff_; }
  int CutOffColumns() const { return cutColumns_; }
  int CutOffRows() const { return cutRows_; }
  uint64_t Sent() const { return sent_; }
  uint64_t Dropped() const { return dropped_; }
  uint64_t WholeBytes() const { return wholeBytes_; }
  // Sends what is still queued, up to the time given.
  void Finish(int milliseconds) { terminal_.Drain(milliseconds); }

 private:
  // Takes the terminal's size again; true when it changed.
  bool UpdateSize();
  void Configure();
  double Seconds() const;

  Terminal& terminal_;
  Look look_;
  char** environment_;
  OutputBudget budget_;
  PictureCanvas canvas_;
  bool canvasOk_ = false;
  CellWriter writer_;
  Grid grid_;
  pc::Picture picture_, shown_;
  std::string bytes_;
  int columns_ = 0, rows_ = 0, cellWidth_ = 0, cellHeight_ = 0;
  bool cutOff_ = false;
  int cutColumns_ = 0, cutRows_ = 0;
  bool redraw_ = true;  // the screen must be drawn whole again
  bool shownText_ = false;
  pc::Vga::TextKey shownKey_;
  uint64_t sent_ = 0, dropped_ = 0, wholeBytes_ = 0;
  CellWriter whole_;
  std::string wholeText_;
};

}  // namespace term
